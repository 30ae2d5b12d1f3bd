#!/usr/bin/env bash
# The whole test suite: the Release build's CTest suite, then every stage in
# scripts/stages/ (sanitizers, fuzzers, hosts, Windows), in name order.
# Each stage is a script that exits non-zero on failure; all stages run, and
# the script fails if any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

passed=0
failed=0
failures=()
run_stage() {
  local name=$1; shift
  echo "=== stage: $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== stage $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== stage $name: FAILED ($((SECONDS - start)) s)"
  fi
}

main_suite() {
  cmake --preset default &&
    cmake --build --preset default -j "$jobs" &&
    ctest --preset default -j "$jobs"
}
run_stage main main_suite

for s in scripts/stages/*.sh; do
  [ -e "$s" ] || continue
  run_stage "$(basename "$s" .sh)" bash "$s"
done

[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
