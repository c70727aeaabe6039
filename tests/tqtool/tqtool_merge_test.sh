#!/usr/bin/env bash
# tqtool merge: the union of several lists in several formats, checked against
# iprange --merge on the same input when iprange is installed.
set -u
tqtool=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2" | head -20; echo "--- got"; printf '%s\n' "$3" | head -20
    fail=1
  else
    echo "ok   $1"
  fi
}

# Small lists: overlapping, adjacent, nested, in three formats.
printf 'b:10.0.0.5-10.0.0.20\r\na:10.0.0.0-10.0.0.9\r\n' >"$tmp/one.p2p"
printf '10.0.0.21 - 10.0.0.30 , 000 , c\n# comment\n10.0.0.7/32\n10.0.1.0-10.0.1.255\n' >"$tmp/two.txt"
out=$("$tqtool" merge "$tmp/one.p2p" "$tmp/two.txt" "$tmp/out.p2p"; echo "rc=$?")
check "merge counts" "$(printf 'ranges: 5\nmerged: 2\nerrors: 0\nrc=0')" "$out"
check "merge file" "$(printf 'a; b; two; c:10.0.0.0-10.0.0.30\r\ntwo:10.0.1.0-10.0.1.255\r')" "$(cat "$tmp/out.p2p")"

out=$("$tqtool" merge "$tmp/one.p2p" "$tmp/missing.p2p" "$tmp/out.p2p" 2>&1; echo "rc=$?")
case "$out" in
  *"cannot open blocklist '$tmp/missing.p2p': No such file or directory"*"rc=1") echo "ok   missing input" ;;
  *) echo "FAIL missing input: $out"; fail=1 ;;
esac
[ -f "$tmp/out.p2p.tqmerge-tmp" ] && { echo "FAIL temporary file left"; fail=1; }

# A larger random list against iprange.
if command -v iprange >/dev/null; then
  awk 'BEGIN { srand(3); for (i = 0; i < 20000; i++) {
         s = int(rand() * 2000000) + 16777216; e = s + int(rand() * 300);
         printf "%d.%d.%d.%d-%d.%d.%d.%d\n", int(s/16777216), int(s/65536)%256, int(s/256)%256, s%256,
                int(e/16777216), int(e/65536)%256, int(e/256)%256, e%256 } }' >"$tmp/big.txt"
  "$tqtool" merge "$tmp/big.txt" "$tmp/ours.p2p" >/dev/null || { echo "FAIL merge big"; fail=1; }
  iprange --merge "$tmp/big.txt" >"$tmp/theirs.cidr"
  # iprange prints CIDR blocks and single addresses; joined again they are ranges.
  "$tqtool" merge "$tmp/theirs.cidr" "$tmp/theirs.p2p" >/dev/null || { echo "FAIL merge iprange output"; fail=1; }
  ours=$(sed 's/.*://' "$tmp/ours.p2p"); theirs=$(sed 's/.*://' "$tmp/theirs.p2p")
  [ "$(printf '%s' "$ours" | wc -l)" -gt 1000 ] || { echo "FAIL too few merged ranges"; fail=1; }
  check "same addresses as iprange --merge" "$theirs" "$ours"
else
  echo "skip iprange is not installed"
fi
exit $fail
