# The analysis after hz_coxph against survival's, computed here: the robust
# variance and robust score test, concordance, residuals of every type,
# cox.zph, survfit on new profiles and predict(type = "expected"), on lung,
# aml, veteran and heart, with and without strata, clusters and weights.
# Differences are measured relative to the largest |value| of each array
# (residuals cross zero), 1e-8; the tests' statistics and concordance within
# 1e-10 absolute.

# Largest |a - b| over the largest |b|; names, dims and NA positions equal.
expect_rel <- function(a, b, what, tol = 1e-8) {
  expect_identical(is.na(as.vector(a)), is.na(as.vector(b)), label = paste(what, "NA"))
  ok <- !is.na(b)
  a <- as.double(a)[ok]
  b <- as.double(b)[ok]
  scale <- max(abs(b), .Machine$double.xmin)
  expect_lte(max(abs(a - b), 0) / scale, tol, label = what)
}

postfit_cases <- function() {
  lung <- cox_data("lung")
  list(
    list(name = "lung", data = lung, formula = Surv(time, status) ~ age + sex + ph.ecog,
         ties = "efron", newdata = data.frame(age = c(50, 75), sex = c(1, 2), ph.ecog = c(0, 2))),
    list(name = "lung breslow strata offset", data = lung,
         formula = Surv(time, status) ~ age + ph.ecog + strata(sex) + offset(off),
         ties = "breslow", newdata = data.frame(age = c(50, 75), ph.ecog = c(0, 2), off = 0.1)),
    list(name = "lung weights", data = lung, formula = Surv(time, status) ~ age + sex,
         ties = "efron", weights = TRUE, newdata = data.frame(age = 60, sex = 1)),
    list(name = "aml", data = cox_data("aml"), formula = Surv(time, status) ~ x, ties = "efron",
         newdata = data.frame(x = factor(c("Maintained", "Nonmaintained"),
                                         levels = c("Maintained", "Nonmaintained")))),
    list(name = "veteran strata", data = cox_data("veteran"),
         formula = Surv(time, status) ~ trt + celltype + karno + strata(prior), ties = "efron",
         newdata = data.frame(trt = 1, celltype = factor("adeno", levels(cox_data("veteran")$celltype)),
                              karno = c(40, 80))),
    list(name = "heart cluster", data = cox_data("heart"),
         formula = Surv(start, stop, event) ~ age + year + surgery + transplant + cluster(id),
         ties = "breslow",
         newdata = data.frame(age = c(-10, 5), year = 3, surgery = c(0, 1),
                              transplant = factor(c("0", "1"), levels = c("0", "1")))))
}

fit_both <- function(case) {
  args <- list(formula = case$formula, data = case$data, ties = case$ties)
  if (isTRUE(case$weights)) args$weights <- quote(w)
  list(hz = do.call(hz_coxph, args), r = do.call(survival::coxph, args))
}

test_that("robust variance, score tests and concordance of the fit equal coxph's", {
  withr::local_package("survival")
  for (case in postfit_cases()) {
    f <- fit_both(case)
    a <- f$hz
    b <- f$r
    robust <- !is.null(b$naive.var)
    expect_identical(!is.null(a$naive.var), robust, label = case$name)
    expect_rel(vcov(a), vcov(b), paste(case$name, "var"))
    if (robust) {
      expect_rel(a$naive.var, b$naive.var, paste(case$name, "naive.var"))
      expect_lt(abs(a$rscore - b$rscore), 1e-10 * max(1, b$rscore), label = case$name)
    }
    expect_lt(abs(a$wald.test - b$wald.test), 1e-10 * max(1, b$wald.test), label = case$name)
    expect_identical(names(a$concordance), names(b$concordance), label = case$name)
    expect_lt(max(abs(a$concordance - b$concordance)[6:7]), 1e-10, label = case$name)
    expect_rel(a$concordance[1:5], b$concordance[1:5], paste(case$name, "pairs"))
    s <- summary(a)
    sr <- summary(b)
    expect_lt(max(abs(s$concordance - sr$concordance)), 1e-10, label = case$name)
    expect_identical(names(s$concordance), names(sr$concordance))
    expect_rel(s$coefficients, sr$coefficients, paste(case$name, "summary table"))
    expect_rel(s$conf.int, sr$conf.int, paste(case$name, "conf.int"))
    out <- paste(capture.output(print(s)), collapse = "\n")
    expect_match(out, sprintf("Concordance= %s", format(round(sr$concordance[1], 3))), fixed = TRUE)
    if (robust) {
      expect_rel(s$robscore, sr$robscore, paste(case$name, "robscore"))
      expect_match(out, "Robust = ")
      expect_match(out, "robust se")
    }
    # concordance(): the counts by stratum and the jackknife variance.
    ca <- hz_concordance(a)
    cb <- survival::concordance(b)
    expect_lt(abs(ca$concordance - cb$concordance), 1e-10, label = case$name)
    expect_lt(abs(ca$var - cb$var), 1e-10, label = case$name)
    expect_identical(dim(ca$count), dim(cb$count), label = case$name)
    expect_rel(ca$count, cb$count, paste(case$name, "concordance counts"))
    expect_output(print(ca), "Concordance= ")
  }
})

