# The Cox proportional-hazards model from R's model formulas, over the Cox
# engine's coxfit (libhazkit_cox), in the conventions of survival's coxph: the
# same arguments, the same fields in the fit and the same methods.
#
# The steps: model.frame() evaluates the formula (Surv() response, strata()
# and cluster() terms, weights, subset, na.action); model.matrix() expands
# factors, interactions and transforms (treatment contrasts, the intercept
# column dropped); .hz_coxfit() checks the data and calls coxfit; the fit is
# then laid out as coxph lays it out.  The quantities computed after a fit
# (residuals, the robust variance, concordance, curves, the proportional-
# hazards test) read the data kept in the fit through .hz_coxph_data().

hz_coxph.control <- function(eps = 1e-9, toler.chol = .Machine$double.eps^0.75,
                             iter.max = 20, toler.inf = sqrt(eps), ...) {
  extra <- list(...)
  if (length(extra)) {
    .hz_fail("hz_coxph.control: unknown argument(s) %s (known: eps, toler.chol, iter.max, toler.inf)",
             paste(if (is.null(names(extra))) "unnamed" else names(extra), collapse = ", "))
  }
  positive <- function(v, what) {
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0) {
      .hz_fail("hz_coxph.control: %s must be one finite number above 0", what)
    }
    as.double(v)
  }
  if (!is.numeric(iter.max) || length(iter.max) != 1L || !is.finite(iter.max) ||
      iter.max < 0 || iter.max != floor(iter.max)) {
    .hz_fail("hz_coxph.control: iter.max must be one whole number of at least 0")
  }
  list(eps = positive(eps, "eps"), toler.chol = positive(toler.chol, "toler.chol"),
       iter.max = as.double(iter.max), toler.inf = positive(toler.inf, "toler.inf"))
}

# The arguments of coxfit by position (status[1] of the status block).
.hz_coxfit_args <- c("n", "p", "time", "status", "start", "nstart", "strata", "nstrata",
                     "weights", "nweights", "offset", "noffset", "x", "init", "ninit",
                     "opts", "nopts")
.hz_cox_codes <- c("a count is not a whole number in range",
                   "an array has the wrong length",
                   "a value is NaN or infinite",
                   "a value is out of range (status not 0/1, weight < 0, start >= stop)",
                   "scratch memory could not be obtained")

# One call of coxfit.  time, status, start (or NULL), strata (codes or NULL),
# weights (or NULL), offset (or NULL): n each; xt: p x n, the covariates of
# each row in a column (row-major n x p, as the engine reads them); init: p or NULL.
# rows: the labels of the rows, for messages.  Returns the engine's results.
.hz_coxfit <- function(time, status, start, strata, weights, offset, xt, init, ties,
                       control, rows = seq_along(time)) {
  n <- length(time)
  p <- nrow(xt)
  opt <- function(v) if (is.null(v)) list(0, 0) else list(as.double(v), as.double(n))
  st <- opt(start); sg <- opt(strata); wt <- opt(weights); of <- opt(offset)
  ini <- if (is.null(init)) list(0, 0) else list(as.double(init), as.double(p))
  opts <- c(if (ties == "efron") 1 else 0, control$iter.max, control$eps,
            control$toler.chol, control$toler.inf)
  r <- .hz_cox_call("coxfit", as.double(n), as.double(p), as.double(time),
                    as.double(status), st[[1]], st[[2]], sg[[1]], sg[[2]], wt[[1]], wt[[2]],
                    of[[1]], of[[2]], xt, ini[[1]], ini[[2]], opts,
                    as.double(length(opts)),
                    coef = double(p), var = double(p * p), means = double(p),
                    flags = double(p), lp = double(n), info = double(10), status = double(3))
  s <- r$status
  if (s[1] != 0) {
    # The covariates are checked by the engine alone: name the covariate.
    if (s[1] == 3 && s[2] == 13 && s[3] >= 1 && s[3] <= n) {
      j <- which(!is.finite(xt[, s[3]]))[1L]
      .hz_fail("hz_coxph: covariate %s of row %s is not finite", rownames(xt)[j], rows[s[3]])
    }
    what <- if (s[2] >= 1 && s[2] <= length(.hz_coxfit_args)) .hz_coxfit_args[s[2]] else "?"
    code <- if (s[1] >= 1 && s[1] <= length(.hz_cox_codes)) .hz_cox_codes[s[1]] else
      sprintf("code %g", s[1])
    where <- if (s[3] >= 1 && s[3] <= n) sprintf(", row %s", rows[s[3]]) else ""
    .hz_fail("coxfit failed: %s (argument %s%s)", code, what, where)
  }
  r
}

