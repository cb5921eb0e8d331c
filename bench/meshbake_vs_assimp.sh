#!/usr/bin/env bash
# Converts large generated skinned models with meshbake and, when assimp (Debian
# assimp-utils) is installed, with `assimp export` to .assbin; prints both times and the ratio.
# Without sizes it runs the two standard models: 200000 and 150000 vertices (65 and 48 MiB),
# 40 bones, 100 keys per bone.
# Usage: bench/meshbake_vs_assimp.sh BUILD_DIR [VERTICES BONES KEYS]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -le 1 ]; then
  bash "$0" "$build" 200000 40 100
  bash "$0" "$build" 150000 40 100
  exit 0
fi
vertices=${2:-200000}
bones=${3:-40}
keys=${4:-100}
meshbake=$(cd "$build" && pwd)/meshbake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/dotx_gen.py" "$work/model.x" --vertices "$vertices" --bones "$bones" --keys "$keys"
echo "input: $(du -h "$work/model.x" | cut -f1) .x, $vertices vertices, $bones bones, $keys keys per bone"

# Best of three runs, whole process, logs to /dev/null.
best() {
  local best=
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" </dev/null >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

mb=$(best "$meshbake" "$work/model.x")
printf "meshbake: %.3f s (%s .mesh, %s .skeleton)\n" "$mb" \
  "$(du -h "$work/model.mesh" | cut -f1)" "$(du -h "$work/model.skeleton" | cut -f1)"
if command -v assimp >/dev/null; then
  as=$(best assimp export "$work/model.x" "$work/model.assbin")
  printf "assimp export to .assbin: %.3f s\n" "$as"
  printf "ratio assimp/meshbake: %.2f\n" "$(echo "$as / $mb" | bc -l)"
else
  echo "assimp not installed: no comparison"
fi
