#!/usr/bin/env bash
# Every test: the formatting check, the unit, GL and end-to-end suites under Xvfb, a
# ThreadSanitizer run of the headless frame loop, the collision suites on a core built without
# vector instructions, and the core and converter suites under AddressSanitizer + UBSan; both
# sanitizer builds check the ENGINE_ASSERT invariants.
set -euo pipefail
build=${1:-build}
jobs=$(nproc)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "== formatting"
bash scripts/check-format.sh

echo "== unit, GL and end-to-end tests"
(cd "$build" && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer: headless frame loop"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_ONLY_PROGRAMS=ON -DENGINE_WERROR=OFF -DENGINE_ASSERTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" >/dev/null
cmake --build build-tsan -j "$jobs" --target physdemo
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build-tsan/physdemo --headless --frames 300 >build-tsan/physdemo.log 2>&1 \
  || { tail -n 60 build-tsan/physdemo.log; echo "ThreadSanitizer run failed"; exit 1; }
# The tower scene has enough rows for the solver to sweep islands apart on the pool.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build-tsan/physdemo --headless --fixed-step --boxes 1000 --frames 30 >build-tsan/boxes.log 2>&1 \
  || { tail -n 60 build-tsan/boxes.log; echo "ThreadSanitizer run of the tower scene failed"; exit 1; }
# The stable solver sweeps its islands side by side in one phased loop of the pool.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build-tsan/physdemo --headless --fixed-step --solver stable --boxes 1000 --frames 30 \
  >build-tsan/stable.log 2>&1 \
  || { tail -n 60 build-tsan/stable.log; echo "ThreadSanitizer run of the stable solver failed"; exit 1; }
echo "ThreadSanitizer: no race in 300 headless frames and 30 frames of the tower scene in each solver"

echo "== collision tests on the plain C++ narrow phase (ENGINE_DISABLE_SIMD)"
cmake -S . -B build-nosimd -G Ninja -DCMAKE_BUILD_TYPE=Release -DENGINE_DISABLE_SIMD=ON -DENGINE_BENCH=OFF >/dev/null
cmake --build build-nosimd -j "$jobs" --target collision_tests
./build-nosimd/tests/collision_tests --gtest_brief=1

echo "== AddressSanitizer + UBSan: core and converter tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENGINE_BENCH=OFF -DENGINE_WERROR=OFF -DENGINE_ASSERTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" >/dev/null
cmake --build build-asan -j "$jobs" --target engine_tests
(cd build-asan && ASAN_OPTIONS="detect_leaks=0" ./tests/engine_tests --gtest_brief=1)
