#!/usr/bin/env bash
# The package's prerm on removal takes away what the service leaves in force (the pins
# and its nftables table) and nothing else: a table loaded from an nft export stays.
# Runs in a network and mount namespace of its own with a bpffs of its own, so the
# machine's /sys/fs/bpf and firewall are never touched. Exit 77 (skipped) without root,
# unshare or nft.
#   package_scripts_test.sh PRERM
set -uo pipefail
prerm=$(readlink -f "${1:?prerm}")
skip() { echo "SKIP: $*"; exit 77; }
if [ -z "${TQ_IN_OWN_NS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (nftables and a bpffs mount)"
  for tool in unshare nft; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
  TQ_IN_OWN_NS=1 exec unshare -n -m --propagation private bash "$0" "$@"
fi
mount -t bpf bpf /sys/fs/bpf 2>/dev/null || mount -t tmpfs tmpfs /sys/fs/bpf || skip "cannot mount a bpffs of its own"
# deb-systemd-invoke is left out: no systemd is seen from here.
mount -t tmpfs tmpfs /run 2>/dev/null || true
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

service_table() {
  nft -f - <<'NFT'
table inet thornquill {
  set blocked { type ipv4_addr; flags interval; elements = { 127.0.0.40-127.0.0.44 } }
  chain output { type filter hook output priority 0; policy accept; ip daddr @blocked drop; }
}
NFT
}
mkdir -p /sys/fs/bpf/thornquill
service_table
sh "$prerm" upgrade 1.0
check "an upgrade leaves the list in force" "[ -d /sys/fs/bpf/thornquill ] && nft list set inet thornquill blocked >/dev/null 2>&1"
sh "$prerm" remove
check "removal takes the pins away" "[ ! -e /sys/fs/bpf/thornquill ]"
check "removal takes the service's table away" "! nft list table inet thornquill >/dev/null 2>&1"

nft -f - <<'NFT'
table inet thornquill {
  set blocklist { type ipv4_addr; flags interval; elements = { 127.0.0.40-127.0.0.44 } }
  chain forward { type filter hook forward priority -10; policy accept; ip daddr @blocklist drop; }
}
NFT
sh "$prerm" remove
check "a table loaded from an export stays" "nft list set inet thornquill blocklist >/dev/null 2>&1"
exit $fail
