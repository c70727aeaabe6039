#!/usr/bin/env bash
# Renders every window, dialog and menu state to PNG files under BUILD/screenshots/96
# and BUILD/screenshots/144 (the dpi of the offscreen desktop), from a program folder of
# its own with a few sample ranges and a made-up refusal history.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
for dpi in 96 144; do
  out="$build/screenshots/$dpi"
  work="$build/screenshot-run-$dpi"
  rm -rf "$out" "$work"
  mkdir -p "$out" "$work"
  QT_QPA_PLATFORM=offscreen QT_FONT_DPI=$dpi XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data" \
    "$build/tq_screenshots" "$out" "$work" 2>/dev/null
done
