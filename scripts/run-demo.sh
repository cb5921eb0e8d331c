#!/usr/bin/env bash
# Runs the demo in a window; without a display, runs it under Xvfb for a few seconds and saves
# a screenshot.
set -euo pipefail
build=${1:-build}
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/physdemo"
fi
shot="$PWD/demo-screenshot.png"
echo "No display: running the demo under Xvfb for 300 frames; screenshot: $shot"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/physdemo" --frames 300 --screenshot "$shot" </dev/null
