# Reference values of R's survival package for the Cox regression engine
# (models/, hazkit_cox): the fit, its residuals, robust variance, concordance,
# survival curves for covariate profiles and the proportional-hazards test, on
# survival's lung, aml, veteran and heart data, a hand-solvable fixture and a
# set of awkward generated data.  Run from the repository root:
#
#   Rscript tests/models/r_cox_oracle.R tests/models/data/cox_reference.json
#
# It also writes the four data sets as CSV beside the JSON (lung.csv, aml.csv,
# veteran.csv, heart.csv).  The output is deterministic: generated data come
# from set.seed(), and every number is written with 17 significant digits so
# that it reads back as the same double; the script reads the file back and
# stops unless every number does.  NA, NaN and Inf are written as null.
# tests/models/README.md describes every case and field.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: r_cox_oracle.R <out.json>")
out_json <- args[[1L]]
out_dir <- dirname(out_json)
suppressMessages({
  library(survival)
  library(jsonlite)
})

eps <- 1e-12
iter_max <- 100L
# coxph.control warns that its Cholesky tolerance (toler.chol, by default
# .Machine$double.eps^0.75 = 1.8e-12) is not below eps = 1e-12; the fits keep
# survival's default tolerances all the same.
ctl <- suppressWarnings(coxph.control(eps = eps, iter.max = iter_max))
control_fields <- function(control)
  list(eps = unbox(control$eps), iter_max = unbox(control$iter.max),
       toler_chol = unbox(control$toler.chol), toler_inf = unbox(control$toler.inf))

# ---------------------------------------------------------------------------
# Conversion to the JSON layout.  A vector stays an array whatever its length
# (length 1 included); a scalar is unboxed; any non-finite value becomes NA,
# which is written as null.
arr <- function(v) {
  if (is.null(v)) return(NULL)
  v <- as.double(v)
  v[!is.finite(v)] <- NA_real_
  v
}
iarr <- function(v) if (is.null(v)) NULL else as.integer(v)
# A matrix flattened row by row.
rowmajor <- function(m) {
  if (is.null(m)) return(NULL)
  arr(t(as.matrix(m)))
}
sc <- function(v) {
  if (is.null(v) || length(v) == 0L) return(NULL)
  stopifnot(length(v) == 1L)
  v <- as.double(v)
  if (!is.finite(v)) return(NULL)
  unbox(v)
}
isc <- function(v) if (is.null(v)) NULL else unbox(as.integer(v))
txt <- function(v) if (is.null(v) || length(v) == 0L) NULL else unbox(paste(v, collapse = "\n"))

# JSON text.  jsonlite's writer keeps at most 15 significant digits, so the
# numbers are printed here with C's %.17g, which reads back as the same double.
# unbox() marks a scalar; any other vector is an array; a named list is an
# object; NA is null.
num_text <- function(v) {
  s <- if (is.integer(v)) sprintf("%d", v) else sprintf("%.17g", v)
  s[is.na(v)] <- "null"
  s
}
to_json <- function(v, indent = "") {
  inner <- paste0(indent, "  ")
  if (is.null(v)) return("null")
  if (is.list(v)) {
    if (!length(v)) return(if (is.null(names(v))) "[]" else "{}")
    items <- vapply(v, to_json, "", indent = inner, USE.NAMES = FALSE)
    if (is.null(names(v)))
      return(paste0("[\n", inner, paste(items, collapse = paste0(",\n", inner)), "\n", indent, "]"))
    keys <- vapply(names(v), function(k) as.character(toJSON(unbox(k))), "")
    return(paste0("{\n", inner, paste0(keys, ": ", items, collapse = paste0(",\n", inner)),
                  "\n", indent, "}"))
  }
  if (is.character(v)) {
    s <- vapply(v, function(k) as.character(toJSON(unbox(k))), "", USE.NAMES = FALSE)
  } else {
    stopifnot(is.numeric(v))
    s <- num_text(v)
  }
  if (inherits(v, "scalar")) s else paste0("[", paste(s, collapse = ", "), "]")
}

