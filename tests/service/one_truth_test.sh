#!/usr/bin/env bash
# One table of cases through the three paths that block: the window's own guard (no
# service), the service with the window as an ordinary user, and tqtool enforce. Each
# path must give the same verdict for every case, and the window paths the same log
# line and the same counter. Runs in a network namespace and a cgroup2 folder made here
# and removed at the end (also on failure).
#   one_truth_test.sh WINDOW DAEMON TQTOOL
# Exit 77 (skipped) where root, cgroup2, eBPF or the tools are missing.
set -uo pipefail
window=$(readlink -f "${1:?window executable}")
daemon=$(readlink -f "${2:?thornquilld executable}")
tqtool=$(readlink -f "${3:?tqtool executable}")

skip() { echo "SKIP: $*"; exit 77; }

if [ -z "${TQ_IN_OWN_NETNS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (kernel blocking needs CAP_BPF and CAP_NET_ADMIN)"
  for tool in unshare setpriv python3; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
  [ -n "$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)" ] || skip "no cgroup2 hierarchy is mounted"
  TQ_IN_OWN_NETNS=1 exec unshare -n "$0" "$window" "$daemon" "$tqtool"
fi

python3 - <<'PY' || exit 1
import socket, fcntl, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ifr = struct.pack('16sH', b'lo', 0)
flags = struct.unpack('16sH', fcntl.ioctl(s, 0x8913, ifr))[1]
fcntl.ioctl(s, 0x8914, struct.pack('16sH', b'lo', flags | 1))
PY
work=$(mktemp -d)
chmod 755 "$work"
cgroup=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)/tq-one-truth-$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  if [ -d "$cgroup" ]; then
    while read -r p; do kill -KILL "$p" 2>/dev/null; done < "$cgroup/cgroup.procs"
    for _ in $(seq 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
  fi
  [ -n "${TQ_KEEP_WORK:-}" ] && echo "work folder kept: $work" || rm -rf "$work"
}
trap cleanup EXIT
mkdir "$cgroup" || skip "cannot make a cgroup2 folder"

# Listeners for every case, outside the guarded cgroup: a reached connection stays open.
cat >"$work/listen.py" <<'PY'
import socket, select
socks = []
for addr, port in [("127.0.0.79", 8077), ("127.0.0.79", 80), ("127.0.0.70", 8077), ("127.0.0.1", 8077),
                   ("127.0.0.120", 8077)]:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((addr, port)); s.listen(8)
    socks.append(s)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.79", 5353)); socks.append(u)
held = []
print("ready", flush=True)
# A connection is held until its probe ends it, then closed: nothing half-closed is left
# for a later path to find in the TCP table.
while True:
    r, _, _ = select.select(socks + held, [], [])
    for s in r:
        if s in held:
            try:
                gone = s.recv(64) == b""
            except OSError:
                gone = True
            if gone:
                held.remove(s); s.close()
        elif s.type == socket.SOCK_STREAM: held.append(s.accept()[0])
        else: s.recv(64)
PY
python3 "$work/listen.py" >"$work/listen.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/listen.out" && break; sleep 0.05; done

# A probe inside the guarded cgroup: "reached" when the connection is made and still open
# a moment later (the window's guard closes listed ones within milliseconds), "refused"
# otherwise; a datagram is refused when the send fails.
cat >"$work/probe.py" <<'PY'
import socket, sys, time, errno
kind, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
if kind == "udp":
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.sendto(b"x", (addr, port)); print("reached")
    except OSError:
        print("refused")
    sys.exit(0)
s = socket.socket()
try:
    s.connect((addr, port))
except OSError:
    print("refused"); sys.exit(0)
time.sleep(1.2)
s.setblocking(False)
try:
    print("refused" if s.recv(1) == b"" else "reached")
except BlockingIOError:
    print("reached")
except OSError:
    print("refused")
PY
probe() { bash -c 'echo $$ > "$0/cgroup.procs" && exec python3 "$1" "$2" "$3" "$4"' "$cgroup" "$work/probe.py" "$@"; }

cases=("listed-tcp tcp 127.0.0.79 8077" "listed-udp udp 127.0.0.79 5353" "allow-listed tcp 127.0.0.70 8077"
       "loopback-exempt tcp 127.0.0.1 8077" "listed-port-80 tcp 127.0.0.79 80" "unlisted tcp 127.0.0.120 8077")
run_cases() { # OUT: one "case verdict" line each
  for c in "${cases[@]}"; do
    set -- $c
    echo "$1 $(probe "$2" "$3" "$4")"
  done >"$1"
}

# The program folder: a listed range, one holding 127.0.0.1, an allow-list inside it.
make_folder() { # DIR ALLOW_HTTP
  mkdir -p "$1"
  printf 'Bad Corp:127.0.0.64-127.0.0.95\r\n#2 Loop:127.0.0.0-127.0.0.3\r\n' >"$1/thornset.p2p"
  printf 'Mine:127.0.0.70-127.0.0.70\r\n' >"$1/allow.p2p"
  printf '%s\r\n' 0 1 1 90% "" 0 0 0 0 0 0 "$2" "" 0 9 0 >"$1/TQ2Config.p2p"
  chown -R 65534:65534 "$1"
}

start_window() { # FOLDER [as-nobody]; the program's folder is its executable's
  cp "$window" "$1/thornquill"
  chown 65534:65534 "$1/thornquill"
  local run=("$1/thornquill")
  [ "${2:-}" = nobody ] && run=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all "$1/thornquill")
  HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local" QT_QPA_PLATFORM=offscreen \
    THORNQUILL_SOCKET="$work/run/socket" "${run[@]}" --unattended --dump-state "$1/state.txt" >"$1/window.log" 2>&1 &
  window_pid=$!
  pids+=($window_pid)
}
stop_window() {
  kill -TERM "$window_pid"
  for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.05; done
}

