# hz_survfit() against survival's survfit on lung, aml and veteran: the
# curves per group with their bands of each type, the printed medians with
# their bands, quantile(), summary(times = ), Nelson-Aalen with either
# variance; the plot drawn to PNG; the errors for what it does not take.

rel <- 1e-8

expect_close <- function(object, expected, what) {
  expect_identical(is.na(object), is.na(expected), label = what)
  ok <- !is.na(expected)
  expect_equal(object[ok], expected[ok], tolerance = rel, label = what)
}

survfit_cases <- function() {
  lung <- survival::lung
  list(
    list(name = "lung ~ sex", formula = survival::Surv(time, status) ~ sex, data = lung),
    list(name = "lung ~ 1", formula = survival::Surv(time, status) ~ 1, data = lung),
    list(name = "aml ~ x", formula = survival::Surv(time, status) ~ x, data = survival::aml),
    list(name = "veteran ~ trt + prior", formula = survival::Surv(time, status) ~ trt + prior,
         data = survival::veteran))
}

# survfit pads the values in its strata names ("prior=0 , ..."); hz_survfit
# does not.
unpadded <- function(names) gsub(" +(,|$)", "\\1", names)

# survfit's curves split by stratum.
split_survfit <- function(g) {
  if (is.null(g$strata)) return(list(g))
  lapply(seq_along(g$strata), function(i) g[i])
}

test_that("Kaplan-Meier curves, bands, medians and quantiles equal survfit's", {
  for (case in survfit_cases()) {
    for (type in c("log", "log-log", "plain")) {
      what <- paste(case$name, type)
      f <- hz_survfit(case$formula, data = case$data, conf.type = type)
      g <- survival::survfit(case$formula, data = case$data, conf.type = type)
      ref <- split_survfit(g)
      expect_length(f$curves, length(ref))
      if (!is.null(g$strata)) {
        expect_identical(names(f$curves), unpadded(names(g$strata)))
      }
      for (i in seq_along(ref)) {
        tab <- f$curves[[i]]$table
        expect_identical(tab$time, ref[[i]]$time, label = what)
        expect_identical(tab$n.risk, ref[[i]]$n.risk, label = what)
        expect_identical(tab$n.event, ref[[i]]$n.event, label = what)
        expect_identical(tab$n.censor, ref[[i]]$n.censor, label = what)
        expect_close(tab$surv, ref[[i]]$surv, paste(what, "surv"))
        expect_close(tab$lower, ref[[i]]$lower, paste(what, "lower"))
        expect_close(tab$upper, ref[[i]]$upper, paste(what, "upper"))
      }
      # print's medians and their bands.
      table <- summary(g)$table
      if (is.null(dim(table))) table <- t(table)
      q <- quantile(f, 0.5)
      expect_close(unname(q$quantile[, 1]), unname(table[, "median"]), paste(what, "median"))
      expect_close(unname(q$lower[, 1]), unname(table[, "0.95LCL"]), paste(what, "LCL"))
      expect_close(unname(q$upper[, 1]), unname(table[, "0.95UCL"]), paste(what, "UCL"))
      out <- paste(capture.output(print(f)), collapse = "\n")
      expect_match(out, "Kaplan-Meier survival \\(hazkit kaplan\\), Greenwood's variance")
      expect_match(out, "median 0.95LCL 0.95UCL")
      # quantile() at other levels (no curve of these ends flat at a level).
      qf <- quantile(f, c(0.1, 0.25, 0.75))
      qg <- quantile(g, c(0.1, 0.25, 0.75))
      for (part in c("quantile", "lower", "upper")) {
        expect_close(unname(as.vector(qf[[part]])), unname(as.vector(qg[[part]])),
                     paste(what, "quantile", part))
      }
    }
  }
})

test_that("summary(times = ) gives survfit's rows", {
  times <- c(0, 30, 100, 365.25, 500, 1000)
  for (case in survfit_cases()) {
    f <- summary(hz_survfit(case$formula, data = case$data), times = times)$table
    g <- summary(survival::survfit(case$formula, data = case$data), times = times)
    expect_identical(f$time, g$time, label = case$name)
    expect_identical(f$n.risk, g$n.risk, label = case$name)
    expect_identical(f$n.event, g$n.event, label = case$name)
    expect_close(f$surv, g$surv, paste(case$name, "surv"))
    expect_close(f$std.err, g$std.err, paste(case$name, "std.err"))
    expect_close(f$lower, g$lower, paste(case$name, "lower"))
    expect_close(f$upper, g$upper, paste(case$name, "upper"))
    if (!is.null(g$strata)) expect_identical(f$strata, unpadded(as.character(g$strata)))
  }
  # Without times: the event times, as survfit's summary.
  aml <- survival::aml
  f <- summary(hz_survfit(survival::Surv(time, status) ~ 1, data = aml))$table
  g <- summary(survival::survfit(survival::Surv(time, status) ~ 1, data = aml))
  expect_identical(f$time, g$time)
  expect_close(f$std.err, g$std.err, "std.err")
  expect_match(paste(capture.output(print(summary(hz_survfit(
    survival::Surv(time, status) ~ x, data = aml), times = c(10, 20)))), collapse = "\n"),
    "x=Maintained.*time n.risk n.event survival")
})

