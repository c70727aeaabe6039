#!/usr/bin/env bash
# The window as an ordinary user, the service as root: the window hands the service its
# list, the kernel refuses a listed address (TCP and UDP) before any packet leaves, and
# the window logs the service's refusal. Everything happens in a network namespace and
# a cgroup2 folder made here and removed at the end (also on failure); the eBPF hooks
# hold for that folder only.
#   window_service_test.sh WINDOW DAEMON
# Exit 77 (skipped) where root, cgroup2, eBPF or the tools are missing.
set -euo pipefail
window=$(readlink -f "${1:?window executable}")
daemon=$(readlink -f "${2:?thornquilld executable}")

skip() { echo "SKIP: $*"; exit 77; }

if [ -z "${TQ_IN_OWN_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (the service needs CAP_BPF and CAP_NET_ADMIN)"
  for tool in unshare setpriv ip; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
  [ -n "$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)" ] || skip "no cgroup2 hierarchy is mounted"
  TQ_IN_OWN_NETNS=1 exec unshare -n "$0" "$window" "$daemon"
fi

ip link set lo up
work=$(mktemp -d)
chmod 755 "$work"
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)/tq-window-service-$$
service_pid=
window_pid=
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ -d "$cgroup" ]; then
    while read -r p; do kill -KILL "$p" 2>/dev/null || true; done < "$cgroup/cgroup.procs"
    for _ in $(seq 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$cgroup"

fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

# The service, as a packaged system runs it; members of nogroup may change the list.
mkdir -m 755 "$work/run"
"$daemon" --socket "$work/run/socket" --state-dir "$work/state" --config none --pin-dir none --backend bpf --cgroup "$cgroup" --group nogroup \
  2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do [ -S "$work/run/socket" ] && break; kill -0 "$service_pid" 2>/dev/null || break; sleep 0.05; done
if [ ! -S "$work/run/socket" ]; then
  cat "$work/service.log"
  grep -q "bpf" "$work/service.log" && skip "the eBPF backend cannot be used here"
  echo "FAIL the service did not start"; exit 1
fi

# The window in a program folder of its own, owned by nobody, with the connection log on.
prog="$work/program"
mkdir "$prog"
cp "$window" "$prog/thornquill"
printf 'Test range:127.0.0.79-127.0.0.79\r\n' > "$prog/thornset.p2p"
printf '%s\r\n' 0 1 1 90% "" 0 0 0 0 0 0 0 "" 0 9 0 > "$prog/TQ2Config.p2p"
chown -R 65534:65534 "$prog"
# Its notifications of new blocks go to no desktop: the session bus named is not there.
HOME="$prog" XDG_CONFIG_HOME="$prog/.config" XDG_DATA_HOME="$prog/.local" QT_QPA_PLATFORM=offscreen \
  THORNQUILL_SOCKET="$work/run/socket" DBUS_SESSION_BUS_ADDRESS="unix:path=$prog/no-session-bus" \
  setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
  "$prog/thornquill" --unattended >"$work/window.log" 2>&1 &
window_pid=$!

for _ in $(seq 200); do grep -q "pieces set by" "$work/service.log" && break; sleep 0.05; done
check "the window hands its list to the service" "grep -q 'session list of 1 pieces set by' '$work/service.log'"
check "the window runs as nobody" "[ \"\$(stat -c %u /proc/$window_pid)\" = 65534 ]"
check "the window holds no capability" "grep -q '^CapEff:[[:space:]]*0*$' /proc/$window_pid/status"

# A process of the guarded cgroup: the listed address is refused before any packet
# leaves (EPERM), an unlisted one is reached (nothing listens: refused by the peer).
in_cgroup() { bash -c 'echo $$ > "$0/cgroup.procs" && exec bash -c "$1"' "$cgroup" "$1" 2>&1 || true; }
tcp=$(in_cgroup 'exec 3<>/dev/tcp/127.0.0.79/8077')
check "TCP to the listed address is refused (EPERM)" "echo \"\$tcp\" | grep -q 'Operation not permitted'"
udp=$(in_cgroup 'echo x > /dev/udp/127.0.0.79/5353')
check "UDP to the listed address is refused (EPERM)" "echo \"\$udp\" | grep -q 'Operation not permitted'"
other=$(in_cgroup 'exec 3<>/dev/tcp/127.0.0.80/8077')
check "an unlisted address is reached" "echo \"\$other\" | grep -q 'Connection refused'"

# The window reports the service's refusals as its own blocks; its quit writes the log.
sleep 1
kill -TERM "$window_pid"
for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.05; done
wait "$window_pid" 2>/dev/null || true
window_pid=
check "the connection log holds the refusal" \
  "grep -a 'Rejected: 127.0.0.79 - Test range' '$prog/connlog.txt' | grep -q 'out tcp'"
# Blocking lasts while the program runs: its quit takes its list out of the kernel.
for _ in $(seq 100); do grep -q "closed window was withdrawn" "$work/service.log" && break; sleep 0.05; done
check "the window's quit withdraws its list" "grep -q 'session list of a closed window was withdrawn' '$work/service.log'"
gone=$(in_cgroup 'exec 3<>/dev/tcp/127.0.0.79/8077')
check "the listed address is reached once the window quit" "echo \"\$gone\" | grep -q 'Connection refused'"

kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=
check "the service removes its hooks when it stops" "grep -q 'stopped; what was installed is removed' '$work/service.log'"
after=$(in_cgroup 'exec 3<>/dev/tcp/127.0.0.79/8077')
check "nothing is refused after the service stopped" "echo \"\$after\" | grep -q 'Connection refused'"

if [ "$fail" -ne 0 ]; then
  echo "--- service log"; cat "$work/service.log"
  echo "--- window log"; cat "$work/window.log"
  echo "--- connection log"; cat "$prog/connlog.txt" 2>/dev/null || true
fi
exit "$fail"
