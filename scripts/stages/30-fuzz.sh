#!/usr/bin/env bash
# Fuzzing (clang-14, libFuzzer): builds the harnesses of fuzz/ with both
# libraries under AddressSanitizer + UndefinedBehaviorSanitizer (preset fuzz,
# build-fuzz/) and runs each for a bounded time, starting from its seed corpus
# in fuzz/corpus/<family>.  New inputs go to a temporary directory, never into
# the repository.  Any finding (crash, sanitizer report, oracle failure, leak,
# timeout, out-of-memory) fails the stage; the input that caused it is printed
# in hex and kept under build-fuzz/findings/.
#
# The mutations start from a fixed seed, so that a run of this stage repeats
# the inputs of any other run of the same code for as long as both last (a
# finding here is then one that a run elsewhere reproduces); the long runs
# of fuzz/README.md vary it.
#
#   HAZKIT_FUZZ_SECONDS  seconds per harness (default 40)
#   HAZKIT_FUZZ_JOBS     harnesses run at once (default: the number of cores)
#   HAZKIT_FUZZ_SEED     libFuzzer's -seed (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${HAZKIT_FUZZ_SECONDS:-40}
seed=${HAZKIT_FUZZ_SEED:-1}
parallel=${HAZKIT_FUZZ_JOBS:-$(nproc)}
families=(frame risk_set counts survival likelihood breslow cox_fit cox_step cox_post demo_csv)

for tool in clang-14 clang++-14; do
  command -v "$tool" > /dev/null || { echo "30-fuzz: $tool not found (scripts/packages.txt)"; exit 1; }
done

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build-fuzz/findings
mkdir -p "$findings"

run_one() {
  local f=$1
  mkdir -p "$work/$f"
  # The first directory receives new inputs; the seed corpus is only read.
  if build-fuzz/fuzz/fuzz_$f "$work/$f" "fuzz/corpus/$f" \
      -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$f-" > "$work/$f.log" 2>&1; then
    echo 0 > "$work/$f.rc"
  else
    echo $? > "$work/$f.rc"
  fi
}

running=0
for f in "${families[@]}"; do
  run_one "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-12s %12s %10s  %s\n' harness executions exec/s result
for f in "${families[@]}"; do
  rc=$(cat "$work/$f.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$f.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$f.log" | tail -1)
  if [ "$rc" = 0 ]; then
    printf '%-12s %12s %10s  %s\n' "$f" "${execs:-?}" "${rate:-?}" ok
  else
    status=1
    printf '%-12s %12s %10s  %s\n' "$f" "${execs:-?}" "${rate:-?}" "FINDING (exit $rc)"
    grep -E 'ERROR|runtime error|SUMMARY|^[a-z0-9]+ \(hazkit' "$work/$f.log" | head -20
    for a in "$findings/$f-"*; do
      [ -e "$a" ] || continue
      echo "input $a:"
      od -An -tx1 -v "$a" | head -20
    done
  fi
done
exit "$status"