# Evaluates expr; returns its value (or the error condition) with the text of
# every warning it gave, the warnings muffled.
capture <- function(expr) {
  warns <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) e),
    warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warns, failed = inherits(value, "error"))
}

# coxph called as a user would; weights is the name of a column of data.
fit_cox <- function(formula, data, ties, weights = NULL, init = NULL, control = ctl) {
  cl <- bquote(coxph(.(formula), data = data, ties = .(ties), control = control,
                     x = TRUE, model = TRUE))
  if (!is.null(weights)) cl$weights <- weights
  if (!is.null(init)) cl$init <- init
  capture(eval(cl))
}

formula_text <- function(f) paste(trimws(deparse(f)), collapse = " ")

# The model data of a fitted case, in the fit's row order (the data set's
# order, rows with NA in a used column dropped).
case_data <- function(fit) {
  y <- fit$y
  x <- fit[["x"]]
  if (is.null(x)) x <- matrix(0, fit$n, 0)      # the null model
  mf <- fit$model
  cl <- grep("^(cluster\\(|\\(cluster\\)$)", names(mf), value = TRUE)
  list(
    n = isc(fit$n), p = isc(ncol(x)), colnames = as.character(colnames(x)),
    x = rowmajor(x),
    time = arr(if (ncol(y) == 3L) y[, 2L] else y[, 1L]),
    start = if (ncol(y) == 3L) arr(y[, 1L]) else NULL,
    status = iarr(y[, ncol(y)]),
    strata = if (is.null(fit$strata)) NULL else iarr(as.integer(fit$strata)),
    weights = arr(model.weights(mf)),
    offset = arr(model.offset(mf)),
    cluster = if (length(cl)) iarr(as.integer(factor(mf[[cl]]))) else NULL)
}

fit_fields <- function(fit, warns) {
  coef <- if (is.null(fit$coefficients)) numeric(0) else fit$coefficients
  ll <- fit$loglik
  if (length(ll) == 1L) ll <- c(ll, ll)     # the null model: start = final
  p <- length(coef)
  list(
    coef = arr(coef),
    var = if (p) rowmajor(fit$var) else numeric(0),
    var_type = unbox(if (is.null(fit$naive.var)) "model" else "robust"),
    loglik = arr(ll),
    score_test = sc(fit$score), wald_test = sc(fit$wald.test),
    lr_test = if (p) sc(2 * (ll[2] - ll[1])) else NULL,
    df = isc(sum(!is.na(coef))), iter = isc(fit$iter),
    means = arr(if (p) fit$means else numeric(0)),
    linear_predictors = arr(fit$linear.predictors),
    nevent = sc(fit$nevent),
    warning = txt(warns))
}

residual_fields <- function(fit) {
  y <- fit$y
  ny <- ncol(y)
  status <- y[, ny]
  strat <- fit$strata
  # residuals.coxph orders the event rows by stratum, time, events first.
  ord <- if (is.null(strat)) order(y[, ny - 1L], -status) else
    order(as.integer(strat), y[, ny - 1L], -status)
  ev <- ord[status[ord] == 1]
  sch <- residuals(fit, type = "schoenfeld")
  list(
    martingale = arr(residuals(fit, type = "martingale")),
    deviance = arr(residuals(fit, type = "deviance")),
    score = rowmajor(residuals(fit, type = "score")),
    dfbeta = rowmajor(residuals(fit, type = "dfbeta")),
    dfbetas = rowmajor(residuals(fit, type = "dfbetas")),
    schoenfeld = rowmajor(sch),
    scaledsch = rowmajor(residuals(fit, type = "scaledsch")),
    schoenfeld_time = arr(y[ev, ny - 1L]),
    schoenfeld_strata = if (is.null(strat)) NULL else iarr(as.integer(strat)[ev]),
    schoenfeld_row = iarr(ev))
}

