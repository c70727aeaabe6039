#!/usr/bin/env bash
# The Windows program under wine, as a user starts it: a portable install in a folder
# whose name is not ASCII, with the sample list beside it. It must show its main window
# with its caption, load the list into the status box and counters, open the manager with
# the table's rows, show the options panel from the menu, couple the shutdown options, and on close write its settings.
# Needs a display (make test-windows runs the Windows tests under xvfb-run).
#   smoke_test.sh WINE_RUN PROGRAM PROBE SAMPLE
set -uo pipefail
wine_run=$1 program=$2 probe=$3 sample=$4
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no display (run under xvfb-run, as make test-windows does)"; exit 77; }
work=$(mktemp -d)
pid=
conn=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$conn" ] && kill "$conn" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
folder="$work/Prüfung Ωμέγα"
mkdir "$folder"
cp "$program" "$folder/thornquill.exe"
cp "$sample" "$folder/thornset.p2p"
printf 'Smoke test range:127.0.0.77-127.0.0.77\r\n' >>"$folder/thornset.p2p"
# Live warnings on, the rest as a new window has them.
printf '%s\r\n' 0 1 0 90% "" 0 0 0 1 0 0 0 "" 0 9 0 0 >"$folder/TQ2Config.p2p"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

start=$(date +%s%N)
LC_ALL=C.UTF-8 "$wine_run" "$folder/thornquill.exe" >"$work/program.log" 2>&1 &
pid=$!
# A second start in the same folder only signals the first (hidden in the notification
# area) and ends.
"$wine_run" "$probe" --wait-window >/dev/null 2>&1
hidden=$("$wine_run" "$probe" --minimise 2>&1 | tr -d '\r')
second=$(date +%s)
LC_ALL=C.UTF-8 timeout 30 "$wine_run" "$folder/thornquill.exe" >/dev/null 2>&1; rc=$?
check "a second start ends at once" "[ $rc = 0 ] && [ \$(( \$(date +%s) - $second )) -lt 20 ]"
check "a second start leaves one main window" "\"$wine_run\" \"$probe\" --count | tr -d '\\r' | grep -qx 'main windows: 1'"
# Right after it the signal waits in unhide (the first program looks at the file every 900
# polls, which under a slow wine can take minutes), or the first program has taken it and
# shows its window, which was hidden: a second start that did nothing fails both.
marker=$(cat "$folder/unhide" 2>/dev/null)
shown=
[ "$marker" = SHOW ] || shown=$("$wine_run" "$probe" --wait-shown 2>&1 | tr -d '\r')
echo "before the second start: $hidden; after it: unhide holds '$marker'${shown:+; $shown}"
check "a second start signals the hidden first program" \
  "[ '$hidden' = 'main window: hidden' ] && { [ '$marker' = SHOW ] || echo '$shown' | grep -q '^main window: shown'; }"
