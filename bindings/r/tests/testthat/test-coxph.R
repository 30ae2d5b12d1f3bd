# hz_coxph against the fits R's coxph stored in tests/models/data: the data
# sets read from their CSV files and fitted from the same formula, the
# generated cases from their stored columns.

cox_fit_case <- function(case, data) {
  ctl <- case$control
  args <- list(formula = as.formula(case$formula), data = data, ties = case$ties,
               control = hz_coxph.control(eps = ctl$eps, iter.max = ctl$iter_max,
                                          toler.chol = ctl$toler_chol,
                                          toler.inf = ctl$toler_inf))
  if (grepl("^lung_weights", case$name)) args$weights <- quote(w)
  do.call(hz_coxph, args)
}

# tol: the relative tolerance of coefficients and variances; keep: the rows
# of the fit that are the case's rows (all when NULL).
expect_cox_matches <- function(fit, case, tol = 1e-8, keep = NULL) {
  ref <- case$fit
  label <- case$name
  if (is.null(keep)) {
    expect_identical(as.integer(fit$n), as.integer(case$n), label = label)
    expect_identical(as.integer(fit$nevent), as.integer(ref$nevent), label = label)
    keep <- seq_len(fit$n)
  }
  expect_lt(max(rel_diff(fit$loglik, num(ref$loglik))), 1e-10, label = label)
  if (case$p == 0L) return(invisible())
  expect_identical(names(coef(fit)), unlist(case$colnames), label = label)
  coef_ref <- num(ref$coef)
  expect_identical(unname(is.na(coef(fit))), is.na(coef_ref), label = label)
  ok <- !is.na(coef_ref)
  expect_lt(max(rel_diff(coef(fit)[ok], coef_ref[ok])), tol, label = label)
  # The model-based variance: fit$naive.var where var is the robust one, as coxph's.
  v <- cox_model_var(case)
  robust <- identical(ref$var_type, "robust")
  expect_identical(is.null(fit$naive.var), !robust, label = label)
  model <- if (robust) fit$naive.var else vcov(fit)
  expect_lt(max(rel_diff(sqrt(diag(model))[ok], sqrt(diag(v))[ok])), tol, label = label)
  expect_lt(max(rel_diff(model[ok, ok], v[ok, ok])), tol, label = label)
  if (robust) {
    rv <- matrix(num(ref$var), case$p, case$p, byrow = TRUE)
    expect_lt(max(rel_diff(vcov(fit)[ok, ok], rv[ok, ok])), tol, label = label)
  }
  expect_lt(max(rel_diff(fit$means, num(ref$means))), 1e-12, label = label)
  lp <- num(ref$linear_predictors)
  expect_lt(max(abs(fit$linear.predictors[keep] - lp)) / max(1, abs(lp)), 1e-8, label = label)
  # The tests: the score test is model-based in R; the Wald test uses R's var,
  # robust for some cases, as here.
  expect_lt(rel_diff(fit$score, ref$score_test), 1e-8, label = label)
  expect_lt(rel_diff(fit$lr.test, ref$lr_test), 1e-8, label = label)
  expect_lt(rel_diff(fit$wald.test, ref$wald_test), 1e-8, label = label)
  expect_identical(as.integer(fit$df), as.integer(ref$df), label = label)
}

test_that("fits of lung, aml, veteran and heart equal coxph's", {
  cases <- cox_cases()
  sets <- c("lung", "aml", "veteran", "heart")
  data <- lapply(setNames(sets, sets), cox_data)
  done <- 0L
  for (case in cases) {
    if (!case$data %in% sets) next
    d <- data[[case$data]]
    fit <- cox_fit_case(case, d)
    expect_cox_matches(fit, case)
    # The rows the fit used are those R used (NA rows dropped by na.omit).
    expect_identical(as.integer(rownames(model.frame(fit$terms, d))), as.integer(num(case$rows)),
                     label = case$name)
    done <- done + 1L
  }
  expect_identical(done, 23L)
})

