# The quantities of a Cox fit computed after it, each from its own routine of
# the Cox library (coxconc, coxrobust, coxresid; coxsurv in coxsurv.R, coxzph
# in coxzph.R), on the data the fit keeps (.hz_coxph_data): the same thirteen
# data arguments as coxfit, then the routine's own.

# The data arguments 1-13 of every routine of the Cox library, from a fit.
.hz_cox_data_args <- function(fit) {
  d <- .hz_coxph_data(fit)
  y <- d$y
  n <- nrow(y)
  opt <- function(v) if (is.null(v)) list(0, 0) else list(as.double(v), as.double(n))
  counting <- ncol(y) == 3L
  st <- opt(if (counting) y[, 1] else NULL)
  sg <- opt(if (is.null(d$strata)) NULL else as.integer(d$strata))
  wt <- opt(d$weights)
  of <- opt(d$offset)
  list(as.double(n), as.double(nrow(d$xt)), as.double(y[, if (counting) 2L else 1L]),
       as.double(y[, ncol(y)]), st[[1]], st[[2]], sg[[1]], sg[[2]], wt[[1]], wt[[2]],
       of[[1]], of[[2]], d$xt)
}

# coxfit's options of the fit: ties, iterations, eps, Cholesky and infinity tolerances.
.hz_cox_fit_opts <- function(fit) {
  ctl <- .hz_coxph_data(fit)$control
  c(if (fit$method == "efron") 1 else 0, ctl$iter.max, ctl$eps, ctl$toler.chol, ctl$toler.inf)
}

# The coefficients as the routines read them: NaN where aliased.
.hz_cox_coef <- function(fit) {
  b <- as.double(fit$coefficients)
  b[is.na(b)] <- NaN
  b
}

# The model-based variance, row-major (it is symmetric).
.hz_cox_model_var <- function(fit) {
  as.double(if (is.null(fit$naive.var)) fit$var else fit$naive.var)
}

# Cluster ids as finite doubles: the codes of their distinct values, ascending.
.hz_cluster_codes <- function(cluster) {
  if (anyNA(cluster)) .hz_fail("hz_coxph: a cluster id is missing (NA)")
  as.double(as.integer(factor(cluster)))
}

# One call of a post-fit routine with a fit's data (the arguments after the
# data in the routine's order: .C cannot check them); stops with the routine's
# status when it fails (the data passed coxfit's checks, so a failure names
# an argument of the routine's own).
.hz_cox_post <- function(routine, fit, ..., args = character(0)) {
  if (!.hz_cox_has(routine)) {
    .hz_fail("the loaded Cox library (%s) does not export %s", hz_cox_library()$path, routine)
  }
  data <- .hz_cox_data_args(fit)
  # coxconc reads no covariates: its data arguments stop before x.
  if (routine == "coxconc") data <- data[-13L]
  # Every argument is an array of doubles: an integer vector would be read as one.
  rest <- lapply(list(...), function(v) { storage.mode(v) <- "double"; v })
  r <- do.call(.hz_cox_call, c(list(routine), data, rest))
  s <- r$status
  if (s[1] != 0) {
    nd <- length(data)
    what <- if (s[2] > nd && s[2] - nd <= length(args)) args[s[2] - nd] else
      if (s[2] >= 1 && s[2] <= nd) .hz_coxfit_args[s[2]] else sprintf("%g", s[2])
    code <- if (s[1] >= 1 && s[1] <= length(.hz_cox_codes)) .hz_cox_codes[s[1]] else
      sprintf("code %g", s[1])
    .hz_fail("%s failed: %s (argument %s%s)", routine, code, what,
             if (s[3] >= 1) sprintf(", element %g", s[3]) else "")
  }
  r
}

# --- Concordance ---------------------------------------------------------

# coxconc on a fit's linear predictors, clusters optional: the results and
# the per-stratum counts.
.hz_coxconc <- function(fit, cluster = NULL) {
  n <- nrow(.hz_coxph_data(fit)$y)
  k <- if (is.null(fit$strata)) 1L else nlevels(fit$strata)
  cl <- if (is.null(cluster)) list(0, 0) else list(.hz_cluster_codes(cluster), as.double(n))
  r <- .hz_cox_post("coxconc", fit, as.double(fit$linear.predictors), cl[[1]], cl[[2]],
                    result = double(8), per_stratum = double(5 * k), as.double(5 * k),
                    status = double(3),
                    args = c("lp", "cluster", "ncluster", "result", "per_stratum", "nper"))
  counts <- c("concordant", "discordant", "tied.x", "tied.y", "tied.xy")
  per <- matrix(r$per_stratum, k, 5L, byrow = TRUE, dimnames = list(NULL, counts))
  list(result = r$result, per_stratum = per)
}

