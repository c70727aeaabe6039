#!/usr/bin/env bash
# The systemd unit as systemd reads it: systemd-analyze verify on the unit the install
# writes, pointed at the service built here. Exit 77 (skipped) without systemd-analyze.
#   unit_test.sh UNIT_IN DAEMON
set -uo pipefail
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
daemon=$(readlink -f "$2")
sed "s|@TQ_SBINDIR@/thornquilld|$daemon|" "$1" >"$dir/thornquilld.service"
out=$(systemd-analyze verify --man=no "$dir/thornquilld.service" 2>&1); rc=$?
[ "$rc" = 0 ] && [ -z "$out" ] || { echo "FAIL systemd-analyze verify: $out"; exit 1; }
# In force before the network: no default dependencies, before network-pre.target.
grep -q '^DefaultDependencies=no$' "$dir/thornquilld.service" &&
  grep -q '^Before=network-pre.target' "$dir/thornquilld.service" &&
  grep -q '^StateDirectory=thornquill$' "$dir/thornquilld.service" || { echo "FAIL ordering or state folder"; exit 1; }
echo ok
