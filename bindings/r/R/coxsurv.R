# Survival curves of a Cox fit for covariate profiles, from the Cox library's
# coxsurv, in the conventions of survival's survfit.coxph: one curve per
# stratum and profile (or, when newdata names the strata, one per row in its
# own stratum), at every distinct time of the stratum, with the standard
# error of the cumulative hazard that includes the coefficients' variance and
# the bands around exp(-cumhaz).  The curves are hz_survfit objects: print,
# summary(times = ), quantile and plot are those of survfit.R.

# The model matrix, offsets and (when newdata has the strata variables)
# strata of new rows, in the fit's columns.  strata: whether to read strata
# from newdata when it has them.
.hz_coxph_newdata <- function(object, newdata, na.action = na.pass, response = FALSE) {
  Terms <- object$terms
  if (!response) Terms <- delete.response(Terms)
  specials <- attr(Terms, "specials")
  st <- if (length(specials$strata)) survival::untangle.specials(Terms, "strata", 1) else NULL
  cl <- if (length(specials$cluster)) survival::untangle.specials(Terms, "cluster", 1) else NULL
  has_strata <- !is.null(st) && all(.hz_strata_names(st$vars) %in% names(newdata))
  drop_all <- c(st$terms, cl$terms)
  drop_frame <- c(if (!has_strata) st$terms, cl$terms)
  Terms_x <- .hz_drop_terms(Terms, drop_all)
  Terms_f <- .hz_drop_terms(Terms, drop_frame)
  mf <- model.frame(Terms_f, newdata, na.action = na.action, xlev = object$xlevels)
  x <- model.matrix(Terms_x, mf, contrasts.arg = object$contrasts)
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  b <- object$coefficients
  if (!identical(colnames(x), names(b))) {
    .hz_fail("newdata gives columns %s, the fit has %s", paste(colnames(x), collapse = ", "),
             paste(names(b), collapse = ", "))
  }
  group <- NULL
  if (has_strata) {
    group <- if (length(st$vars) == 1L) as.factor(mf[[st$vars]]) else
      survival::strata(mf[, st$vars], shortlabel = TRUE)
    if (anyNA(match(as.character(group), levels(object$strata)))) {
      .hz_fail("newdata has a stratum the fit does not have")
    }
    group <- factor(as.character(group), levels = levels(object$strata))
  }
  list(x = x, offset = model.offset(mf), strata = group, rows = rownames(mf),
       y = if (response) model.extract(mf, "response") else NULL)
}

# Terms without the terms numbered drop, offsets kept (Terms[-drop] loses
# the offsets' places among the variables), strata() and cluster() as
# survival's.
.hz_drop_terms <- function(Terms, drop) {
  labels <- attr(Terms, "term.labels")
  if (length(drop)) labels <- labels[-drop]
  vars <- vapply(as.list(attr(Terms, "variables"))[-1L], function(v) paste(deparse(v), collapse = ""), "")
  offsets <- vars[attr(Terms, "offset")]
  lhs <- if (attr(Terms, "response") > 0L) vars[attr(Terms, "response")] else NULL
  rhs <- c(labels, offsets)
  f <- stats::reformulate(if (length(rhs)) rhs else "1", response = if (is.null(lhs)) NULL else str2lang(lhs))
  environment(f) <- .hz_formula_env(formula(Terms))
  terms(f, specials = c("strata", "cluster"))
}

# The variables named in strata(...) terms: "strata(sex)" gives sex.
.hz_strata_names <- function(vars) {
  unlist(lapply(vars, function(v) all.vars(parse(text = v)[[1L]])))
}

# One call of coxsurv: k profiles (rows of newx, with offsets or NULL); the
# engine's results with their time-by-profile matrices.
.hz_coxsurv <- function(fit, newx, newoffset, conf.int, hazard) {
  d <- .hz_coxph_data(fit)
  n <- ncol(d$xt)
  p <- nrow(d$xt)
  k <- nrow(newx)
  opts <- .hz_cox_fit_opts(fit)
  no <- if (is.null(newoffset)) list(0, 0) else list(as.double(newoffset), as.double(k))
  curve_opts <- c(conf.int, hazard)
  mat <- function() double(n * k)
  r <- .hz_cox_post("coxsurv", fit, .hz_cox_coef(fit), as.double(fit$var), opts,
                    as.double(length(opts)), as.double(k), as.double(t(newx)), no[[1]], no[[2]],
                    curve_opts, as.double(length(curve_opts)), as.double(n), ntimes = double(1),
                    time = double(n), stratum = double(n), n_risk = double(n),
                    n_event = double(n), surv = mat(), std_err = mat(), cumhaz = mat(),
                    std_chaz = mat(), lower = mat(), upper = mat(), status = double(3),
                    args = c("coef", "var", "opts", "nopts", "k", "newx", "newoffset",
                             "nnewoffset", "curve_opts", "ncurve_opts", "capacity"))
  nt <- r$ntimes
  keep <- seq_len(nt)
  as_mat <- function(v) matrix(v[seq_len(nt * k)], nt, k, byrow = TRUE)
  list(time = r$time[keep], stratum = r$stratum[keep], n.risk = r$n_risk[keep],
       n.event = r$n_event[keep], surv = as_mat(r$surv), std.err = as_mat(r$std_err),
       cumhaz = as_mat(r$cumhaz), lower = as_mat(r$lower), upper = as_mat(r$upper))
}

