#!/usr/bin/env bash
# Sanitizer suites (clang-14):
#   1. the whole CTest suite with both libraries and every test built under
#      AddressSanitizer + UndefinedBehaviorSanitizer (preset asan, build-asan/);
#      LeakSanitizer checks every test process at exit, and the robust tests
#      refuse each allocation of each routine in turn;
#   2. the concurrency tests (the routines of both libraries, the entry points
#      of hazkit_cox) under ThreadSanitizer (preset
#      tsan, build-tsan/): only that test is built.
# Any sanitizer report fails the test that triggered it (-fno-sanitize-recover,
# halt_on_error), and so the stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc)

for tool in clang-14 clang++-14; do
  command -v "$tool" > /dev/null || { echo "20-sanitizers: $tool not found (scripts/packages.txt)"; exit 1; }
done

echo "--- asan + ubsan: configure, build, whole suite"
cmake --preset asan > /dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "--- tsan: concurrency test"
cmake --preset tsan > /dev/null
cmake --build --preset tsan -j "$jobs" --target robust_concurrency robust_cox_concurrency
ctest --preset tsan
