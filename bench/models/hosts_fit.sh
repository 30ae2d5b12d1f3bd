#!/usr/bin/env bash
# The hosts' Cox fit against the engine called directly: one data set of n rows
# and p covariates (hosts_fit.py writes it), fitted by coxfit from C
# (hosts_fit_direct.c), by R's hz_coxph() on a data frame and by Python's
# CoxPH().fit() on a pandas DataFrame (and fit_arrays() on numpy arrays); the
# best wall time and the best CPU time (user + system; steadier on a busy
# machine) of RUNS fits each, and each host's times over the engine's.  Every
# fit must reach the same log-likelihood.
#
#   bench/models/hosts_fit.sh [n] [p]     (default 1000000 22)
#   RUNS (default 5), HAZKIT_HOSTS_BUILD (default build-hosts: the tree
#   scripts/stages/40-hosts.sh builds and installs the packages into)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/models"
n=${1:-1000000}
p=${2:-22}
runs=${RUNS:-5}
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

read -r t_c c_c ll_c iter_c < <("$work/direct" "$work" "$n" "$p" "$runs")
read -r t_r c_r ll_r < <(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY R_LIBS="$build/r-library" \
  Rscript - "$work" "$n" "$p" "$runs" <<'REOF'
args <- commandArgs(TRUE)
dir <- args[1]; n <- as.integer(args[2]); p <- as.integer(args[3]); runs <- as.integer(args[4])
suppressPackageStartupMessages(library(hazkit))
rd <- function(f, k) readBin(file.path(dir, f), "double", k)
x <- matrix(rd("x.bin", n * p), n, p, byrow = TRUE, dimnames = list(NULL, paste0("x", 1:p)))
df <- data.frame(time = rd("time.bin", n), status = rd("status.bin", n), x)
invisible(hz_cox_library())
best <- best_cpu <- Inf
for (r in seq_len(runs)) {
  t <- system.time(fit <- hz_coxph(Surv(time, status) ~ ., data = df))
  best <- min(best, t[["elapsed"]])
  best_cpu <- min(best_cpu, t[["user.self"]] + t[["sys.self"]])
}
cat(sprintf("%.4f %.4f %.17g\n", best, best_cpu, fit$loglik[2]))
REOF
)
py=$(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY "$build/venv/bin/python" "$here/hosts_fit.py" time "$work" "$n" "$p" "$runs")
read -r _ t_pf c_pf ll_pf <<<"$(grep '^frame' <<<"$py")"
read -r _ t_pa c_pa ll_pa <<<"$(grep '^arrays' <<<"$py")"

"$python" - "$n" "$p" "$iter_c" "$runs" "$t_c" "$c_c" "$ll_c" "$t_r" "$c_r" "$ll_r" \
  "$t_pf" "$c_pf" "$ll_pf" "$t_pa" "$c_pa" "$ll_pa" <<'PEOF'
import sys
n, p, it, runs, *rest = sys.argv[1:]
rows = [rest[i:i + 3] for i in range(0, len(rest), 3)]
names = ("engine (coxfit from C)", "R hz_coxph(Surv(time, status) ~ .)",
         "Python CoxPH().fit(DataFrame)", "Python CoxPH().fit_arrays()")
tc, cc, llc = map(float, rows[0])
print(f"Cox fit, n = {n}, p = {p}, Efron, {it} iterations; best of {runs} runs, seconds")
print(f"{'fit':36} {'wall':>7} {'x':>6} {'cpu':>7} {'x':>6}  loglik")
for name, (t, c, ll) in zip(names, rows):
    t, c, ll = float(t), float(c), float(ll)
    print(f"{name:36} {t:7.3f} {t / tc:6.3f} {c:7.3f} {c / cc:6.3f}  {ll:.17g}")
    if ll != llc:
        sys.exit(f"hosts_fit: {name} reached another log-likelihood than the engine")
PEOF
