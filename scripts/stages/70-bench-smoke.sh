#!/usr/bin/env bash
# Keeps the benchmarks alive: builds hazkit_bench and runs every benchmark once
# at the smallest size, then turns that run into the floor table.  Timings
# from this stage mean nothing and nothing is asserted about them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench-smoke"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHAZKIT_TEST=OFF >/dev/null
cmake --build "$build" --target hazkit_bench -j "${HAZKIT_JOBS:-2}"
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
