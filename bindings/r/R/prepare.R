# From raw survival data to the layout the routines expect.
#
# The routines want the subjects sorted by time, each subject's time as the
# 1-based rank of its distinct time (ties share a rank, the last rank is m),
# and exactly HAZKIT_NCOV covariates per subject.  hz_prepare() builds all of
# that once; the estimator functions take its result.

hz_prepare <- function(time, status, x = NULL) {
  time <- .hz_vector(time, "time", finite = TRUE)
  n <- length(time)
  if (n < 1L) .hz_fail("time must hold at least one subject")
  if (n > .hz_int_max) .hz_fail("at most %d subjects fit a count", .hz_int_max)
  status <- .hz_vector(status, "status", n, finite = TRUE)
  if (any(status != 0 & status != 1)) {
    .hz_fail(paste0("status must be 0 (censored) or 1 (event), or logical; ",
                    "for the 1/2 coding of e.g. survival::lung use status == 2"))
  }
  cov <- .hz_covariates(x, n, finite = TRUE)
  # Stable: subjects with equal times keep the order in which they were given.
  ord <- order(time, method = "radix")
  sorted <- time[ord]
  times <- unique(sorted)
  idx <- match(sorted, times)
  structure(list(
    time = times,
    idx = as.double(idx),
    status = status[ord],
    x = cov$x[ord, , drop = FALSE],
    order = ord,
    n = n,
    m = length(times),
    covariates = cov$names),
    class = "hazkit_data")
}

print.hazkit_data <- function(x, ...) {
  cat(sprintf("hazkit data: %d subjects, %d distinct times, %d events, covariates: %s\n",
              x$n, x$m, as.integer(sum(x$status)),
              if (length(x$covariates)) paste(x$covariates, collapse = ", ") else "none"))
  invisible(x)
}

.hz_check_data <- function(data) {
  if (!inherits(data, "hazkit_data")) .hz_fail("data must come from hz_prepare()")
  data
}
