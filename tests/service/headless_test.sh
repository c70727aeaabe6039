#!/usr/bin/env bash
# A machine without a desktop, configured in a folder like /etc/thornquill: tqtool update
# fetches the subscribed lists from a local HTTP server into the lists folder and builds
# there (the configuration folder is never written), --if-due waits for the interval,
# a failed list keeps its last good copy, tqtool apply puts the result in force through
# the service and --if-changed sends nothing twice. Drop-ins override in name order; a
# bad setting stops tqtool with its file and line, not the service. As root, in a
# network namespace of its own, forward = yes makes the service refuse forwarded
# traffic with nftables and say why eBPF is not used.
#   headless_test.sh TQTOOL DAEMON
set -uo pipefail
tqtool=$(readlink -f "${1:?tqtool}")
daemon=$(readlink -f "${2:?thornquilld}")

if [ "${TQ_IN_OWN_NETNS:-}" = "" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare -n true 2>/dev/null; then
  # Root: the kernel part runs too, in a network namespace nobody else sees.
  TQ_IN_OWN_NETNS=1 exec unshare -n bash "$0" "$@"
fi
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed (the test's HTTP server)"; exit 77; }
"$tqtool" --help | grep -q '^  update ' || { echo "SKIP: this tqtool has no update command (built without Qt)"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

if [ -n "${TQ_IN_OWN_NETNS:-}" ]; then
  ip link set lo up 2>/dev/null || python3 - <<'PY'
import socket, fcntl, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack('16sH', fcntl.ioctl(s, 0x8913, struct.pack('16sH', b'lo', 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack('16sH', b'lo', flags | 1))
PY
fi

# The list server: plain files, conditional requests answered with 304.
mkdir "$work/www"
cat >"$work/serve.py" <<'PY'
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.37", 0), Quiet)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
printf 'Served A:127.0.0.40-127.0.0.44\r\nServed B:127.0.0.60-127.0.0.60\r\n' >"$work/www/a.p2p"
python3 "$work/serve.py" "$work/www" >"$work/port" 2>"$work/serve.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "FAIL the test's HTTP server did not start"; cat "$work/serve.log"; exit 1; }

etc="$work/etc"
lists="$work/var/lists"
mkdir -p "$etc/conf.d"
printf 'lists-dir = %s\nallow-http = no\n' "$lists" >"$etc/thornquill.conf"
printf 'allow-http = yes\n' >"$etc/conf.d/20-web.conf"
printf 'allow-http = no\nupdate-interval = 6\n' >"$etc/conf.d/10-base.conf"
printf 'allow-http = no\n' >"$etc/conf.d/30-off.conf.disabled"
printf 'on http://127.0.0.37:%s/a.p2p Served\r\n' "$port" >"$etc/lists.txt"
printf 'Mine:127.0.0.50-127.0.0.50\r\n' >"$etc/custom.p2p"
printf 'Ours:127.0.0.42-127.0.0.42\r\n' >"$etc/allow.p2p"
chmod -R a-w "$etc"
snapshot() { (cd "$etc" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N; \
              find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(snapshot)

# tqtool apply before any update: nothing is built yet, and it says what to run.
out=$("$tqtool" apply --socket "$work/none" "$etc" 2>&1); rc=$?
check "apply before an update says to run it" "[ $rc = 1 ] && echo \"\$out\" | grep -q 'run tqtool update'"

out=$("$tqtool" update "$etc" 2>&1); rc=$?
check "update fetches and builds in the lists folder" "[ $rc = 0 ] && echo \"\$out\" | grep -q '^Served: updated, 2 ranges (+2)$'"
built=$(tr -d '\r' <"$lists/thornset.p2p" 2>/dev/null | sort)
expected=$(printf '%s\n' 'Mine:127.0.0.50-127.0.0.50' 'Served A:127.0.0.40-127.0.0.41' \
           'Served A:127.0.0.43-127.0.0.44' 'Served B:127.0.0.60-127.0.0.60' | sort)
check "built list: lists + custom.p2p - allow.p2p" "[ \"\$built\" = \"\$expected\" ]"
check "the configuration folder is not written" "[ \"\$(snapshot)\" = \"\$before\" ]"

out=$("$tqtool" update --if-due "$etc" 2>&1); rc=$?
check "--if-due waits for the interval" "[ $rc = 0 ] && [ \"\$out\" = 'no list is due for an update' ]"

# The administrator changes a file: the next --if-due builds without downloading.
chmod u+w "$etc" "$etc/custom.p2p"
printf 'Mine:127.0.0.50-127.0.0.50\r\nMore:127.0.0.70-127.0.0.71\r\n' >"$etc/custom.p2p"
rm -f "$etc/allow.p2p"
chmod a-w "$etc" "$etc/custom.p2p"
before=$(snapshot)
out=$("$tqtool" update --if-due "$etc" 2>&1); rc=$?
check "a changed configuration is built when no list is due" \
  "[ $rc = 0 ] && grep -q '^More:127.0.0.70-127.0.0.71' '$lists/thornset.p2p' && grep -q '^Served A:127.0.0.40-127.0.0.44' '$lists/thornset.p2p' && [ ! -e '$lists/allow.p2p' ]"

# The list server loses the list: the last good copy stays in the build.
rm "$work/www/a.p2p"
out=$("$tqtool" update "$etc" 2>&1); rc=$?
check "a failed list keeps its last good copy" \
  "[ $rc = 1 ] && echo \"\$out\" | grep -q '^Served: FAILED' && grep -q '^Served B:127.0.0.60-127.0.0.60' '$lists/thornset.p2p'"
check "the configuration folder is still not written" "[ \"\$(snapshot)\" = \"\$before\" ]"

# The service, as the update unit runs it. TQ_TRACE=PREFIX: each start runs under strace,
# writing PREFIX.headless.N (checked against the unit's filter by syscall_filter_test.sh).
traces=0
tracer=
start_daemon() {
  rm -f "$work/socket"
  if [ -n "${TQ_TRACE:-}" ]; then traces=$((traces + 1)); fi
  ${TQ_TRACE:+strace -f -qq -o "$TQ_TRACE.headless.$traces"} "$daemon" --socket "$work/socket" \
    --state-dir "$work/state" --pin-dir none --config "$etc" --group "$(id -gn)" "$@" 2>"$work/daemon.log" &
  daemon_pid=$!
  pids+=($daemon_pid)
  if [ -n "${TQ_TRACE:-}" ]; then
    tracer=$daemon_pid
    for _ in $(seq 200); do daemon_pid=$(pgrep -P "$tracer") && break; sleep 0.05; done
    [ -n "$daemon_pid" ] || { echo "FAIL the service did not start under strace"; exit 1; }
    pids+=($daemon_pid)
  fi
  for _ in $(seq 100); do [ -S "$work/socket" ] && break; sleep 0.05; done
  [ -S "$work/socket" ] || { echo "FAIL the service did not start"; cat "$work/daemon.log"; exit 1; }
}
stop_daemon() { kill "$daemon_pid"; wait "${tracer:-$daemon_pid}" 2>/dev/null; }
start_daemon --backend none
out=$("$tqtool" apply --socket "$work/socket" --if-changed "$etc" 2>&1); rc=$?
check "apply puts the built list in force, port 80 allowed by the drop-in" \
  "[ $rc = 0 ] && echo \"\$out\" | grep -q '^system list set: 4 ranges as 4 pieces, port 80 allowed$'"
revision=$("$tqtool" status --socket "$work/socket" --json | sed 's/.*"revision":\([0-9]*\).*/\1/')
out=$("$tqtool" apply --socket "$work/socket" --if-changed "$etc" 2>&1); rc=$?
check "--if-changed sends the same list once" \
  "[ $rc = 0 ] && [ \"\$out\" = 'system list unchanged: 4 pieces in force (revision $revision)' ]"

# A bad setting: tqtool names its file and line and changes nothing; the service still
# starts (the kept list must be in force at boot) and says what it left out.
chmod u+w "$etc/conf.d"
printf 'forward = perhaps\n' >"$etc/conf.d/90-bad.conf"
out=$("$tqtool" update "$etc" 2>&1); rc=$?
check "update refuses a bad setting" "[ $rc = 2 ] && [ \"\$out\" = 'tqtool: $etc/conf.d/90-bad.conf:1: forward takes yes or no, not '\\''perhaps'\\''' ]"
out=$("$tqtool" apply --socket "$work/socket" "$etc" 2>&1); rc=$?
check "apply refuses a bad setting" "[ $rc = 1 ] && echo \"\$out\" | grep -q '90-bad.conf:1: forward takes yes or no'"
stop_daemon
start_daemon --backend none
check "the service starts with a bad setting and says so" \
  "grep -q 'configuration: .*90-bad.conf:1: forward takes yes or no' '$work/daemon.log' && grep -q 'system list of 4 pieces in force' '$work/daemon.log'"
stop_daemon
rm "$etc/conf.d/90-bad.conf"

# A gateway: forward = yes in a drop-in.
printf 'forward = yes\n' >"$etc/conf.d/50-gateway.conf"
if [ -n "${TQ_IN_OWN_NETNS:-}" ] && command -v nft >/dev/null; then
  start_daemon --backend auto
  check "a gateway uses nftables and says why not eBPF" \
    "grep -q 'not used: bpf: it cannot refuse forwarded traffic (gateway mode needs nftables)' '$work/daemon.log' && grep -q 'kernel backend: nft' '$work/daemon.log'"
  nft list table inet thornquill >"$work/ruleset" 2>&1
  check "the kept list is refused on forwarded traffic, port 80 allowed there too" \
    "grep -q 'hook forward' '$work/ruleset' && grep -q '127.0.0.40' '$work/ruleset' && [ \$(grep -c 'dport 80 accept' '$work/ruleset') = 4 ]"
  out=$("$tqtool" status --socket "$work/socket")
  check "tqtool status shows the fallback" "echo \"\$out\" | grep -q 'not used: bpf: it cannot refuse forwarded'"
  "$tqtool" withdraw --socket "$work/socket" >/dev/null
  nft list table inet thornquill >"$work/ruleset" 2>&1
  check "withdraw takes the list out" "! grep -q '127.0.0.40' '$work/ruleset'"
  stop_daemon
else
  start_daemon --backend none
  check "forward = yes is read by the service" "grep -q 'forwarded traffic is refused too' '$work/daemon.log'"
  stop_daemon
  echo "note: the kernel part (nftables forward chain) needs root and nft; left out here"
fi
exit $fail