"$wine_run" "$probe" --restore >/dev/null 2>&1
# A connection to the listed address, open for the guard to find in the TCP table.
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed (the test's connection)"; exit 77; }
python3 - "$work/release" >"$work/conn.log" 2>&1 <<'PY' &
import os, socket, sys, time
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.77", 0)); server.listen(1)
client = socket.create_connection(server.getsockname())
peer, _ = server.accept()
# Wine cannot close it (its SetTcpEntry does nothing): it ends once the probe has seen the
# notice, so the guard's reports stop and the window answers the probe at its usual pace.
for _ in range(900):
    if os.path.exists(sys.argv[1]): break
    time.sleep(0.2)
PY
conn=$!
out=$("$wine_run" "$probe" --release "$work/release" 2>&1 | tr -d '\r')
echo "$out"
ms=$(( ($(date +%s%N) - start) / 1000000 ))
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
check "the program ended after its window closed" "! kill -0 $pid 2>/dev/null"
kill -0 "$pid" 2>/dev/null || pid= # one still running is ended by the cleanup
check "the main window is found by its caption" "echo \"\$out\" | grep -qx 'window: found'"
check "the list is loaded into the status box" \
  "echo \"\$out\" | grep -q '^status: Thornquill v1.99b pr14|.*|Successfully loaded 285212665 IPs from 6 profiles.||'"
check "the counters show the list" "echo \"\$out\" | grep -qx 'ranges: 6' && echo \"\$out\" | grep -qx 'addresses: 285212665'"
check "the guard finds the connection to the listed address and the notice says so" \
  "echo \"\$out\" | grep -q '^notice: Rejected: 127.0.0.77:[0-9]* - Smoke test range'"
check "the blocked counter counts it" "echo \"\$out\" | grep -q '^blocked: [1-9]'"
check "Tools, Blocklist shows the manager with the table's rows in its list" \
  "echo \"\$out\" | grep -qx 'manager rows: 6, columns: 6' && echo \"\$out\" | grep -qx 'manager after close: hidden'"
check "the manager's Import Active and Remove Duplicates work on the table" \
  "echo \"\$out\" | grep -qx 'after import active: 6 rows' && echo \"\$out\" | grep -qx 'after remove duplicates: Status: IDLE  (6 ranges)'"
check "Add New Range adds a good range and warns about a bad address" \
  "echo \"\$out\" | grep -qx 'add range: 7 rows, then 7 rows, button says: INVALID - Try Again!!!'"
check "Exclude An IP takes the address out and says so" "echo \"\$out\" | grep -qx 'after exclude: Status: IDLE (7 ranges)'"
found=$(echo "$out" | sed -n 's/^find by name: Status: FOUND\.\.\. \(row [0-9]*\)$/\1/p')
check "Find (F3) finds a name in another case, then no more, then the same row by its address" \
  "[ -n '$found' ] && echo \"\$out\" | grep -qx 'search opens with: Status: IDLE' &&
   echo \"\$out\" | grep -qx 'find next: Status: NO MORE MATCHES!' &&
   echo \"\$out\" | grep -qx 'find by address: Found It $found'"
check "Tools, IP Tools shows the address box and the five tools" \
  "echo \"\$out\" | grep -qx 'ip tools: Trace Route, WhoIs APNIC, 6 parts'"
check "Tools, Options shows the options panel" "echo \"\$out\" | grep -qx 'options panel: shown'"
check "a click on the priority label or its caption switches it" "echo \"\$out\" | grep -qx 'priority: NORMAL, HIGH!!!, NORMAL'"
check "the tweaking word shows the whitelist buffer, and its value is kept" \
  "echo \"\$out\" | grep -qx 'whitelist buffer: hidden before, shown with the word, hidden after' &&
   tr -d '\r' <'$folder/TQ2Config.p2p' | sed -n 15p | grep -qx ' *12 *'"
check "a protected shutdown asks for confirmation" \
  "echo \"\$out\" | grep -qx 'connection log: 1, password quit: 1, confirm quit: 1'"
check "the tqdat:// link scheme is registered for the program" "echo \"\$out\" | grep -qx 'link scheme: runs the program'"
check "the autostart option sets the Run value to the program and clears it" \
  "echo \"\$out\" | grep -qx 'autostart: set to the program, cleared to empty'"
check "minimised to the notification area, back on a double click" \
  "echo \"\$out\" | grep -qx 'tray: hidden on minimise, shown after a double click on the icon'"
check "closing asks for the password set in the options panel" "echo \"\$out\" | grep -qx 'password question: shown'"
check "a wrong password hides the question and quits nothing" \
  "echo \"\$out\" | grep -qx 'wrong password: question hidden, program running'"
check "the right password quits" "echo \"\$out\" | grep -qx 'closed: yes'"
settings=$(tr -d '\r' <"$folder/TQ2Config.p2p" 2>/dev/null | sed -n '2p;3p;6p;8p;9p' | tr '\n' '/')
check "the settings are written on close, in the folder beyond ASCII" "[ '$settings' = ' 1 / 1 / 1 / 1 / 1 /' ]"
check "the password is stored as a salted record, not in the clear" \
  "sed -n 13p '$folder/TQ2Config.p2p' | grep -q '^\\\$tq-pbkdf2-sha256\\\$600000\\\$[0-9a-f]\\{32\\}\\\$[0-9a-f]\\{64\\}'"
echo "start to window closed, with the load: $ms ms"
[ "$fail" = 0 ] || cat "$work/program.log"
exit $fail