# The checks above the engine, with the user's names: a clear message for each
# kind of bad data before coxfit sees it.  The covariates, the bulk of the
# data, are checked by coxfit alone (.hz_coxfit names the covariate).
.hz_coxph_check <- function(time, status, start, weights, offset, rows) {
  first <- function(bad) rows[which(bad)[1L]]
  if (any(bad <- !is.finite(time))) .hz_fail("hz_coxph: the time of row %s is not finite", first(bad))
  if (!is.null(start)) {
    if (any(bad <- !is.finite(start))) {
      .hz_fail("hz_coxph: the start time of row %s is not finite", first(bad))
    }
    if (any(bad <- start >= time)) {
      .hz_fail("hz_coxph: row %s starts at or after its stop time (start %g, stop %g)",
               first(bad), start[which(bad)[1L]], time[which(bad)[1L]])
    }
  }
  if (any(bad <- !(status %in% c(0, 1)))) {
    .hz_fail("hz_coxph: the status of row %s is neither censored (0) nor an event (1)", first(bad))
  }
  if (!is.null(weights)) {
    if (any(bad <- !is.finite(weights))) .hz_fail("hz_coxph: the weight of row %s is not finite", first(bad))
    if (any(bad <- weights < 0)) .hz_fail("hz_coxph: the weight of row %s is negative", first(bad))
  }
  if (!is.null(offset) && any(bad <- !is.finite(offset))) {
    .hz_fail("hz_coxph: the offset of row %s is not finite", first(bad))
  }
}

# Whether a row of the model frame has a missing value (in any column, a
# matrix column such as Surv() by any of its columns).
.hz_incomplete <- function(mf) {
  for (v in mf) {
    m <- is.na(v)
    if (any(m)) return(TRUE)
  }
  FALSE
}

# survival's strata() and cluster() (and Surv()) for the formula, whether or
# not survival is attached.
.hz_formula_env <- function(formula) {
  env <- new.env(parent = environment(formula) %||% parent.frame())
  env$Surv <- survival::Surv
  env$strata <- survival::strata
  env$cluster <- survival::cluster
  env
}
`%||%` <- function(a, b) if (is.null(a)) b else a

# A Surv() warning (status other than 0/1, 1/2 or logical; stop <= start) is
# an error here: survival turns such rows into NA, which na.action would drop
# without a word.
.hz_model_frame <- function(mf, env) {
  withCallingHandlers(eval(mf, env), error = function(e) {
    msg <- conditionMessage(e)
    if (grepl("^object '.*' not found$", msg)) {
      .hz_fail("hz_coxph: variable '%s' of the formula is neither in data nor in the formula's environment",
               sub("^object '(.*)' not found$", "\\1", msg))
    }
  }, warning = function(w) {
    msg <- conditionMessage(w)
    if (grepl("Invalid status value", msg, fixed = TRUE)) {
      .hz_fail("hz_coxph: a status is neither 0/1 (censored/event), 1/2 nor TRUE/FALSE (Surv(): \"%s\")",
               msg)
    }
    if (grepl("Stop time must be > start time", msg, fixed = TRUE)) {
      .hz_fail("hz_coxph: a row of Surv(start, stop, event) has stop <= start (Surv(): \"%s\")",
               msg)
    }
  })
}

