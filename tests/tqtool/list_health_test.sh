#!/usr/bin/env bash
# tqtool update and tqtool lists against a local HTTP server: per server answer, the
# list's state, the ranges in force and the exit status; the JSON health output; and a
# state file of an older version.
set -u
tqtool=$1
src=$2
if ! "$tqtool" --help | grep -q '^  update '; then
  echo "SKIP: this tqtool has no update command (built without Qt)"; exit 77
fi
if ! command -v python3 >/dev/null; then
  echo "SKIP: python3 is needed for the test's HTTP server"; exit 77
fi
fail=0
dir=$(mktemp -d)
www=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$dir" "$www"
}
trap cleanup EXIT

# A loopback address of our own, so tests running side by side never meet.
addr=127.0.0.$(( 2 + $$ % 253 ))
python3 "$src/tests/tqtool/list_server.py" "$addr" "$www" >"$www.port" 2>/dev/null &
server=$!
for _ in $(seq 50); do [ -s "$www.port" ] && break; sleep 0.1; done
port=$(cat "$www.port" 2>/dev/null); rm -f "$www.port"
if [ -z "$port" ]; then echo "SKIP: the test's HTTP server did not start on $addr"; exit 77; fi

ranges() { # count: that many one-address ranges
  local i a
  for ((i = 0; i < $1; i++)); do
    a=10.1.$((i / 256)).$((i % 256))
    printf 'r%d:%s-%s\r\n' "$i" "$a" "$a"
  done
}
url="http://$addr:$port/h.p2p"
touch "$dir/thornset.p2p"
printf 'on %s shrink 40%% Health\r\n' "$url" > "$dir/lists.txt"

firstStateAndRanges='import json, sys; r = json.load(sys.stdin)[0]; print(r["state"], r["ranges"])'
health() { # the state and ranges of the list, from tqtool lists --json
  "$tqtool" lists "$dir" --json | python3 -c "$firstStateAndRanges"
}
serve() { # status; the body comes on standard input
  printf '%s' "$1" > "$www/h.p2p.status"
  cat > "$www/h.p2p"
}
step() { # name "state ranges exit" command...
  local name=$1 expected=$2; shift 2
  "$@" >"$dir/out" 2>&1
  local rc=$?
  local got; got="$(health) $rc"
  if [ "$got" = "$expected" ]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: got '$got', expected '$expected'"; cat "$dir/out"; fail=1
  fi
}
copy() { cat "$dir/cache/"list-*.dat; }

# Each server answer, then the list's state, the ranges in force and the exit status.
ranges 20 | serve 200;                         step "good list" "ok 20 0" "$tqtool" update "$dir"
serve 200 </dev/null;                          step "empty 200" "held 20 3" "$tqtool" update "$dir"
echo '<html><body>Sign in</body></html>' | serve 200
                                               step "web page" "held 20 3" "$tqtool" update "$dir"
ranges 6 | serve 200;                          step "shrunk to 30 % (shrink 40%)" "held 20 3" "$tqtool" update "$dir"
grep -q 'shrank from 20 to 6 ranges (below 40%)' "$dir/out" || { echo "FAIL shrink reason"; cat "$dir/out"; fail=1; }
cmp -s <(ranges 20) <(copy) || { echo "FAIL the copy in force changed"; fail=1; }
                                               step "--accept" "ok 6 0" "$tqtool" update "$dir" --accept Health
[ "$(grep -c '^r' "$dir/thornset.p2p")" = 6 ] || { echo "FAIL accept did not build"; fail=1; }
ranges 8 | serve 200;                          step "good again" "ok 8 0" "$tqtool" update "$dir"
echo down | serve 500;                         step "500" "failed 8 1" "$tqtool" update "$dir"
# Just failed: the schedule waits out the retry delay; the user's update does not.
"$tqtool" update "$dir" --if-due >"$dir/out" 2>&1
grep -qx 'no list is due for an update' "$dir/out" && echo "ok   --if-due waits after a failure" ||
  { echo "FAIL --if-due fetched at once"; cat "$dir/out"; fail=1; }
                                               step "500 again" "failed 8 1" "$tqtool" update "$dir"
ranges 9 | gzip -c | serve 200;                step "gzip body" "ok 9 0" "$tqtool" update "$dir"
cmp -s <(ranges 9) <(copy) && echo "ok   gzip stored unpacked" || { echo "FAIL gzip stored packed"; fail=1; }
{ printf '\xef\xbb\xbfbom:10.9.0.0-10.9.0.255\r\n'; ranges 8; } | serve 200
                                               step "BOM list" "ok 9 0" "$tqtool" update "$dir"
grep -a -- ':10.9.0.0-' "$dir/thornset.p2p" | grep -q '^bom:' && echo "ok   no BOM in a name" ||
  { echo "FAIL BOM in a name"; grep -a -- ':10.9.0.0-' "$dir/thornset.p2p" | od -c | head -2; fail=1; }

# A list with a checksum file beside it: the download is used only when its SHA-256 matches.
sums="$dir/sums"; mkdir "$sums"
printf 'on http://%s:%s/c.p2p sha256 http://%s:%s/c.sha256 Checked\r\n' "$addr" "$port" "$addr" "$port" \
  > "$sums/lists.txt"
