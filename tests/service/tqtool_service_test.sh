#!/usr/bin/env bash
# tqtool apply, status, withdraw and events against a real thornquilld with no kernel
# backend (the slots, the policy and the answers are the same whatever enforces them).
#   tqtool_service_test.sh TQTOOL DAEMON
set -uo pipefail
tqtool=$1
daemon=$2
dir=$(mktemp -d)
pid=
events_pid=
cleanup() {
  [ -n "$events_pid" ] && kill "$events_pid" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

export THORNQUILL_SOCKET="$dir/socket"
"$daemon" --socket "$dir/socket" --state-dir "$dir/state" --config none --pin-dir none --backend none --group "$(id -gn)" 2>"$dir/log" &
pid=$!
for _ in $(seq 100); do [ -S "$dir/socket" ] && break; sleep 0.05; done
[ -S "$dir/socket" ] || { echo "FAIL no socket"; cat "$dir/log"; exit 1; }

out=$("$tqtool" status --json)
check "nothing in force at start" "[ '$out' = '{\"backend\":\"none\",\"pieces\":0,\"revision\":0,\"slot\":\"none\",\"owner_uid\":0,\"owner_pid\":0,\"blocking\":false,\"allow_http\":false,\"blocked\":0}' ]"

# A program folder: its list, its allow-list (which splits a range), its port-80 option.
mkdir "$dir/prog"
printf '#1 Bad Corp:10.1.0.0-10.1.0.255\r\nLoop:127.0.0.0-127.0.0.255\r\n' >"$dir/prog/thornset.p2p"
printf 'Mine:10.1.0.7-10.1.0.7\r\n' >"$dir/prog/allow.p2p"
printf '%s\r\n' 0 1 0 90% "" 0 0 0 0 0 0 1 "" 0 9 0 >"$dir/prog/TQ2Config.p2p"
out=$("$tqtool" apply "$dir/prog"); rc=$?
check "apply a folder" "[ $rc = 0 ] && echo \"\$out\" | grep -q '^system list set: 2 ranges as 4 pieces, port 80 allowed$'"
out=$("$tqtool" status --json)
check "status says the system list is in force" \
  "echo '$out' | grep -q '\"pieces\":4,' && echo '$out' | grep -q '\"slot\":\"system\",\"owner_uid\":$(id -u),' && echo '$out' | grep -q '\"blocking\":true,\"allow_http\":true'"
out=$("$tqtool" apply "$dir/prog" --no-allow-http)
check "--no-allow-http overrides the folder" "echo \"\$out\" | grep -q '^blocking: on$'"
out=$("$tqtool" status)
check "status in words" "echo \"\$out\" | grep -q '^in force: the system list (uid $(id -u)), revision [0-9]*, 4 pieces$'"

# A folder whose settings switch blocking off refuses nothing.
cp -r "$dir/prog" "$dir/off"
printf '%s\r\n' 0 0 0 90% "" 0 0 0 0 0 0 0 "" 0 9 0 >"$dir/off/TQ2Config.p2p"
out=$("$tqtool" apply "$dir/off")
check "blocking off applies an empty list" "echo \"\$out\" | grep -q 'nothing is refused' && echo \"\$out\" | grep -q '^blocking: off$'"

# Errors: a folder without a list, a missing service, bad arguments.
mkdir "$dir/empty"
out=$("$tqtool" apply "$dir/empty" 2>&1); rc=$?
check "a folder without a list is refused" "[ $rc = 1 ] && echo \"\$out\" | grep -q 'holds no thornset.p2p'"
out=$("$tqtool" status --socket "$dir/nowhere" 2>&1); rc=$?
check "no service: exit 1 with the reason" "[ $rc = 1 ] && echo \"\$out\" | grep -q 'cannot reach the kernel blocking service'"
"$tqtool" status --bogus >/dev/null 2>&1; rc=$?
check "bad arguments: exit 2" "[ $rc = 2 ]"

# The system list outlives the service: a new start puts the kept one in force before it
# listens, and a damaged file gives way to the one before it.
restart() {
  kill "$pid"; wait "$pid" 2>/dev/null
  "$daemon" --socket "$dir/socket" --state-dir "$dir/state" --config none --pin-dir none --backend none --group "$(id -gn)" 2>"$dir/log" &
  pid=$!
  for _ in $(seq 100); do [ -S "$dir/socket" ] && break; sleep 0.05; done
}
before=$("$tqtool" status --json)
restart
out=$("$tqtool" status --json)
check "a restart keeps the system list" "[ '$out' = '$before' ] && grep -q 'pieces in force from $dir/state/system.list (revision' '$dir/log'"
check "the state file is owner-only" "[ \"\$(stat -c %a '$dir/state/system.list')\" = 600 ]"
truncate -s -1 "$dir/state/system.list"
restart
out=$("$tqtool" status --json)
check "a damaged state file is said and the one before it used" \
  "grep -q 'system.list cannot be used (.*); trying the one before it' '$dir/log' && echo '$out' | grep -q '\"pieces\":4,.*\"blocking\":true,\"allow_http\":false'"

# An allow for a while handed to the service: out of the list at once, back in by the
# service itself when it ends, and a restart after its end does not cut it again.
out=$("$tqtool" allow "$dir/prog" 10.1.0.0-10.1.0.255 --for 3s --apply); rc=$?
check "allow --apply hands the allow to the service" \
  "[ $rc = 0 ] && echo \"\$out\" | grep -q '^1 allows for a while: 2 pieces in force until they end$'"
out=$("$tqtool" status --json)
check "the allowed range is out of the list in force" "echo '$out' | grep -q '\"pieces\":2,'"
for _ in $(seq 60); do "$tqtool" status --json | grep -q '"pieces":4,' && break; sleep 0.1; done
out=$("$tqtool" status --json)
check "the service puts the list back whole when the allow ends" \
  "echo '$out' | grep -q '\"pieces\":4,' && grep -q 'an allow ended: 4 pieces in force' '$dir/log'"
restart
out=$("$tqtool" status --json)
check "a restart after the allow's end keeps the list whole" "echo '$out' | grep -q '\"pieces\":4,'"
out=$("$tqtool" allow "$dir/prog" 10.1.0.9 --for 1h --socket "$dir/socket" 2>&1); rc=$?
check "--socket without --apply is a bad call" "[ $rc = 2 ]"

# events --all follows every list; withdraw empties the system slot.
"$tqtool" events --all --json >"$dir/events" 2>&1 &
events_pid=$!
sleep 0.3
check "events --all runs" "kill -0 $events_pid"
out=$("$tqtool" withdraw); rc=$?
check "withdraw" "[ $rc = 0 ] && echo \"\$out\" | grep -q '^in force: nothing$'"
out=$("$tqtool" status --json)
check "nothing in force after withdraw" "echo '$out' | grep -q '\"slot\":\"none\"'"
check "the service logs who set and withdrew" "grep -q 'system list withdrawn by pid' '$dir/log'"
restart
out=$("$tqtool" status --json)
# Nothing of the list is kept (the refusal history has its own files there).
check "a withdrawn list stays withdrawn after a restart" "echo '$out' | grep -q '\"slot\":\"none\"' && [ -z \"\$(ls '$dir/state' | grep -v '^history\\.sqlite')\" ]"

kill "$pid"; wait "$pid" 2>/dev/null; pid=
[ "$fail" = 0 ] || { echo "--- service log"; cat "$dir/log"; }
exit "$fail"