# fit$concordance as coxph's: the five pair counts summed over strata, the
# concordance and its standard error (clusters as the fit's).
.hz_coxph_concordance <- function(fit) {
  if (!.hz_cox_has("coxconc")) return(NULL)
  r <- .hz_coxconc(fit, .hz_coxph_data(fit)$cluster)$result
  c(concordant = r[4], discordant = r[5], tied.x = r[6], tied.y = r[7], tied.xy = r[8],
    concordance = r[1], std = r[2])
}

# concordance() of a Cox fit: the concordance, the pair counts (a row per
# stratum for a stratified fit), n and the infinitesimal-jackknife variance.
hz_concordance <- function(object, cluster, ...) {
  if (!inherits(object, "hz_coxph")) {
    .hz_fail("hz_concordance() takes a fit of hz_coxph(), not %s",
             paste(class(object), collapse = "/"))
  }
  if (...length()) .hz_fail("hz_concordance() does not take %s", paste(names(list(...)), collapse = ", "))
  n <- nrow(.hz_coxph_data(object)$y)
  cl <- if (missing(cluster)) .hz_coxph_data(object)$cluster else {
    if (length(cluster) != n) .hz_fail("cluster must have one id per row of the fit (%d)", n)
    cluster
  }
  r <- .hz_coxconc(object, cl)
  count <- if (is.null(object$strata)) {
    r$per_stratum[1L, ]
  } else {
    structure(r$per_stratum, dimnames = list(NULL, colnames(r$per_stratum)))
  }
  structure(list(concordance = r$result[1], count = count, n = n, var = r$result[3],
                 std = r$result[2], call = match.call()),
            class = "hz_concordance")
}

