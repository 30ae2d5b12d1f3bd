# Argument checks shared by every wrapper.  Everything that sizes an output or
# selects an element (subject counts, time indices, m, len, step) is checked
# here, in R, before a routine is called: the library itself cannot report a
# broken precondition.  Values that only flow through the arithmetic
# (covariates, coefficients, weights, event indicators) may be NaN or infinite
# in the thin wrappers, since the routines define what such values give.

.hz_fail <- function(fmt, ...) stop(sprintf(fmt, ...), call. = FALSE)

.hz_int_max <- .Machine$integer.max

.hz_vector <- function(v, what, n = NULL, finite = FALSE) {
  if (is.null(v) || !(is.numeric(v) || is.logical(v)) || is.object(v)) {
    .hz_fail("%s must be a plain numeric or logical vector, not %s", what,
             if (is.null(v)) "NULL" else paste(class(v), collapse = "/"))
  }
  d <- dim(v)
  if (!is.null(d) && sum(d > 1L) > 1L) .hz_fail("%s must be a vector, not a matrix", what)
  v <- as.double(v)
  if (!is.null(n) && length(v) != n) {
    .hz_fail("%s must have length %d (it has %d)", what, as.integer(n), length(v))
  }
  if (finite && any(!is.finite(v))) .hz_fail("%s must be finite (no NA, NaN or Inf)", what)
  v
}

# A count such as m, len or step: one whole, finite number in lo .. int max.
.hz_count <- function(v, what, lo) {
  if (!(is.numeric(v) || is.logical(v)) || length(v) != 1L || !is.finite(v) ||
      v != floor(v) || v < lo || v > .hz_int_max) {
    .hz_fail("%s must be one whole number from %d to %d", what, as.integer(lo), .hz_int_max)
  }
  as.double(v)
}

# Time indices: whole numbers from 1 to m.  Without an m of its own, m is the
# last index, which must then be the largest (the routines read m there).
.hz_idx <- function(idx, m = NULL) {
  idx <- .hz_vector(idx, "idx")
  n <- length(idx)
  if (n < 1L) .hz_fail("idx must hold at least one time index")
  if (n > .hz_int_max) .hz_fail("at most %d subjects fit a count", .hz_int_max)
  if (any(!is.finite(idx)) || any(idx != floor(idx)) || any(idx < 1)) {
    .hz_fail("idx must hold whole time indices of at least 1 (hz_prepare() builds them)")
  }
  top <- max(idx)
  if (is.null(m)) {
    m <- idx[n]
    if (m > .hz_int_max) .hz_fail("time indices must be at most %d", .hz_int_max)
    if (top > m) {
      .hz_fail("the last time index (%.0f) must be the largest (%.0f): sort the subjects by time",
               m, top)
    }
  } else {
    m <- .hz_count(m, "m", 1L)
    if (top > m) .hz_fail("every time index must be at most m = %.0f (found %.0f)", m, top)
  }
  list(idx = idx, n = as.double(n), m = m)
}

# Covariates: n rows of at most HAZKIT_NCOV columns, zero-padded to exactly
# HAZKIT_NCOV.  Returns the padded n x NCOV matrix, the number of columns the
# caller gave and their names.
.hz_covariates <- function(x, n, what = "x", finite = FALSE) {
  if (is.null(x)) {
    return(list(x = matrix(0, n, HAZKIT_NCOV), p = 0L, names = character(0)))
  }
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) (is.numeric(col) || is.logical(col)) && !is.object(col),
                 logical(1))
    if (!all(ok)) {
      .hz_fail("%s: column(s) %s are not numeric or logical (convert factors first)", what,
               paste(names(x)[!ok], collapse = ", "))
    }
    x <- as.matrix(x)
  }
  if (is.null(dim(x))) {
    if (!(is.numeric(x) || is.logical(x)) || is.object(x)) {
      .hz_fail("%s must be a numeric matrix or data frame", what)
    }
    x <- matrix(x, ncol = 1L)
  }
  if (length(dim(x)) != 2L || !(is.numeric(x) || is.logical(x))) {
    .hz_fail("%s must be a numeric matrix or data frame", what)
  }
  if (nrow(x) != n) .hz_fail("%s must have %d rows, one per subject (it has %d)", what,
                             as.integer(n), nrow(x))
  p <- ncol(x)
  if (p > HAZKIT_NCOV) {
    .hz_fail("%s has %d columns; the library uses exactly %d covariates, so at most %d may be given",
             what, p, HAZKIT_NCOV, HAZKIT_NCOV)
  }
  if (finite && any(!is.finite(x))) .hz_fail("%s must be finite (no NA, NaN or Inf)", what)
  names <- colnames(x)
  if (is.null(names)) names <- if (p > 0L) paste0("x", seq_len(p)) else character(0)
  full <- matrix(0, n, HAZKIT_NCOV)
  full[, seq_len(p)] <- as.double(x)
  list(x = full, p = p, names = names)
}

# Coefficients: at most HAZKIT_NCOV values, zero-padded.
.hz_beta <- function(beta) {
  beta <- .hz_vector(beta, "beta")
  if (length(beta) > HAZKIT_NCOV) {
    .hz_fail("beta has %d coefficients; at most %d are used", length(beta), HAZKIT_NCOV)
  }
  c(beta, double(HAZKIT_NCOV - length(beta)))
}

# The covariance matrix of the p coefficients in use.
.hz_vcov <- function(vcov, p) {
  if (!is.matrix(vcov) || !is.numeric(vcov) || nrow(vcov) != ncol(vcov)) {
    .hz_fail("vcov must be a square numeric matrix")
  }
  if (nrow(vcov) != p) .hz_fail("vcov has %d rows but %d covariates are in use", nrow(vcov), p)
  unname(vcov)
}

# Row-major layout of an n x NCOV matrix, as the routines read it.
.hz_rows <- function(x) as.double(t(x))
