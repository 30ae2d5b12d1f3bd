# One thin wrapper per routine.  Each takes R objects in place of the count
# cells (n is the number of subjects given, m the last time index unless the
# routine takes an m of its own), checks them, sizes every output, calls the
# routine through .C and returns its outputs.  Covariate matrices are n x p
# with p <= HAZKIT_NCOV (zero-padded) and go to the library row-major;
# per-time matrices come back as m x HAZKIT_NCOV.
#
# soms1 fills a table of m row pointers, which .C cannot build: hz_soms1()
# forms the same sums another way (see there).

hz_clin <- function(x, beta) {
  n <- NROW(x)
  cov <- .hz_covariates(x, n)
  beta <- .hz_beta(beta)
  if (n == 0L) return(double(0))
  .hz_call("clin", .hz_rows(cov$x), as.double(n), beta, eta = double(n))$eta
}

hz_expo <- function(eta) {
  eta <- .hz_vector(eta, "eta")
  n <- length(eta)
  if (n == 0L) return(double(0))
  .hz_call("expo", eta, as.double(n), w = double(n))$w
}

hz_soms0 <- function(x, idx, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  .hz_call("soms0", .hz_rows(cov$x), t$idx, t$n, .hz_beta(beta), s0 = double(t$m))$s0
}

hz_soms0b <- function(x, idx, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  .hz_call("soms0b", .hz_rows(cov$x), t$idx, t$n, .hz_beta(beta), s0b = double(t$n))$s0b
}

hz_soms0c <- function(w, idx) {
  .hz_symbol("soms0c")
  t <- .hz_idx(idx)
  w <- .hz_vector(w, "w", t$n)
  .hz_call("soms0c", w, t$idx, t$n, s0 = double(t$m))$s0
}

# Risk-set first moments s1[k, c] = sum of w_j * x[j, c] over slot(j) >= k,
# m x NCOV.  soms1 itself takes a table of row pointers, which .C cannot pass,
# so the same sums are formed from routines that .C can call:
#   w = expo(clin(x, beta)), the relative risks soms1 forms itself;
#   full build:    column c = soms0c(w * x[, c], idx), the scatter-add and
#                  reverse cumulation of soms1 on the products it would form;
#   reduced build: the same scatter-add (rowsum adds in subject order, in
#                  double) and reverse cumulation, last slot to first, in R.
# Either way each element is the double that soms1 writes: the same products,
# added in the same order (the tests compare the bits with hazc and comlik1).
hz_soms1 <- function(x, idx, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  wx <- hz_expo(hz_clin(cov$x, beta)) * cov$x
  if (.hz_has("soms0c")) .hz_moments_soms0c(wx, t) else .hz_moments_host(wx, t)
}

# Column by column through soms0c (full build).
.hz_moments_soms0c <- function(wx, t) {
  s1 <- matrix(0, t$m, HAZKIT_NCOV)
  for (col in seq_len(HAZKIT_NCOV)) {
    s1[, col] <- .hz_call("soms0c", wx[, col], t$idx, t$n, s0 = double(t$m))$s0
  }
  s1
}

# The scatter-add and reverse cumulation in R (either build).
.hz_moments_host <- function(wx, t) {
  m <- t$m
  s1 <- matrix(0, m, HAZKIT_NCOV)
  own <- rowsum(wx, t$idx, reorder = TRUE)
  s1[as.integer(rownames(own)), ] <- own
  if (m >= 2) {
    for (k in (m - 1):1) s1[k, ] <- s1[k, ] + s1[k + 1, ]
  }
  s1
}

hz_ds <- function(idx, status, m = NULL) {
  .hz_symbol("ds")
  t <- .hz_idx(idx, m)
  status <- .hz_vector(status, "status", t$n)
  .hz_call("ds", t$idx, status, t$n, t$m, nevent = double(t$m))$nevent
}

hz_somdsom <- function(idx, status, m = NULL) {
  .hz_symbol("somdsom")
  t <- .hz_idx(idx, m)
  status <- .hz_vector(status, "status", t$n)
  r <- .hz_call("somdsom", t$idx, status, t$n, t$m, nrisk = double(t$m),
                nevent = double(t$m))
  list(nrisk = r$nrisk, nevent = r$nevent)
}

hz_nbriskb <- function(idx) {
  t <- .hz_idx(idx)
  .hz_call("nbriskb", t$idx, t$n, 0, 0, nrisk = double(t$m))$nrisk
}

# Number at risk at distinct times 1, 1 + step, 1 + 2 step, ..., len points,
# zeros once the times run out.
hz_nbrisk <- function(idx, len, step) {
  t <- .hz_idx(idx)
  len <- .hz_count(len, "len", 0L)
  step <- .hz_count(step, "step", 0L)
  if (len == 0) return(double(0))
  .hz_call("nbrisk", t$idx, t$n, len, step, grid = double(len))$grid
}

hz_kaplan <- function(idx, status, m = NULL) {
  t <- .hz_idx(idx, m)
  status <- .hz_vector(status, "status", t$n)
  r <- .hz_call("kaplan", t$idx, t$n, t$m, status, surv = double(t$m), hvar = double(t$m))
  list(surv = r$surv, hvar = r$hvar)
}

hz_akaplan <- function(idx, status, m = NULL) {
  .hz_symbol("akaplan")
  t <- .hz_idx(idx, m)
  status <- .hz_vector(status, "status", t$n)
  .hz_call("akaplan", t$idx, t$n, t$m, status, surv = double(t$m))$surv
}

hz_nelson <- function(idx, status, m = NULL) {
  t <- .hz_idx(idx, m)
  status <- .hz_vector(status, "status", t$n)
  r <- .hz_call("nelson", t$idx, t$n, t$m, status, cumhaz = double(t$m),
                hvar = double(t$m))
  list(cumhaz = r$cumhaz, hvar = r$hvar)
}

hz_comlik <- function(x, idx, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  .hz_call("comlik", .hz_rows(cov$x), t$idx, t$n, .hz_beta(beta), lik = double(t$n))$lik
}

hz_comlik1 <- function(x, idx, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  r <- .hz_call("comlik1", .hz_rows(cov$x), t$idx, t$n, .hz_beta(beta),
                resid = double(t$n * HAZKIT_NCOV))
  matrix(r$resid, t$n, HAZKIT_NCOV, byrow = TRUE)
}

hz_hazc <- function(x, idx, status, beta) {
  t <- .hz_idx(idx)
  cov <- .hz_covariates(x, t$n)
  status <- .hz_vector(status, "status", t$n)
  r <- .hz_call("hazc", .hz_rows(cov$x), t$idx, status, t$n, .hz_beta(beta),
                haz = double(t$m), dhaz = double(t$m * HAZKIT_NCOV), hvar = double(t$m))
  list(haz = r$haz, dhaz = matrix(r$dhaz, t$m, HAZKIT_NCOV, byrow = TRUE), hvar = r$hvar)
}

hz_ahazc <- function(w, idx, status) {
  .hz_symbol("ahazc")
  t <- .hz_idx(idx)
  w <- .hz_vector(w, "w", t$n)
  status <- .hz_vector(status, "status", t$n)
  .hz_call("ahazc", w, t$idx, status, t$n, haz = double(t$m))$haz
}
