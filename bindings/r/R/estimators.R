# Estimators on prepared data (hz_prepare()).  Per-time results are data
# frames with one row per distinct time, in the caller's time units:
#   time, n.risk, n.event, estimate, variance.
# Per-subject results are in the prepared (time-sorted) order: row i belongs to
# the caller's subject data$order[i].  Only the covariates the caller gave are
# returned; the padding columns are zero throughout.

# Number at risk (nbriskb, both builds) and events per distinct time.  The
# event indicators are 0 or 1 here, so counting them is exact.
.hz_counts <- function(data) {
  list(n.risk = hz_nbriskb(data$idx),
       n.event = as.double(tabulate(data$idx[data$status == 1], nbins = data$m)))
}

.hz_per_time <- function(data, estimate, variance) {
  counts <- .hz_counts(data)
  data.frame(time = data$time, n.risk = counts$n.risk, n.event = counts$n.event,
             estimate = estimate, variance = variance)
}

.hz_data_beta <- function(data, beta) {
  p <- length(data$covariates)
  beta <- .hz_vector(beta, "beta")
  if (length(beta) != p) {
    .hz_fail("beta must hold one coefficient per covariate (%d), not %d", p, length(beta))
  }
  beta
}

# Kaplan-Meier survival; variance is Greenwood's variance of the estimate.
hz_kaplan_meier <- function(data) {
  .hz_check_data(data)
  r <- hz_kaplan(data$idx, data$status)
  .hz_per_time(data, r$surv, r$hvar)
}

# Nelson-Aalen cumulative hazard; variance is the sum of (r - d) d / r^3.
hz_nelson_aalen <- function(data) {
  .hz_check_data(data)
  r <- hz_nelson(data$idx, data$status)
  .hz_per_time(data, r$cumhaz, r$hvar)
}

# Breslow's cumulative baseline hazard, at covariates 0 (no centring), for
# coefficients beta.  Without vcov, variance is the hazard's own term
# sum d / s0^2; with the coefficients' covariance matrix vcov it adds the
# term for the uncertainty of beta, dhaz' vcov dhaz, where dhaz (attribute
# "dhaz", m x p) is minus the derivative of the hazard with respect to beta.
hz_breslow <- function(data, beta, vcov = NULL) {
  .hz_check_data(data)
  beta <- .hz_data_beta(data, beta)
  p <- length(beta)
  r <- hz_hazc(data$x, data$idx, data$status, beta)
  dhaz <- r$dhaz[, seq_len(p), drop = FALSE]
  colnames(dhaz) <- data$covariates
  variance <- r$hvar
  if (!is.null(vcov)) {
    variance <- variance + rowSums((dhaz %*% .hz_vcov(vcov, p)) * dhaz)
  }
  out <- .hz_per_time(data, r$haz, variance)
  attr(out, "dhaz") <- dhaz
  out
}

# Partial-likelihood terms: lik[i] = w_i / s0 at subject i's time, and the
# log partial likelihood (Breslow ties), the sum of log(lik) over the events.
hz_partial_likelihood <- function(data, beta) {
  .hz_check_data(data)
  beta <- .hz_data_beta(data, beta)
  lik <- hz_comlik(data$x, data$idx, beta)
  list(lik = lik, loglik = sum(log(lik[data$status == 1])))
}

# Covariate residuals x - s1 / s0, n x p; their event rows are the Schoenfeld
# residuals.
hz_covariate_residuals <- function(data, beta) {
  .hz_check_data(data)
  beta <- .hz_data_beta(data, beta)
  r <- hz_comlik1(data$x, data$idx, beta)[, seq_len(length(beta)), drop = FALSE]
  colnames(r) <- data$covariates
  r
}

# Risk-set sums s0 (per time) and first moments s1 (m x p) at beta.
hz_risk_moments <- function(data, beta) {
  .hz_check_data(data)
  beta <- .hz_data_beta(data, beta)
  s1 <- hz_soms1(data$x, data$idx, beta)[, seq_len(length(beta)), drop = FALSE]
  colnames(s1) <- data$covariates
  list(time = data$time, s0 = hz_soms0(data$x, data$idx, beta), s1 = s1)
}