concordance_fields <- function(fit) {
  cc <- concordance(fit)
  counts <- as.matrix(cc$count)
  if (ncol(counts) == 1L) counts <- t(counts)
  list(
    concordance = sc(cc$concordance), std = sc(sqrt(cc$var)), var = sc(cc$var),
    counts = arr(colSums(counts)),
    counts_by_stratum = if (nrow(counts) > 1L) rowmajor(counts) else NULL)
}

# newdata: a data frame of covariate profiles in the data set's variables;
# stored as the rows of the fit's model matrix.
survfit_fields <- function(fit, newdata) {
  sf <- survfit(fit, newdata = newdata, conf.type = "log", se.fit = TRUE)
  tt <- delete.response(terms(fit))
  side <- grep("^(strata|cluster)\\(", attr(tt, "term.labels"))
  if (length(side)) tt <- drop.terms(tt, side, keep.response = FALSE)
  xlev <- fit$xlevels[!grepl("^(strata|cluster)\\(", names(fit$xlevels))]
  mm <- model.matrix(tt, model.frame(tt, newdata, xlev = xlev))
  mm <- mm[, colnames(mm) != "(Intercept)", drop = FALSE]
  stopifnot(identical(colnames(mm), colnames(fit[["x"]])))
  k <- nrow(newdata)
  nt <- length(sf$time)
  m <- function(v) {                       # time by profile, row-major
    v <- as.matrix(v)
    stopifnot(nrow(v) == nt, ncol(v) == k)
    rowmajor(v)
  }
  tt0 <- delete.response(terms(fit))
  oi <- attr(tt0, "offset")
  off <- if (is.null(oi)) NULL else eval(attr(tt0, "variables")[[oi + 1L]][[2L]], newdata)
  list(
    newdata = rowmajor(mm), k = isc(k),
    newdata_offset = arr(off),
    time = arr(sf$time), n_risk = arr(sf$n.risk), n_event = arr(sf$n.event),
    surv = m(sf$surv), std_err = m(sf$std.err), cumhaz = m(sf$cumhaz),
    std_chaz = m(sf$std.chaz), lower = m(sf$lower), upper = m(sf$upper),
    strata = if (is.null(sf$strata)) NULL else iarr(rep(seq_along(sf$strata), sf$strata)))
}

zph_fields <- function(fit) {
  one <- function(tr) {
    z <- cox.zph(fit, transform = tr, terms = FALSE)
    list(names = rownames(z$table), chisq = arr(z$table[, "chisq"]),
         df = arr(z$table[, "df"]), p = arr(z$table[, "p"]))
  }
  list(km = one("km"), rank = one("rank"), identity = one("identity"))
}

# One line per fitted case on stderr, for the record of a run.
report <- function(name, fit, warns)
  message(sprintf("%-28s n=%4d p=%2d loglik=%.10g iter=%d%s", name, fit$n, length(fit$coefficients),
                  fit$loglik[length(fit$loglik)], if (is.null(fit$iter)) 0L else fit$iter,
                  if (length(warns)) paste0("  WARNING: ", paste(warns, collapse = "; ")) else ""))

