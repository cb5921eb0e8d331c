#!/usr/bin/env bash
# Runs the window and GL tests (ctest label gl) N times while every core is kept busy, and
# prints how many runs failed which test. The busy loops are started here and ended on exit.
# Usage: tests/gl/under_load.sh N [BUILD] [extra ctest arguments...]
set -uo pipefail
runs=${1:?usage: $0 N [BUILD] [ctest arguments...]}
build=${2:-build}
shift $(($# >= 2 ? 2 : 1))
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root/$build" 2>/dev/null || cd "$build" || { echo "no build folder $build"; exit 2; }
[ -f CTestTestfile.cmake ] || { echo "$build is not a configured build folder"; exit 2; }

busy=()
stop_busy() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done

logs=$(mktemp -d /tmp/under_load-XXXX)
declare -A failed=()
failed_runs=0
for run in $(seq "$runs"); do
  start=$SECONDS
  xvfb-run -a -s "-screen 0 1024x768x24" ctest -L gl -j 8 --output-on-failure "$@" \
    >"$logs/run$run.log" 2>&1 </dev/null
  status=$?
  names=()
  if [ $status -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    # ctest lists the tests that failed (name after the number and colon) in this file.
    if [ -s Testing/Temporary/LastTestsFailed.log ]; then
      while IFS=: read -r _ name; do names+=("$name"); done <Testing/Temporary/LastTestsFailed.log
    else
      names=("(ctest exit $status, no test named)")
    fi
    for name in "${names[@]}"; do failed[$name]=$((${failed[$name]:-0} + 1)); done
  fi
  echo "run $run of $runs: $([ $status -eq 0 ] && echo passed || echo "FAILED ${names[*]}") ($((SECONDS - start)) s)"
done
stop_busy

echo
echo "under load ($(nproc) busy loops), $runs runs: $failed_runs failed"
if [ ${#failed[@]} -gt 0 ]; then
  printf '%-90s %s\n' "test" "failed runs"
  for name in "${!failed[@]}"; do printf '%-90s %d\n' "$name" "${failed[$name]}"; done | sort
  echo "logs of the runs: $logs"
  exit 1
fi
rm -rf "$logs"
