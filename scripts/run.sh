#!/usr/bin/env bash
# Starts Thornquill on the bundled sample blocklist.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$build/thornquill" ]; then
  exec "$top/scripts/start-program.sh" "$build"
fi
# Without the window (a build of the Qt-free parts only): show what the loader makes of the sample list.
exec "$build/tqtool" load "$top/data/thornset.p2p"