# The generated cases from their stored columns: x, time, status, strata,
# weights as given.
generated_frame <- function(case) {
  x <- matrix(num(case$x), case$n, case$p, byrow = TRUE,
              dimnames = list(NULL, unlist(case$colnames)))
  d <- data.frame(time = num(case$time), status = num(case$status), x)
  if (!is.null(case$strata)) d$stratum <- num(case$strata)
  if (!is.null(case$weights)) d$w <- num(case$weights)
  d
}

test_that("the awkward generated cases come out as coxph's", {
  cases <- cox_cases()
  ctl <- function(case) hz_coxph.control(eps = case$control$eps, iter.max = case$control$iter_max)
  fit_generated <- function(name, ...) {
    case <- cases[[name]]
    hz_coxph(as.formula(case$formula), data = generated_frame(case), control = ctl(case), ...)
  }
  for (name in c("hand_efron", "hand_breslow", "many_covariates_efron", "outlier_efron",
                 "one_event_efron", "stratum_no_events_efron", "scale_unit_efron")) {
    case <- cases[[name]]
    expect_cox_matches(fit_generated(name, ties = case$ties), case)
  }
  # x2 = x1 + 1e-4 N(0, 1): the information matrix has a condition number
  # near 1e8, which the rounding of either side's sums is multiplied by.
  expect_cox_matches(fit_generated("collinear_1e4_efron"), cases$collinear_1e4_efron,
                     tol = 1e-6)
  # Aliased columns: NA coefficients, named in print.
  for (name in c("collinear_efron", "aliased_efron")) {
    fit <- fit_generated(name)
    expect_cox_matches(fit, cases[[name]])
    expect_true(is.na(coef(fit)[[if (name == "aliased_efron") "x3" else "x2"]]))
    expect_output(print(fit), "not defined because of singularities: x")
    expect_output(print(summary(fit)), "not defined because of singularities")
    expect_true(all(is.na(confint(fit)[is.na(coef(fit)), ])))
  }
  # Separation: a warning that names the variable, coxph's wording.
  expect_warning(fit <- fit_generated("separation_efron"),
                 "Loglik converged before variable 1 \\(x1\\); coefficient may be infinite")
  expect_identical(fit$flags, "infinite")
  expect_lt(rel_diff(fit$loglik[2], cases$separation_efron$fit$loglik[[2]]), 1e-10)
  # Zero weights are accepted (coxph refuses them): the fit of the rows with
  # weight above 0.
  zw <- cases$zero_weights_efron
  d <- generated_frame(zw)
  fit <- hz_coxph(as.formula(zw$formula), data = d, weights = w, control = ctl(zw))
  expect_cox_matches(fit, cases$zero_weights_dropped_efron, keep = which(d$w > 0))
  # No events: no coefficient can be estimated, the log-likelihood is 0.
  fit <- fit_generated("all_censored_efron")
  expect_identical(fit$nevent, 0)
  expect_identical(fit$loglik, c(0, 0))
})

test_that("the iteration limit gives coxph's warning", {
  case <- cox_cases()$lung_efron
  expect_warning(hz_coxph(Surv(time, status) ~ age + sex + ph.ecog, data = cox_data("lung"),
                          control = hz_coxph.control(iter.max = 1)),
                 "Ran out of iterations and did not converge")
})

