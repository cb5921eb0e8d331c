#!/usr/bin/env bash
# Writes the fixed-step dumps that speed work must leave unchanged to the bit: the demo scene
# and the tower scenes at 100, 1000 (600 frames) and 4000 cubes (100 frames). Compare two
# folders of them with `cmp` (or `diff -r`), e.g. before and after a change, or with --jobs 1
# against all cores.
# Usage: bench/fixed_step_dumps.sh BUILD_DIR OUT_DIR [more physdemo options, e.g. --jobs 1]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR [physdemo options]" >&2; exit 2; }
physdemo=$(cd "$1" && pwd)/physdemo
out=$2
shift 2
mkdir -p "$out"
run() {
  local name=$1
  shift
  "$physdemo" --headless --fixed-step "$@" --dump "$out/$name.jsonl" </dev/null >/dev/null 2>&1 &
}
run demo600 --frames 600 "$@"
run boxes100 --boxes 100 --frames 600 "$@"
run boxes1000 --boxes 1000 --frames 600 "$@"
run boxes4000_100 --boxes 4000 --frames 100 "$@"
wait
ls "$out"