sumsHealth() { "$tqtool" lists "$sums" --json | python3 -c "$firstStateAndRanges"; }
ranges 5 > "$www/c.p2p"
(cd "$www" && sha256sum c.p2p > c.sha256)
"$tqtool" update "$sums" >"$dir/out" 2>&1; rc=$?
[ "$(sumsHealth) $rc" = "ok 5 0" ] && echo "ok   checksum right: ok 5 0" ||
  { echo "FAIL checksum right"; cat "$dir/out"; fail=1; }
ranges 7 > "$www/c.p2p"
"$tqtool" update "$sums" >"$dir/out" 2>&1; rc=$?
if [ "$(sumsHealth) $rc" = "held 5 3" ] && grep -q 'SHA-256 checksum does not match' "$dir/out"; then
  echo "ok   checksum wrong: held 5 3"
else
  echo "FAIL checksum wrong: $(sumsHealth) $rc"; cat "$dir/out"; fail=1
fi

# A list signed with minisign: the download is used only when its signature verifies.
if command -v minisign >/dev/null; then
  signed="$dir/signed"; mkdir "$signed"
  minisign -G -W -p "$www/k.pub" -s "$www/k.key" >/dev/null 2>&1
  minisign -G -W -p "$www/other.pub" -s "$www/other.key" >/dev/null 2>&1
  printf 'on http://%s:%s/s.p2p minisign %s Signed\r\n' "$addr" "$port" "$(tail -1 "$www/k.pub")" \
    > "$signed/lists.txt"
  sign() { minisign -S "$@" -m "$www/s.p2p" -x "$www/s.p2p.minisig" >/dev/null 2>&1; }
  signedStep() { # name "state ranges exit" [reason]
    "$tqtool" update "$signed" >"$dir/out" 2>&1
    local rc=$?
    local got; got="$("$tqtool" lists "$signed" --json | python3 -c "$firstStateAndRanges") $rc"
    if [ "$got" = "$2" ] && { [ -z "${3:-}" ] || grep -q "$3" "$dir/out"; }; then
      echo "ok   $1: $got"
    else
      echo "FAIL $1: got '$got', expected '$2' ${3:-}"; cat "$dir/out"; fail=1
    fi
  }
  ranges 4 > "$www/s.p2p"; sign -s "$www/k.key"
  if "$tqtool" update "$signed" 2>&1 | grep -q 'cannot check signatures'; then
    echo "SKIP signatures: this tqtool was built without libsodium"
  else
    ranges 5 > "$www/s.p2p"; sign -s "$www/k.key"; signedStep "signature right" "ok 5 0"
    ranges 9 > "$www/s.p2p";                       signedStep "signature of another body" "held 5 3" "does not verify"
    sign -s "$www/other.key";                      signedStep "signature of another key" "held 5 3" "another key"
    sign -l -s "$www/k.key";                       signedStep "signature right (not hashed)" "ok 9 0"
  fi
else
  echo "SKIP signatures: minisign is not installed (scripts/install-deps.sh --for test)"
fi

# JSON: parses, exactly the keys, times as ISO 8601 UTC.
"$tqtool" lists "$dir" --json | python3 -c '
import json, re, sys
rows = json.load(sys.stdin)
keys = {"name", "url", "enabled", "state", "ranges", "delta", "last_success", "last_check", "http_status", "error"}
assert len(rows) == 1 and set(rows[0]) == keys, rows
r = rows[0]
assert r["name"] == "Health" and r["enabled"] is True and r["state"] == "ok" and r["http_status"] == 200, r
assert r["delta"] == 0 and r["error"] is None, r
for k in ("last_success", "last_check"):
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", r[k]), r
' && echo "ok   lists --json" || { echo "FAIL lists --json"; fail=1; }
"$tqtool" lists "$dir" | head -1 | grep -q '^NAME  *ON  *STATE  *RANGES' && echo "ok   lists table" ||
  { echo "FAIL lists table"; fail=1; }

# A state file of an older version (seven columns) still reads.
old=$(mktemp -d)
printf 'on http://a.example/a A\r\non http://b.example/b B\r\noff http://c.example/c C\r\n' > "$old/lists.txt"
mkdir "$old/cache"
{
  printf '# url\tlast update\tchecked at\tETag\tLast-Modified\tranges\tlast error\r\n'
  printf 'http://a.example/a\t12-16-2026 06:00:00\t1797400800\t"v1"\t\t42\t\r\n'
  printf 'http://b.example/b\t\t1797400800\t\t\t\tHTTP error 404\r\n'
} > "$old/cache/lists.state"
got=$("$tqtool" lists "$old" --json | python3 -c '
import json, sys
for r in json.load(sys.stdin): print(r["name"], r["state"], r["ranges"], r["last_success"], r["error"])')
expected='A ok 42 2026-12-16T06:00:00Z None
B failed None None HTTP error 404
C new None None None'
[ "$got" = "$expected" ] && echo "ok   old state file" || { echo "FAIL old state file: $got"; fail=1; }
rm -rf "$old"
exit $fail
