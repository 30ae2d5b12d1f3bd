# Times R's residuals.coxph (each type) and the robust variance of coxph on
# the data that hazkit_bench_cox_residuals wrote to DIR, after fitting the
# model once (x = TRUE, as residuals.coxph needs), and compares R's values
# with those hazkit_cox wrote.
#   Rscript residuals_time.R DIR N REPS [KIND,KIND,...]
# KIND: martingale, deviance, score, dfbeta, dfbetas, schoenfeld, scaledsch,
# robust_rows, robust_cluster (default: all).
# prints: r KIND N median_s min_s max_rel_diff
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]; n <- as.numeric(args[2]); reps <- as.integer(args[3])
all_kinds <- c("martingale", "deviance", "score", "dfbeta", "dfbetas", "schoenfeld", "scaledsch",
               "robust_rows", "robust_cluster")
kinds <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else all_kinds
p <- 22
raw <- function(name, count) readBin(file.path(dir, name), "double", count, size = 8, endian = "little")
x <- matrix(raw("x.f64", n * p), ncol = p, byrow = TRUE)
colnames(x) <- sprintf("x%02d", 1:p)
df <- data.frame(time = raw("time.f64", n), status = raw("status.f64", n), x)
cl <- raw("cluster.f64", n)
f <- as.formula(paste("Surv(time, status) ~", paste(colnames(x), collapse = " + ")))
tfit <- system.time(fit <- coxph(f, data = df, ties = "efron", x = TRUE,
                                 control = coxph.control(eps = 1e-12, iter.max = 100)))[["elapsed"]]
cat(sprintf("r fit %d %.3f %.3f NA\n", as.integer(n), tfit, tfit))
d <- sum(df$status)
timed <- function(kind, expr, hz_name, len) {
  times <- numeric(reps)
  for (k in seq_len(reps)) {
    gc()
    times[k] <- system.time(val <- eval(expr))[["elapsed"]]
  }
  hz <- raw(hz_name, len)
  # hazkit's matrices are row-major, R's column-major
  v <- if (is.matrix(val)) c(t(val)) else c(val)
  rel <- max(abs(hz - v)) / max(abs(v))
  cat(sprintf("r %s %d %.3f %.3f %.3g\n", kind, as.integer(n), median(times), min(times), rel))
}
for (kind in intersect(kinds, all_kinds[1:7])) {
  len <- if (kind %in% c("martingale", "deviance")) n else if (kind %in% c("schoenfeld", "scaledsch")) d * p else n * p
  timed(kind, bquote(residuals(fit, type = .(kind))), sprintf("hz_%s.f64", kind), len)
}
# The robust variance as coxph computes it (its code for robust = TRUE):
# grouped dfbeta, its cross-product, and the robust score test at beta = 0.
robust <- function(fit, cluster) {
  temp <- if (is.null(cluster)) residuals(fit, type = "dfbeta", weighted = TRUE) else
    residuals(fit, type = "dfbeta", collapse = cluster, weighted = TRUE)
  fit0 <- fit
  fit0$linear.predictors <- 0 * fit$linear.predictors
  temp0 <- if (is.null(cluster)) residuals(fit0, type = "score", weighted = TRUE) else
    residuals(fit0, type = "score", collapse = cluster, weighted = TRUE)
  u <- colSums(temp0)
  c(t(temp) %*% temp, survival:::coxph.wtest(t(temp0) %*% temp0, u, 1.8e-12)$test)
}
if ("robust_rows" %in% kinds)
  timed("robust_rows", quote(robust(fit, NULL)), "hz_robust_rows.f64", p * p + 1)
if ("robust_cluster" %in% kinds)
  timed("robust_cluster", quote(robust(fit, cl)), "hz_robust_cluster.f64", p * p + 1)
