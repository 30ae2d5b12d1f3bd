# The test of proportional hazards of a Cox fit, from the Cox library's
# coxzph, in the conventions of survival's cox.zph (terms = FALSE): per
# covariate and global score tests for coefficients that vary with a
# transform of time, and the scaled Schoenfeld residuals against that
# transform for the plot.

.hz_zph_transforms <- c(km = 0, rank = 1, identity = 2)

# The transformed time of each row's (stop) time, as coxzph forms g(t) before
# centring: km 1 - the Kaplan-Meier estimate over all rows just before t
# (unweighted, unstratified; (start, stop] rows at risk where start < t <=
# stop), rank the average rank among all rows' times, identity t.
.hz_zph_time <- function(y, transform) {
  counting <- ncol(y) == 3L
  time <- y[, if (counting) 2L else 1L]
  status <- y[, ncol(y)]
  switch(transform,
         identity = time,
         rank = rank(time),
         km = {
           et <- sort(unique(time[status == 1]))
           stops <- sort(time)
           at_risk <- length(time) - findInterval(et, stops, left.open = TRUE)
           if (counting) {
             at_risk <- at_risk - (length(time) - findInterval(et, sort(y[, 1]), left.open = TRUE))
           }
           deaths <- tabulate(match(time[status == 1], et), length(et))
           km <- cumprod(1 - deaths / at_risk)
           k <- findInterval(time, et, left.open = TRUE)
           1 - c(1, km)[k + 1L]
         })
}

hz_zph <- function(fit, transform = c("km", "rank", "identity"), terms = FALSE, ...) {
  if (!inherits(fit, "hz_coxph")) {
    .hz_fail("hz_zph() takes a fit of hz_coxph(), not %s", paste(class(fit), collapse = "/"))
  }
  if (!is.character(transform) || length(transform) < 1L) {
    .hz_fail("transform must be one of \"km\", \"rank\", \"identity\"")
  }
  transform <- match.arg(transform)
  if (!isFALSE(terms)) .hz_fail("hz_zph() tests each covariate (terms = FALSE) only")
  if (...length()) .hz_fail("hz_zph() does not take %s", paste(names(list(...)), collapse = ", "))
  p <- length(fit$coefficients)
  if (p == 0L) .hz_fail("hz_zph(): the fit has no covariates")
  d <- .hz_coxph_data(fit)
  opts <- .hz_cox_fit_opts(fit)
  r <- .hz_cox_post("coxzph", fit, .hz_cox_coef(fit), opts, as.double(length(opts)),
                    as.double(.hz_zph_transforms[[transform]]), chisq = double(p + 1L),
                    df = double(p + 1L), pvalue = double(p + 1L), status = double(3),
                    args = c("coef", "opts", "nopts", "transform"))
  cn <- names(fit$coefficients)
  table <- cbind(chisq = r$chisq, df = r$df, p = r$pvalue)
  rownames(table) <- c(cn, "GLOBAL")

  # The scaled Schoenfeld residuals as cox.zph scales them: by the average
  # information per event, where each stratum's events count for the
  # covariates that vary in that stratum.
  sch <- residuals(fit, type = "schoenfeld")
  rows <- .hz_event_rows(fit)
  sch <- matrix(sch, ncol = p)
  counting <- ncol(d$y) == 3L
  stratum <- if (is.null(d$strata)) rep(1L, ncol(d$xt)) else as.integer(d$strata)
  ev_stratum <- stratum[rows]
  time <- d$y[rows, ncol(d$y) - 1L]
  if (counting) {
    # cox.zph lists tied events of (start, stop] data in reverse row order.
    o <- order(ev_stratum, time, -rows)
    sch <- sch[o, , drop = FALSE]
    rows <- rows[o]
    ev_stratum <- ev_stratum[o]
    time <- time[o]
  }
  ok <- !is.na(fit$coefficients)
  imat <- matrix(0, p, p)
  imat[ok, ok] <- solve(matrix(.hz_cox_model_var(fit), p, p)[ok, ok, drop = FALSE])
  nstrata <- max(stratum)
  used <- matrix(0, nstrata, p)
  for (s in seq_len(nstrata)) {
    in_s <- stratum == s
    varies <- apply(d$xt[, in_s, drop = FALSE], 1L, function(v) any(v != v[1L]))
    used[s, ] <- ifelse(varies & ok, sum(ev_stratum == s), 0)
  }
  wtmat <- matrix(0, p, p)
  for (s in seq_len(nstrata)) wtmat <- wtmat + outer(used[s, ], used[s, ], pmin)
  vmean <- imat / ifelse(wtmat == 0, 1, wtmat)
  b <- ifelse(ok, fit$coefficients, 0)
  y <- sch
  for (s in seq_len(nstrata)) {
    k <- which(used[s, ] > 0)
    j <- which(ev_stratum == s)
    if (length(k) && length(j)) {
      y[j, k] <- t(solve(vmean[k, k, drop = FALSE], t(sch[j, k, drop = FALSE])))
      y[j, -k] <- NA
    }
  }
  y <- sweep(y, 2L, b, "+")
  dimnames(y) <- list(signif(time, 4), cn)
  # Aliased coefficients are left out, as cox.zph leaves them.
  y <- y[, ok, drop = FALSE]
  table <- table[c(ok, TRUE), , drop = FALSE]
  x <- .hz_zph_time(d$y, transform)[rows]
  out <- list(table = table, x = unname(x), time = unname(time), y = y,
              var = solve(vmean[ok, ok, drop = FALSE]), transform = transform,
              coefficients = setNames(b, cn)[ok],
              call = match.call())
  if (!is.null(d$strata)) out$strata <- d$strata[rows]
  class(out) <- "hz_zph"
  out
}

