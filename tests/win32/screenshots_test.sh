#!/usr/bin/env bash
# thornquill.exe --screenshots DIR under wine: every window and panel as a PNG file, and
# the program's icon from its resources.
#   screenshots_test.sh WINE_RUN PROGRAM SAMPLE
set -uo pipefail
wine_run=$1 program=$2 sample=$3
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no display (run under xvfb-run, as make test-windows does)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program" && cp "$program" "$work/program/thornquill.exe" && cp "$sample" "$work/program/thornset.p2p"
"$wine_run" "$work/program/thornquill.exe" --screenshots "$work/shots" >/dev/null 2>&1; rc=$?
fail=0
[ "$rc" = 0 ] || { echo "FAIL exit status $rc"; fail=1; }
for f in icon main_status main_options manager add_range exclude search notice ip_tools confirm_quit quit_password; do
  if [ "$(head -c 8 "$work/shots/$f.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
     [ "$(stat -c %s "$work/shots/$f.png")" -gt 500 ]; then
    echo "ok   $f.png"
  else
    echo "FAIL $f.png"; fail=1
  fi
done
exit $fail
