#!/usr/bin/env bash
# hazkit_cox's residuals and robust variance beside R's on the same data:
#   bench/cox_residuals/run_vs_r.sh BUILD_DIR N [R_LIMIT_S]
# runs hazkit_bench_cox_residuals (which writes the data and its results to a
# scratch directory), then R's residuals.coxph and robust variance one kind
# at a time, each given at most R_LIMIT_S seconds (default 600; a kind R does
# not finish is reported as "> limit"), and prints kind, hazkit's median, R's
# median and their ratio.
set -euo pipefail
build=$1
n=$2
limit=${3:-600}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/cox_residuals/hazkit_bench_cox_residuals" "$dir" "$n" 5 >"$dir/hz.txt"
printf '%-16s %10s %10s %8s\n' kind hazkit_s R_s ratio
while read -r _ kind _ median _; do
  r=$(timeout "$limit" Rscript "$here/residuals_time.R" "$dir" "$n" 1 "$kind" 2>/dev/null |
      awk -v k="$kind" '$1 == "r" && $2 == k { print $4 }') || true
  if [ -n "$r" ]; then
    printf '%-16s %10s %10s %8.3g\n' "$kind" "$median" "$r" "$(echo "$r / $median" | bc -l)"
  else
    printf '%-16s %10s %10s %8s\n' "$kind" "$median" "> $limit" "> $(echo "$limit / $median" | bc)"
  fi
done <"$dir/hz.txt"