hz_survfit.hz_coxph <- function(formula, newdata, conf.int = 0.95,
                                conf.type = c("log", "log-log", "plain", "none"),
                                ctype, na.action = na.pass, ...) {
  fit <- formula
  conf.type <- match.arg(conf.type)
  if (...length()) .hz_fail("hz_survfit() does not take %s", paste(names(list(...)), collapse = ", "))
  if (!is.numeric(conf.int) || length(conf.int) != 1L || is.na(conf.int) ||
      conf.int <= 0 || conf.int >= 1) {
    .hz_fail("conf.int must be one level between 0 and 1 (0.95 for 95%% bands)")
  }
  if (missing(ctype)) ctype <- if (fit$method == "efron") 2 else 1
  if (!identical(as.double(ctype), 1) && !identical(as.double(ctype), 2)) {
    .hz_fail("ctype must be 1 (Breslow's hazard) or 2 (Efron's)")
  }
  d <- .hz_coxph_data(fit)
  if (missing(newdata)) {
    # The curve of the fit's centre: its means, the mean offset.
    newx <- matrix(fit$means, 1L, length(fit$means))
    newoffset <- if (is.null(d$offset)) NULL else mean(d$offset)
    newstrata <- NULL
    labels <- "1"
  } else {
    if (!is.data.frame(newdata)) newdata <- as.data.frame(newdata)
    nd <- .hz_coxph_newdata(fit, newdata, na.action)
    if (nrow(nd$x) == 0L) .hz_fail("newdata has no rows")
    newx <- nd$x
    newoffset <- nd$offset
    if (is.null(newoffset) && !is.null(d$offset)) newoffset <- rep(0, nrow(newx))
    newstrata <- nd$strata
    labels <- nd$rows %||% as.character(seq_len(nrow(newx)))
  }
  if (any(!is.finite(newx))) .hz_fail("newdata has a covariate that is missing or not finite")
  r <- .hz_coxsurv(fit, newx, newoffset, conf.int, ctype - 1)
  strata_levels <- if (is.null(d$strata)) "" else levels(d$strata)
  status <- d$y[, ncol(d$y)]
  stop_time <- d$y[, ncol(d$y) - 1L]
  w <- if (is.null(d$weights)) rep(1, length(status)) else d$weights
  stratum_of_row <- if (is.null(d$strata)) rep(1L, length(status)) else as.integer(d$strata)
  z <- qnorm((1 + conf.int) / 2)
  one <- function(s, j) {
    rows <- which(r$stratum == s)
    time <- r$time[rows]
    cens <- which(status == 0 & stratum_of_row == s)
    # The censored rows' weights summed at their times (each one of the stratum's).
    n.censor <- numeric(length(time))
    if (length(cens)) {
      at <- match(stop_time[cens], time)
      n.censor <- as.double(tabulate(at, length(time)))
      if (!is.null(d$weights)) n.censor <- vapply(split(w[cens], factor(at, seq_along(time))), sum, 0)
    }
    surv <- r$surv[rows, j]
    se <- r$std.err[rows, j]
    band <- switch(conf.type,
                   none = list(lower = NA_real_, upper = NA_real_),
                   log = list(lower = r$lower[rows, j], upper = r$upper[rows, j]),
                   .hz_survival_band(surv, (surv * se)^2, z, conf.type))
    table <- data.frame(time = time, n.risk = r$n.risk[rows], n.event = r$n.event[rows],
                        n.censor = n.censor, surv = surv, variance = se^2,
                        cumhaz = r$cumhaz[rows, j], lower = band$lower, upper = band$upper)
    list(table = table, n = sum(stratum_of_row == s), events = sum(table$n.event))
  }
  curves <- list()
  if (is.null(newstrata)) {
    for (j in seq_len(nrow(newx))) {
      for (s in seq_along(strata_levels)) {
        name <- if (is.null(d$strata)) labels[j] else
          if (nrow(newx) == 1L) strata_levels[s] else paste0(strata_levels[s], ", ", labels[j])
        curves[[name]] <- one(s, j)
      }
    }
  } else {
    for (j in seq_len(nrow(newx))) curves[[labels[j]]] <- one(as.integer(newstrata[j]), j)
  }
  call <- match.call()
  call[[1L]] <- as.name("hz_survfit")
  structure(list(curves = curves, grouped = length(curves) > 1L, type = "cox",
                 conf.int = conf.int, conf.type = conf.type,
                 hazard = if (ctype == 1) "breslow" else "efron", call = call),
            class = "hz_survfit")
}

