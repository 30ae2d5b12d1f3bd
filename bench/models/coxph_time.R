# Times R's coxph on a data set of hazkit_bench_cox (raw doubles), loaded
# before the timing, and compares its coefficients with those hazkit_cox
# wrote for the same data.
#   Rscript coxph_time.R DIR N VARIANT REPS
# prints: r VARIANT N median_s min_s iterations loglik max_rel_diff max_abs_diff
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]; n <- as.numeric(args[2]); variant <- args[3]; reps <- as.integer(args[4])
p <- 22
kind <- if (variant == "startstop") "ss" else "rc"
d <- file.path(dir, sprintf("%s_%d", kind, as.integer(n)))
raw <- function(name, count) readBin(file.path(d, name), "double", count, size = 8, endian = "little")
rows <- file.size(file.path(d, "time.f64")) / 8
x <- matrix(raw("x.f64", rows * p), ncol = p, byrow = TRUE)
colnames(x) <- sprintf("x%02d", 1:p)
df <- data.frame(time = raw("time.f64", rows), status = raw("status.f64", rows), x)
rhs <- paste(colnames(x), collapse = " + ")
if (variant == "strata") {
  df$s <- raw("strata.f64", rows)
  f <- as.formula(paste("Surv(time, status) ~", rhs, "+ strata(s)"))
} else if (variant == "startstop") {
  df$start <- raw("start.f64", rows)
  f <- as.formula(paste("Surv(start, time, status) ~", rhs))
} else {
  f <- as.formula(paste("Surv(time, status) ~", rhs))
}
ties <- if (variant %in% c("efron", "startstop")) "efron" else "breslow"
times <- numeric(reps)
for (k in seq_len(reps)) {
  gc()
  times[k] <- system.time(fit <- coxph(f, data = df, ties = ties))[["elapsed"]]
}
hz <- readBin(file.path(dir, sprintf("coef_%s_%d.f64", variant, as.integer(n))), "double", p,
              size = 8, endian = "little")
b <- unname(coef(fit))
cat(sprintf("r %s %d %.3f %.3f %d %.10g %.3g %.3g\n", variant, as.integer(n), median(times),
            min(times), fit$iter, fit$loglik[2], max(abs(hz - b) / abs(b)), max(abs(hz - b))))
