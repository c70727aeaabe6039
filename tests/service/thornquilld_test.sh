#!/usr/bin/env bash
# thornquilld as a process: with no kernel backend (tests never touch the machine's
# own rules) it listens on the socket it is given, says why no backend is in force,
# and on SIGTERM stops with status 0 and takes its socket away.
set -euo pipefail
daemon=$1
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$daemon" --socket "$dir/socket" --state-dir "$dir/state" --config none --pin-dir none --backend none --group tq-no-such-group 2>"$dir/log" &
pid=$!
for _ in $(seq 100); do [ -S "$dir/socket" ] && break; sleep 0.05; done
[ -S "$dir/socket" ] || { echo "no socket"; cat "$dir/log"; exit 1; }
grep -q "kernel backend: none" "$dir/log" || { echo "backend line missing"; cat "$dir/log"; exit 1; }
grep -q "switched off" "$dir/log" || { echo "reason missing"; cat "$dir/log"; exit 1; }
grep -q "only root may change the list" "$dir/log" || { echo "group line missing"; cat "$dir/log"; exit 1; }
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || { echo "exit status $rc"; cat "$dir/log"; exit 1; }
[ ! -e "$dir/socket" ] || { echo "socket left behind"; exit 1; }
# The service keeps its own refusal history in the state folder (where SQLite is built in).
if ! grep -q "no refusal history" "$dir/log"; then
  [ -f "$dir/state/history.sqlite" ] || { echo "no history database in the state folder"; cat "$dir/log"; exit 1; }
  [ "$(stat -c %a "$dir/state")" = 700 ] || { echo "state folder open to others"; exit 1; }
fi
# Bad arguments are refused.
if "$daemon" --backend iptables 2>/dev/null; then echo "bad backend accepted"; exit 1; fi
echo ok
