# Survival curves from a model formula, in the conventions of survival's
# survfit: hz_survfit(Surv(time, status) ~ group, data) gives one curve per
# group, from the library's kaplan (Kaplan-Meier with Greenwood's variance) or
# nelson (Nelson-Aalen) routines, with print, summary(times = ), quantile and
# plot methods.

# Survival levels within this of a quantile's level count as equal to it.
.hz_level_tol <- sqrt(.Machine$double.eps)

# The first time a step curve falls to level or below, NA if never; where it
# stays exactly at level and later falls further, the midpoint of the two
# times (survfit's median rule).  NA values of curve (an undefined band) are
# skipped.
.hz_first_below <- function(time, curve, level) {
  keep <- !is.na(curve) & curve < level + .hz_level_tol
  if (!any(keep)) return(NA_real_)
  t <- time[keep]
  y <- curve[keep]
  if (abs(y[1L] - level) < .hz_level_tol && any(y < y[1L])) {
    return((t[1L] + t[which(y < y[1L])[1L]]) / 2)
  }
  t[1L]
}

# The pointwise band around Kaplan-Meier's S from Greenwood's variance of S,
# with sigma = sqrt(variance) / S the standard error of log S:
#   plain    S -+ z sqrt(variance), clipped to [0, 1]
#   log      S exp(-+ z sigma), the upper end clipped to 1
#   log-log  exp(-exp(log(-log S) -+ z sigma / log S))
# NA where it is not defined (S = 0; S = 1 for log-log, except where the
# variance is 0 before the first event: there the band is [1, 1]).
.hz_survival_band <- function(surv, variance, z, type) {
  sigma <- sqrt(variance) / surv
  band <- switch(type,
    plain = list(lower = pmax(surv - z * sqrt(variance), 0),
                 upper = pmin(surv + z * sqrt(variance), 1)),
    log = list(lower = surv * exp(-z * sigma), upper = pmin(surv * exp(z * sigma), 1)),
    "log-log" = {
      shift <- z * sigma / log(surv)
      loglog <- log(-log(surv))
      list(lower = exp(-exp(loglog - shift)), upper = exp(-exp(loglog + shift)))
    })
  bad <- surv == 0 | (type == "log-log" & surv == 1)
  band$lower[bad] <- NA_real_
  band$upper[bad] <- NA_real_
  certain <- surv == 1 & variance == 0
  band$lower[certain] <- 1
  band$upper[certain] <- 1
  band
}

# A generic, as survival's survfit: the formula method below gives the
# curves of the data; hz_survfit.hz_coxph (coxsurv.R) those of a Cox fit,
# type "cox", whose variance column is that of the cumulative hazard.
hz_survfit <- function(formula, ...) UseMethod("hz_survfit")

hz_survfit.default <- function(formula, ...) {
  .hz_fail("hz_survfit() takes a formula, Surv(time, status) ~ 1 or ~ group, not %s",
           paste(class(formula), collapse = "/"))
}

hz_survfit.formula <- function(formula, data, subset, na.action,
                               type = c("kaplan-meier", "nelson-aalen"), conf.int = 0.95,
                               conf.type = c("log", "log-log", "plain", "none"),
                               na.variance = c("binomial", "poisson"), ...) {
  type <- match.arg(type)
  conf.type <- match.arg(conf.type)
  na.variance <- match.arg(na.variance)
  if (...length()) {
    .hz_fail("hz_survfit() does not take %s", paste(names(list(...)), collapse = ", "))
  }
  if (!is.numeric(conf.int) || length(conf.int) != 1L || is.na(conf.int) ||
      conf.int <= 0 || conf.int >= 1) {
    .hz_fail("conf.int must be one level between 0 and 1 (0.95 for 95%% bands)")
  }
  call <- match.call()
  call[[1L]] <- as.name("hz_survfit")
  mcall <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  mcall[[1L]] <- quote(stats::model.frame)
  mf <- eval(mcall, parent.frame())
  y <- model.response(mf)
  if (!inherits(y, "Surv")) {
    .hz_fail("the left side of the formula must be Surv(time, status)")
  }
  if (!identical(attr(y, "type"), "right")) {
    .hz_fail(paste0("hz_survfit() takes right-censored data, Surv(time, status); ",
                    "this Surv is of type '%s'"), attr(y, "type"))
  }
  time <- as.double(y[, "time"])
  status <- as.double(y[, "status"])
  groups <- mf[-1L]
  if (length(groups)) {
    labels <- lapply(names(groups), function(v) paste0(v, "=", as.character(groups[[v]])))
    key <- do.call(paste, c(labels, sep = ", "))
    levels <- unique(key[do.call(order, unname(as.list(groups)))])
    strata <- factor(key, levels = levels)
  } else {
    strata <- factor(rep("all", length(time)))
  }
  z <- stats::qnorm(1 - (1 - conf.int) / 2)
  curves <- lapply(split(seq_along(time), strata), function(rows) {
    .hz_curve(time[rows], status[rows], type, z, conf.type, na.variance)
  })
  structure(list(curves = curves, grouped = length(groups) > 0L, type = type,
                 conf.int = conf.int, conf.type = conf.type, na.variance = na.variance,
                 call = call),
            class = "hz_survfit")
}

