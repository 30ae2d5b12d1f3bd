# Against R's survival package on its lung and aml data.  Every tolerance is
# the running-error bound of survival_bounds() (helper-survival.R): survival
# centres the covariates and sums in its own order, so the two agree to that
# bound and no closer.

skip_if_not_installed("survival")

for (name in names(survival_cases())) {
  case <- survival_cases()[[name]]
  ref <- survival_reference(case)
  d <- hz_prepare(case$time, case$status, case$x)
  km <- hz_kaplan_meier(d)
  na <- hz_nelson_aalen(d)
  br <- hz_breslow(d, ref$coef, ref$vcov)
  pl <- hz_partial_likelihood(d, ref$coef)
  res <- hz_covariate_residuals(d, ref$coef)
  ours <- list(s0 = hz_soms0(d$x, d$idx, ref$coef), hvar = hz_breslow(d, ref$coef)$variance,
               lik_events = pl$lik[d$status == 1])
  bound <- survival_bounds(case, ref, ours)

  test_that(paste(name, ": times and counts are survfit's"), {
    expect_identical(km$time, ref$time)
    expect_identical(km$n.risk, ref$n.risk)
    expect_identical(km$n.event, ref$n.event)
    expect_identical(ref$basehaz.time, d$time)
    expect_identical(ref$cox.time, d$time)
  })

  test_that(paste(name, ": Kaplan-Meier and Greenwood against survfit"), {
    expect_within(km$estimate, ref$surv, bound$surv, "survival")
    # survfit's std.err is that of -log S: S^2 std.err^2 is Greenwood's variance.
    expect_within(km$variance, (ref$surv * ref$std.err)^2, bound$greenwood, "Greenwood")
  })

  test_that(paste(name, ": Nelson-Aalen against survfit's cumhaz"), {
    expect_within(na$estimate, ref$cumhaz, bound$cumhaz, "cumulative hazard")
    # Its variance, sum (r - d) d / r^3, written out over survfit's counts in the
    # library's operation order: the same bits.
    r <- ref$n.risk
    e <- ref$n.event
    v <- double(length(r))
    for (k in seq_along(r)) {
      v[k] <- ((r[k] - e[k]) * e[k]) / ((r[k] * r[k]) * r[k]) + if (k > 1) v[k - 1] else 0
    }
    expect_bits(na$variance, v)
  })

  test_that(paste(name, ": Breslow hazard at 0 against basehaz(centered = FALSE)"), {
    expect_within(br$estimate, ref$basehaz, bound$basehaz, "Breslow hazard")
  })

  test_that(paste(name, ": log partial likelihood against the fit's"), {
    expect_lte(abs(pl$loglik - ref$loglik), bound$loglik)
  })

  test_that(paste(name, ": event rows of the covariate residuals are Schoenfeld's"), {
    events <- d$status == 1
    at <- d$time[d$idx][events]
    mine <- res[events, , drop = FALSE]
    expect_identical(at, ref$schoenfeld.time)
    # Within a tied time survival may list the events in another order: sort
    # the rows of both by time, then by the residuals themselves.
    o1 <- do.call(order, c(list(at), as.data.frame(mine)))
    o2 <- do.call(order, c(list(ref$schoenfeld.time), as.data.frame(ref$schoenfeld)))
    for (c in seq_len(ncol(mine))) {
      expect_within(mine[o1, c], ref$schoenfeld[o2, c],
                    rep(bound$schoenfeld[c], sum(events)), colnames(mine)[c])
    }
  })

  test_that(paste(name, ": hvar + dhaz' V dhaz is survfit's variance at covariates 0"), {
    expect_within(br$variance, ref$cox.std.err^2, bound$cox.var, "Breslow variance")
    expect_within(br$estimate, ref$cox.cumhaz, bound$basehaz, "survfit cumhaz")
  })
}