# The value at each time t of stratum s of a step function given at the
# (stratum, time) rows of coxsurv's results (0 before the stratum's first time).
.hz_step_at <- function(r, values, s, t) {
  out <- numeric(length(t))
  for (k in unique(s)) {
    rows <- which(r$stratum == k)
    i <- which(s == k)
    j <- findInterval(t[i], r$time[rows])
    out[i] <- c(0, values[rows])[j + 1L]
  }
  out
}

# The expected number of events of each row over its own follow-up, (start,
# stop] or (0, time], in its stratum: the cumulative hazard of the row's own
# profile between the two times (coxsurv), with its standard error from the
# variances there, sqrt(v(stop) - v(start)), as predict.coxph forms it.
# Without se the profiles are not needed: the baseline at the fit's centre
# (relative risk 1) times each row's relative risk.
# rows: list(x, offset, strata, y) of the rows; returns list(fit, se).
.hz_coxph_expected <- function(object, rows, se.fit) {
  y <- rows$y
  d <- .hz_coxph_data(object)
  if (!inherits(y, "Surv")) .hz_fail("predict(type = \"expected\") needs the Surv() response in newdata")
  if (ncol(y) != ncol(d$y)) .hz_fail("newdata's Surv() response is not of the fit's type")
  if (!is.null(object$strata) && is.null(rows$strata)) {
    .hz_fail("predict(type = \"expected\") of a stratified fit needs the strata in newdata")
  }
  s <- if (is.null(rows$strata)) rep(1L, nrow(y)) else as.integer(rows$strata)
  stop <- y[, ncol(y) - 1L]
  counting <- ncol(y) == 3L
  hazard <- if (object$method == "efron") 1 else 0
  if (!se.fit) {
    centre <- matrix(object$means, 1L, length(object$means))
    r <- .hz_coxsurv(object, centre, if (is.null(d$offset)) NULL else mean(d$offset), 0.95, hazard)
    base <- .hz_step_at(r, r$cumhaz[, 1L], s, stop) -
      (if (counting) .hz_step_at(r, r$cumhaz[, 1L], s, y[, 1L]) else 0)
    b <- ifelse(is.na(object$coefficients), 0, object$coefficients)
    xc <- sweep(rows$x, 2L, object$means)
    fit_offset <- if (is.null(d$offset)) 0 else d$offset
    off <- (if (is.null(rows$offset)) 0 else rows$offset) - mean(fit_offset)
    return(list(fit = unname(base * exp(drop(xc %*% b) + off)), se = NULL))
  }
  # Each row its own profile, in blocks that keep the time-by-profile
  # results near a million doubles.
  n <- nrow(y)
  pred <- se <- numeric(n)
  block <- max(1L, floor(1e6 / max(1L, ncol(d$xt))))
  for (first in seq(1L, n, by = block)) {
    i <- first:min(n, first + block - 1L)
    r <- .hz_coxsurv(object, rows$x[i, , drop = FALSE],
                     if (is.null(rows$offset)) NULL else rows$offset[i], 0.95, hazard)
    for (m in seq_along(i)) {
      at <- function(v, t) .hz_step_at(r, v[, m], s[i[m]], t)
      pred[i[m]] <- at(r$cumhaz, stop[i[m]]) - (if (counting) at(r$cumhaz, y[i[m], 1L]) else 0)
      v <- at(r$std.err^2, stop[i[m]]) - (if (counting) at(r$std.err^2, y[i[m], 1L]) else 0)
      se[i[m]] <- sqrt(v)
    }
  }
  list(fit = pred, se = se)
}