hz_coxph <- function(formula, data, weights, subset, na.action, ties = c("efron", "breslow"),
                     init, control, model = FALSE, x = FALSE, y = TRUE, ...) {
  ties <- match.arg(ties)
  Call <- match.call()
  if (missing(control)) control <- hz_coxph.control(...)
  else if (length(list(...))) .hz_fail("hz_coxph: unknown argument(s) %s", paste(names(list(...)), collapse = ", "))
  if (!inherits(formula, "formula")) .hz_fail("hz_coxph: formula must be a model formula, Surv(time, status) ~ terms")
  mf <- match.call(expand.dots = FALSE)
  mf <- mf[c(1L, match(c("formula", "data", "weights", "subset", "na.action"), names(mf), 0L))]
  special <- c("strata", "cluster")
  environment(formula) <- .hz_formula_env(formula)
  mf$formula <- if (missing(data)) terms(formula, special) else terms(formula, special, data = data)
  mf[[1L]] <- quote(stats::model.frame)
  # na.omit and na.exclude copy every column of the frame even when no row is
  # incomplete; the frame is built with na.pass and they are applied only to
  # a frame with an incomplete row.
  na <- if (is.null(mf$na.action)) getOption("na.action") else eval(mf$na.action, parent.frame())
  if (is.character(na)) na <- get(na, mode = "function", envir = parent.frame())
  omit <- identical(na, stats::na.omit) || identical(na, stats::na.exclude)
  if (omit) mf$na.action <- quote(stats::na.pass)
  mf <- .hz_model_frame(mf, parent.frame())
  if (omit && .hz_incomplete(mf)) {
    terms_mf <- attr(mf, "terms")
    mf <- na(mf)
    attr(mf, "terms") <- terms_mf
  }
  Terms <- terms(mf)

  Y <- model.extract(mf, "response")
  if (!inherits(Y, "Surv")) {
    .hz_fail("hz_coxph: the response must be a survival object, Surv(time, status) or Surv(start, stop, event)")
  }
  type <- attr(Y, "type")
  if (!type %in% c("right", "counting")) {
    .hz_fail("hz_coxph: Surv type '%s' is not supported: right-censored (time, status) or counting-process (start, stop, event) data only",
             type)
  }
  n <- nrow(Y)
  if (n == 0L) .hz_fail("hz_coxph: no rows left to fit (after subset and na.action)")
  rows <- rownames(mf) %||% as.character(seq_len(n))

  drop <- integer(0)
  strata_f <- NULL
  specials <- attr(Terms, "specials")
  if (length(specials$strata)) {
    st <- survival::untangle.specials(Terms, "strata", 1)
    strata_f <- if (length(st$vars) == 1L) as.factor(mf[[st$vars]]) else
      survival::strata(mf[, st$vars], shortlabel = TRUE)
    strata_f <- droplevels(strata_f)
    drop <- c(drop, st$terms)
  }
  cluster <- NULL
  if (length(specials$cluster)) {
    cl <- survival::untangle.specials(Terms, "cluster", 1)
    if (length(cl$vars) != 1L) .hz_fail("hz_coxph: one cluster() term at most")
    cluster <- mf[[cl$vars]]
    drop <- c(drop, cl$terms)
  }
  Terms2 <- if (length(drop)) Terms[-drop] else Terms
  # The engine reads the covariates row by row: xt is the transposed model
  # matrix, p x n, one column per row of the data.
  design <- .hz_plain_design(Terms2, mf)
  if (is.null(design)) {
    X <- model.matrix(Terms2, mf)
    assign <- attr(X, "assign")
    contrasts <- attr(X, "contrasts")
    keep <- colnames(X) != "(Intercept)"
    X <- X[, keep, drop = FALSE]
    assign <- assign[keep]
    # Row names stay with the model frame: on a million rows every column
    # taken out would carry them.
    dimnames(X) <- list(NULL, colnames(X))
    unit <- vapply(seq_len(ncol(X)), function(j) .hz_unit_column(X[, j]), TRUE)
    xt <- t(X)
    rm(X)
  } else {
    xt <- design$xt
    unit <- design$unit
    assign <- seq_len(nrow(xt))
    contrasts <- NULL
  }

  weights <- model.weights(mf)
  offset <- model.offset(mf)
  if (type == "counting") {
    start <- as.double(Y[, 1]); time <- as.double(Y[, 2]); status <- as.double(Y[, 3])
  } else {
    start <- NULL; time <- as.double(Y[, 1]); status <- as.double(Y[, 2])
  }
  .hz_coxph_check(time, status, start, weights, offset, rows)
  p <- nrow(xt)
  if (!missing(init) && !is.null(init)) {
    init <- .hz_vector(init, "init", p, finite = TRUE)
  } else init <- NULL

  r <- .hz_coxfit(time, status, start, if (is.null(strata_f)) NULL else as.integer(strata_f),
                  weights, offset, xt, init, ties, control, rows)
  fit <- .hz_coxph_result(r, xt, unit, offset)
  fit$n <- n
  fit$method <- ties
  fit$terms <- Terms
  fit$assign <- .hz_assign_list(assign, Terms2)
  fit$xlevels <- .getXlevels(Terms2, mf)
  fit$contrasts <- contrasts
  fit$formula <- formula(Terms)
  fit$call <- Call
  fit$na.action <- attr(mf, "na.action")
  fit$timefix <- FALSE
  if (!is.null(weights)) fit$weights <- weights
  if (!is.null(offset)) fit$offset <- offset
  if (!is.null(strata_f)) fit$strata <- strata_f
  if (!is.null(cluster)) fit$cluster <- cluster
  if (y) fit$y <- Y
  if (x) fit$x <- structure(t(xt), dimnames = list(rows, rownames(xt)), assign = assign)
  if (model) fit$model <- mf
  # What the post-fit routines read: the model matrix, the response and the
  # design, kept whether or not x = TRUE asked for X in the fit.
  fit$hz <- list(xt = xt, y = Y, strata = strata_f, weights = weights, offset = offset,
                 cluster = cluster, control = control, rows = rows)
  class(fit) <- "hz_coxph"
  fit$concordance <- .hz_coxph_concordance(fit)
  robust <- .hz_coxph_robust(fit)
  if (!is.null(robust)) {
    fit$naive.var <- fit$var
    fit$var <- robust$var
    fit$rscore <- robust$score
    # coxph's Wald test reads the variance it reports: the robust one.
    fit$wald.test <- .hz_wald(fit$coefficients, fit$var)
  }
  .hz_coxph_warn(fit, r)
  fit
}