test_that("methods follow coxph's", {
  skip_if_not_installed("survival")
  withr::local_package("survival")  # coxph's predict() looks for strata() on the search path
  lung <- cox_data("lung")
  f <- Surv(time, status) ~ age + sex + ph.ecog
  fit <- hz_coxph(f, data = lung)
  ref <- survival::coxph(f, data = lung)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-8)
  expect_equal(vcov(fit), vcov(ref), tolerance = 1e-8)
  expect_equal(confint(fit), confint(ref), tolerance = 1e-8)
  expect_equal(logLik(fit), logLik(ref), tolerance = 1e-10)
  expect_equal(AIC(fit), AIC(ref), tolerance = 1e-10)
  expect_equal(BIC(fit), BIC(ref), tolerance = 1e-10)
  expect_identical(nobs(fit), nobs(ref))
  s <- summary(fit)
  sr <- summary(ref)
  expect_equal(s$coefficients, sr$coefficients, tolerance = 1e-8)
  expect_equal(s$conf.int, sr$conf.int, tolerance = 1e-8)
  for (t in c("logtest", "sctest")) expect_equal(s[[t]], sr[[t]], tolerance = 1e-8)
  # summary.coxph rounds the Wald statistic to two decimals; its p-value is
  # from the unrounded one.
  expect_equal(s$waldtest[["test"]], ref$wald.test, tolerance = 1e-8)
  expect_equal(s$waldtest[["pvalue"]], sr$waldtest[["pvalue"]], tolerance = 1e-8)
  expect_output(print(fit), "Likelihood ratio test=30.5  on 3 df")
  expect_output(print(s), "Score \\(logrank\\) test")
  # predict: lp and risk, with and without newdata, stratified or not, and
  # na.exclude padding.
  new <- lung[c(3, 10, 40), ]
  for (type in c("lp", "risk")) {
    expect_equal(predict(fit, type = type), predict(ref, type = type), tolerance = 1e-8)
    expect_equal(predict(fit, new, type = type), predict(ref, new, type = type),
                 tolerance = 1e-8)
    expect_equal(predict(fit, new, type = type, se.fit = TRUE),
                 predict(ref, new, type = type, se.fit = TRUE), tolerance = 1e-8)
  }
  for (reference in c("strata", "sample", "zero")) {
    fs <- hz_coxph(Surv(time, status) ~ age + ph.ecog + strata(sex), data = lung)
    rs <- survival::coxph(Surv(time, status) ~ age + ph.ecog + strata(sex), data = lung)
    expect_equal(predict(fs, reference = reference), predict(rs, reference = reference),
                 tolerance = 1e-8)
    expect_equal(predict(fs, new, reference = reference),
                 predict(rs, new, reference = reference), tolerance = 1e-8)
  }
  # newdata with strata() and offset() in the formula: the offset keeps its
  # place among the variables once strata() is dropped.
  lo <- transform(na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")]), off = age / 100)
  fo <- hz_coxph(Surv(time, status) ~ ph.ecog + strata(sex) + offset(off), data = lo)
  ro <- survival::coxph(Surv(time, status) ~ ph.ecog + strata(sex) + offset(off), data = lo)
  for (type in c("lp", "risk"))
    expect_equal(predict(fo, lo[c(3, 10, 40), ], type = type),
                 predict(ro, lo[c(3, 10, 40), ], type = type), tolerance = 1e-8)
  # init: from coxph's maximum with no iteration, both log-likelihoods are
  # its final one (a warning for the iteration limit of 0).
  at <- suppressWarnings(hz_coxph(f, data = lung, init = coef(ref),
                                  control = hz_coxph.control(iter.max = 0)))
  expect_equal(at$loglik, rep(ref$loglik[2], 2), tolerance = 1e-10)
  expect_equal(coef(at), coef(ref), tolerance = 1e-14)
  # x = TRUE keeps coxph's model matrix; model = TRUE the model frame.
  fx <- hz_coxph(f, data = lung, x = TRUE, model = TRUE)
  rx <- survival::coxph(f, data = lung, x = TRUE)
  expect_equal(unname(fx$x), unname(rx$x))
  expect_identical(colnames(fx$x), colnames(rx$x))
  expect_identical(nrow(fx$model), nrow(rx$x))
  fe <- hz_coxph(f, data = lung, na.action = na.exclude)
  re <- survival::coxph(f, data = lung, na.action = na.exclude)
  expect_length(predict(fe), nrow(lung))
  expect_equal(predict(fe), predict(re), tolerance = 1e-8)
})

