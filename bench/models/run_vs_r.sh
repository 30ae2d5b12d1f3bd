#!/usr/bin/env bash
# The Cox engine of hazkit_cox beside R's coxph on the same generated data, in
# one run, pinned to one core:
#   bench/models/run_vs_r.sh            n = 1e5 and 1e6, the step at 1e7
#   bench/models/run_vs_r.sh --smoke    n = 3000, no R, no timing worth reading
#   bench/models/run_vs_r.sh --table F  the tables of an earlier run's output
# Environment: CORE (default 5), DATA (the data directory, default
# build/cox-bench-data; kept between runs, the data are the same each time),
# REPS and RREPS (repetitions of hazkit's fits and R's at n = 1e5 and 1e6,
# default "5 3" and "3 1"), STEPREPS (default 5), SIZES (default "1e5 1e6"),
# STEPN (default 1e7), LIB (another libhazkit_cox.so to time instead of the
# build tree's).
# Prints the table: variant, n (subjects: the (start, stop] data have three
# rows each), hazkit s, R s, ratio, iterations of each, the largest relative
# difference of the coefficients; then the peak memory of a fit and one
# iteration against the memory floor.  Timings are medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
cmake --preset default -S "$root" >/dev/null
cmake --build "$build" --target hazkit_bench_cox -j "${HAZKIT_JOBS:-15}" >/dev/null
bench="$build/bench/models/hazkit_bench_cox"
lib=()
[ -n "${LIB:-}" ] && lib=("--lib=$LIB")

# The tables of a run's output file.
tables() {
  awk '
    $1 == "fit" { hz[$2 " " $3] = $4; hzmin[$2 " " $3] = $5; hit[$2 " " $3] = $6; key[++k] = $2 " " $3 }
    $1 == "r"   { r[$2 " " $3] = $4; rmin[$2 " " $3] = $5; rit[$2 " " $3] = $6; rel[$2 " " $3] = $8 }
    $1 == "mem" { mem[++m] = $0 }
    $1 == "step" || $1 == "iteration" { st[++s] = $0 }
    END {
      print "| variant | n | hazkit s | R s | ratio | minima: hazkit s, R s, ratio | iterations (hazkit, R) | coef max rel diff |"
      print "|---|---|---|---|---|---|---|---|"
      for (i = 1; i <= k; ++i) {
        split(key[i], f, " ")
        if (f[1] == "startstop") f[2] = f[2] " (x3 rows)"
        printf "| %s | %s | %.4f | %.2f | %.1fx | %.4f, %.2f, %.1fx | %d, %d | %s |\n", f[1], f[2],
               hz[key[i]], r[key[i]], r[key[i]] / hz[key[i]], hzmin[key[i]], rmin[key[i]],
               rmin[key[i]] / hzmin[key[i]], hit[key[i]], rit[key[i]], rel[key[i]]
      }
      print ""
      print "| variant | n | peak of a fit, MB | / bytes(x) | doubles per row beyond x |"
      print "|---|---|---|---|---|"
      for (i = 1; i <= m; ++i) {
        split(mem[i], f, " ")
        if (f[2] == "startstop") f[3] = f[3] " (x3 rows)"
        printf "| %s | %s | %.1f | %.2f | %.2f |\n", f[2], f[3], f[4] / 1e6, f[5], f[6]
      }
      print ""
      for (i = 1; i <= s; ++i) {
        split(st[i], f, " ")
        if (f[1] == "step")
          printf "coxstep, all times, n = %s, %s: %.3f s; read of x %.2f GB/s, floor %.3f s; %.2fx the floor\n",
                 f[2], f[3], f[4], f[5], f[6], f[7]
        else
          printf "one iteration inside coxfit, n = %s, %s: (fit of 6 iterations %.3f s - of 1 %.3f s) / 5 = %.3f s; floor %.3f s; %.2fx the floor (from the minima: %.3f s, %.2fx)\n",
                 f[2], f[3], f[5], f[4], f[6], f[7], f[8], f[9], f[10]
      }
    }' "$1"
}

if [ "${1:-}" = "--table" ]; then
  tables "$2"
  exit 0
fi
if [ "${1:-}" = "--smoke" ]; then
  "$bench" "${lib[@]}" smoke "$build/cox-bench-smoke"
  exit 0
fi

core=${CORE:-5}
data=${DATA:-$build/cox-bench-data}
read -r reps_small reps_large <<<"${REPS:-5 3}"
read -r rreps_small rreps_large <<<"${RREPS:-3 1}"
sizes=${SIZES:-1e5 1e6}
stepn=${STEPN:-1e7}
pin=(taskset -c "$core")
mkdir -p "$data"
out="$data/run.txt"
: >"$out"

for n in $sizes; do
  rows=$(printf '%.0f' "$n")
  [ -f "$data/ss_$rows/x.f64" ] || "$bench" gen "$data" "$n" all >/dev/null
done
steprows=$(printf '%.0f' "$stepn")
[ -f "$data/rc_$steprows/x.f64" ] || "$bench" gen "$data" "$stepn" rc >/dev/null

echo "hazkit_cox $(git -C "$root" rev-parse --short HEAD)${LIB:+ ($LIB)}, R $(Rscript -e 'cat(paste(R.version$major, R.version$minor, sep="."), "survival", format(packageVersion("survival")))'), core $core, $(date -u '+%Y-%m-%d %H:%M UTC')" | tee -a "$out"
for n in $sizes; do
  rows=$(printf '%.0f' "$n")
  reps=$reps_small rreps=$rreps_small
  [ "$rows" -ge 1000000 ] && reps=$reps_large rreps=$rreps_large
  for v in breslow efron strata startstop; do
    "${pin[@]}" "$bench" "${lib[@]}" fit "$data" "$rows" "$reps" "$v" | tee -a "$out"
    "${pin[@]}" Rscript "$root/bench/models/coxph_time.R" "$data" "$rows" "$v" "$rreps" | tee -a "$out"
  done
  "${pin[@]}" "$bench" "${lib[@]}" mem "$data" "$rows" | tee -a "$out"
done
"${pin[@]}" "$bench" "${lib[@]}" iter "$data" "$steprows" "${STEPREPS:-5}" | tee -a "$out"

echo
tables "$out"
