#!/usr/bin/env bash
# The systemd units as systemd reads them: systemd-analyze verify on the units the
# install writes, pointed at the programs built here. Exit 77 (skipped) without
# systemd-analyze.
#   unit_test.sh PACKAGING_DIR DAEMON TQTOOL
set -uo pipefail
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
packaging=$(readlink -f "$1")
daemon=$(readlink -f "$2")
tqtool=$(readlink -f "$3")
sed "s|@TQ_SBINDIR@/thornquilld|$daemon|" "$packaging/thornquilld.service.in" >"$dir/thornquilld.service"
sed "s|@TQ_BINDIR@/tqtool|$tqtool|" "$packaging/thornquill-update.service.in" >"$dir/thornquill-update.service"
cp "$packaging/thornquill-update.timer" "$dir/"
fail=0
for unit in thornquilld.service thornquill-update.service thornquill-update.timer; do
  out=$(cd "$dir" && systemd-analyze verify --man=no "$dir/$unit" 2>&1); rc=$?
  # The update unit names thornquilld.service, which is not installed here: verify finds it
  # beside it in $dir. Nothing else may be said.
  if [ "$rc" = 0 ] && [ -z "$out" ]; then echo "ok   $unit"; else echo "FAIL $unit: $out"; fail=1; fi
done
# In force before the network: no default dependencies, before network-pre.target.
grep -q '^DefaultDependencies=no$' "$dir/thornquilld.service" &&
  grep -q '^Before=network-pre.target' "$dir/thornquilld.service" &&
  grep -q '^StateDirectory=thornquill$' "$dir/thornquilld.service" || { echo "FAIL ordering or state folder"; fail=1; }
# The update never writes the configuration, and a failed update never stops the apply.
grep -q "^ExecStart=-$tqtool update --if-due /etc/thornquill$" "$dir/thornquill-update.service" &&
  grep -q "^ExecStart=$tqtool apply --if-changed /etc/thornquill$" "$dir/thornquill-update.service" &&
  grep -q '^StateDirectory=thornquill/lists$' "$dir/thornquill-update.service" || { echo "FAIL update unit"; fail=1; }
# Confinement: systemd's own rating of the service's exposure (0: fully confined, 10: not at all) stays at 2.0
# or below. --offline needs systemd 252 or later.
if out=$(cd "$dir" && systemd-analyze security --offline=true --man=no "$dir/thornquilld.service" 2>&1); then
  exposure=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for thornquilld.service: \([0-9.]*\).*/\1/p')
  if [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    echo "ok   exposure $exposure"
  else
    echo "FAIL exposure ${exposure:-unknown} (at most 2.0):"; printf '%s\n' "$out" | grep '✗'; fail=1
  fi
elif printf '%s\n' "$out" | grep -q 'unrecognized option'; then
  echo "skip exposure: this systemd-analyze cannot rate a unit file offline"
else
  echo "FAIL systemd-analyze security: $out"; fail=1
fi
exit $fail
