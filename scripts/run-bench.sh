#!/usr/bin/env bash
# Runs every benchmark program of BUILD/bench and every script of bench/ with the arguments it
# needs, the GL ones under xvfb-run when there is no display, and ends with one table of the
# headline figures: ours, the peer's (another library, the other way of doing the same, or the
# goal) and their ratio. With --smoke each runs only for a moment (a few frames or iterations,
# a small input), so that a benchmark that no longer runs shows at once.
# Usage: scripts/run-bench.sh [BUILD] [--smoke]     (exit status 1 when any benchmark failed)
set -uo pipefail
build=build
smoke=0
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    -*) echo "usage: $0 [BUILD] [--smoke]" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build folder: $build" >&2; exit 2; }
logs=$(mktemp -d /tmp/bench-XXXX)
trap 'rm -rf "$logs"' EXIT

# The GL benchmarks need a display: the user's when it takes a client, else one of Xvfb's.
display=()
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  display=(xvfb-run -a -s "-screen 0 1024x768x24")
fi

# Arguments of each program and script: full run, then quick run ("-" when it takes none).
# A new benchmark needs a line here, so that it is never left out of the quick run.
declare -A full quick
full[collision_bench]=""
quick[collision_bench]="2 100"
full[physics_bench]=""
quick[physics_bench]="--frames 3 --boxes 100"
full[physics_stages_bench]=""
quick[physics_stages_bench]="--boxes 100 --warm 2 --frames 3"
full[core_latency_bench]=""
quick[core_latency_bench]="1000"
full[occlusion_bench]=""
quick[occlusion_bench]="3"
full[render_bench]=""
quick[render_bench]="3"
for b in dotx_bench events_bench meshview_skin_bench primitives_bench; do
  full[$b]="--benchmark_out=$logs/$b.json --benchmark_out_format=json"
  quick[$b]="--benchmark_min_time=0.000001 ${full[$b]}"
done
full[boxes_scene.sh]="$build"
quick[boxes_scene.sh]="$build 3 100"
# The same program as both sides: how far apart two identical runs come on this machine.
full[compare_runs.sh]="$build/physdemo $build/physdemo 3 --boxes 1000 --frames 300"
quick[compare_runs.sh]="$build/physdemo $build/physdemo 1 --boxes 100 --frames 3"
full[fixed_step_dumps.sh]="$build"
quick[fixed_step_dumps.sh]="$build --frames 3"
full[meshbake_vs_assimp.sh]="$build"
quick[meshbake_vs_assimp.sh]="$build 2000 4 5"
full[meshview_load.sh]="$build"
quick[meshview_load.sh]="$build 10 1"
full[whole_process.sh]="$build 5"
quick[whole_process.sh]="$build 1 --boxes 100 --frames 3"
gl_programs=" occlusion_bench render_bench "

passed=0
failed=0
failures=()
run() {  # name, command...
  local name=$1 start status
  shift
  echo "== $name"
  start=$SECONDS
  "$@" </dev/null 2>&1 | tee "$logs/$name.log"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name (status $status)")
    echo "-- $name FAILED with status $status"
  fi
  echo "-- $name: $((SECONDS - start)) s"
}

arguments() {  # name: its argument words for this mode, or status 1 when it has none listed
  local name=$1
  if [ $smoke -eq 1 ]; then
    [ -n "${quick[$name]+set}" ] || return 1
    echo "${quick[$name]}"
  else
    [ -n "${full[$name]+set}" ] || return 1
    echo "${full[$name]}"
  fi
}

for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  if ! args=$(arguments "$name"); then
    failed=$((failed + 1))
    failures+=("$name (no arguments listed in scripts/run-bench.sh)")
    continue
  fi
  read -r -a words <<<"$args"
  if [[ $gl_programs == *" $name "* ]]; then
    run "$name" "${display[@]}" "$program" "${words[@]}"
  else
    run "$name" "$program" "${words[@]}"
  fi
done

# The fixed-step dumps of all cores and of one must be the same to the bit.
same_dumps() {  # script, build, more physdemo options
  local script=$1 dir=$2
  shift 2
  bash "$script" "$dir" "$logs/dumps/all" "$@" >/dev/null &&
    bash "$script" "$dir" "$logs/dumps/one" --jobs 1 "$@" >/dev/null || return 1
  if diff -r "$logs/dumps/all" "$logs/dumps/one" >/dev/null; then
    echo "dumps with all cores and with --jobs 1: identical ($(ls "$logs/dumps/all" | wc -l) runs)"
  else
    echo "dumps with all cores and with --jobs 1: DIFFERENT"
    return 1
  fi
}

