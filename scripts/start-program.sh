#!/usr/bin/env bash
# Starts BUILD/thornquill with BUILD as its program folder (the executable's folder),
# seeding the folder with the sample blocklist when it has none yet.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -e "$build/thornset.p2p" ]; then
  cp "$top/data/thornset.p2p" "$build/thornset.p2p"
  echo "Program folder $build: copied the sample blocklist data/thornset.p2p into it."
fi

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: Thornquill runs on Qt's offscreen platform, so its window is not seen."
  echo "The guard works all the same; 'make screenshots' renders the windows to PNG files. Ctrl-C ends it."
  export QT_QPA_PLATFORM=offscreen
fi

cd "$build"
exec ./thornquill "${@:2}"