# A case on one of survival's data sets: the fit and, unless fit_only, every
# post-fit quantity.
data_case <- function(name, data_name, formula, data, ties, weights = NULL,
                      newdata = NULL, note = NULL, fit_only = FALSE) {
  r <- fit_cox(formula, data, ties, weights = weights)
  if (r$failed) stop(name, ": ", conditionMessage(r$value))
  fit <- r$value
  rows <- setdiff(seq_len(nrow(data)), as.integer(fit$na.action))
  cs <- c(list(name = unbox(name), data = unbox(data_name),
               formula = unbox(formula_text(formula)), ties = unbox(ties)),
          if (!is.null(note)) list(note = unbox(note)),
          case_data(fit),
          list(rows = iarr(rows),
               control = control_fields(ctl),
               fit = fit_fields(fit, r$warnings)))
  if (!fit_only) {
    cs$residuals <- residual_fields(fit)
    # At the maximum the score vanishes: it is the weighted column sum of the
    # Schoenfeld residuals and of the score residuals; the weighted martingale
    # residuals sum to 0 for both Breslow and Efron.
    w <- if (is.null(cs$weights)) rep(1, fit$n) else cs$weights
    ev <- cs$residuals$schoenfeld_row
    sch <- matrix(cs$residuals$schoenfeld, ncol = length(fit$coefficients), byrow = TRUE)
    scr <- matrix(cs$residuals$score, ncol = length(fit$coefficients), byrow = TRUE)
    stopifnot(abs(sum(w * cs$residuals$martingale)) < 1e-9 * fit$n,
              max(abs(colSums(w[ev] * sch))) < 1e-6, max(abs(colSums(w * scr))) < 1e-6)
    cs["robust"] <- list(if (is.null(fit$naive.var)) NULL else
      list(grouping = unbox(if (is.null(cs$cluster)) "row" else "cluster"),
           var = rowmajor(fit$var), naive_var = rowmajor(fit$naive.var),
           robust_score_test = sc(fit$rscore)))
    cs$concordance <- concordance_fields(fit)
    cs$survfit <- survfit_fields(fit, newdata)
    cs$zph <- zph_fields(fit)
  }
  report(name, fit, r$warnings)
  cs
}

# A case on generated data, given as the model's columns: x (n by p matrix,
# p may be 0), time, status and optionally start, strata, weights.  Only the
# fit is stored; an error of R is stored as "error".
generated_case <- function(name, x, time, status, ties, start = NULL, strata = NULL,
                           weights = NULL, note = NULL, init = NULL, control = ctl) {
  x <- as.matrix(x)
  p <- ncol(x)
  n <- length(time)
  stopifnot(nrow(x) == n, length(status) == n)
  if (is.null(colnames(x)) && p) colnames(x) <- paste0("x", seq_len(p))
  d <- data.frame(x, check.names = FALSE)
  d$time <- time
  d$status <- status
  lhs <- "Surv(time, status)"
  if (!is.null(start)) {
    d$start <- start
    lhs <- "Surv(start, time, status)"
  }
  rhs <- if (p) paste(colnames(x), collapse = " + ") else "1"
  if (!is.null(strata)) {
    d$stratum <- strata
    rhs <- paste(rhs, "+ strata(stratum)")
  }
  d$w <- if (is.null(weights)) 1 else weights
  f <- as.formula(paste(lhs, "~", rhs))
  r <- fit_cox(f, d, ties, weights = if (is.null(weights)) NULL else quote(w),
               init = init, control = control)
  fit <- if (r$failed) NULL else r$value
  cs <- list(name = unbox(name), data = unbox("generated"), formula = unbox(formula_text(f)),
             ties = unbox(ties))
  if (!is.null(note)) cs$note <- unbox(note)
  cs <- c(cs, list(
    n = isc(n), p = isc(p), colnames = if (p) colnames(x) else character(0),
    x = rowmajor(x), time = arr(time), start = arr(start), status = iarr(status),
    strata = if (is.null(strata)) NULL else iarr(as.integer(factor(strata))),
    weights = arr(weights), offset = NULL, cluster = NULL,
    control = control_fields(control)))
  if (r$failed) {
    cs$fit <- list(warning = txt(r$warnings))
    cs$error <- unbox(conditionMessage(r$value))
    message(sprintf("%-28s ERROR: %s", name, conditionMessage(r$value)))
  } else {
    # The stored columns are the model's own.
    stopifnot(p == 0 || all(fit[["x"]] == x))
    cs$fit <- fit_fields(fit, r$warnings)
    if (!is.null(fit$naive.var))
      cs$robust <- list(grouping = unbox("row"), var = rowmajor(fit$var),
                        naive_var = rowmajor(fit$naive.var), robust_score_test = sc(fit$rscore))
    report(name, fit, r$warnings)
  }
  list(case = cs, fit = fit)
}

cases <- list()
add <- function(cs) cases[[length(cases) + 1L]] <<- cs