# One curve: a data frame per distinct time, and the subject and event counts.
.hz_curve <- function(time, status, type, z, conf.type, na.variance) {
  d <- hz_prepare(time, status)
  n.censor <- as.double(tabulate(d$idx[d$status == 0], nbins = d$m))
  if (type == "kaplan-meier") {
    r <- hz_kaplan_meier(d)
    surv <- r$estimate
    variance <- r$variance
    band <- if (conf.type == "none") NULL else .hz_survival_band(surv, variance, z, conf.type)
    cumhaz <- NULL
  } else {
    r <- hz_nelson_aalen(d)
    # Poisson variance of H, cumulated from the first time on.
    variance <- if (na.variance == "poisson") cumsum(r$n.event / r$n.risk^2) else r$variance
    cumhaz <- r$estimate
    # Survival exp(-H), whose log has the standard error of H: the bands of
    # survfit(stype = 2).
    surv <- exp(-cumhaz)
    band <- if (conf.type == "none") NULL else
      .hz_survival_band(surv, surv^2 * variance, z, conf.type)
  }
  out <- data.frame(time = r$time, n.risk = r$n.risk, n.event = r$n.event,
                    n.censor = n.censor, surv = surv, variance = variance)
  if (!is.null(cumhaz)) out$cumhaz <- cumhaz
  out$lower <- if (is.null(band)) NA_real_ else band$lower
  out$upper <- if (is.null(band)) NA_real_ else band$upper
  list(table = out, n = d$n, events = sum(d$status))
}

# The time at which each curve falls to survival 1 - probs, with the band's
# times: list(quantile, lower, upper), one row per curve.  A curve that ends
# flat exactly at the level gives the time it reaches it (as survfit's print;
# survival's quantile() takes the midpoint with the last time there).
quantile.hz_survfit <- function(x, probs = c(0.25, 0.5, 0.75), conf.int = TRUE, ...) {
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1)) {
    .hz_fail("probs must be probabilities between 0 and 1")
  }
  one <- function(column) {
    m <- t(vapply(x$curves, function(cv) {
      vapply(probs, function(p) .hz_first_below(cv$table$time, cv$table[[column]], 1 - p),
             numeric(1))
    }, numeric(length(probs))))
    if (length(probs) == 1L) m <- t(m)
    dimnames(m) <- list(names(x$curves), format(probs * 100))
    m
  }
  q <- one("surv")
  if (!conf.int || x$conf.type == "none") return(q)
  # The lower band reaches a level first: it gives the lower time.
  list(quantile = q, lower = one("lower"), upper = one("upper"))
}