test_that("residuals of each type equal residuals.coxph's, names, strata and collapse included", {
  withr::local_package("survival")
  types <- c("martingale", "deviance", "score", "schoenfeld", "dfbeta", "dfbetas", "scaledsch")
  for (case in postfit_cases()) {
    f <- fit_both(case)
    for (type in types) {
      what <- paste(case$name, type)
      ra <- residuals(f$hz, type = type)
      rb <- residuals(f$r, type = type)
      expect_identical(dimnames(ra), dimnames(rb), label = what)
      expect_identical(names(ra), names(rb), label = what)
      expect_identical(attr(ra, "strata"), attr(rb, "strata"), label = what)
      expect_rel(ra, rb, what)
    }
    for (type in c("martingale", "score", "dfbeta")) {
      what <- paste(case$name, type, "weighted flipped")
      w <- !(type %in% c("dfbeta", "dfbetas"))
      expect_rel(residuals(f$hz, type = type, weighted = w),
                 residuals(f$r, type = type, weighted = w), what)
    }
    # Weighted Schoenfeld residuals: each event row's times its own weight.
    # (residuals.coxph takes the weights in the data's order for the events
    # in sorted order, which differs where the data are not sorted.)
    y <- f$hz$y
    st <- if (is.null(f$hz$strata)) rep(1L, nrow(y)) else as.integer(f$hz$strata)
    w <- if (is.null(f$hz$weights)) rep(1, nrow(y)) else f$hz$weights
    ord <- order(st, y[, ncol(y) - 1L], -y[, ncol(y)])
    w_events <- w[ord][y[ord, ncol(y)] == 1]
    expect_rel(residuals(f$hz, type = "schoenfeld", weighted = TRUE),
               residuals(f$r, type = "schoenfeld") * w_events, paste(case$name, "weighted schoenfeld"))
    groups <- rep_len(1:7, f$hz$n)
    for (type in c("deviance", "dfbeta", "score")) {
      what <- paste(case$name, type, "collapsed")
      # A collapsed deviance of a group whose martingale sum is below -status
      # is NaN on either side.
      ra <- suppressWarnings(residuals(f$hz, type = type, collapse = groups))
      rb <- suppressWarnings(residuals(f$r, type = type, collapse = groups))
      expect_identical(dimnames(ra), dimnames(rb), label = what)
      expect_rel(ra, rb, what)
    }
  }
  # na.exclude pads the rows left out.
  lung <- cox_data("lung")
  fa <- hz_coxph(Surv(time, status) ~ age + ph.ecog, data = lung, na.action = na.exclude)
  fb <- survival::coxph(Surv(time, status) ~ age + ph.ecog, data = lung, na.action = na.exclude)
  for (type in c("martingale", "deviance", "dfbeta")) {
    ra <- residuals(fa, type = type)
    expect_identical(NROW(ra), nrow(lung))
    expect_rel(ra, residuals(fb, type = type), paste("na.exclude", type))
  }
  expect_error(residuals(fa, type = "score", collapse = 1:3), "collapse must have one value per row")
  expect_error(residuals(fa, type = "pearson"), "should be one of")
  expect_error(residuals(fa, type = "scaledsch", weighted = TRUE), "unweighted")
})