for script in bench/*.sh; do
  name=$(basename "$script")
  if ! args=$(arguments "$name"); then
    failed=$((failed + 1))
    failures+=("$name (no arguments listed in scripts/run-bench.sh)")
    continue
  fi
  read -r -a words <<<"$args"
  if [ "$name" = fixed_step_dumps.sh ]; then
    run "$name" same_dumps "$script" "${words[@]}"
  else
    run "$name" bash "$script" "${words[@]}"
  fi
done

# The headline table, read from the logs.
rows=()
row() { rows+=("$(printf '%-44s %12s %12s %8s' "$1" "$2" "$3" "$4")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
log() { [ -f "$logs/$1.log" ] && cat "$logs/$1.log"; }

# physics_bench: "ENGINE  BOXES  MS/FRAME  ..." rows; ours and stable against Bullet's 10 iterations.
while read -r boxes ours stable bullet; do
  [ -n "$bullet" ] || continue
  row "physics step, $boxes boxes (ms/frame)" "$ours" "$bullet" "$(ratio "$ours" "$bullet")"
  [ "$stable" = - ] || row "  stable solver, $boxes boxes (ms/frame)" "$stable" "$bullet" "$(ratio "$stable" "$bullet")"
done < <(log physics_bench | awk '
  /^(ours|bullet) / && NF >= 6 {
    engine = substr($0, 1, 14); sub(/ +$/, "", engine); n = $(NF - 4); ms = $(NF - 3)
    if (!(n in seen)) { seen[n] = 1; order[++count] = n }
    value[engine, n] = ms
  }
  END { for (i = 1; i <= count; i++) { n = order[i]
    if ((("bullet 10 it", n) in value) && (("ours", n) in value))
      print n, value["ours", n], ((("ours stable", n) in value) ? value["ours stable", n] : "-"), value["bullet 10 it", n] } }')

# meshbake_vs_assimp.sh: per model the input line, then meshbake's and assimp's seconds.
while read -r vertices ours peer; do
  row "meshbake vs assimp, $vertices vertices (s)" "$ours" "$peer" "$(ratio "$ours" "$peer")"
done < <(log meshbake_vs_assimp.sh | awk '
  /^input:/ { v = $4; sub(/,$/, "", v) }
  /^meshbake:/ { m = $2 }
  /^assimp export/ { print v, m, $(NF - 1) }
  /^assimp not installed/ { print v, m, "-" }')

# occlusion_bench: the culled frame against drawing every object.
culled=$(log occlusion_bench | awk '/^occlusion frame/ { print $3 }')
every=$(log occlusion_bench | awk '/^every object/ { print $3 }')
[ -n "$culled" ] && row "occlusion-culled frame vs all drawn (ms)" "$culled" "$every" "$(ratio "$culled" "$every")"

# render_bench: buffered against immediate mode.
for viewport in 800x600 1x1; do
  buffered=$(log render_bench | awk -v v=$viewport '$1 == "buffered" && $2 == v { print $3 }')
  immediate=$(log render_bench | awk -v v=$viewport '$1 == "immediate" && $2 == v { print $3 }')
  [ -n "$buffered" ] && row "buffers vs immediate mode, $viewport (ms)" "$buffered" "$immediate" \
    "$(ratio "$buffered" "$immediate")"
done

# events_bench: contact lines as one batch against one event each (ns).
nanoseconds() {  # program, benchmark name: its real time in ns from the program's JSON record
  [ -f "$logs/$1.json" ] && python3 -c '
import json, sys
units = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2]:
        print(b["real_time"] * units[b["time_unit"]])' "$logs/$1.json" "$2"
}
batch=$(nanoseconds events_bench BM_ContactLinesBatch/7000)
single=$(nanoseconds events_bench BM_ContactLinesAsEvents/7000)
[ -n "$batch" ] && row "7000 contact lines: batch vs events (us)" "$(awk -v t="$batch" 'BEGIN { printf "%.1f", t / 1000 }')" \
  "$(awk -v t="$single" 'BEGIN { printf "%.1f", t / 1000 }')" "$(ratio "$batch" "$single")"

# boxes_scene.sh: the demo's frame against the 60 Hz goal.
while read -r boxes ms; do
  row "tower scene, $boxes boxes, 2 cores (ms/frame)" "$ms" "16.7" "$(ratio "$ms" 16.7)"
done < <(log boxes_scene.sh | awk '/^--boxes/ { n = $2; sub(/:$/, "", n); print n, $3 }')

# meshview_load.sh: the frame load against the whole budget.
while IFS=$'\t' read -r load label; do
  row "meshview load, $label" "$load" "1.0" "$(ratio "$load" 1)"
done < <(log meshview_load.sh | awk '/ vertices, skinning / {
  l = substr($0, 1, 34); sub(/ +$/, "", l); print $NF "\t" l }')

# compare_runs.sh: the same program twice, the machine's noise.
noise=$(log compare_runs.sh | sed -n 's/^A: best \([0-9.]*\) s.*B: best \([0-9.]*\) s.*/\1 \2/p')
if [ -n "$noise" ]; then
  read -r a b <<<"$noise"
  row "same physdemo twice, best of runs (s)" "$a" "$b" "$(ratio "$a" "$b")"
fi
# whole_process.sh: physdemo's whole headless tower run against a process running only Bullet.
whole=$(log whole_process.sh | sed -n 's/^physdemo: best \([0-9.]*\) s.*bullet: best \([0-9.]*\) s.*/\1 \2/p')
if [ -n "$whole" ]; then
  read -r a b <<<"$whole"
  row "whole tower run against Bullet's, best (s)" "$a" "$b" "$(ratio "$a" "$b")"
fi
dumps=$(log fixed_step_dumps.sh | grep -o 'identical\|DIFFERENT' | head -1)

echo
echo "== headline figures$([ $smoke -eq 1 ] && echo " (quick run: the figures only show that each benchmark runs)")"
printf '%-44s %12s %12s %8s\n' "figure" "ours" "peer" "ratio"
printf '%s\n' "${rows[@]}"
echo "peers: Bullet (10 solver iterations), assimp export, drawing without culling, immediate mode,"
echo "one event per line, the 60 Hz frame (16.7 ms, load 1.0); ratio = ours / peer (below 1: ours"
echo "takes less). Fixed-step dumps with all cores and with one: ${dumps:-not run}."
echo
echo "benchmarks: $passed passed, $failed failed"
[ $failed -eq 0 ] || { printf '  failed: %s\n' "${failures[@]}"; exit 1; }
