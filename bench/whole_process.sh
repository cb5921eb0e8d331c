#!/usr/bin/env bash
# The whole process of physdemo's headless tower run against a process that runs only Bullet
# (10 iterations) on the same towers, alternated so that a machine whose speed drifts treats
# both alike; prints the best and median wall times and their ratio.
# Usage: bench/whole_process.sh BUILD_DIR RUNS [CPUS] [physdemo options]
#   CPUS: a taskset list such as 0,1 (default: every core)
#   e.g. bench/whole_process.sh build 7 0,1 --boxes 1000 --frames 600
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR RUNS [CPUS] [physdemo options]" >&2; exit 2; }
build=$1 runs=$2
shift 2
pin=()
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9,-]+$ ]]; then
  pin=(taskset -c "$1")
  shift
fi
[ $# -gt 0 ] || set -- --boxes 1000 --frames 600
boxes=1000 frames=600
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; ++i)); do
  case ${args[i]} in
    --boxes) boxes=${args[i + 1]} ;;
    --frames) frames=${args[i + 1]} ;;
  esac
done
seconds() {
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$build/physdemo" --headless --fixed-step "$@")")
  theirs+=("$(seconds "$build/bench/physics_bench" --bullet-only --boxes "$boxes" --frames "$frames")")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
read -r ob om <<<"$(stats "${ours[@]}")"
read -r tb tm <<<"$(stats "${theirs[@]}")"
awk -v ob="$ob" -v om="$om" -v tb="$tb" -v tm="$tm" 'BEGIN {
  printf "physdemo: best %.3f s, median %.3f s; bullet: best %.3f s, median %.3f s; ratio best %.2f, median %.2f\n",
         ob, om, tb, tm, ob / tb, om / tm }'
