#!/usr/bin/env bash
# The system list stays in force through everything but a withdraw: a SIGKILL of the
# service, a SIGTERM, a restart (which takes over what is pinned), a start from the state
# folder alone (a boot: no pins), and a swap to another list. In a network namespace, a
# mount namespace with a bpffs of the test's own, and a cgroup2 folder made here and
# removed at the end (also on failure).
#   no_gap_test.sh DAEMON TQTOOL
# Exit 77 (skipped) where root, cgroup2 or eBPF are missing.
set -uo pipefail
daemon=$(readlink -f "${1:?thornquilld executable}")
tqtool=$(readlink -f "${2:?tqtool executable}")
skip() { echo "SKIP: $*"; exit 77; }

if [ -z "${TQ_IN_OWN_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (the service needs CAP_BPF and CAP_NET_ADMIN)"
  command -v unshare >/dev/null || skip "unshare is not installed"
  [ -n "$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)" ] || skip "no cgroup2 hierarchy is mounted"
  TQ_IN_OWN_NETNS=1 exec unshare -n -m --propagation private "$0" "$daemon" "$tqtool"
fi

ip link set lo up 2>/dev/null || python3 -c 'import socket,fcntl,struct
s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)
f=struct.unpack("16sH",fcntl.ioctl(s,0x8913,struct.pack("16sH",b"lo",0)))[1]
fcntl.ioctl(s,0x8914,struct.pack("16sH",b"lo",f|1))'
work=$(mktemp -d)
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)/tq-no-gap-$$
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work/bpffs/thornquill" 2>/dev/null # the pins: the hooks go with them
  umount "$work/bpffs" 2>/dev/null
  if [ -d "$cgroup" ]; then
    while read -r p; do kill -KILL "$p" 2>/dev/null; done < "$cgroup/cgroup.procs"
    for _ in $(seq 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$cgroup" || skip "cannot make a cgroup2 folder"
mkdir "$work/bpffs" && mount -t bpf bpf "$work/bpffs" || skip "cannot mount a bpffs of the test's own"
pins="$work/bpffs/thornquill"

fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
# "refused" (EPERM before any packet) or "reached" (nothing listens: refused by the peer).
probe() {
  local out
  out=$(bash -c 'echo $$ > "$0/cgroup.procs" && exec bash -c "exec 3<>/dev/tcp/$1/8077"' "$cgroup" "$1" 2>&1)
  case "$out" in *"Operation not permitted"*) echo refused ;; *"Connection refused"*) echo reached ;; *) echo "? $out" ;; esac
}
export THORNQUILL_SOCKET="$work/socket"
# TQ_TRACE=PREFIX: each start runs under strace, writing PREFIX.N (the system calls the
# service makes, checked against the unit's filter by syscall_filter_test.sh).
traces=0
tracer=
start() {
  if [ -n "${TQ_TRACE:-}" ]; then traces=$((traces + 1)); fi
  ${TQ_TRACE:+strace -f -qq -o "$TQ_TRACE.$traces"} "$daemon" --socket "$work/socket" --state-dir "$work/state" \
    --config none --pin-dir "$pins" --backend bpf --cgroup "$cgroup" \
    --group nogroup 2>>"$work/log" &
  pid=$!
  if [ -n "${TQ_TRACE:-}" ]; then
    tracer=$pid
    for _ in $(seq 200); do pid=$(pgrep -P "$tracer") && break; sleep 0.05; done
    [ -n "$pid" ] || { echo "FAIL the service did not start under strace"; exit 1; }
  fi
  for _ in $(seq 100); do [ -S "$work/socket" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  [ -S "$work/socket" ] || { cat "$work/log"; grep -q "bpf" "$work/log" && skip "the eBPF backend cannot be used here"; exit 1; }
}
stop() { # SIGNAL
  kill -"$1" "$pid"; wait "${tracer:-$pid}" 2>/dev/null; pid=
  rm -f "$work/socket" # a killed service leaves its socket file
}

printf 'Listed:127.0.0.79-127.0.0.79\r\n' >"$work/list.p2p"
start
"$tqtool" apply "$work/list.p2p" >/dev/null
revision=$("$tqtool" status --json | sed 's/.*"revision":\([0-9]*\).*/\1/')
check "in force" "[ \"\$(probe 127.0.0.79)\" = refused ] && [ \"\$(probe 127.0.0.80)\" = reached ]"
stop KILL
check "in force after SIGKILL of the service" "[ \"\$(probe 127.0.0.79)\" = refused ]"
start
check "a restart takes over what is pinned" "grep -q 'took over the list the previous run left in force' '$work/log'"
check "the same revision without an apply" "\"$tqtool\" status --json | grep -q '\"revision\":$revision,'"
check "in force after the restart" "[ \"\$(probe 127.0.0.79)\" = refused ]"
stop TERM
check "SIGTERM leaves the list in force" "[ \"\$(probe 127.0.0.79)\" = refused ] && grep -q 'stays in the kernel until it is withdrawn' '$work/log'"
rm -rf "$pins"
check "without its pins nothing holds" "[ \"\$(probe 127.0.0.79)\" = reached ]"
start
check "a start from the state folder alone (a boot) puts it in force" "[ \"\$(probe 127.0.0.79)\" = refused ]"

# A swap to another list that holds the address too: refused throughout.
printf 'Listed:127.0.0.79-127.0.0.79\r\nOther:127.0.0.90-127.0.0.99\r\n' >"$work/list2.p2p"
( for _ in $(seq 200); do probe 127.0.0.79; done >"$work/during" ) &
loop=$!
"$tqtool" apply "$work/list2.p2p" >/dev/null
wait "$loop"
check "every connect during the swap was refused ($(sort "$work/during" | uniq -c | tr '\n' ' '))" \
  "[ \"\$(sort -u '$work/during')\" = refused ]"
check "the new list is in force" "[ \"\$(probe 127.0.0.91)\" = refused ]"

"$tqtool" withdraw >/dev/null
check "withdraw makes it reachable" "[ \"\$(probe 127.0.0.79)\" = reached ]"
check "withdraw removes the pins" "[ ! -e '$pins' ]"
stop TERM
check "nothing comes back after a withdraw" "start; [ \"\$(probe 127.0.0.79)\" = reached ]"

[ "$fail" = 0 ] || { echo "--- service log"; cat "$work/log"; }
exit "$fail"
