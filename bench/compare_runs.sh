#!/usr/bin/env bash
# Times two physdemo binaries on the same headless fixed-step run, alternating them so that a
# machine whose speed drifts treats both alike; prints the best and the median wall time.
# Usage: bench/compare_runs.sh PHYSDEMO_A PHYSDEMO_B RUNS [physdemo options]
#   e.g. bench/compare_runs.sh old/physdemo build/physdemo 5 --boxes 1000 --frames 600
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 PHYSDEMO_A PHYSDEMO_B RUNS [physdemo options]" >&2; exit 2; }
a=$1 b=$2 runs=$3
shift 3
times_a=() times_b=()
seconds() {
  local start end
  start=$(date +%s.%N)
  "$1" --headless --fixed-step "${@:2}" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
for _ in $(seq "$runs"); do
  times_a+=("$(seconds "$a" "$@")")
  times_b+=("$(seconds "$b" "$@")")
done
stats() {
  printf '%s\n' "$@" | sort -n |
    awk '{ v[NR] = $1 } END { printf "best %.3f s, median %.3f s", v[1], v[int((NR + 1) / 2)] }'
}
echo "A: $(stats "${times_a[@]}")   B: $(stats "${times_b[@]}")"
