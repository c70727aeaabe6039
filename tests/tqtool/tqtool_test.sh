#!/usr/bin/env bash
# tqtool load / lookup / --help on the bundled sample and on a missing file.
set -u
tqtool=$1
src=$2
fail=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20; echo "--- got"; printf '%s' "$3" | od -c | head -20
    fail=1
  else
    echo "ok   $1"
  fi
}

out=$("$tqtool" load "$src/data/thornset.p2p"; echo "rc=$?")
expected=$(printf 'Thornquill v1.99b pr14\r\nhttp://mirror.thornquill.example/\r\nhttp://www.thornquill.example/\r\nhttp://forum.thornquill.example/\r\n\r\nUDP support for XP soon.\r\nCheck Tools Menu for Blocklist Manager.\r\n\r\nSuccessfully loaded 285212665 IPs from 5 profiles.\r\n\r\nranges: 5\naddresses: 285212665\nrc=0')
check "load sample" "$expected" "$out"

out=$("$tqtool" lookup "$src/data/thornset.p2p" 240.1.2.3 8.8.8.8 127.0.0.1 255.255.255.254; echo "rc=$?")
expected=$(printf '240.1.2.3\tReserved for future use, first quarter\n8.8.8.8\tnomatch\n127.0.0.1\tnomatch\n255.255.255.254\tReserved for future use, last quarter\nrc=0')
check "lookup" "$expected" "$out"

err=$("$tqtool" load /nonexistent/thornset.p2p 2>&1 >/dev/null; echo "rc=$?")
case "$err" in
  *"cannot open blocklist '/nonexistent/thornset.p2p'"*"rc=1") echo "ok   missing file" ;;
  *) echo "FAIL missing file: $err"; fail=1 ;;
esac

# A folder, and a folder in each command that loads: the reason, never "Success".
tmpdir=$(mktemp -d)
trap 'rm -rf "$tmpdir"' EXIT
for args in "load $tmpdir" "lookup $tmpdir 1.2.3.4" "export tq $tmpdir $tmpdir/out" "merge $tmpdir $tmpdir/out"; do
  err=$("$tqtool" $args 2>&1 >/dev/null; echo "rc=$?")
  case "$err" in
    *"cannot open blocklist '$tmpdir': Is a directory"*"rc=1") echo "ok   folder: ${args%% *}" ;;
    *) echo "FAIL folder: $args: $err"; fail=1 ;;
  esac
done
# A packed list that is damaged: the rows before the damage, and the reason.
printf 'a:1.2.3.4-1.2.3.5\n' | gzip -c 2>/dev/null | head -c 20 >"$tmpdir/cut.gz"
if [ -s "$tmpdir/cut.gz" ]; then
  err=$("$tqtool" load "$tmpdir/cut.gz" 2>&1 >/dev/null; echo "rc=$?")
  case "$err" in
    *"reading blocklist '$tmpdir/cut.gz' stopped early: the compressed data ends early"*"rc=1") echo "ok   damaged gzip" ;;
    *) echo "FAIL damaged gzip: $err"; fail=1 ;;
  esac
fi

for cmd in load lookup merge export; do
  out=$("$tqtool" "$cmd" --help)
  case "$out" in "Usage: tqtool $cmd"*) echo "ok   $cmd --help" ;; *) echo "FAIL $cmd --help"; fail=1 ;; esac
done
# update: only where Qt is built. Nothing listens on 127.0.0.1 port 9 here: the list fails
# at once, and the active list keeps every range (moved into custom.p2p by the first build).
if "$tqtool" --help | grep -q '^  update '; then
  dir=$(mktemp -d)
  cp "$src/data/thornset.p2p" "$dir/thornset.p2p"
  printf '# none\r\noff http://127.0.0.1:9/x Off\r\n' > "$dir/lists.txt"
  out=$("$tqtool" update "$dir"; echo "rc=$?")
  check "update, no list on" "rc=0" "$out"
  cmp -s "$src/data/thornset.p2p" "$dir/thornset.p2p" && [ ! -e "$dir/cache" ] && echo "ok   update changes nothing" || { echo "FAIL update changed files"; fail=1; }
  printf 'on http://127.0.0.1:9/x Refused\r\n' > "$dir/lists.txt"
  out=$("$tqtool" update "$dir"; echo "rc=$?")
  case "$out" in *"Refused: FAILED"*"active list: 5 ranges"*"rc=1") echo "ok   update, failed list" ;; *) echo "FAIL update, failed list: $out"; fail=1 ;; esac
  cmp -s "$src/data/thornset.p2p" "$dir/custom.p2p" && echo "ok   own list kept" || { echo "FAIL own list"; fail=1; }
  rm -rf "$dir"
