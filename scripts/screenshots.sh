#!/usr/bin/env bash
# Renders the main window (status view, options panel) and the block notice window to
# PNG files under BUILD/screenshots, from a run on the sample blocklist in a folder of its own.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
folder="$build/screenshot-run"
out="$build/screenshots"
rm -rf "$folder"
mkdir -p "$folder" "$out"
cp "$top/data/thornset.p2p" "$folder/thornset.p2p"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder/xdg-config" XDG_DATA_HOME="$folder/xdg-data" "$build/thornquill" --program-folder "$folder" --screenshots "$out" 2>/dev/null
for f in main_status.png main_options.png notice.png; do
  echo "$out/$f"
done