.hz_survfit_title <- function(x) {
  if (x$type == "cox") {
    sprintf(paste0("Cox model survival exp(-H) (hazkit coxsurv), %s hazard, standard error ",
                   "with the coefficients' variance; %g%% bands: %s"),
            if (x$hazard == "breslow") "Breslow's" else "Efron's", 100 * x$conf.int,
            x$conf.type)
  } else if (x$type == "kaplan-meier") {
    sprintf("Kaplan-Meier survival (hazkit kaplan), Greenwood's variance; %g%% bands: %s",
            100 * x$conf.int, x$conf.type)
  } else {
    sprintf(paste0("Nelson-Aalen cumulative hazard (hazkit nelson), variance %s; ",
                   "survival exp(-H); %g%% bands: %s"),
            if (x$na.variance == "binomial") "sum d(r-d)/r^3 (the library's)"
            else "sum d/r^2 (survfit's)",
            100 * x$conf.int, x$conf.type)
  }
}

print.hz_survfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call: ")
  print(x$call)
  cat(.hz_survfit_title(x), "\n\n", sep = "")
  q <- quantile(x, 0.5, conf.int = x$conf.type != "none")
  tab <- cbind(n = vapply(x$curves, `[[`, numeric(1), "n"),
               events = vapply(x$curves, `[[`, numeric(1), "events"),
               median = if (is.list(q)) q$quantile[, 1] else q[, 1])
  if (is.list(q)) {
    tab <- cbind(tab, q$lower[, 1], q$upper[, 1])
    colnames(tab)[4:5] <- paste0(x$conf.int, c("LCL", "UCL"))
  }
  rownames(tab) <- if (x$grouped) names(x$curves) else ""
  print(tab, digits = digits, na.print = "NA")
  invisible(x)
}

# Rows at the event times, or at the given times: there the estimate is the
# curve's value (right-continuous), n.risk the number still at risk just
# before the time and n.event the events since the previous time given.
summary.hz_survfit <- function(object, times = NULL, ...) {
  rows <- lapply(names(object$curves), function(name) {
    tab <- object$curves[[name]]$table
    if (is.null(times)) {
      out <- tab[tab$n.event > 0, , drop = FALSE]
    } else {
      # Times after the curve's last one have no row.
      times <- sort(.hz_vector(times, "times", finite = TRUE))
      times <- times[times <= max(tab$time)]
      k <- findInterval(times, tab$time)
      at <- findInterval(times, tab$time, left.open = TRUE) + 1L  # first time >= t
      events <- c(0, cumsum(tab$n.event))
      pick <- function(v, origin) ifelse(k == 0L, origin, v[pmax(k, 1L)])
      out <- data.frame(
        time = times,
        n.risk = ifelse(at > nrow(tab), 0, tab$n.risk[pmin(at, nrow(tab))]),
        n.event = diff(c(0, events[k + 1L])),
        surv = pick(tab$surv, 1), variance = pick(tab$variance, 0),
        lower = pick(tab$lower, if (object$conf.type == "none") NA_real_ else 1),
        upper = pick(tab$upper, if (object$conf.type == "none") NA_real_ else 1))
      if (!is.null(tab$cumhaz)) out$cumhaz <- pick(tab$cumhaz, 0)
    }
    out$std.err <- if (object$type == "kaplan-meier") sqrt(out$variance) else
      out$surv * sqrt(out$variance)
    if (object$type != "kaplan-meier") out$std.chaz <- sqrt(out$variance)
    out$n.censor <- NULL
    out$variance <- NULL
    out$strata <- rep(name, nrow(out))
    out
  })
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  structure(list(table = table, grouped = object$grouped, title = .hz_survfit_title(object),
                 conf.int = object$conf.int),
            class = "summary.hz_survfit")
}

print.summary.hz_survfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$title, "\n", sep = "")
  tab <- x$table
  for (name in unique(tab$strata)) {
    if (x$grouped) cat("\n                ", name, "\n", sep = "")
    part <- tab[tab$strata == name, setdiff(names(tab), "strata"), drop = FALSE]
    names(part)[names(part) == "surv"] <- "survival"
    names(part)[names(part) == "lower"] <- paste0("lower ", 100 * x$conf.int, "% CI")
    names(part)[names(part) == "upper"] <- paste0("upper ", 100 * x$conf.int, "% CI")
    print(part, digits = digits, row.names = FALSE)
  }
  invisible(x)
}

