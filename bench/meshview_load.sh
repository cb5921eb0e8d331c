#!/usr/bin/env bash
# Frame load of meshview (the share of the 60 Hz frame budget spent in work, mean over the
# run) for generated models of 5041 vertices: 50 bones, beyond the shader's palette and so
# skinned on the CPU; 40 bones skinned in the shader and, to compare the two ways on one
# model, on the CPU; and the 16-vertex arm sample for the window's fixed cost. Under Xvfb with
# Mesa's software renderer, paced as a user sees it, on two cores; each the best of RUNS runs,
# since the figure only grows with what else the machine does. Without the control panel: its
# cost is measured apart (the verbose run of physdemo reports it).
# Usage: bench/meshview_load.sh BUILD_DIR [FRAMES [RUNS]]   (default 600 frames, 3 runs)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-600}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then pin=(taskset -c 0,1); fi

for bones in 50 40; do
  python3 "$here/dotx_gen.py" "$work/m$bones.x" --vertices 5041 --bones "$bones" --keys 20
  "$build/meshbake" "$work/m$bones.x" >/dev/null </dev/null
done
cp "$here/../tests/data/skinned_arm.x" "$work/arm.x"
"$build/meshbake" "$work/arm.x" >/dev/null </dev/null

measure() {  # label, meshview arguments...
  local label=$1 best="" out load
  shift
  for _ in $(seq "$runs"); do
    out=$(xvfb-run -a -s "-screen 0 1024x768x24" "${pin[@]}" "$build/meshview" --no-ui --verbose \
          --frames "$frames" "$@" </dev/null)
    load=$(grep 'mean load' <<<"$out" | sed 's/.*mean load \([0-9.]*\).*/\1/')
    best=$(awk -v a="$best" -v b="$load" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  local verts skinning
  verts=$(grep '^vertices:' <<<"$out" | cut -d' ' -f2)
  skinning=$(grep '^skinning:' <<<"$out" | cut -d' ' -f2- || true)
  printf '%-34s %5s vertices, skinning %-14s load %s\n' "$label" "$verts" "${skinning:-none}" "$best"
}

measure "arm sample (3 bones)" "$work/arm.mesh"
measure "50 bones" "$work/m50.mesh"
measure "40 bones" "$work/m40.mesh"
measure "40 bones, --cpu-skin" --cpu-skin "$work/m40.mesh"