# ---------------------------------------------------------------------------
# lung.  Derived columns, both functions of the row number i of the data set:
#   w   = 1 + (i %% 3) / 2          (weights 1, 1.5, 2)
#   off = ((i %% 5) - 2) / 10       (offsets -0.2 .. 0.2)
lung_d <- survival::lung
lung_d$w <- 1 + (seq_len(nrow(lung_d)) %% 3) / 2
lung_d$off <- ((seq_len(nrow(lung_d)) %% 5) - 2) / 10
lung_nd <- data.frame(age = c(50, 75), sex = c(1, 2), ph.ecog = c(0, 2),
                      ph.karno = c(100, 60), inst = 1, off = 0)
for (ties in c("efron", "breslow")) {
  add(data_case(paste0("lung_", ties), "lung", Surv(time, status) ~ age + sex + ph.ecog,
                lung_d, ties, newdata = lung_nd))
  add(data_case(paste0("lung_karno_", ties), "lung",
                Surv(time, status) ~ age + sex + ph.ecog + ph.karno, lung_d, ties, newdata = lung_nd))
  add(data_case(paste0("lung_strata_", ties), "lung",
                Surv(time, status) ~ age + ph.ecog + strata(sex), lung_d, ties,
                newdata = lung_nd[, names(lung_nd) != "sex"],
                note = "curves for every stratum and profile"))
  add(data_case(paste0("lung_weights_", ties), "lung", Surv(time, status) ~ age + sex + ph.ecog,
                lung_d, ties, weights = quote(w), newdata = lung_nd,
                note = "weights w = 1 + (i %% 3)/2, i the row number of the data set"))
  add(data_case(paste0("lung_offset_", ties), "lung",
                Surv(time, status) ~ age + sex + ph.ecog + offset(off), lung_d, ties,
                newdata = lung_nd,
                note = "offset off = ((i %% 5) - 2)/10, i the row number of the data set; curves at offset 0"))
  add(data_case(paste0("lung_cluster_", ties), "lung",
                Surv(time, status) ~ age + sex + ph.ecog + cluster(inst), lung_d, ties,
                newdata = lung_nd,
                note = "robust variance grouped by inst; fit$var is the robust one, robust.naive_var the model-based one"))
  add(data_case(paste0("lung_null_", ties), "lung", Surv(time, status) ~ 1, lung_d, ties,
                fit_only = TRUE, note = "the null model: log-likelihood only"))
}

# aml
aml_nd <- data.frame(x = factor(c("Maintained", "Nonmaintained"), levels = levels(aml$x)))
for (ties in c("efron", "breslow"))
  add(data_case(paste0("aml_", ties), "aml", Surv(time, status) ~ x, survival::aml, ties,
                newdata = aml_nd))

# veteran
vet_nd <- data.frame(trt = c(1, 2), karno = c(60, 80), diagtime = c(5, 10),
                     age = c(60, 55), prior = c(0, 10),
                     celltype = factor(c("squamous", "large"),
                                       levels = levels(veteran$celltype)))
for (ties in c("efron", "breslow")) {
  add(data_case(paste0("veteran_", ties), "veteran",
                Surv(time, status) ~ trt + karno + diagtime + age + prior + celltype,
                survival::veteran, ties, newdata = vet_nd))
  add(data_case(paste0("veteran_strata_", ties), "veteran",
                Surv(time, status) ~ trt + karno + diagtime + age + prior + strata(celltype),
                survival::veteran, ties, newdata = vet_nd[, names(vet_nd) != "celltype"],
                note = "curves for every stratum and profile"))
}

# heart: counting-process data, several rows per subject
heart_nd <- data.frame(age = c(-10, 5), year = c(1, 5), surgery = c(0, 1),
                       transplant = factor(c("0", "1"), levels = levels(heart$transplant)),
                       id = 1)
for (ties in c("efron", "breslow"))
  add(data_case(paste0("heart_", ties), "heart",
                Surv(start, stop, event) ~ age + year + surgery + transplant,
                survival::heart, ties, newdata = heart_nd))
