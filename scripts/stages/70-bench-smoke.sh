#!/usr/bin/env bash
# Keeps the benchmarks alive: builds hazkit_bench and runs every benchmark once
# at the smallest size, then turns that run into the floor table; builds
# hazkit_bench_cox and runs its smoke mode (every fit variant, the peak memory
# of each, the step and the iteration, at n = 3000, without R).  Timings from
# this stage mean nothing and nothing is asserted about them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench-smoke"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHAZKIT_TEST=OFF >/dev/null
cmake --build "$build" --target hazkit_bench hazkit_bench_cox -j "${HAZKIT_JOBS:-2}"
out="$build/bench-smoke.json"
"$build/bench/routines/hazkit_bench" --hazkit_smoke \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
"$py" "$root/bench/floor_table.py" "$out" >/dev/null
# Every exported routine ran: 32 benchmarks of the full build (clin and expo
# once, the other 15 with ties and with distinct times), 22 of the reduced
# build, and the bandwidth benchmark.
count=$(grep -c '"run_type": "iteration"' "$out")
if [ "$count" -ne 55 ]; then
  echo "bench smoke: only $count benchmarks ran" >&2
  exit 1
fi
echo "bench smoke: $count benchmarks ran once"

# The Cox benchmark: four fits, four peaks, two steps and one iteration, each
# a line; a bad status or a fit that stops early ends it non-zero.
cox="$build/cox-smoke.txt"
"$build/bench/models/hazkit_bench_cox" smoke "$build/cox-smoke" >"$cox"
count=$(grep -cE '^(fit|mem|step|iteration) ' "$cox")
if [ "$count" -ne 11 ]; then
  echo "bench smoke: only $count lines of hazkit_bench_cox" >&2
  exit 1
fi
echo "bench smoke: hazkit_bench_cox ran its $count measurements once"