fi
if "$tqtool" --help | grep -q '^  enforce '; then
  out=$("$tqtool" enforce --help)
  case "$out" in "Usage: tqtool enforce"*) echo "ok   enforce --help" ;; *) echo "FAIL enforce --help"; fail=1 ;; esac
  "$tqtool" enforce "$src/data/thornset.p2p" --backend ipfw 2>/dev/null; [ $? -eq 2 ] && echo "ok   enforce bad backend" || { echo "FAIL enforce bad backend"; fail=1; }
  err=$("$tqtool" enforce /nonexistent/thornset.p2p 2>&1 >/dev/null; echo "rc=$?")
  case "$err" in
    *"cannot open blocklist '/nonexistent/thornset.p2p'"*"rc=1") echo "ok   enforce missing file" ;;
    *) echo "FAIL enforce missing file: $err"; fail=1 ;;
  esac
fi
# tqtool allow: for a while into allow-for.txt (listed until it ends), for good into
# allow.p2p after what it holds; wrong targets and durations change nothing.
allowdir=$(mktemp -d)
printf 'Kept:192.0.2.50-192.0.2.50' >"$allowdir/allow.p2p"
out=$("$tqtool" allow "$allowdir" 192.0.2.1 --for 1h | tr -d '\r')
case "$out" in "allowed 192.0.2.1 until 20"*Z) echo "ok   allow for a while" ;; *) echo "FAIL allow for a while: $out"; fail=1 ;; esac
out=$("$tqtool" allow "$allowdir" --list | tr -d '\r')
case "$out" in "192.0.2.1 until 20"*Z) echo "ok   allow --list" ;; *) echo "FAIL allow --list: $out"; fail=1 ;; esac
"$tqtool" allow "$allowdir" 192.0.2.9-192.0.2.10 --for ever >/dev/null
check "allow for good appends to the allow-list" \
  "$(printf 'Kept:192.0.2.50-192.0.2.50\r\nAllowed with tqtool:192.0.2.9-192.0.2.10\r\n')" "$(cat "$allowdir/allow.p2p")"
before=$(cat "$allowdir/allow-for.txt")
for bad in "192.0.2 --for 1h" "192.0.2.1 --for 1w" "192.0.2.1 --for" "192.0.2.9-192.0.2.1 --for 1h"; do
  # shellcheck disable=SC2086
  "$tqtool" allow "$allowdir" $bad >/dev/null 2>&1; rc=$?
  [ $rc = 2 ] && [ "$(cat "$allowdir/allow-for.txt")" = "$before" ] && echo "ok   allow refuses: $bad" \
    || { echo "FAIL allow refuses: $bad (rc $rc)"; fail=1; }
done
rm -rf "$allowdir"
# Paths with letters beyond ASCII (and beyond any one code page): read, merged and
# written whole, also on Windows, where the arguments arrive wide.
uni=$(mktemp -d)
folder="$uni/Blöcke Ωμέγα 日本"
mkdir "$folder" && cp "$src/data/thornset.p2p" "$folder/liste é.p2p"
out=$(LC_ALL=C.UTF-8 "$tqtool" load "$folder/liste é.p2p" | tail -n 2 | tr -d '\r')
check "load from a folder with letters beyond ASCII" "$(printf 'ranges: 5\naddresses: 285212665')" "$out"
LC_ALL=C.UTF-8 "$tqtool" merge "$folder/liste é.p2p" "$folder/vereint ü.p2p" >/dev/null
[ -s "$folder/vereint ü.p2p" ] && echo "ok   merge writes a name beyond ASCII" || { echo "FAIL merge to a name beyond ASCII"; ls "$uni" "$folder"; fail=1; }
LC_ALL=C.UTF-8 "$tqtool" export cidr "$folder/liste é.p2p" "$folder/Ausfuhr ß.txt" >/dev/null
[ -s "$folder/Ausfuhr ß.txt" ] && echo "ok   export writes a name beyond ASCII" || { echo "FAIL export to a name beyond ASCII"; fail=1; }
rm -rf "$uni"
"$tqtool" --help >/dev/null || { echo "FAIL --help"; fail=1; }
"$tqtool" nosuchcommand 2>/dev/null; [ $? -eq 2 ] || { echo "FAIL unknown command"; fail=1; }
exit $fail