print.hz_concordance <- function(x, digits = max(1L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  dput(x$call)
  cat("\n")
  cat("n=", x$n, "\n")
  cat("Concordance=", format(x$concordance, digits = digits), "se=",
      format(sqrt(x$var), digits = digits), "\n")
  print(round(x$count, 2))
  invisible(x)
}

# --- Robust variance -----------------------------------------------------

# The sandwich variance V G V (clusters the cluster() ids, else every row its
# own) and the robust score test, from coxrobust, for a cluster() term or for
# weights that are not whole numbers, as coxph computes them: list(var, score).
.hz_coxph_robust <- function(fit) {
  d <- .hz_coxph_data(fit)
  w <- d$weights
  if (is.null(d$cluster) && (is.null(w) || all(w == floor(w)))) return(NULL)
  if (!.hz_cox_has("coxrobust")) return(NULL)
  p <- nrow(d$xt)
  n <- ncol(d$xt)
  cl <- if (is.null(d$cluster)) list(0, 0) else list(.hz_cluster_codes(d$cluster), as.double(n))
  opts <- .hz_cox_fit_opts(fit)
  r <- .hz_cox_post("coxrobust", fit, .hz_cox_coef(fit), .hz_cox_model_var(fit), opts,
                    as.double(length(opts)), cl[[1]], cl[[2]], rvar = double(p * p),
                    score_test = double(1), status = double(3),
                    args = c("coef", "var", "opts", "nopts", "cluster", "ncluster"))
  nm <- names(fit$coefficients)
  list(var = matrix(r$rvar, p, p, byrow = TRUE, dimnames = list(nm, nm)), score = r$score_test)
}

# The Wald test of the coefficients not aliased with a variance matrix: b' V^-1 b.
.hz_wald <- function(coef, var) {
  ok <- !is.na(coef)
  if (!any(ok)) return(0)
  b <- coef[ok]
  drop(b %*% solve(var[ok, ok, drop = FALSE], b))
}

# --- Residuals -----------------------------------------------------------

residuals.hz_coxph <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                                "dfbeta", "dfbetas", "scaledsch"),
                               collapse = FALSE, weighted = (type %in% c("dfbeta", "dfbetas")),
                               ...) {
  type <- match.arg(type)
  if (...length()) .hz_fail("residuals() does not take %s", paste(names(list(...)), collapse = ", "))
  if (!is.logical(weighted) || length(weighted) != 1L || is.na(weighted)) {
    .hz_fail("weighted must be TRUE or FALSE")
  }
  d <- .hz_coxph_data(object)
  n <- ncol(d$xt)
  p <- nrow(d$xt)
  w <- if (is.null(d$weights)) rep(1, n) else d$weights
  if (type == "scaledsch" && weighted) {
    .hz_fail("residuals(type = \"scaledsch\") are unweighted (weighted = FALSE)")
  }
  if (p == 0L && !type %in% c("martingale", "deviance")) {
    .hz_fail("'%s' residuals are not defined for a model without covariates", type)
  }
  status <- as.double(d$y[, ncol(d$y)])
  nevent <- sum(status == 1)
  # Which results of coxresid the type needs: dfbeta and dfbetas come weighted
  # from it; unweighted they are the score residuals times the variance.
  engine <- switch(type, martingale = , deviance = "martingale",
                   score = "score", schoenfeld = "schoenfeld", scaledsch = "scaledsch",
                   dfbeta = if (weighted) "dfbeta" else "score",
                   dfbetas = if (weighted) "dfbetas" else "score")
  if (type == "deviance" && missing(collapse) && !weighted) engine <- "deviance"
  size <- function(kind, len) as.double(if (kind == engine) len else 0)
  out <- function(kind, len) double(size(kind, len))
  opts <- .hz_cox_fit_opts(object)
  events <- engine %in% c("schoenfeld", "scaledsch")
  r <- .hz_cox_post("coxresid", object, .hz_cox_coef(object), .hz_cox_model_var(object),
                    as.double(p * p), opts, as.double(length(opts)),
                    martingale = out("martingale", n), size("martingale", n),
                    deviance = out("deviance", n), size("deviance", n),
                    score = out("score", n * p), size("score", n * p),
                    dfbeta = out("dfbeta", n * p), size("dfbeta", n * p),
                    dfbetas = out("dfbetas", n * p), size("dfbetas", n * p),
                    schoenfeld = out("schoenfeld", nevent * p), size("schoenfeld", nevent * p),
                    scaledsch = out("scaledsch", nevent * p), size("scaledsch", nevent * p),
                    event_time = double(if (events) nevent else 0), as.double(if (events) nevent else 0),
                    event_stratum = double(if (events) nevent else 0), as.double(if (events) nevent else 0),
                    event_row = double(if (events) nevent else 0), as.double(if (events) nevent else 0),
                    status = double(3),
                    args = c("coef", "var", "nvar", "opts", "nopts"))
  cn <- names(object$coefficients)
  if (events) {
    rr <- matrix(r[[engine]], nevent, p, byrow = TRUE)
    if (type == "schoenfeld" && weighted) rr <- rr * w[r$event_row]
    time <- r$event_time
    if (p == 1L) {
      rr <- drop(rr)
      names(rr) <- time
    } else {
      dimnames(rr) <- list(time, cn)
    }
    if (type == "schoenfeld" && !is.null(d$strata)) {
      attr(rr, "strata") <- table(d$strata[r$event_row])
    }
    return(rr)
  }
  if (engine %in% c("martingale", "deviance")) {
    rr <- r[[engine]]
    names(rr) <- d$rows
  } else {
    rr <- matrix(r[[engine]], n, p, byrow = TRUE, dimnames = list(d$rows, cn))
    if (type %in% c("dfbeta", "dfbetas")) {
      # coxph's variance has no dimnames: neither have its dfbeta columns.
      if (!weighted) {
        v <- matrix(.hz_cox_model_var(object), p, p)
        rr <- rr %*% v
        if (type == "dfbetas") rr <- sweep(rr, 2L, sqrt(diag(v)), "/")
      }
      colnames(rr) <- NULL
    }
    if (p == 1L) rr <- drop(rr)
    if (weighted && !type %in% c("dfbeta", "dfbetas")) rr <- rr * w
  }
  if (engine == "martingale" && weighted) rr <- rr * w
  if (!is.null(object$na.action)) {
    rr <- naresid(object$na.action, rr)
    if (type == "deviance") status <- naresid(object$na.action, status)
  }
  collapsed <- !missing(collapse)
  if (collapsed) {
    len <- if (is.matrix(rr)) nrow(rr) else length(rr)
    if (length(collapse) != len) {
      .hz_fail("collapse must have one value per row of the residuals (%d), not %d", len,
               length(collapse))
    }
    rr <- drop(rowsum(rr, collapse))
    if (type == "deviance") status <- drop(rowsum(status, collapse))
  }
  if (type == "deviance" && engine == "martingale") {
    # The deviance of collapsed or weighted martingale residuals, coxresid's
    # formula on them.
    rr <- sign(rr) * sqrt(-2 * (rr + ifelse(status == 0, 0, status * log(status - rr))))
  }
  rr
}