# The transposed model matrix built directly from the model frame when every
# term is one numeric column of it (no factor, interaction, matrix or logical
# term): then model.matrix() would copy those columns as they are, and
# binding them as rows gives the engine's layout in one pass.  NULL otherwise.
.hz_plain_design <- function(Terms, mf) {
  labels <- attr(Terms, "term.labels")
  if (!length(labels) || any(attr(Terms, "order") != 1L) || !all(labels %in% names(mf))) {
    return(NULL)
  }
  cols <- lapply(labels, function(l) mf[[l]])
  plain <- vapply(cols, function(v) (is.double(v) || is.integer(v)) && is.null(dim(v)) &&
                    !is.object(v), TRUE)
  if (!all(plain)) return(NULL)
  xt <- do.call(rbind, cols)
  storage.mode(xt) <- "double"
  dimnames(xt) <- list(labels, NULL)
  list(xt = xt, unit = vapply(cols, .hz_unit_column, TRUE))
}

# Whether every value of a column lies in {-1, 0, 1}: coxph does not centre
# such a column.
.hz_unit_column <- function(v) {
  min(v) >= -1 && max(v) <= 1 && all(v %in% c(-1, 0, 1))
}

# coxph's assign: a list from term label to its columns.
.hz_assign_list <- function(assign, Terms) {
  labels <- attr(Terms, "term.labels")
  out <- lapply(seq_along(labels), function(k) which(assign == k))
  names(out) <- labels
  out[vapply(out, length, 1L) > 0L]
}

