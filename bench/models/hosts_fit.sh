#!/usr/bin/env bash
# The hosts' Cox fit against the engine called directly: one data set of n rows
# and p covariates (hosts_fit.py writes it), fitted by coxfit from C
# (hosts_fit_direct.c), by R's hz_coxph() on a data frame and by Python's
# CoxPH().fit() on a pandas DataFrame (and fit_arrays() on numpy arrays); the
# best wall time and the best CPU time (user + system; steadier on a busy
# machine) of RUNS fits each, and each host's times over the engine's, called
# from C and called from the host itself (in turn with the host's fit: the
# steadier ratio when the machine is busy).  Every fit must reach the same
# log-likelihood.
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
r_out=$(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY R_LIBS="$build/r-library" \
  Rscript - "$work" "$n" "$p" "$runs" <<'REOF'
args <- commandArgs(TRUE)
dir <- args[1]; n <- as.integer(args[2]); p <- as.integer(args[3]); runs <- as.integer(args[4])
suppressPackageStartupMessages(library(hazkit))
rd <- function(f, k) readBin(file.path(dir, f), "double", k)
x <- matrix(rd("x.bin", n * p), n, p, byrow = TRUE, dimnames = list(NULL, paste0("x", 1:p)))
df <- data.frame(time = rd("time.bin", n), status = rd("status.bin", n), x)
invisible(hz_cox_library())
# The engine through .C on the data already in its layout, nothing else.
xt <- t(x)
ctl <- hz_coxph.control()
direct <- function() hazkit:::.hz_coxfit(df$time, df$status, NULL, NULL, NULL, NULL, xt,
                                         NULL, "efron", ctl)$info[2]
fits <- list(fit = function() hz_coxph(Surv(time, status) ~ ., data = df)$loglik[2],
             direct = direct)
best <- lapply(fits, function(f) c(Inf, Inf, NA))
# The two take turns, so that a change of the machine's load touches both.
for (r in seq_len(runs)) {
  for (k in names(fits)) {
    t <- system.time(ll <- fits[[k]]())
    best[[k]] <- c(min(best[[k]][1], t[["elapsed"]]),
                   min(best[[k]][2], t[["user.self"]] + t[["sys.self"]]), ll)
  }
}
for (k in names(fits)) cat(sprintf("%.4f %.4f %.17g\n", best[[k]][1], best[[k]][2], best[[k]][3]))
REOF
)
read -r t_r c_r ll_r <<<"$(sed -n 1p <<<"$r_out")"
read -r t_rd c_rd ll_rd <<<"$(sed -n 2p <<<"$r_out")"
py=$(env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY "$build/venv/bin/python" "$here/hosts_fit.py" time "$work" "$n" "$p" "$runs")
read -r _ t_pf c_pf ll_pf <<<"$(grep '^frame' <<<"$py")"
read -r _ t_pa c_pa ll_pa <<<"$(grep '^arrays' <<<"$py")"
read -r _ t_pd c_pd ll_pd <<<"$(grep '^direct' <<<"$py")"

"$python" - "$n" "$p" "$iter_c" "$runs" "$t_c" "$c_c" "$ll_c" \
  "$t_rd" "$c_rd" "$ll_rd" "$t_r" "$c_r" "$ll_r" \
  "$t_pd" "$c_pd" "$ll_pd" "$t_pf" "$c_pf" "$ll_pf" "$t_pa" "$c_pa" "$ll_pa" <<'PEOF'
import sys
n, p, it, runs, *rest = sys.argv[1:]
rows = [list(map(float, rest[i:i + 3])) for i in range(0, len(rest), 3)]
# Each host's fit over the engine called from C, and over the engine called
# from the same process in turn with the fit (the steadier ratio on a busy machine).
table = (("engine, coxfit from C", 0, 0),
         ("R: coxfit through .C", 1, 0), ("R: hz_coxph(Surv(time, status) ~ .)", 2, 1),
         ("Python: coxfit through ctypes", 3, 0), ("Python: CoxPH().fit(DataFrame)", 4, 3),
         ("Python: CoxPH().fit_arrays()", 5, 3))
llc = rows[0][2]
print(f"Cox fit, n = {n}, p = {p}, Efron, {it} iterations; best of {runs} runs, seconds;")
print("x C: over the engine from C; x own: over the engine called from the same host")
print(f"{'fit':38} {'wall':>7} {'x C':>6} {'x own':>6} {'cpu':>7} {'x C':>6} {'x own':>6}")
for name, i, own in table:
    t, c, ll = rows[i]
    print(f"{name:38} {t:7.3f} {t / rows[0][0]:6.3f} {t / rows[own][0]:6.3f} "
          f"{c:7.3f} {c / rows[0][1]:6.3f} {c / rows[own][1]:6.3f}")
    if ll != llc:
        sys.exit(f"hosts_fit: {name} reached another log-likelihood ({ll!r}) than the "
                 f"engine ({llc!r})")
print(f"every fit: loglik {llc:.17g}")
PEOF