test_that("Nelson-Aalen reports the library's variance, or survfit's, and says which", {
  for (case in survfit_cases()) {
    g <- split_survfit(survival::survfit(case$formula, data = case$data, stype = 2))
    poisson <- hz_survfit(case$formula, data = case$data, type = "nelson-aalen",
                          na.variance = "poisson")
    binomial <- hz_survfit(case$formula, data = case$data, type = "nelson-aalen")
    for (i in seq_along(g)) {
      what <- paste(case$name, i)
      p <- poisson$curves[[i]]$table
      expect_close(p$cumhaz, g[[i]]$cumhaz, paste(what, "cumhaz"))
      expect_close(sqrt(p$variance), g[[i]]$std.chaz, paste(what, "std.chaz"))
      expect_close(p$surv, g[[i]]$surv, paste(what, "exp(-H)"))
      expect_close(p$lower, g[[i]]$lower, paste(what, "lower"))
      expect_close(p$upper, g[[i]]$upper, paste(what, "upper"))
      b <- binomial$curves[[i]]$table
      expect_identical(b$cumhaz, p$cumhaz)
      r <- b$n.risk
      d <- b$n.event
      expect_equal(b$variance, cumsum(d * (r - d) / r^3), tolerance = 1e-12, label = what)
    }
  }
  fit <- hz_survfit(survival::Surv(time, status) ~ 1, data = survival::aml,
                    type = "nelson-aalen")
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "variance sum d\\(r-d\\)/r\\^3 \\(the library's\\)")
  fit <- update(fit, na.variance = "poisson")
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "variance sum d/r\\^2 \\(survfit's\\)")
})

test_that("what hz_survfit does not take is a clear error", {
  aml <- survival::aml
  expect_error(hz_survfit(aml), "takes a formula.*not data.frame")
  expect_error(hz_survfit(Surv(time, status) ~ 1, data = aml, weights = aml$time),
               "does not take weights")
  expect_error(hz_survfit(time ~ x, data = aml), "must be Surv\\(time, status\\)")
  heart <- survival::heart
  expect_error(hz_survfit(survival::Surv(start, stop, event) ~ 1, data = heart),
               "right-censored data.*type 'counting'")
  expect_error(hz_survfit(survival::Surv(time, status) ~ 1, data = aml, conf.int = 95),
               "conf.int must be one level between 0 and 1")
  expect_error(hz_survfit(survival::Surv(time, status) ~ 1, data = aml, conf.type = "arcsin"),
               "should be one of")
  expect_error(quantile(hz_survfit(survival::Surv(time, status) ~ 1, data = aml), 2),
               "probs must be probabilities")
  # subset and na.action go to the model frame.
  lung <- survival::lung
  f <- hz_survfit(Surv(time, status) ~ ph.ecog, data = lung, subset = sex == 1)
  g <- survival::survfit(survival::Surv(time, status) ~ ph.ecog, data = lung, subset = sex == 1)
  expect_identical(names(f$curves), unpadded(names(g$strata)))
})

test_that("the plot draws steps, bands, censoring marks and a legend per group", {
  skip_if_not_installed("png")
  fit <- hz_survfit(Surv(time, status) ~ x, data = survival::aml)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  drawn <- plot(fit, col = c("#D55E00", "#0072B2"))
  # Device pixels of each censoring mark, while the plot's coordinates hold
  # (the device's y runs down from the top).
  marks <- lapply(drawn$marks, function(m) {
    cbind(x = round(graphics::grconvertX(m$x, "user", "device")) + 1,
          y = round(graphics::grconvertY(m$y, "user", "device")) + 1)
  })
  grDevices::dev.off()
  expect_identical(drawn$legend, c("x=Maintained", "x=Nonmaintained"))
  expect_length(drawn$curves, 2L)
  expect_length(drawn$bands, 2L)
  # Marks at the censored times, on the curve.
  aml <- survival::aml
  expect_setequal(drawn$marks[[1]]$x, aml$time[aml$status == 0 & aml$x == "Maintained"])
  expect_setequal(drawn$marks[[2]]$x, aml$time[aml$status == 0 & aml$x == "Nonmaintained"])
  px <- png_pixels(file)
  for (i in seq_along(drawn$col)) {
    colour <- drawn$col[i]
    # The curve in its colour; its band in that colour at 25% over white.
    expect_gt(sum(near_colour(px, colour)), 100)
    band <- 0.25 * grDevices::col2rgb(colour)[, 1] + 0.75 * 255
    expect_gt(sum(near_colour(px, grDevices::rgb(t(band), maxColorValue = 255), tol = 3)),
              1000, label = paste("band of", colour))
    # A mark is a + across the curve: the curve's colour above and below the
    # curve at the mark, where a bare horizontal step has none.  Marks at an
    # event's drop or at the curve's end (on the frame) are not checked.
    tab <- fit$curves[[i]]$table
    flat <- which(drawn$marks[[i]]$x %in% tab$time[tab$n.event == 0] &
                  drawn$marks[[i]]$x < max(tab$time))
    expect_gt(length(flat), 0L)
    for (j in flat) {
      x <- marks[[i]][j, "x"]
      y <- marks[[i]][j, "y"]
      above <- near_colour(px[(y - 5):(y - 2), (x - 1):(x + 1), , drop = FALSE], colour, 60)
      below <- near_colour(px[(y + 2):(y + 5), (x - 1):(x + 1), , drop = FALSE], colour, 60)
      expect_true(any(above) && any(below), label = sprintf("mark at %g", drawn$marks[[i]]$x[j]))
    }
  }
  # Without marks and bands, neither is drawn, nor the band's colour.
  grDevices::png(file, width = 480, height = 360)
  bare <- plot(fit, conf.int = FALSE, mark.time = FALSE, legend = FALSE,
               col = c("#D55E00", "#0072B2"))
  grDevices::dev.off()
  expect_length(bare$bands, 0L)
  expect_length(bare$marks, 0L)
  expect_null(bare$legend)
  band <- 0.25 * grDevices::col2rgb("#D55E00")[, 1] + 0.75 * 255
  expect_lt(sum(near_colour(png_pixels(file), grDevices::rgb(t(band), maxColorValue = 255),
                            tol = 3)), 50)
})