test_that("hz_zph equals cox.zph: the tests, the residuals it plots and their times", {
  withr::local_package("survival")
  for (case in postfit_cases()) {
    f <- fit_both(case)
    for (transform in c("km", "rank", "identity")) {
      what <- paste(case$name, transform)
      za <- hz_zph(f$hz, transform = transform)
      zb <- survival::cox.zph(f$r, transform = transform, terms = FALSE)
      expect_identical(dimnames(za$table), dimnames(zb$table), label = what)
      expect_lt(max(abs(za$table[, c("chisq", "p")] - zb$table[, c("chisq", "p")])), 1e-10,
                label = what)
      expect_identical(unname(za$table[, "df"]), as.double(zb$table[, "df"]), label = what)
      expect_identical(dimnames(za$y), dimnames(zb$y), label = what)
      expect_rel(za$y, zb$y, paste(what, "y"))
      expect_rel(za$x, zb$x, paste(what, "x"), tol = 1e-12)
      expect_identical(za$time, zb$time, label = what)
      expect_identical(za$strata, zb$strata, label = what)
      expect_rel(za$var, zb$var, paste(what, "var"))
    }
  }
  fit <- hz_coxph(Surv(time, status) ~ age + sex, data = cox_data("lung"))
  expect_output(print(hz_zph(fit)), "GLOBAL")
  expect_error(hz_zph(fit, transform = "log"), "should be one of")
  expect_error(hz_zph(fit, terms = TRUE), "terms = FALSE")
  expect_error(hz_zph(lm(1 ~ 1)), "takes a fit of hz_coxph")
  expect_error(hz_concordance(fit, cluster = 1:3), "one id per row")
})

test_that("hz_survfit of a fit equals survfit.coxph: curves, bands, medians, summary", {
  withr::local_package("survival")
  cols <- c("time", "n.risk", "n.event", "n.censor", "surv", "cumhaz", "lower", "upper")
  for (case in postfit_cases()) {
    # survfit.coxph fails on new rows of a stratified fit with an offset.
    if (grepl("offset", case$name)) next
    f <- fit_both(case)
    for (ctype in 1:2) for (conf.type in c("log", "log-log", "plain")) {
      what <- paste(case$name, ctype, conf.type)
      sa <- hz_survfit(f$hz, newdata = case$newdata, ctype = ctype, conf.type = conf.type)
      sb <- survival::survfit(f$r, newdata = case$newdata, ctype = ctype, conf.type = conf.type)
      # survfit's curves, stratum by stratum, profile by profile.
      k <- NCOL(sb$surv)
      ns <- if (is.null(sb$strata)) 1L else length(sb$strata)
      expect_length(sa$curves, k * ns)
      for (j in seq_len(k)) for (s in seq_len(ns)) {
        g <- if (!is.null(sb$strata)) sb[s, j] else if (k > 1L) sb[j] else sb
        tab <- sa$curves[[(j - 1L) * ns + s]]$table
        for (col in cols) {
          ref <- if (col %in% c("time", "n.risk", "n.event", "n.censor")) g[[col]] else
            as.vector(g[[col]])
          expect_rel(tab[[col]], ref, paste(what, j, s, col))
        }
        expect_rel(sqrt(tab$variance), as.vector(g$std.err), paste(what, j, s, "std.err"))
      }
      if (ns > 1L && k > 1L) {
        expect_identical(names(sa$curves)[1:2],
                         paste0(names(sb$strata)[1:2], ", ", rownames(case$newdata)[1]))
      }
      # print's medians and bands; quantile at other levels.
      table <- summary(sb)$table
      if (is.null(dim(table))) table <- t(table)
      q <- quantile(sa, 0.5)
      expect_rel(unname(q$quantile[, 1]), unname(table[, "median"]), paste(what, "median"))
      expect_rel(unname(q$lower[, 1]), unname(table[, "0.95LCL"]), paste(what, "LCL"))
      expect_rel(unname(q$upper[, 1]), unname(table[, "0.95UCL"]), paste(what, "UCL"))
    }
    what <- paste(case$name, "summary")
    sa <- summary(hz_survfit(f$hz, newdata = case$newdata[1, , drop = FALSE]),
                  times = c(10, 100, 300))$table
    sb <- summary(survival::survfit(f$r, newdata = case$newdata[1, , drop = FALSE]),
                  times = c(10, 100, 300))
    expect_identical(sa$time, sb$time, label = what)
    for (col in c("n.risk", "n.event", "surv", "std.err", "lower", "upper", "cumhaz", "std.chaz")) {
      expect_rel(sa[[col]], as.vector(sb[[col]]), paste(what, col))
    }
  }
  # Without newdata: the curve at the fit's means; newdata naming the strata
  # gives one curve per row in its stratum.
  lung <- cox_data("lung")
  fa <- hz_coxph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = lung)
  fb <- survival::coxph(Surv(time, status) ~ age + sex + strata(ph.ecog), data = lung)
  sa <- hz_survfit(fa)
  sb <- survival::survfit(fb)
  expect_identical(names(sa$curves), names(sb$strata))
  expect_rel(unlist(lapply(sa$curves, function(c) c$table$surv)), sb$surv, "means surv")
  expect_rel(unlist(lapply(sa$curves, function(c) sqrt(c$table$variance))), sb$std.err,
             "means std.err")
  nd <- data.frame(age = c(50, 70), sex = c(1, 2), ph.ecog = c(1, 2))
  sa <- hz_survfit(fa, newdata = nd)
  sb <- survival::survfit(fb, newdata = nd)
  expect_length(sa$curves, 2L)
  for (j in 1:2) expect_rel(sa$curves[[j]]$table$surv, sb[j]$surv, paste("own stratum", j))
  out <- paste(capture.output(print(sa)), collapse = "\n")
  expect_match(out, "Cox model survival exp\\(-H\\) \\(hazkit coxsurv\\), Efron's hazard")
  expect_match(out, "median 0.95LCL 0.95UCL")
  expect_error(hz_survfit(fa, newdata = data.frame(age = 1, sex = 1, ph.ecog = 9)),
               "stratum the fit does not have")
  expect_error(hz_survfit(fa, newdata = data.frame(age = NA_real_, sex = 1)), "missing or not finite")
  expect_error(hz_survfit(fa, newdata = data.frame(sex = 1)), "age")
  expect_error(hz_survfit(fa, ctype = 3), "ctype must be 1")
  expect_error(hz_survfit(fa, conf.int = 2), "conf.int must be one level")
})