fail=0
for http in 1 0; do
  # 1. The window's own guard, no service (it closes listed TCP connections itself).
  make_folder "$work/w$http" "$http"
  start_window "$work/w$http"
  for _ in $(seq 100); do grep -q "Successfully loaded" "$work/w$http/window.log" 2>/dev/null && break; sleep 0.05; done
  sleep 1
  run_cases "$work/window-$http"
  stop_window

  # 2. The service with the window as nobody.
  mkdir -p -m 755 "$work/run"
  "$daemon" --socket "$work/run/socket" --state-dir "$work/state-$http" --config none --pin-dir none --backend bpf --cgroup "$cgroup" --group nogroup \
    2>"$work/service-$http.log" &
  service_pid=$!
  pids+=($service_pid)
  for _ in $(seq 100); do [ -S "$work/run/socket" ] && break; sleep 0.05; done
  [ -S "$work/run/socket" ] || { cat "$work/service-$http.log"; skip "the eBPF backend cannot be used here"; }
  make_folder "$work/s$http" "$http"
  start_window "$work/s$http" nobody
  for _ in $(seq 200); do grep -q "pieces set by" "$work/service-$http.log" && break; sleep 0.05; done
  sleep 0.5
  run_cases "$work/service-$http"
  sleep 1.2 # the kernel's report of the port-80 connection reaches the window
  stop_window
  kill -TERM "$service_pid"; wait "$service_pid" 2>/dev/null

  # 3. tqtool enforce on the same folder.
  "$tqtool" enforce "$work/s$http" --backend bpf --cgroup "$cgroup" --seconds 30 >"$work/tqtool-$http.out" 2>&1 &
  tq_pid=$!
  pids+=($tq_pid)
  for _ in $(seq 100); do grep -q "in force with" "$work/tqtool-$http.out" && break; sleep 0.05; done
  run_cases "$work/tqtool-$http"
  kill -TERM "$tq_pid"; wait "$tq_pid" 2>/dev/null

  want=$(printf '%s\n' "listed-tcp refused" "listed-udp refused" "allow-listed reached" "loopback-exempt reached" \
         "listed-port-80 $([ "$http" = 1 ] && echo reached || echo refused)" "unlisted reached")
  for path in service tqtool; do
    if [ "$(cat "$work/$path-$http")" = "$want" ]; then echo "ok   $path verdicts (port 80 option $http)"
    else echo "FAIL $path verdicts (port 80 option $http)"; diff <(echo "$want") "$work/$path-$http"; fail=1; fi
  done
  # The window's own guard reads the TCP table only: every TCP verdict is the same.
  if [ "$(grep -v udp "$work/window-$http")" = "$(echo "$want" | grep -v udp)" ]; then
    echo "ok   window TCP verdicts (port 80 option $http)"
  else echo "FAIL window TCP verdicts (port 80 option $http)"; diff <(echo "$want" | grep -v udp) <(grep -v udp "$work/window-$http"); fail=1; fi

  # The same lines in the status box and the connection log, the same counter.
  tcp_refused=$((http == 1 ? 1 : 2))
  for folder in w s; do
    state="$work/$folder$http/state.txt"
    flows=$tcp_refused
    [ "$folder" = s ] && flows=$((tcp_refused + 1)) # the service also refuses the datagram
    if grep -q "^Label6(2)=$flows$" "$state"; then echo "ok   $folder counter $flows (port 80 option $http)"
    else echo "FAIL $folder counter (port 80 option $http): $(grep Label6 "$state" | tr '\n' ' ')"; fail=1; fi
    # With the port-80 option on, the window's own pass writes its port-80 line on every tick
    # and the status box, emptied past 50000 characters, may have lost the block line.
    if { [ "$folder$http" = w1 ] || grep -aq "^Connection Rejected: 127.0.0.79 - Bad Corp (" "$state"; } && \
       grep -a "Rejected: 127.0.0.79 - Bad Corp" "$work/$folder$http/connlog.txt" >/dev/null; then
      echo "ok   $folder block line (port 80 option $http)"
    else echo "FAIL $folder block line (port 80 option $http)"; fail=1; fi
    if [ "$http" = 1 ]; then
      if grep -aq "^Exclusive Allowed (port 80): 127.0.0.79 - Bad Corp (" "$state"; then
        echo "ok   $folder port-80 line"
      else echo "FAIL $folder port-80 line"; fail=1; fi
    fi
    if grep -aq "127.0.0.70\|Rejected: 127.0.0.1 " "$state"; then echo "FAIL $folder blocked an allowed address"; fail=1; fi
  done
  if [ "$(grep -c '^blocked out' "$work/tqtool-$http.out")" = $((tcp_refused + 1)) ] && \
     grep -q "^blocked out tcp 127.0.0.79:8077 pid [0-9]* python3 - Bad Corp$" "$work/tqtool-$http.out"; then
    echo "ok   tqtool lines (port 80 option $http)"
  else echo "FAIL tqtool lines (port 80 option $http)"; fail=1; fi
done

if [ "$fail" -ne 0 ]; then
  for f in "$work"/w1/state.txt "$work"/s1/state.txt "$work"/tqtool-*.out "$work"/service-*.log; do
    echo "--- $f"; cat "$f"
  done
fi
exit "$fail"
