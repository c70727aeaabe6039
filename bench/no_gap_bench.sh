#!/usr/bin/env bash
# The service's list through a start, a crash and a swap, with a million ranges: the time
# from a start to the kept list in force, the time a start after SIGKILL takes to take
# over and put the kept list in force again, and a sender hammering a listed address
# during a swap to a second million-range list (refused / total). Root only; in a network
# namespace, a mount namespace with a bpffs and a cgroup2 folder of its own.
#   no_gap_bench.sh BUILD LIST
set -uo pipefail
build=$(readlink -f "$1"); list=$(readlink -f "$2")
if [ -z "${TQ_IN_OWN_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "no-gap bench: needs root, left out"; exit 0; }
  TQ_IN_OWN_NETNS=1 exec unshare -n -m --propagation private "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)/tq-no-gap-bench-$$
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work/bpffs/thornquill"; umount "$work/bpffs" 2>/dev/null
  if [ -d "$cgroup" ]; then
    while read -r p; do kill -KILL "$p" 2>/dev/null; done < "$cgroup/cgroup.procs"
    rmdir "$cgroup" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$cgroup" "$work/bpffs" && mount -t bpf bpf "$work/bpffs" || { echo "no-gap bench: no bpffs, left out"; exit 0; }
export THORNQUILL_SOCKET="$work/socket"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
start() {
  : >"$work/log"
  "$build/thornquilld" --socket "$work/socket" --state-dir "$work/state" --config none --pin-dir "$work/bpffs/thornquill" \
    --backend bpf --cgroup "$cgroup" --group nogroup 2>"$work/log" &
  pid=$!
}
wait_for() { for _ in $(seq 6000); do grep -q "$1" "$work/log" && return 0; sleep 0.005; done; return 1; }

{ cat "$list"; printf 'Probe:127.0.0.79-127.0.0.79\r\n'; } >"$work/a.p2p"
# The second list: the same million ranges in the opposite order, built and loaded anew.
{ tac "$list"; printf 'Probe:127.0.0.79-127.0.0.79\r\n'; } >"$work/b.p2p"
start; wait_for "listening on" || { echo "no-gap bench: the service did not start"; cat "$work/log"; exit 0; }
t=$(now_ms); "$build/tqtool" apply "$work/a.p2p" >/dev/null; echo "tqtool apply of $(wc -l <"$work/a.p2p") ranges: $(( $(now_ms) - t )) ms"
kill -TERM "$pid"; wait "$pid"; rm -f "$work/socket"
rm -rf "$work/bpffs/thornquill" # a boot: no pins
t=$(now_ms); start; wait_for "pieces in force from"
echo "start to the kept list in force (a boot, state folder alone): $(( $(now_ms) - t )) ms"
kill -KILL "$pid"; wait "$pid" 2>/dev/null; rm -f "$work/socket"
t=$(now_ms); start; wait_for "took over the list"; t1=$(now_ms); wait_for "pieces in force from"
echo "start after SIGKILL: took over in $(( t1 - t )) ms, kept list in force again after $(( $(now_ms) - t )) ms"
wait_for "listening on"

# A sender in the guarded cgroup hammers the listed address while the list is swapped.
cat >"$work/send.py" <<'PY'
import socket, sys, time
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
refused = total = 0
end = time.time() + float(sys.argv[1])
while time.time() < end:
    total += 1
    try:
        u.sendto(b"x", ("127.0.0.79", 5353))
    except PermissionError:
        refused += 1
print(f"{refused} {total}")
PY
bash -c 'echo $$ > "$0/cgroup.procs" && exec python3 "$1" 6' "$cgroup" "$work/send.py" >"$work/sent" &
sender=$!
sleep 1
t=$(now_ms); "$build/tqtool" apply "$work/b.p2p" >/dev/null; swap=$(( $(now_ms) - t ))
wait "$sender"
read -r refused total <"$work/sent"
echo "swap to a second list ($(wc -l <"$work/b.p2p") ranges) in $swap ms: a sender to a listed address saw $refused of $total sends refused"
"$build/tqtool" withdraw >/dev/null
kill -TERM "$pid"; wait "$pid" 2>/dev/null; pid=