test_that("predict(type = \"expected\", \"survival\") equals predict.coxph's", {
  withr::local_package("survival")
  for (case in postfit_cases()) {
    f <- fit_both(case)
    d <- case$data
    d <- d[stats::complete.cases(d[, all.vars(case$formula)]), ][c(1, 5, 9, 20), ]
    for (type in c("expected", "survival")) {
      what <- paste(case$name, type)
      expect_rel(predict(f$hz, type = type), predict(f$r, type = type), what)
      # New rows of a fit with an offset: predict.coxph's expected counts are
      # not the baseline hazard times exp(lp) there; not compared.
      if (grepl("offset", case$name)) next
      pa <- predict(f$hz, d, type = type)
      pb <- predict(f$r, d, type = type)
      expect_identical(names(pa), names(pb), label = what)
      expect_rel(pa, pb, paste(what, "newdata"))
    }
  }
  # se.fit: the standard error of the expected count over the row's own
  # follow-up, with the coefficients' variance; where predict.coxph is right
  # (the fit's rows, and new right-censored rows without an offset: for new
  # (start, stop] rows it reads the variance at the start for the stop).
  for (case in postfit_cases()[c(1, 3, 4, 5, 6)]) {
    f <- fit_both(case)
    for (type in c("expected", "survival")) {
      what <- paste(case$name, type, "se.fit")
      pa <- predict(f$hz, type = type, se.fit = TRUE)
      pb <- predict(f$r, type = type, se.fit = TRUE)
      expect_rel(pa$fit, pb$fit, what)
      expect_rel(pa$se.fit, pb$se.fit, what)
      if (ncol(f$hz$y) == 3L) next
      d <- case$data[stats::complete.cases(case$data[, all.vars(case$formula)]), ][c(2, 7), ]
      pa <- predict(f$hz, d, type = type, se.fit = TRUE)
      pb <- predict(f$r, d, type = type, se.fit = TRUE)
      expect_rel(pa$fit, pb$fit, paste(what, "newdata"))
      expect_rel(pa$se.fit, pb$se.fit, paste(what, "newdata"))
    }
  }
  fit <- hz_coxph(Surv(time, status) ~ age, data = cox_data("lung"))
  expect_error(predict(fit, data.frame(age = 50), type = "expected"), "Surv\\(\\) response|not found")
})