# The engine's results laid out as coxph's: NA for an aliased coefficient,
# centring at R's means (the weighted column means, 0 for a column whose
# values all lie in {-1, 0, 1}: unit), the offset centred at its mean.
.hz_coxph_result <- function(r, xt, unit, offset) {
  p <- nrow(xt)
  nm <- rownames(xt)
  info <- r$info
  flags <- r$flags
  coef <- r$coef
  coef[flags == 1] <- NA
  names(coef) <- nm
  var <- matrix(r$var, p, p, byrow = TRUE, dimnames = list(nm, nm))
  # The engine's means are the weighted column means; its linear predictors
  # offset + sum_c coef[c] (x[c] - means[c]) over the columns not aliased.
  means <- r$means
  b <- ifelse(is.na(coef), 0, coef)
  lp <- r$lp + sum(b[unit] * means[unit])
  means[unit] <- 0
  names(means) <- nm
  if (!is.null(offset)) lp <- lp - mean(offset)
  list(coefficients = coef, var = var,
       loglik = c(info[1], info[2]),
       score = info[3], wald.test = info[4], lr.test = info[5],
       df = info[6], iter = info[7], convergence = info[8],
       nevent = info[9], nstrata = info[10],
       flags = c("fitted", "aliased", "infinite")[flags + 1],
       means = means, linear.predictors = lp)
}

# Warnings as coxph gives them: the iteration limit, and each coefficient
# that runs to infinity, named.
.hz_coxph_warn <- function(fit, r) {
  if (fit$convergence == 1) {
    warning(sprintf("Ran out of iterations and did not converge (%d iterations)", as.integer(fit$iter)),
            call. = FALSE)
  }
  inf <- which(fit$flags == "infinite")
  if (length(inf)) {
    warning(sprintf("Loglik converged before variable %s (%s); coefficient may be infinite.",
                    paste(inf, collapse = ","), paste(names(fit$coefficients)[inf], collapse = ", ")),
            call. = FALSE)
  }
}

# --- After the fit -------------------------------------------------------
# Each post-fit quantity comes from its own routine of the Cox library and
# reads .hz_coxph_data(fit): the transposed model matrix xt (p x n, the
# engine's layout), the Surv response y, strata, weights, offset, cluster ids,
# the control and the row labels; with the fit's coef, var, means and
# linear.predictors that is everything residuals(type = ...), the robust
# variance, concordance, curves and the proportional-hazards test need
# (coxpost.R, coxsurv.R, coxzph.R).  The fit's concordance and robust variance
# (.hz_coxph_concordance, .hz_coxph_robust) are NULL, and the fit has no such
# field, when the loaded Cox library does not export their routine.

.hz_coxph_data <- function(fit) fit$hz

# --- Methods -------------------------------------------------------------

coef.hz_coxph <- function(object, ...) object$coefficients
vcov.hz_coxph <- function(object, ...) object$var
nobs.hz_coxph <- function(object, ...) object$nevent

logLik.hz_coxph <- function(object, ...) {
  structure(object$loglik[2], df = sum(!is.na(object$coefficients)), nobs = object$nevent,
            class = "logLik")
}

confint.hz_coxph <- function(object, parm, level = 0.95, ...) {
  cf <- coef(object)
  pnames <- names(cf)
  if (missing(parm)) parm <- pnames
  else if (is.numeric(parm)) parm <- pnames[parm]
  a <- (1 - level) / 2
  a <- c(a, 1 - a)
  pct <- paste(format(100 * a, trim = TRUE, scientific = FALSE, digits = 3), "%")
  ci <- array(NA_real_, dim = c(length(parm), 2L), dimnames = list(parm, pct))
  se <- sqrt(diag(object$var))[parm]
  ci[] <- cf[parm] + se %o% qnorm(a)
  ci
}

