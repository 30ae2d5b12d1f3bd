#!/usr/bin/env bash
# valgrind memcheck over the smaller cases of the test suite (optional; not a
# CI stage).  Each selected CTest test whose command is a program of the build
# tree runs under memcheck; any error or definite leak fails it.
#
#   bash scripts/valgrind.sh [build-dir]      (default build-valgrind, made if missing)
#   HAZKIT_VALGRIND_LABELS   CTest label regex of the tests to run (default unit|robust)
#   HAZKIT_VALGRIND_EXCLUDE  test-name regex to leave out: the large sweeps
#   HAZKIT_VALGRIND_JOBS     tests run at once (default: the number of cores)
#
# The build must not be a sanitizer build.  `cmake --build <dir> --target
# valgrind` runs this script on that build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-valgrind}
labels=${HAZKIT_VALGRIND_LABELS:-unit|robust}
# The allocation-failure test replaces malloc itself, which memcheck overrides.
exclude=${HAZKIT_VALGRIND_EXCLUDE:-Differential|Ulp|Sweep|Random|Concurrency|Threads|AllocationFailure|FailingMalloc}
jobs=${HAZKIT_VALGRIND_JOBS:-$(nproc)}
command -v valgrind > /dev/null || { echo "valgrind not found"; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAZKIT_BENCH=OFF > /dev/null
fi
if grep -q '^HAZKIT_SANITIZE:.*=..*' "$build/CMakeCache.txt"; then
  echo "$build is a sanitizer build: valgrind cannot run it"; exit 1
fi
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)

list=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$list" "$logs"' EXIT
ctest --test-dir "$build" -L "$labels" -E "$exclude" --show-only=json-v1 |
  /usr/bin/python3 -c '
import json, sys
build = sys.argv[1]
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if not cmd or not cmd[0].startswith(build + "/"):
        continue  # scripts and tools outside the build tree
    print("\t".join([t["name"]] + cmd))
' "$build" > "$list"

count=$(wc -l < "$list")
echo "valgrind memcheck: $count tests"
export logs
run_one() {
  IFS=$'\t' read -r -a parts <<< "$1"
  local name=${parts[0]}
  local log=$logs/${name//[^A-Za-z0-9._-]/_}.log
  if valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      "${parts[@]:1}" > "$log" 2>&1; then
    echo "ok    $name"
  else
    echo "FAIL  $name"; tail -30 "$log"
    return 1
  fi
}
export -f run_one
tr '\n' '\0' < "$list" | xargs -0 -n 1 -P "$jobs" bash -c 'run_one "$1"' _ | tee "$logs/summary"
failed=$(grep -c '^FAIL' "$logs/summary" || true)
echo "valgrind memcheck: $count tests, $failed failed"
[ "$failed" -eq 0 ]
