#!/usr/bin/env bash
# tqtool guard: help, a missing list, and a real block of a loopback connection
# (127.0.0.60, listed) while an unlisted one (127.0.0.61) stays open; Ctrl-C ends
# the guard cleanly and flushes the log. The guard sees every connection of the
# machine, so its addresses are its own: no other test uses 127.0.0.60-62.
set -u
tqtool=$1
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }

out=$("$tqtool" guard --help) && [[ $out == "Usage: tqtool guard FILE"* ]] && ok help || bad help
"$tqtool" guard /nonexistent/list.p2p >/dev/null 2>&1; [ $? -eq 1 ] && ok "missing list" || bad "missing list"
"$tqtool" guard >/dev/null 2>&1; [ $? -eq 2 ] && ok "no list" || bad "no list"

if [ "$(id -u)" != 0 ] || ! command -v python3 >/dev/null; then
  echo "skip real block: needs root (CAP_NET_ADMIN) and python3"
  exit $fail
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'Test host:127.0.0.60-127.0.0.60\r\n' > "$dir/list.p2p"
cd "$dir"

# Holds one connection to each listener, starts the guard (the command given),
# and reports how each connection ended and what the guard printed.
run_guard() {
python3 - "$@" <<'PY'

import os, socket, subprocess, sys, time, signal
def pair(addr):
    l = socket.socket(); l.bind((addr, 0)); l.listen()
    c = socket.socket(); c.bind(("127.0.0.62", 0)); c.connect(l.getsockname())
    s, _ = l.accept()
    return l, c, s
listed, unlisted = pair("127.0.0.60"), pair("127.0.0.61")
extra = ["--history", "hist.sqlite"] if os.environ.get("HISTORY") else []
g = subprocess.Popen(sys.argv[1:] + ["guard", "list.p2p", "--log"] + extra, stdout=subprocess.PIPE)
time.sleep(1.0)
def state(p):
    l, c, s = p
    try:
        s.send(b"x"); c.settimeout(2)
        return "open" if c.recv(1) == b"x" else "closed"
    except OSError as e:
        return "aborted" if e.errno in (103, 104) else "error %d" % e.errno
print("listed", state(listed)); print("unlisted", state(unlisted))
g.send_signal(signal.SIGINT)
out, _ = g.communicate(timeout=10)
print("rc", g.returncode, flush=True)
sys.stdout.buffer.write(out)  # as printed, CR LF included
PY
}
# Where the tool keeps a refusal history, the block lands in it too.
history=
"$tqtool" history --help >/dev/null 2>&1 && history=1
HISTORY=$history run_guard "$tqtool" > result.txt 2>&1
grep -qx "listed aborted" result.txt && ok "listed connection aborted" || bad "listed connection aborted"
grep -qx "unlisted open" result.txt && ok "unlisted connection open" || bad "unlisted connection open"
grep -qx "rc 0" result.txt && ok "Ctrl-C ends cleanly" || bad "Ctrl-C ends cleanly"
grep -q $'^Connection Rejected: 127.0.0.60 - Test host ([0-9][0-9]-[0-9][0-9]-[0-9]\{4\} @ [0-9:]\{8\})\r$' result.txt \
  && ok "status line" || bad "status line"
grep -qx "blocked: 1" result.txt && ok "count" || bad "count"
grep -q "^Rejected: 127.0.0.60 - Test host (" connlog.txt 2>/dev/null && ok "log flushed" || bad "log flushed"
if [ -n "$history" ]; then
  rows=$("$tqtool" history hist.sqlite --json)
  [[ $rows == '[{"time":"'*'","dir":"out","proto":"tcp","addr":"127.0.0.60","port":'*',"name":"Test host","count":1}]' ]] \
    && ok "the refusal is in the history, once" || bad "the refusal is in the history, once: $rows"
  "$tqtool" history hist.sqlite --addr 127.0.0.61 | grep -q . && bad "the unlisted address is not in the history" \
    || ok "the unlisted address is not in the history"
fi
[ $fail = 0 ] || cat result.txt

# Without the right to close connections: said once, the block reported as failed, nothing counted.
if command -v setpriv >/dev/null; then
  rm -f connlog.txt
  run_guard setpriv --inh-caps=-net_admin --bounding-set=-net_admin "$tqtool" > denied.txt 2>&1
  # Root without the capability is told which one is missing, not to run as root.
  lines=$(grep -c "^Cannot close connections: the program runs as root but without the capability CAP_NET_ADMIN " denied.txt)
  [ "$lines" = 1 ] && ok "no right: said once, naming the capability" || bad "no right: said once, naming the capability"
  grep -q "run as root" denied.txt && bad "no right: no advice to run as root" || ok "no right: no advice to run as root"
  [ "$(grep -c '^Block failed: 127.0.0.60 - Test host (' denied.txt)" = 1 ] && ok "no right: block failed once" || bad "no right: block failed once"
  [ "$(grep -c '^Block failed: 127.0.0.60 - Test host (' connlog.txt 2>/dev/null)" = 1 ] && ok "no right: block failed in the log" || bad "no right: block failed in the log"
  grep -qx "listed open" denied.txt && ok "no right: connection stays" || bad "no right: connection stays"
  grep -qx "blocked: 0" denied.txt && ok "no right: nothing counted" || bad "no right: nothing counted"
  grep -q "Rejected" denied.txt connlog.txt && bad "no right: no rejection" || ok "no right: no rejection"
  [ $fail = 0 ] || cat denied.txt
else
  echo "skip run without CAP_NET_ADMIN: no setpriv"
fi
exit $fail