.hz_coxph_table <- function(object) {
  cf <- object$coefficients
  se <- sqrt(diag(object$var))
  se[is.na(cf)] <- NA
  tab <- cbind(coef = cf, "exp(coef)" = exp(cf), "se(coef)" = se)
  if (!is.null(object$naive.var)) {
    tab <- cbind(tab, "robust se" = se)
    tab[, "se(coef)"] <- sqrt(diag(object$naive.var))
  }
  z <- cf / se
  cbind(tab, z = z, "Pr(>|z|)" = 2 * pnorm(-abs(z)))
}

.hz_tests <- function(object) {
  df <- object$df
  test <- function(stat) c(test = stat, df = df, pvalue = pchisq(stat, df, lower.tail = FALSE))
  list(logtest = test(object$lr.test), sctest = test(object$score),
       waldtest = test(object$wald.test))
}

.hz_aliased_note <- function(object) {
  al <- names(object$coefficients)[is.na(object$coefficients)]
  if (length(al)) {
    cat(sprintf("(%d coefficient%s not defined because of singularities: %s)\n", length(al),
                if (length(al) > 1L) "s" else "", paste(al, collapse = ", ")))
  }
}

.hz_n_line <- function(object) {
  cat(sprintf("  n= %d, number of events= %d ", as.integer(object$n), as.integer(object$nevent)))
  if (length(object$na.action)) cat(sprintf("\n   (%s)", naprint(object$na.action)))
  cat("\n")
}

print.hz_coxph <- function(x, digits = max(1L, getOption("digits") - 3L), signif.stars = FALSE,
                           ...) {
  cat("Call:\n")
  dput(x$call)
  cat("\n")
  if (length(x$coefficients) == 0L) {
    cat(sprintf("Null model\n  log likelihood= %s\n", format(x$loglik[2])))
    .hz_n_line(x)
    return(invisible(x))
  }
  tab <- .hz_coxph_table(x)
  printCoefmat(tab, digits = digits, P.values = TRUE, has.Pvalue = TRUE,
               signif.stars = signif.stars, na.print = "NA", ...)
  .hz_aliased_note(x)
  t <- .hz_tests(x)$logtest
  cat(sprintf("\nLikelihood ratio test=%s  on %d df, p=%s\n", format(round(t[1], 2)),
              as.integer(t[2]), format.pval(t[3], digits = digits)))
  .hz_n_line(x)
  .hz_robust_note(x)
  if (x$convergence == 1) cat("The fit did not converge (iteration limit reached).\n")
  invisible(x)
}

# A cluster() term, or weights that are not whole numbers, call for the
# robust variance (coxph reports it); when the loaded Cox library cannot
# compute it, say which one is shown.
.hz_robust_note <- function(x) {
  if (!is.null(x$naive.var)) return(invisible())
  w <- x$weights
  if (!is.null(x$cluster) || (!is.null(w) && any(w != floor(w)))) {
    cat("(standard errors are model-based: the loaded Cox library has no coxrobust)\n")
  }
}