# The caller rows of the event rows, in coxresid's order (stratum, time, row).
.hz_event_rows <- function(fit) {
  d <- .hz_coxph_data(fit)
  status <- d$y[, ncol(d$y)]
  stratum <- if (is.null(d$strata)) rep(1L, length(status)) else as.integer(d$strata)
  rows <- which(status == 1)
  rows[order(stratum[rows], d$y[rows, ncol(d$y) - 1L], rows)]
}

print.hz_zph <- function(x, digits = max(options()$digits - 4L, 3L), ...) {
  print(signif(x$table, digits))
  invisible(x)
}

# For each chosen covariate, its scaled Schoenfeld residuals (points) against
# the transformed time, a smoothing spline of them with df degrees of freedom
# (the line), and a dashed line at the coefficient: a coefficient constant in
# time gives a flat smooth.  The x axis is labelled with times.  Returns
# (invisibly) per covariate what it drew: the points, the smooth and the
# coefficient.
plot.hz_zph <- function(x, var, resid = TRUE, df = 4, col = "black", lcol = "#0072B2",
                        xlab = "Time", ylab = NULL, main = NULL, ...) {
  cn <- colnames(x$y)
  if (missing(var)) var <- seq_along(cn)
  if (is.character(var)) {
    bad <- setdiff(var, cn)
    if (length(bad)) .hz_fail("plot: %s is not a covariate of the fit (%s)", bad[1L],
                              paste(cn, collapse = ", "))
    var <- match(var, cn)
  }
  if (!is.numeric(var) || any(var < 1 | var > length(cn) | var != floor(var))) {
    .hz_fail("plot: var must name or number covariates 1 to %d", length(cn))
  }
  if (length(unique(x$x)) <= df) .hz_fail("plot: too few distinct event times for df = %g", df)
  drawn <- list()
  for (v in var) {
    yy <- x$y[, v]
    keep <- !is.na(yy)
    sm <- stats::smooth.spline(x$x[keep], yy[keep], df = df)
    grid <- seq(min(x$x), max(x$x), length.out = 100L)
    fitted <- stats::predict(sm, grid)$y
    lim <- range(c(if (resid) yy[keep], fitted), finite = TRUE)
    graphics::plot(range(x$x), lim, type = "n", xlab = xlab,
                   ylab = if (is.null(ylab)) paste("Beta(t) for", cn[v]) else ylab,
                   main = main, xaxt = "n", ...)
    ticks <- pretty(x$x)
    ticks <- ticks[ticks >= min(x$x) & ticks <= max(x$x)]
    # The time at each tick of the transformed scale.
    o <- order(x$x)
    labels <- signif(stats::approx(x$x[o], x$time[o], ticks, ties = "ordered")$y, 3)
    graphics::axis(1, at = ticks, labels = labels)
    if (resid) graphics::points(x$x[keep], yy[keep], col = col, pch = 16, cex = 0.6)
    graphics::lines(grid, fitted, col = lcol, lwd = 2)
    graphics::abline(h = x$coefficients[v], lty = 2, col = lcol)
    drawn[[cn[v]]] <- list(x = x$x[keep], y = unname(yy[keep]), smooth = list(x = grid, y = fitted),
                           coefficient = x$coefficients[[v]])
  }
  invisible(drawn)
}