add(data_case("heart_cluster_efron", "heart",
              Surv(start, stop, event) ~ age + year + surgery + transplant + cluster(id),
              survival::heart, "efron", newdata = heart_nd,
              note = "robust variance grouped by subject id; fit$var is the robust one"))

# ---------------------------------------------------------------------------
# A hand-solvable fixture: six subjects, two tied events at t = 2.  With
# r = exp(beta) the risk sets are {1..6} at t = 1 (sum 3 + 3r), {2..6} at
# t = 2 (sum 2 + 3r, the events have x = 1 and x = 0, sum 1 + r) and {5, 6} at
# t = 4 (sum 1 + r):
#   Breslow  l(beta) = 2 beta - log(3 + 3r) - 2 log(2 + 3r) - log(1 + r)
#   Efron    l(beta) = 2 beta - log(3 + 3r) - log(2 + 3r) - log((3 + 5r)/2) - log(1 + r)
hand_time <- c(1, 2, 2, 3, 4, 5)
hand_status <- c(1, 1, 1, 0, 1, 0)
hand_x <- matrix(c(0, 1, 0, 1, 1, 0), ncol = 1, dimnames = list(NULL, "x"))
hand_ll <- list(
  breslow = function(b) { r <- exp(b); 2 * b - log(3 + 3 * r) - 2 * log(2 + 3 * r) - log(1 + r) },
  efron = function(b) { r <- exp(b); 2 * b - log(3 + 3 * r) - log(2 + 3 * r) - log((3 + 5 * r) / 2) - log(1 + r) })
for (ties in c("efron", "breslow")) {
  g <- generated_case(paste0("hand_", ties), hand_x, hand_time, hand_status, ties,
                      note = "hand-solvable: two tied events at t = 2; loglik_at from iter.max = 0 with init")
  g$case$data <- unbox("fixture")
  at <- lapply(c(0, 0.5), function(b) {
    f0 <- coxph(Surv(time, status) ~ x, data = data.frame(time = hand_time, status = hand_status,
                                                         x = hand_x[, 1]),
                ties = ties, init = b, control = coxph.control(iter.max = 0))
    stopifnot(abs(f0$loglik[1] - hand_ll[[ties]](b)) < 1e-14)
    c(b, f0$loglik[1])
  })
  g$case$loglik_at <- lapply(at, arr)
  # The fitted maximum: the closed form's derivative vanishes there.
  b <- g$fit$coefficients
  stopifnot(abs(hand_ll[[ties]](b) - g$fit$loglik[2]) < 1e-13,
            abs((hand_ll[[ties]](b + 1e-5) - hand_ll[[ties]](b - 1e-5)) / 2e-5) < 1e-8)
  add(g$case)
}

# ---------------------------------------------------------------------------
# Awkward generated data; fit (and R's warning or error) only.  Their times
# have no ties, so Breslow's fit is Efron's: only the Efron fit is stored, and
# the Breslow fit is checked to agree with it.
awkward <- function(name, ..., note) {
  e <- generated_case(paste0(name, "_efron"), ..., ties = "efron", note = note)
  b <- suppressMessages(generated_case(paste0(name, "_breslow"), ..., ties = "breslow", note = note))
  stopifnot(!anyDuplicated(e$case$time[e$case$status == 1]),
            identical(is.null(e$fit), is.null(b$fit)),
            is.null(e$fit) || isTRUE(all.equal(e$fit$loglik, b$fit$loglik, tolerance = 1e-14)))
  add(e$case)
}

# (a) 50 subjects, 22 covariates N(0, 1), exponential times, ~70% events
set.seed(1)
n <- 50; p <- 22
xa <- matrix(rnorm(n * p), n, p)
ta <- rexp(n, exp(drop(xa %*% rep(0.1, p))))
ca <- rexp(n, 0.3)
awkward("many_covariates", xa, pmin(ta, ca), as.integer(ta <= ca),
        note = "set.seed(1); 50 subjects, 22 covariates N(0,1), event rate exp(0.1 sum x), censoring Exp(0.3)")