test_that("the zph plot shows residuals, their smooth and the coefficient line", {
  skip_if_not_installed("png")
  fit <- hz_coxph(Surv(time, status) ~ age + sex, data = cox_data("lung"))
  z <- hz_zph(fit)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  drawn <- plot(z, var = "sex", col = "#D55E00", lcol = "#0072B2")
  usr <- graphics::par("usr")
  grDevices::dev.off()
  expect_identical(names(drawn), "sex")
  expect_identical(drawn$sex$x, z$x)
  expect_identical(drawn$sex$y, unname(z$y[, "sex"]))
  expect_equal(drawn$sex$coefficient, unname(coef(fit)["sex"]))
  # The smooth lies within the residuals' range and spans the times.
  expect_true(all(range(drawn$sex$smooth$y) >= min(z$y[, "sex"]) &
                  range(drawn$sex$smooth$y) <= max(z$y[, "sex"])))
  expect_equal(range(drawn$sex$smooth$x), range(z$x))
  px <- png_pixels(file)
  expect_gt(sum(near_colour(px, "#D55E00")), 200)   # the points
  expect_gt(sum(near_colour(px, "#0072B2")), 150)   # the smooth and the dashed line
  grDevices::png(file, width = 480, height = 360)
  bare <- plot(z, var = 1, resid = FALSE, col = "#D55E00")
  grDevices::dev.off()
  expect_lt(sum(near_colour(png_pixels(file), "#D55E00")), 5)
  expect_error(plot(z, var = "nosuch"), "not a covariate")
  expect_error(plot(z, var = 3), "var must name or number")
})

test_that("aliased coefficients and the model without covariates follow survival", {
  withr::local_package("survival")
  lung <- cox_data("lung")
  lung$age2 <- 2 * lung$age
  f <- Surv(time, status) ~ age + age2 + sex
  a <- hz_coxph(f, data = lung)
  b <- survival::coxph(f, data = lung)
  for (type in c("score", "schoenfeld", "dfbeta", "scaledsch")) {
    ra <- residuals(a, type = type)
    rb <- residuals(b, type = type)
    expect_identical(dimnames(ra), dimnames(rb), label = type)
    # coxph's aliased column holds 0 (or the scaled residuals' coefficient 0).
    expect_rel(ra, rb, paste("aliased", type))
  }
  za <- hz_zph(a)
  zb <- survival::cox.zph(b)
  expect_identical(dimnames(za$table), dimnames(zb$table))
  expect_lt(max(abs(za$table[, c("chisq", "p")] - zb$table[, c("chisq", "p")])), 1e-10)
  expect_rel(za$y, zb$y, "aliased zph y")
  nd <- data.frame(age = 50, age2 = 100, sex = 1)
  expect_rel(hz_survfit(a, newdata = nd)$curves[[1]]$table$surv,
             survival::survfit(b, newdata = nd)$surv, "aliased survfit")
  # Without covariates: martingale and deviance residuals, the curve of the
  # fit (the Breslow-Efron estimate), concordance 0.5 with every pair tied.
  a <- hz_coxph(Surv(time, status) ~ 1, data = lung)
  b <- survival::coxph(Surv(time, status) ~ 1, data = lung)
  for (type in c("martingale", "deviance")) {
    expect_rel(residuals(a, type = type), residuals(b, type = type), paste("null", type))
  }
  expect_error(residuals(a, type = "score"), "not defined for a model without covariates")
  expect_error(hz_zph(a), "no covariates")
  expect_equal(a$concordance[1:6], b$concordance[1:6], tolerance = 1e-12)
  expect_rel(hz_survfit(a)$curves[[1]]$table$surv, survival::survfit(b)$surv, "null survfit")
})

test_that("the plot of Cox curves draws each profile's steps and band", {
  skip_if_not_installed("png")
  fit <- hz_coxph(Surv(time, status) ~ age + sex, data = cox_data("lung"))
  curves <- hz_survfit(fit, newdata = data.frame(age = c(50, 75), sex = c(2, 1)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  drawn <- plot(curves, col = c("#D55E00", "#0072B2"))
  grDevices::dev.off()
  expect_identical(drawn$legend, c("1", "2"))
  expect_length(drawn$bands, 2L)
  expect_identical(drawn$curves[[1]]$y, c(1, curves$curves[[1]]$table$surv))
  px <- png_pixels(file)
  for (colour in drawn$col) {
    expect_gt(sum(near_colour(px, colour)), 100)
    band <- 0.25 * grDevices::col2rgb(colour)[, 1] + 0.75 * 255
    expect_gt(sum(near_colour(px, grDevices::rgb(t(band), maxColorValue = 255), tol = 3)),
              1000, label = paste("band of", colour))
  }
})