test_that("factors, interactions, transforms, strata and cluster go through R's model machinery", {
  skip_if_not_installed("survival")
  withr::local_package("survival")
  vet <- cox_data("veteran")
  f <- Surv(time, status) ~ trt + celltype * log(karno) + strata(prior)
  fit <- hz_coxph(f, data = vet, ties = "breslow")
  ref <- survival::coxph(f, data = vet, ties = "breslow")
  expect_identical(names(coef(fit)), names(coef(ref)))
  expect_equal(coef(fit), coef(ref), tolerance = 1e-8)
  expect_equal(fit$loglik, ref$loglik, tolerance = 1e-10)
  expect_equal(predict(fit, vet[1:4, ]), predict(ref, vet[1:4, ]), tolerance = 1e-8)
  # subset, and the cluster ids stored for the robust variance.
  heart <- cox_data("heart")
  fit <- hz_coxph(Surv(start, stop, event) ~ age + transplant + cluster(id), data = heart,
                  subset = year > 1)
  ref <- survival::coxph(Surv(start, stop, event) ~ age + transplant + cluster(id),
                         data = heart, subset = year > 1)
  expect_equal(coef(fit), coef(ref), tolerance = 1e-8)
  expect_equal(unname(fit$naive.var), unname(ref$naive.var), tolerance = 1e-8)
  expect_equal(unname(vcov(fit)), unname(vcov(ref)), tolerance = 1e-8)
  expect_identical(fit$cluster, heart$id[heart$year > 1])
  expect_output(print(fit), "robust se")
})

test_that("bad input above the routine is a clear error", {
  lung <- cox_data("lung")
  f <- Surv(time, status) ~ age + sex
  rows <- function(d) d[1:30, ]
  bad <- function(mutate) { d <- rows(lung); mutate(d) }
  cases <- list(
    list(quote(hz_coxph(Surv(time, status) ~ age + nosuch, data = lung)),
         "variable 'nosuch' of the formula is neither in data"),
    list(quote(hz_coxph(Surv(time, status) ~ ph.ecog, data = lung, na.action = na.fail)),
         "missing values"),
    list(quote(hz_coxph(f, data = bad(function(d) { d$status[4] <- 3; d }))),
         "a status is neither 0/1 \\(censored/event\\), 1/2 nor TRUE/FALSE"),
    list(quote(hz_coxph(f, data = bad(function(d) { d$w <- 1; d$w[5] <- -1; d }), weights = w)),
         "negative"),
    list(quote(hz_coxph(f, data = bad(function(d) { d$time[6] <- Inf; d }))),
         "time of row 6 is not finite"),
    list(quote(hz_coxph(f, data = bad(function(d) { d$age[8] <- -Inf; d }))),
         "covariate age of row 8 is not finite"),
    list(quote(hz_coxph(Surv(time, status) ~ age + log(sex - 1), data = rows(lung))),
         "covariate log\\(sex - 1\\) of row 1 is not finite"),
    list(quote(hz_coxph(Surv(start, stop, event) ~ age,
                        data = transform(cox_data("heart")[1:20, ], start = ifelse(seq_len(20) == 7, stop, start)))),
         "has stop <= start"),
    list(quote(hz_coxph(time ~ age, data = lung)), "must be a survival object"),
    list(quote(hz_coxph(Surv(time, status, type = "left") ~ age, data = lung)),
         "not supported"),
    list(quote(hz_coxph(f, data = lung, init = c(1, 2, 3))), "init must have length 2"),
    list(quote(hz_coxph(f, data = lung, control = hz_coxph.control(eps = -1))), "eps must be"),
    list(quote(hz_coxph(f, data = lung, subset = age > 200)), "no rows left"),
    list(quote(hz_coxph.control(tolerance = 1)), "unknown argument")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]])[1])
  # Rows with NA are dropped by the default na.omit, and counted.
  fit <- hz_coxph(Surv(time, status) ~ age + ph.ecog, data = lung)
  expect_identical(length(fit$na.action), 1L)
  expect_output(print(fit), "1 observation deleted due to missingness")
})
