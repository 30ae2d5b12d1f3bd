#!/usr/bin/env bash
# The hosts' Cox fit against the engine called directly: one data set of n rows
# and p covariates (hosts_fit.py writes it), fitted by coxfit from C
# (hosts_fit_direct.c), by R's hz_coxph() on a data frame and by Python's
# CoxPH().fit() on a pandas DataFrame (and fit_arrays() on numpy arrays); the
# best wall time of RUNS fits each, and each host's time over the engine's.
# Every fit must reach the same log-likelihood.
#
#   bench/models/hosts_fit.sh [n] [p]     (default 1000000 22)
#   RUNS (default 3), HAZKIT_HOSTS_BUILD (default build-hosts: the tree
#   scripts/stages/40-hosts.sh builds and installs the packages into)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/models"
n=${1:-1000000}
p=${2:-22}
runs=${RUNS:-3}
build=${HAZKIT_HOSTS_BUILD:-"$root/build-hosts"}
python=${PYTHON:-/usr/bin/python3}
[ -f "$build/libhazkit_cox.so" ] && [ -d "$build/r-library/hazkit" ] && [ -x "$build/venv/bin/python" ] || {
  echo "hosts_fit: run scripts/stages/40-hosts.sh first (it builds $build with both packages)" >&2
  exit 1
}
work=$(mktemp -d -t hazkit-hosts-fit.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -std=c99 -I"$root/include" "$here/hosts_fit_direct.c" -L"$build" -lhazkit_cox \
  -Wl,-rpath,"$build" -o "$work/direct"
"$python" "$here/hosts_fit.py" write "$work" "$n" "$p"

read -r t_c ll_c iter_c < <("$work/direct" "$work" "$n" "$p" "$runs")
read -r t_r ll_r < <(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY R_LIBS="$build/r-library" \
  Rscript - "$work" "$n" "$p" "$runs" <<'REOF'
args <- commandArgs(TRUE)
dir <- args[1]; n <- as.integer(args[2]); p <- as.integer(args[3]); runs <- as.integer(args[4])
suppressPackageStartupMessages(library(hazkit))
rd <- function(f, k) readBin(file.path(dir, f), "double", k)
x <- matrix(rd("x.bin", n * p), n, p, byrow = TRUE, dimnames = list(NULL, paste0("x", 1:p)))
df <- data.frame(time = rd("time.bin", n), status = rd("status.bin", n), x)
invisible(hz_cox_library())
best <- Inf
for (r in seq_len(runs)) {
  t <- system.time(fit <- hz_coxph(Surv(time, status) ~ ., data = df))[["elapsed"]]
  best <- min(best, t)
}
cat(sprintf("%.4f %.17g\n", best, fit$loglik[2]))
REOF
)
py=$(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY "$build/venv/bin/python" "$here/hosts_fit.py" time "$work" "$n" "$p" "$runs")
read -r _ t_pf ll_pf <<<"$(grep '^frame' <<<"$py")"
read -r _ t_pa ll_pa <<<"$(grep '^arrays' <<<"$py")"

"$python" - "$n" "$p" "$iter_c" "$t_c" "$ll_c" "$t_r" "$ll_r" "$t_pf" "$ll_pf" "$t_pa" "$ll_pa" <<'PEOF'
import sys
n, p, it, tc, llc, tr, llr, tpf, llpf, tpa, llpa = sys.argv[1:]
tc, llc = float(tc), float(llc)
print(f"Cox fit, n = {n}, p = {p}, Efron, {it} iterations; best of the runs, seconds")
print(f"{'fit':34} {'time':>8} {'x engine':>9}  loglik")
for name, t, ll in (("engine (coxfit from C)", tc, llc),
                    ("R hz_coxph(Surv(time, status) ~ .)", float(tr), float(llr)),
                    ("Python CoxPH().fit(DataFrame)", float(tpf), float(llpf)),
                    ("Python CoxPH().fit_arrays()", float(tpa), float(llpa))):
    print(f"{name:34} {t:8.3f} {t / tc:9.3f}  {ll:.17g}")
    if ll != llc:
        sys.exit(f"hosts_fit: {name} reached another log-likelihood than the engine")
PEOF