summary.hz_coxph <- function(object, conf.int = 0.95, scale = 1, ...) {
  cf <- object$coefficients
  out <- list(call = object$call, n = object$n, nevent = object$nevent,
              na.action = object$na.action, loglik = object$loglik, iter = object$iter,
              convergence = object$convergence, method = object$method,
              coefficients = .hz_coxph_table(object), used.robust = !is.null(object$naive.var))
  if (length(cf)) {
    se <- out$coefficients[, if (out$used.robust) "robust se" else "se(coef)"]
    z <- qnorm((1 + conf.int) / 2)
    ci <- cbind(exp(cf * scale), exp(-cf * scale), exp((cf - z * se) * scale),
                exp((cf + z * se) * scale))
    dimnames(ci) <- list(names(cf), c("exp(coef)", "exp(-coef)",
                                      paste("lower .", round(100 * conf.int, 2), sep = ""),
                                      paste("upper .", round(100 * conf.int, 2), sep = "")))
    out$conf.int <- ci
  }
  out[names(.hz_tests(object))] <- .hz_tests(object)
  # summary.coxph's concordance: c(C, se(C)).
  if (!is.null(object$concordance)) {
    out$concordance <- c(C = object$concordance[["concordance"]],
                         "se(C)" = object$concordance[["std"]])
  }
  if (!is.null(object$rscore)) {
    out$robscore <- c(test = object$rscore, df = object$df,
                      pvalue = pchisq(object$rscore, object$df, lower.tail = FALSE))
  }
  out$naive.var <- object$naive.var
  out$cluster <- object$cluster
  out$weights <- object$weights
  class(out) <- "summary.hz_coxph"
  out
}

print.summary.hz_coxph <- function(x, digits = max(getOption("digits") - 3L, 3L),
                                   signif.stars = getOption("show.signif.stars"), ...) {
  cat("Call:\n")
  dput(x$call)
  cat("\n")
  .hz_n_line(x)
  if (nrow(x$coefficients) == 0L) {
    cat(sprintf("   Null model\n     log likelihood= %s\n", format(x$loglik[2])))
    return(invisible(x))
  }
  cat("\n")
  printCoefmat(x$coefficients, digits = digits, signif.stars = signif.stars,
               P.values = TRUE, has.Pvalue = TRUE, na.print = "NA", ...)
  .hz_aliased_note(list(coefficients = x$coefficients[, "coef"]))
  cat("\n")
  print(x$conf.int, digits = digits)
  cat("\n")
  if (!is.null(x$concordance)) {
    cat(sprintf("Concordance= %s  (se = %s )\n", format(round(x$concordance[1], 3)),
                format(round(x$concordance[2], 3))))
  }
  line <- function(label, t) {
    cat(sprintf("%-26s= %s  on %d df,   p=%s\n", label, format(round(t[1], 2)),
                as.integer(t[2]), format.pval(t[3], digits = digits)))
  }
  line("Likelihood ratio test", x$logtest)
  line("Wald test", x$waldtest)
  if (is.null(x$robscore)) {
    line("Score (logrank) test", x$sctest)
  } else {
    t <- x$sctest
    cat(sprintf("%-26s= %s  on %d df,   p=%s,   Robust = %s  p=%s\n", "Score (logrank) test",
                format(round(t[1], 2)), as.integer(t[2]), format.pval(t[3], digits = digits),
                format(round(x$robscore[1], 2)), format.pval(x$robscore[3], digits = digits)))
    cat("\n  (Note: the likelihood ratio and score tests assume independence of\n",
        "    observations within a cluster, the Wald and robust score tests do not).\n", sep = "")
  }
  .hz_robust_note(x)
  if (x$convergence == 1) cat("The fit did not converge (iteration limit reached).\n")
  invisible(x)
}