# (b) 200 subjects, one covariate N(0, 1), one outlier x = 40 censored at the
#     smallest time (so it is in the first risk set only)
set.seed(2)
n <- 199
xb <- rnorm(n)
tb <- rexp(n, exp(0.5 * xb))
cb <- rexp(n, 0.2)
timeb <- c(pmin(tb, cb), min(pmin(tb, cb)))
awkward("outlier", matrix(c(xb, 40), ncol = 1), timeb, c(as.integer(tb <= cb), 0L),
        note = "set.seed(2); 199 subjects x N(0,1) plus row 200 with x = 40 censored at the smallest time")

# (c) a near-collinear pair x2 = x1 + 1e-7 noise, and x3
set.seed(3)
n <- 100
x1 <- rnorm(n); x3 <- rnorm(n)
xc <- cbind(x1 = x1, x2 = x1 + 1e-7 * rnorm(n), x3 = x3)
tc <- rexp(n, exp(0.5 * x1 - 0.5 * x3))
cc <- rexp(n, 0.3)
awkward("collinear", xc, pmin(tc, cc), as.integer(tc <= cc),
        note = "set.seed(3); x2 = x1 + 1e-7 N(0,1)")
# the same with 1e-4 noise: ill-conditioned but of full rank for R
xc4 <- xc
xc4[, "x2"] <- x1 + 1e-4 * (xc[, "x2"] - x1) / 1e-7
awkward("collinear_1e4", xc4, pmin(tc, cc), as.integer(tc <= cc),
        note = "the data of collinear with x2 = x1 + 1e-4 N(0,1) (the same noise draws)")

# (d) an exactly aliased column x3 = x1 + x2
set.seed(4)
n <- 60
x1 <- rnorm(n); x2 <- rnorm(n)
xd <- cbind(x1 = x1, x2 = x2, x3 = x1 + x2)
td <- rexp(n, exp(0.4 * x1 + 0.3 * x2))
cd <- rexp(n, 0.3)
awkward("aliased", xd, pmin(td, cd), as.integer(td <= cd), note = "set.seed(4); x3 = x1 + x2 exactly")

# (e) complete separation: x = 1 for the 10 earliest events, 0 otherwise
set.seed(5)
n <- 40
te <- rexp(n)
se <- rep(c(1L, 1L, 1L, 0L), length.out = n)
xe <- numeric(n)
xe[order(ifelse(se == 1L, te, Inf))[1:10]] <- 1
awkward("separation", matrix(xe, ncol = 1), te, se,
        note = "set.seed(5); x = 1 for the subjects of the 10 earliest events, 0 otherwise: monotone likelihood")

# (f) one event only (the subject's x lies inside its risk set's range)
xf <- c(0.3, -1.2, 0.8, 1.5, -0.4, 0.1, 2.0, -0.9, 0.6, -1.6)
awkward("one_event", matrix(xf, ncol = 1), 1:10, c(0L, 0L, 1L, rep(0L, 7)),
        note = "10 subjects, the only event at t = 3")

# (g) zero weights for some rows
set.seed(7)
n <- 40
xg <- cbind(x1 = rnorm(n), x2 = rbinom(n, 1, 0.5))
tg <- rexp(n, exp(0.5 * xg[, 1]))
sg <- rbinom(n, 1, 0.75)
wg <- rep(c(1, 2, 0, 3), length.out = n)
awkward("zero_weights", xg, tg, sg, weights = wg,
        note = "set.seed(7); weights 1, 2, 0, 3 repeated: rows 3, 7, 11, ... have weight 0")

# zero weights are refused by R; with no tied times a fit that gives those
# rows weight 0 is the fit of the others alone:
keep <- wg > 0
awkward("zero_weights_dropped", xg[keep, ], tg[keep], sg[keep], weights = wg[keep],
        note = "the rows of zero_weights with weight > 0: what a fit with the zero weights must give")

