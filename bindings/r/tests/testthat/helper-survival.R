# survival's lung and aml data as the oracle cases, and survival's own results
# for them (also exported once for the Python tests by
# tools/export-reference.R, which sources this file).

survival_cases <- function() {
  lung <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog")])
  aml <- survival::aml
  list(
    lung = list(time = lung$time, status = lung$status - 1,
                x = as.matrix(lung[, c("age", "sex", "ph.ecog")])),
    aml = list(time = aml$time, status = aml$status,
               x = cbind(maintained = as.numeric(aml$x == "Maintained"))))
}

survival_reference <- function(case) {
  Surv <- survival::Surv
  df <- data.frame(time = case$time, status = case$status, case$x)
  km <- survival::survfit(Surv(time, status) ~ 1, data = df)
  model <- stats::as.formula(paste("Surv(time, status) ~",
                                   paste(colnames(case$x), collapse = " + ")))
  fit <- survival::coxph(model, data = df, ties = "breslow")
  zero <- as.data.frame(matrix(0, 1, ncol(case$x), dimnames = list(NULL, colnames(case$x))))
  cox <- survival::survfit(fit, newdata = zero)
  base <- survival::basehaz(fit, centered = FALSE)
  sch <- as.matrix(stats::residuals(fit, type = "schoenfeld"))
  list(time = km$time, n.risk = km$n.risk, n.event = km$n.event, surv = km$surv,
       std.err = km$std.err, cumhaz = km$cumhaz,
       coef = unname(stats::coef(fit)), vcov = unname(stats::vcov(fit)),
       center = unname(fit$means), loglik = fit$loglik[2],
       basehaz.time = base$time, basehaz = base$hazard,
       cox.time = cox$time, cox.cumhaz = cox$cumhaz, cox.std.err = cox$std.err,
       schoenfeld.time = as.numeric(rownames(sch)), schoenfeld = unname(sch))
}

# --- Error bounds against survival (see helper-hazkit.R for the argument) ---

# Relative error of each relative risk on either side.
risk_relerr <- function(x, beta, center) {
  a <- sweep(abs(x), 2, abs(center), "+") %*% abs(beta)
  eps * (3 + 22 * max(a))
}

# Largest |covariate| or |centre| per column: bounds every risk-set mean
# |s1 / s0| and every |x - mean| / 2 on either side.
covariate_scale <- function(x, center) apply(abs(x), 2, max) + abs(center)

# All bounds for one case: elementwise absolute bounds on the difference
# between the library's result and survival's, each twice one side's bound.
survival_bounds <- function(case, ref, ours) {
  n <- length(case$time)
  k <- seq_along(ref$time)
  r <- ref$n.risk
  d <- ref$n.event
  rel_s <- km_relerr(r, d)
  e_w <- risk_relerr(case$x, ref$coef, ref$center)
  e_s0 <- e_w + n * eps                       # sum of n positive terms
  scale <- covariate_scale(case$x, ref$center)
  # Per-time increment bounds of dhaz, |s1 d / s0^2| <= d scale / s0.
  big_d <- apply(outer(d / ours$s0, scale), 2, cumsum)
  big_d <- matrix(big_d, length(k))
  e_dhaz <- 2 * e_w + (2 * n + k + 4) * eps
  quad <- rowSums((big_d %*% abs(ref$vcov)) * big_d)
  p <- length(ref$coef)
  list(
    surv = 2 * rel_s * ref$surv,
    greenwood = 2 * (2 * rel_s + (k + 4) * eps) * (ref$surv * ref$std.err)^2,
    cumhaz = 2 * (k + 1) * eps * ref$cumhaz,
    basehaz = 2 * (e_s0 + (k + 1) * eps) * ref$basehaz,
    loglik = sum(2 * (e_s0 + 2 * eps) + 2 * eps * abs(log(ours$lik_events))) +
      2 * length(ours$lik_events) * eps * abs(ref$loglik),
    schoenfeld = 2 * (2 * e_w + (2 * n + 3) * eps) * scale,
    cox.var = 2 * ((2 * e_s0 + (k + 2) * eps) * ours$hvar +
                   (2 * e_dhaz + (p + 2) * eps) * quad + 2 * eps * ref$cox.std.err^2))
}

expect_within <- function(actual, expected, bound, what) {
  diff <- abs(actual - expected)
  ok <- is.finite(expected)
  expect_true(all(diff[ok] <= bound[ok]),
              label = sprintf("%s: largest |difference| / bound = %.3g", what,
                              max(diff[ok] / bound[ok])))
  expect_identical(is.finite(actual), ok)
}
