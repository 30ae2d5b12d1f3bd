#!/usr/bin/env bash
# coxsurv (curves for 10 profiles) and coxzph (the km test) beside R's
# survfit(fit, newdata) and cox.zph(fit) on the same generated data, in one
# run, with the ratios.
#   bench/cox_survzph/run_vs_r.sh [build-dir] [n]
# (n = 1e6 by default; p = 22; hazkit_bench_survzph must be built).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
n=${2:-1000000}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
ours=$("$build/bench/cox_survzph/hazkit_bench_survzph" "$data" "$n" 5)
echo "$ours"
theirs=$(Rscript "$here/r_survzph.R" "$data")
echo "$theirs"
get() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
awk -v a="$(get "$theirs" R_survfit_10_profiles_s)" -v b="$(get "$ours" coxsurv_10_profiles_s)" \
    -v c="$(get "$theirs" R_cox_zph_km_s)" -v d="$(get "$ours" coxzph_km_s)" 'BEGIN {
  printf "curves, 10 profiles: R %.3f s, hazkit %.4f s, %.1fx\n", a, b, a / b
  printf "cox.zph, km:         R %.3f s, hazkit %.4f s, %.1fx\n", c, d, c / d
}'
