#!/usr/bin/env bash
# tqtool export on real files: status lines, file bytes, exit status.
set -u
tqtool=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20; echo "--- got"; printf '%s' "$3" | od -c | head -20
    fail=1
  else
    echo "ok   $1"
  fi
}

# Three ranges out of order; the load sorts them by start address.
printf 'Acme & "Sons" <x>:192.0.2.0-192.0.2.255\r\nCaf\351:10.0.0.0-10.0.0.255\r\nbad line without dash\r\nLast:203.0.113.0-203.0.113.9\r\n' >"$tmp/in.p2p"

out=$("$tqtool" export tq "$tmp/in.p2p" "$tmp/out.p2p"; echo "rc=$?")
check "tq status" "$(printf 'Status: EXPORTING...\nStatus: IDLE  (3 ranges)\nrc=0')" "$out"
check "tq file" "$(printf 'Caf\351:10.0.0.0-10.0.0.255\r\nAcme & "Sons" <x>:192.0.2.0-192.0.2.255\r\nLast:203.0.113.0-203.0.113.9\r\n' | od -c)" "$(od -c <"$tmp/out.p2p")"

# What the tq export writes, loaded again and written again, is the same file.
"$tqtool" export tq "$tmp/out.p2p" "$tmp/again.p2p" >/dev/null
cmp -s "$tmp/out.p2p" "$tmp/again.p2p" && echo "ok   tq round trip" || { echo "FAIL tq round trip"; fail=1; }

"$tqtool" export za4 "$tmp/in.p2p" "$tmp/out.xml" >/dev/null
check "za4 file" "$(printf '<zones>\r\n<restricted clearOldEntries="true" defaultNetworkStatus="ask" defaultAdapterMode="off">\r\n<iprange address="10.0.0.0" toAddress="10.0.0.255" status="true" description="Caf\351"/>\r\n<iprange address="192.0.2.0" toAddress="192.0.2.255" status="true" description="Acme and Sons <x>"/>\r\n<iprange address="203.0.113.0" toAddress="203.0.113.9" status="true" description="Last"/>\r\n</restricted>\r\n</zones>\r\n' | od -c)" "$(od -c <"$tmp/out.xml")"

# Progress lines of a 25-row list.
for i in $(seq 1 25); do printf 'R%d:10.0.%d.0-10.0.%d.255\r\n' "$i" "$i" "$i"; done >"$tmp/25.p2p"
out=$("$tqtool" export tq "$tmp/25.p2p" "$tmp/25.out")
check "tq progress" "$(printf 'Status: EXPORTING...\nStatus: SAVING... (10/25)\nStatus: SAVING... (20/25)\nStatus: IDLE  (25 ranges)')" "$out"
out=$("$tqtool" export kerio51x "$tmp/25.p2p" "$tmp/25.out")
check "kerio51x progress" "$(printf 'Status: EXPORTING...\nStatus: EXPORTING... (10/25)\nStatus: EXPORTING... (20/25)\nStatus: IDLE  (25 ranges)')" "$out"
[ "$(grep -c '<listitem>' "$tmp/25.out")" = 25 ] && echo "ok   kerio51x blocks" || { echo "FAIL kerio51x blocks"; fail=1; }

out=$("$tqtool" export za4 "$tmp/in.p2p" "$tmp/no such folder/out.xml"; echo "rc=$?")
check "missing folder" "$(printf "Status: EXPORTING...\nStatus: EXPORT FAILED - cannot create $tmp/no such folder/out.xml: No such file or directory\nrc=1")" "$out"

# A failed export leaves the old file as it was, and nothing beside it.
mkdir "$tmp/ro" && printf 'old\r\n' >"$tmp/ro/out.p2p" && chmod 555 "$tmp/ro"
if [ "$(id -u)" != 0 ]; then
  out=$("$tqtool" export tq "$tmp/in.p2p" "$tmp/ro/out.p2p"; echo "rc=$?")
  check "read-only folder" "$(printf "Status: EXPORTING...\nStatus: EXPORT FAILED - cannot create $tmp/ro/out.p2p: Permission denied\nrc=1")" "$out"
  [ "$(ls "$tmp/ro")" = out.p2p ] && [ "$(cat "$tmp/ro/out.p2p")" = "$(printf 'old\r')" ] && echo "ok   read-only folder keeps OUT" || { echo "FAIL read-only folder keeps OUT"; fail=1; }
fi
chmod 755 "$tmp/ro"

echo old >"$tmp/old"
out=$("$tqtool" export Za4 "$tmp/in.p2p" "$tmp/old" 2>"$tmp/err"; echo "rc=$?")
check "unknown format" "$(printf 'Status: EXPORTING...\nStatus: IDLE  (3 ranges)\nrc=2')" "$out"
[ ! -e "$tmp/old" ] && grep -q "unknown export format 'Za4'" "$tmp/err" && echo "ok   unknown format removes OUT" || { echo "FAIL unknown format removes OUT"; fail=1; }

echo keep >"$tmp/keep"
"$tqtool" export tq "$tmp/missing.p2p" "$tmp/keep" >/dev/null 2>&1
rc=$?
[ $rc = 1 ] && [ "$(cat "$tmp/keep")" = keep ] && echo "ok   missing IN leaves OUT" || { echo "FAIL missing IN ($rc)"; fail=1; }

out=$("$tqtool" export --help)
case "$out" in "Usage: tqtool export FORMAT IN OUT"*) echo "ok   export --help" ;; *) echo "FAIL export --help"; fail=1 ;; esac
"$tqtool" export tq "$tmp/in.p2p" 2>/dev/null; [ $? -eq 2 ] && echo "ok   too few arguments" || { echo "FAIL too few arguments"; fail=1; }
exit $fail
