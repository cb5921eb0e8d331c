#!/usr/bin/env bash
# Every test: the formatting check, the unit, GL and end-to-end suites under Xvfb, a
# ThreadSanitizer run of the headless frame loop, the collision suites on a core built without
# vector instructions, the core and converter suites, shuffled, under AddressSanitizer + UBSan (both
# sanitizer builds check the ENGINE_ASSERT invariants), and a moment of every benchmark.
# Each stage writes its whole output to a log in BUILD/test-logs; the terminal gets one line per
# stage (and what failed), then a summary and the final line "N passed, N failed".
# Exit status: 0 when everything passed, 1 otherwise.
set -uo pipefail
build=${1:-build}
jobs=$(nproc)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
logs=$build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

total_passed=0
total_failed=0
summary=()
# The counts of the stage that just ran, set by its counting function.
passed=0 failed=0 skipped=0

# gtest's closing lines of the log: [  PASSED  ] N tests, [  FAILED  ] N tests, [  SKIPPED ] N.
gtest_counts() {
  passed=$(grep -ho '^\[  PASSED  \] [0-9]*' "$1" | awk '{ s += $NF } END { print s + 0 }')
  failed=$(grep -hE '^\[  FAILED  \] [0-9]+ tests?, listed below' "$1" | awk '{ s += $4 } END { print s + 0 }')
  skipped=$(grep -ho '^\[  SKIPPED \] [0-9]* test' "$1" | awk '{ s += $4 } END { print s + 0 }')
}

# ctest: "N% tests passed, F tests failed out of T" and the skipped ones it lists.
ctest_counts() {
  local line total
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  skipped=$(grep -cE '^\s*[0-9]+ - .*\(Skipped\)' "$1")
  if [ -z "$line" ]; then total=0 failed=1 skipped=0; fi
  passed=$((total - failed - skipped))
}

# One check that passes or fails as the stage's commands do.
single_count() { if [ "$2" -eq 0 ]; then passed=1 failed=0; else passed=0 failed=1; fi; skipped=0; }

bench_counts() {
  local line
  line=$(grep -E '^benchmarks: [0-9]+ passed, [0-9]+ failed' "$1" | tail -1)
  if [ -z "$line" ]; then passed=0 failed=1 skipped=0; return; fi
  passed=$(awk '{ print $2 }' <<<"$line")
  failed=$(awk '{ print $4 }' <<<"$line")
  skipped=0
}

# stage NAME COUNTER COMMAND...: runs the command with its output in the stage's log.
stage() {
  local name=$1 counter=$2 log start status seconds verdict
  shift 2
  log="$logs/$(tr ' /:+' '____' <<<"$name" | tr -cd 'A-Za-z0-9_.-').log"
  start=$SECONDS
  printf '%-52s ' "$name"
  "$@" >"$log" 2>&1 </dev/null
  status=$?
  seconds=$((SECONDS - start))
  if [ "$counter" = single ]; then single_count "$log" "$status"; else "$counter" "$log"; fi
  # A stage whose commands failed fails, whatever its counts say.
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  verdict=passed
  [ "$failed" -eq 0 ] || verdict=FAILED
  printf '%s (%d s)\n' "$verdict" "$seconds"
  local warnings
  warnings=$(grep -c 'warning:' "$log")
  if [ "$warnings" -gt 0 ]; then
    echo "  $warnings compiler warning line(s) in $log:"
    grep 'warning:' "$log" | sort -u | head -n 5 | sed 's/^/    /'
  fi
  if [ "$failed" -ne 0 ]; then
    echo "  what failed (the whole output: $log):"
    local named
    named=$(grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run|Exception)\)|^\[  FAILED  \] [A-Za-z]' "$log" | head -n 30)
    if [ -n "$named" ]; then echo "$named"; else tail -n 30 "$log"; fi | sed 's/^/    /'
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '%-52s %6d passed %4d failed %4d skipped %6d s' "$name" "$passed" "$failed" "$skipped" "$seconds")")
}

tsan_build() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_ONLY_PROGRAMS=ON -DENGINE_WERROR=OFF -DENGINE_ASSERTS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" &&
    cmake --build build-tsan -j "$jobs" --target physdemo
}
tsan_run() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/physdemo --headless "$@"
}
nosimd_tests() {
  cmake -S . -B build-nosimd -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_DISABLE_SIMD=ON -DENGINE_BENCH=OFF &&
    cmake --build build-nosimd -j "$jobs" --target collision_tests &&
    ./build-nosimd/tests/collision_tests --gtest_brief=1
}
asan_tests() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_BENCH=OFF -DENGINE_WERROR=OFF -DENGINE_ASSERTS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" &&
    cmake --build build-asan -j "$jobs" --target engine_tests &&
    (cd build-asan && ASAN_OPTIONS="detect_leaks=0" ./tests/engine_tests --gtest_brief=1 \
      --gtest_shuffle --gtest_random_seed="$shuffle_seed")
}
ctest_all() {
  (cd "$build" && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j "$jobs")
}

stage "format check (clang-format-14)" single bash scripts/check-format.sh
stage "ctest: unit, GL and end-to-end tests" ctest_counts ctest_all
tsan_first() { tsan_build && tsan_run --frames 300; }
stage "ThreadSanitizer: build, 300 headless frames" single tsan_first
if [ -x build-tsan/physdemo ]; then
  # The tower scene has enough rows for the solver to sweep islands apart on the pool.
  stage "ThreadSanitizer: tower scene, 30 frames" single tsan_run --fixed-step --boxes 1000 --frames 30
  # The stable solver sweeps its islands side by side in one phased loop of the pool.
  stage "ThreadSanitizer: tower scene, stable solver" single \
    tsan_run --fixed-step --solver stable --boxes 1000 --frames 30
fi
stage "collision tests, plain C++ narrow phase" gtest_counts nosimd_tests
# The unit tests run in a shuffled order, so that none relies on what another left behind; the
# seed is fixed so a failure can be run again (TEST_SEED=N make test tries another order).
shuffle_seed=${TEST_SEED:-2027}
stage "AddressSanitizer + UBSan, shuffled (seed $shuffle_seed)" gtest_counts asan_tests
stage "benchmarks for a moment (make bench-smoke)" bench_counts bash scripts/run-bench.sh "$build" --smoke

echo
echo "== summary (logs in $logs)"
printf '%s\n' "${summary[@]}"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