# (h) a stratum without events
set.seed(8)
n <- 45
xh <- rnorm(n)
th <- rexp(n, exp(0.7 * xh))
stra <- rep(1:3, each = 15)
sh <- rbinom(n, 1, 0.7)
sh[stra == 2] <- 0L
awkward("stratum_no_events", matrix(xh, ncol = 1), th, sh, strata = stra,
        note = "set.seed(8); three strata of 15, stratum 2 all censored")

# (i) covariates scaled by 1e200 and by 1e-200
set.seed(9)
n <- 50
xi <- cbind(x1 = rnorm(n), x2 = rnorm(n))
ti <- rexp(n, exp(drop(xi %*% c(0.5, -0.5))))
ci <- rexp(n, 0.3)
awkward("scale_1e200", xi * 1e200, pmin(ti, ci), as.integer(ti <= ci),
        note = "set.seed(9); two N(0,1) covariates times 1e200")
awkward("scale_1e-200", xi * 1e-200, pmin(ti, ci), as.integer(ti <= ci),
        note = "the data of scale_1e200 with the covariates times 1e-200 instead")
awkward("scale_unit", xi, pmin(ti, ci), as.integer(ti <= ci),
        note = "the data of scale_1e200 unscaled: coef of scale_1e200 and scale_1e-200 are these over 1e200 and 1e-200")

# (j) all censored
awkward("all_censored", matrix(xf, ncol = 1), 1:10, rep(0L, 10), note = "no events at all")

# ---------------------------------------------------------------------------
names_seen <- vapply(cases, function(cs) as.character(cs$name), "")
stopifnot(!anyDuplicated(names_seen))
out <- list(survival_version = unbox(as.character(packageVersion("survival"))),
            r_version = unbox(R.version.string),
            cases = cases)
json <- to_json(out)
stopifnot(!grepl("NaN|Inf|\\bNA\\b", json))
writeLines(json, out_json, useBytes = TRUE)

# Every number must read back as the same double.
back <- fromJSON(out_json, simplifyVector = FALSE)
same <- function(a, b, path) {
  if (is.list(b) && !is.data.frame(b)) {
    if (is.null(names(b))) {
      stopifnot(length(a) == length(b))
      for (i in seq_along(b)) same(a[[i]], b[[i]], paste0(path, "[", i, "]"))
    } else {
      for (nm in names(b)) same(a[[nm]], b[[nm]], paste0(path, ".", nm))
    }
  } else if (is.numeric(b)) {
    got <- vapply(a, function(v) if (is.null(v)) NA_real_ else as.double(v), 0)
    if (length(got) != length(b) || !identical(is.na(got), is.na(b)) ||
        any(got[!is.na(b)] != b[!is.na(b)]))
      stop("number does not read back: ", path)
  }
}
for (i in seq_along(cases)) same(back$cases[[i]], cases[[i]], cases[[i]]$name)
message(sprintf("wrote %s: %d cases, %.2f MB", out_json, length(cases), file.size(out_json) / 2^20))

# The data sets for the hosts' own tests: the columns the cases use, every
# row, NA as an empty field, numbers with 17 significant digits (write.csv
# alone keeps 15), factors as their quoted labels.
write_data <- function(d, cols, file) {
  d <- d[, cols]
  is_num <- vapply(d, is.numeric, TRUE)
  d[is_num] <- lapply(d[is_num], function(v) ifelse(is.na(v), NA_character_, num_text(v)))
  write.csv(d, file.path(out_dir, file), row.names = FALSE, na = "", quote = which(!is_num))
}
write_data(survival::lung, c("inst", "time", "status", "age", "sex", "ph.ecog", "ph.karno"), "lung.csv")
write_data(survival::aml, c("time", "status", "x"), "aml.csv")
write_data(survival::veteran, c("trt", "celltype", "time", "status", "karno", "diagtime", "age", "prior"),
           "veteran.csv")
write_data(survival::heart, c("id", "start", "stop", "event", "age", "year", "surgery", "transplant"),
           "heart.csv")
