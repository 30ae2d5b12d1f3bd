#!/usr/bin/env bash
# coxconc beside R's concordance() on the same rows, in the same run: R
# generates n = 1e6 rows (22 covariates N(0, 1), n/10 distinct times),
# fits coxph, times concordance(fit) and writes time, status and the fit's
# linear predictors; hazkit_bench_concordance then times coxconc on them.
# Usage: versus_r.sh <build dir> [n]
set -euo pipefail
build=${1:?usage: versus_r.sh <build dir> [n]}
n=${2:-1000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
Rscript - "$dir/rows.bin" "$n" <<'RCODE'
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2])
set.seed(1)
x <- matrix(rnorm(n * 22), n, 22)
eta <- drop(x %*% rep(0.05, 22))
# n/10 distinct times: the ranks of exponential times, ten to a time.
time <- ceiling(rank(rexp(n) / exp(eta), ties.method = "first") / 10)
status <- as.integer(runif(n) < 2/3)
fit <- coxph(Surv(time, status) ~ x, ties = "breslow")
tm <- system.time(cc <- concordance(fit))
cat(sprintf("n %d  distinct times %d\n", n, length(unique(time))))
cat(sprintf("R concordance(fit): %.2f s elapsed  concordance %.15f  std %.15f\n",
            tm[["elapsed"]], cc$concordance, sqrt(cc$var)))
con <- file(args[1], "wb")
writeBin(c(as.double(n), as.double(time), as.double(status), fit$linear.predictors), con)
close(con)
RCODE
"$build/bench/cox_concordance/hazkit_bench_concordance" "$dir/rows.bin"