# Linear predictors and relative risks, as survival's predict.coxph: centred
# at the stratum's weighted covariate means (reference "strata", for a
# stratified fit), at the fit's means ("sample") or not at all ("zero"); the
# offset less the mean offset of the fit.
predict.hz_coxph <- function(object, newdata, type = c("lp", "risk", "expected", "survival"),
                             se.fit = FALSE, na.action = na.pass,
                             reference = c("strata", "sample", "zero"), ...) {
  type <- match.arg(type)
  reference <- match.arg(reference)
  if (type %in% c("expected", "survival")) {
    # The expected number of events over each row's follow-up: for the fit's
    # rows status less the martingale residual, for new rows the cumulative
    # hazard of their profile (coxsurv.R); survival is exp(-expected), its
    # standard error the expected's times the survival.
    d <- .hz_coxph_data(object)
    if (missing(newdata)) {
      rows <- list(x = t(d$xt), offset = d$offset, strata = d$strata, y = d$y)
      pred <- naresid(object$na.action, d$y[, ncol(d$y)]) -
        residuals(object, type = "martingale")
      se <- if (se.fit) naresid(object$na.action, .hz_coxph_expected(object, rows, TRUE)$se)
    } else {
      nd <- .hz_coxph_newdata(object, newdata, na.action, response = TRUE)
      e <- .hz_coxph_expected(object, nd, se.fit)
      pred <- e$fit
      se <- e$se
    }
    if (type == "survival") {
      pred <- exp(-pred)
      if (se.fit) se <- se * pred
    }
    return(if (se.fit) list(fit = pred, se.fit = se) else pred)
  }
  d <- .hz_coxph_data(object)
  b <- ifelse(is.na(object$coefficients), 0, object$coefficients)
  fit_offset <- if (is.null(d$offset)) 0 else d$offset
  strat <- !is.null(d$strata) && reference == "strata"
  if (missing(newdata)) {
    x <- t(d$xt)
    offset <- fit_offset - mean(fit_offset)
    group <- d$strata
  } else {
    Terms <- delete.response(object$terms)
    specials <- attr(Terms, "specials")
    drop <- c(if (length(specials$strata)) survival::untangle.specials(Terms, "strata", 1)$terms,
              if (length(specials$cluster)) survival::untangle.specials(Terms, "cluster", 1)$terms)
    cl <- .hz_drop_terms(Terms, drop)
    mf <- model.frame(if (strat) Terms else cl, newdata, na.action = na.action,
                      xlev = object$xlevels)
    x <- model.matrix(cl, mf, contrasts.arg = object$contrasts)
    x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
    if (!identical(colnames(x), names(b))) {
      .hz_fail("predict: newdata gives columns %s, the fit has %s",
               paste(colnames(x), collapse = ", "), paste(names(b), collapse = ", "))
    }
    off <- model.offset(mf)
    offset <- (if (is.null(off)) 0 else off) - mean(fit_offset)
    group <- NULL
    if (strat) {
      st <- survival::untangle.specials(Terms, "strata", 1)
      group <- if (length(st$vars) == 1L) as.factor(mf[[st$vars]]) else
        survival::strata(mf[, st$vars], shortlabel = TRUE)
      if (any(is.na(match(levels(droplevels(group)), levels(d$strata))))) {
        .hz_fail("predict: newdata has a stratum the fit does not have")
      }
      group <- factor(group, levels = levels(d$strata))
    }
  }
  centre <- if (strat) {
    w <- if (is.null(d$weights)) rep(1, ncol(d$xt)) else d$weights
    m <- rowsum(t(d$xt) * w, d$strata) / c(rowsum(w, d$strata))
    m[match(as.character(group), rownames(m)), , drop = FALSE]
  } else if (reference == "zero") 0 else rep(object$means, each = nrow(x))
  colnames(x) <- names(b)
  xc <- x - centre
  pred <- drop(xc %*% b) + offset
  names(pred) <- if (missing(newdata)) d$rows else rownames(x)
  se <- if (se.fit) sqrt(rowSums((xc %*% object$var) * xc)) else NULL
  if (type == "risk") {
    pred <- exp(pred)
    if (se.fit) se <- se * sqrt(pred)
  }
  # na.exclude: the rows the fit left out come back as NA.
  if (missing(newdata)) {
    # coxph names the predictions by row only when it rebuilt them from the
    # model matrix, not when it returns the fit's linear predictors.
    if (!strat && reference != "zero" && !se.fit) names(pred) <- NULL
    pred <- naresid(object$na.action, pred)
    if (se.fit) se <- naresid(object$na.action, se)
  }
  if (se.fit) list(fit = pred, se.fit = se) else pred
}
