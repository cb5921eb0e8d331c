#!/usr/bin/env bash
# Times the benchmark scene (`physdemo --boxes N`) headless at the fixed step on two cores:
# wall time per frame, and each thread's work and barrier wait per frame from --verbose.
# Usage: bench/boxes_scene.sh BUILD_DIR [FRAMES [N...]]   (default 300 frames; 100 1000 4000)
set -euo pipefail
build=${1:-build}
frames=${2:-300}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000 4000)
physdemo=$(cd "$build" && pwd)/physdemo

# Two cores, the size of the smallest machine the demo must run on in real time.
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then pin=(taskset -c 0,1); fi

for n in "${counts[@]}"; do
  # Scene set-up alone (one frame), so that it can be taken out of the per-frame figure.
  start=$(date +%s.%N)
  "${pin[@]}" "$physdemo" --headless --fixed-step --frames 1 --boxes "$n" >/dev/null </dev/null
  middle=$(date +%s.%N)
  line=$("${pin[@]}" "$physdemo" --headless --fixed-step --verbose --frames "$frames" \
         --boxes "$n" </dev/null | grep '^ms per frame')
  end=$(date +%s.%N)
  perFrame=$(awk -v s="$start" -v m="$middle" -v e="$end" -v f="$frames" \
             'BEGIN { printf "%.2f", ((e - m) - (m - s)) * 1000 / (f - 1) }')
  echo "--boxes $n: $perFrame ms per frame over $frames frames (goal 16.7); $line"
done