# Steps for each curve, its band shaded, censored times marked with +, and a
# legend of the groups; returns (invisibly) what it drew: the curves' and
# bands' coordinates, the marks, the legend's labels and the colours.  fun = "cumhaz" draws -log of the curve and its band
# (the Nelson-Aalen estimate itself for a Nelson-Aalen fit).
plot.hz_survfit <- function(x, conf.int = TRUE, mark.time = TRUE, col = NULL, lty = 1,
                            lwd = 2, xlab = "Time", ylab = NULL, main = NULL,
                            legend = x$grouped, legend.pos = "topright",
                            fun = c("surv", "cumhaz"), ...) {
  fun <- match.arg(fun)
  k <- length(x$curves)
  if (is.null(col)) col <- grDevices::palette.colors(max(k, 2L) + 1L, "Okabe-Ito")[-1L][seq_len(k)]
  col <- rep_len(col, k)
  lty <- rep_len(lty, k)
  tabs <- lapply(x$curves, `[[`, "table")
  if (fun == "cumhaz") {
    tabs <- lapply(tabs, function(t) {
      data.frame(time = t$time, n.censor = t$n.censor, surv = -log(t$surv),
                 lower = -log(t$upper), upper = -log(t$lower))
    })
  }
  y <- "surv"
  lo <- "lower"
  hi <- "upper"
  origin <- if (fun == "surv") 1 else 0
  tmax <- max(vapply(tabs, function(t) max(t$time), numeric(1)))
  ymax <- if (fun == "surv") 1 else {
    v <- unlist(lapply(tabs, function(t) c(t[[y]], if (conf.int) t[[hi]])))
    max(v[is.finite(v)], 0)
  }
  if (is.null(ylab)) ylab <- if (fun == "surv") "Survival probability" else "Cumulative hazard"
  graphics::plot(NA, xlim = c(0, tmax), ylim = c(0, ymax), xlab = xlab, ylab = ylab,
                 main = main, ...)
  drawn <- list(curves = list(), bands = list(), marks = list(), legend = NULL, col = col)
  for (i in seq_len(k)) {
    t <- c(0, tabs[[i]]$time)
    if (conf.int && x$conf.type != "none") {
      l <- c(origin, tabs[[i]][[lo]])
      u <- c(origin, tabs[[i]][[hi]])
      ok <- is.finite(l) & is.finite(u)
      # A step polygon, upper steps forward, lower steps back, as far as the
      # band is defined: to the time where it stops being, else to the
      # curve's last time.
      tt <- t[ok]
      n <- length(tt)
      if (n > 0L) {
        last <- max(which(ok))
        end <- if (last < length(t)) t[last + 1L] else t[length(t)]
        xs <- c(rep(tt, each = 2L)[-1L], end, rev(c(rep(tt, each = 2L)[-1L], end)))
        ys <- c(rep(u[ok], each = 2L), rev(rep(l[ok], each = 2L)))
        graphics::polygon(xs, ys, col = grDevices::adjustcolor(col[i], alpha.f = 0.25),
                          border = NA)
        drawn$bands[[i]] <- list(x = xs, y = ys)
      }
    }
  }
  for (i in seq_len(k)) {
    t <- c(0, tabs[[i]]$time)
    v <- c(origin, tabs[[i]][[y]])
    graphics::lines(t, v, type = "s", col = col[i], lty = lty[i], lwd = lwd)
    drawn$curves[[i]] <- list(x = t, y = v)
    if (mark.time) {
      cens <- tabs[[i]]$n.censor > 0
      graphics::points(tabs[[i]]$time[cens], tabs[[i]][[y]][cens], pch = 3, col = col[i],
                       cex = 0.8)
      drawn$marks[[i]] <- list(x = tabs[[i]]$time[cens], y = tabs[[i]][[y]][cens])
    }
  }
  if (!isFALSE(legend) && k > 0L) {
    graphics::legend(legend.pos, legend = names(x$curves), col = col, lty = lty, lwd = lwd,
                     bty = "n")
    drawn$legend <- names(x$curves)
  }
  names(drawn$curves) <- names(x$curves)[seq_along(drawn$curves)]
  invisible(drawn)
}
