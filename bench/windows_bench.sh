#!/usr/bin/env bash
# The Windows program under wine: the time from its start to the sample list loaded and
# shown, and to a 1M-range list loaded, beside `tqtool.exe load` of the same list under
# wine (the yardstick); then the manager's longest stalls on that list while its range
# list is scrolled, sorted by each column and searched. Needs the Windows build (make windows) and a display or xvfb-run.
#   windows_bench.sh WIN_BUILD LIST_1M SAMPLE
set -uo pipefail
win=$(readlink -f "$1") list=$(readlink -f "$2") sample=$(readlink -f "$3")
[ -x "$win/thornquill.exe" ] || { echo "windows bench: no $win/thornquill.exe (make windows), left out"; exit 0; }
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "windows bench: no display and no xvfb-run, left out"; exit 0; }
  exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$win/wine-run" "$win/tqtool.exe" --help >/dev/null # the prefix and server, once
probe="$win/tests/win32/tq_win32_probe.exe"
run() { # LIST: the program on it; prints the probe's lines
  rm -rf "$work/p" && mkdir "$work/p" && cp "$win/thornquill.exe" "$work/p/" && cp "$1" "$work/p/thornset.p2p"
  "$win/wine-run" "$work/p/thornquill.exe" >/dev/null 2>&1 &
  local pid=$!
  "$win/wine-run" "$probe" --load-only 2>&1 | tr -d '\r'
  wait "$pid"
}
best() { # prints the smallest "loaded after" of three runs of LIST
  for _ in 1 2 3; do run "$1" | sed -n 's/^loaded after: \([0-9]*\) ms$/\1/p'; done | sort -n | head -1
}
s=$(best "$sample")
m=$(best "$list")
t=$( { /usr/bin/time -f '%e' "$win/wine-run" "$win/tqtool.exe" load "$list" >/dev/null; } 2>&1 | tail -1)
awk -v s="$s" -v m="$m" -v t="$t" 'BEGIN {
  printf "thornquill.exe under wine: start to sample list shown %d ms; start to 1M list shown %d ms | tqtool.exe load 1M under wine %.0f ms | ratio %.2f\n",
    s, m, t * 1000, (t > 0 ? m / (t * 1000) : 0) }'
# The manager's stalls on the 1M list (the goal: none above 100 ms).
rm -rf "$work/p" && mkdir "$work/p" && cp "$win/thornquill.exe" "$work/p/" && cp "$list" "$work/p/thornset.p2p"
"$win/wine-run" "$work/p/thornquill.exe" >/dev/null 2>&1 &
pid=$!
"$win/wine-run" "$win/tests/win32/tq_win32_list_stalls.exe" 2>&1 | tr -d '\r' | sed 's/^/manager under wine, 1M: /'
wait "$pid"
