# R's survival values for the Python CoxPH's post-fit quantities on models the
# engine's own reference (tests/models/data/cox_reference.json) has none of:
# strata together with clusters, strata of two columns, every row its own
# cluster (robust = TRUE), curves of profiles each in its own stratum read at
# given times, and the curves at the covariate means.  The data are the CSV
# files of tests/models/data, read as the Python tests read them.  Run from the
# repository root:
#
#   Rscript bindings/python/tests/data/r_cox_postfit.R \
#     bindings/python/tests/data/cox_postfit_reference.json
#
# Every number is written with %.17g (the script checks that it reads back as
# the same double); NA as null; matrices row by row.  Fields of each case:
#   name, data (the CSV), formula, ties, columns (of the CSV; the Python fit's
#   covariates are `covariates`, in the model matrix's order), duration, event,
#   entry, strata, cluster (column names or null), rows (1-based CSV rows used)
#   coef, var (fit$var: robust with a cluster), naive_var, wald_test,
#   robust_score_test (null without a cluster)
#   concordance: concordance, std, counts (concordant, discordant, tied.x,
#     tied.y, tied.xy summed over strata)
#   zph: km, rank, identity: chisq, df, p (covariates, then GLOBAL)
#   residuals: martingale, deviance, score, dfbeta, dfbetas (rows of the case),
#     schoenfeld, scaledsch (event rows by stratum, time), schoenfeld_row
#   profiles: newdata columns (covariates and strata), each row one profile
#     in its own stratum; times; surv, cumhaz (times x profiles, row-major):
#     summary(survfit(fit, newdata), times, extend = TRUE)
#   means: the covariates' weighted means (the Python fit's centre);
#     baseline: for each stratum (or the one curve) time, surv, cumhaz of
#     survfit(fit, newdata = means)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: r_cox_postfit.R <out.json>")
suppressMessages({
  library(survival)
  library(jsonlite)
})
data_dir <- file.path("tests", "models", "data")
ctl <- suppressWarnings(coxph.control(eps = 1e-12, iter.max = 100L))

num <- function(v) {
  v <- as.double(v)
  s <- sprintf("%.17g", v)
  s[!is.finite(v)] <- "null"
  paste0("[", paste(s, collapse = ", "), "]")
}
rowmajor <- function(m) as.double(t(as.matrix(m)))
to_json <- function(v, indent = "") {
  inner <- paste0(indent, "  ")
  if (is.null(v)) return("null")
  if (is.list(v)) {
    items <- vapply(v, to_json, "", indent = inner, USE.NAMES = FALSE)
    if (is.null(names(v)))
      return(paste0("[\n", inner, paste(items, collapse = paste0(",\n", inner)), "\n", indent, "]"))
    keys <- vapply(names(v), function(k) as.character(toJSON(unbox(k))), "")
    return(paste0("{\n", inner, paste0(keys, ": ", items, collapse = paste0(",\n", inner)),
                  "\n", indent, "}"))
  }
  if (is.character(v))
    return(if (inherits(v, "scalar")) as.character(toJSON(unbox(v)))
           else as.character(toJSON(as.character(v))))
  if (inherits(v, "scalar")) sub("^\\[(.*)\\]$", "\\1", num(v)) else num(v)
}
s1 <- function(v) unbox(v)

read_data <- function(name) {
  d <- read.csv(file.path(data_dir, paste0(name, ".csv")))
  if (name == "lung") d$status <- d$status - 1
  if (name == "veteran") d$celltype <- factor(d$celltype,
                                              levels = c("squamous", "smallcell", "adeno", "large"))
  if (name == "heart") d$transplant <- as.double(d$transplant)
  if (name == "aml") d$xm <- as.double(d$x == "Nonmaintained")
  d$row <- seq_len(nrow(d))
  d
}

# One case.  covariates: the Python fit's covariate columns (numeric columns
# of the data frame the test builds); strata, cluster: column names.
make_case <- function(name, data_name, formula, ties, covariates, duration, event, entry = NULL,
                      strata = NULL, cluster = NULL, profiles, times) {
  d <- read_data(data_name)
  keep <- complete.cases(d[, c(duration, event, entry, strata, cluster, all.vars(formula))])
  d <- d[keep, ]
  fit <- coxph(formula, data = d, ties = ties, control = ctl, x = TRUE, model = TRUE)
  stopifnot(identical(colnames(fit$x), covariates))
  y <- fit$y
  ny <- ncol(y)
  st <- y[, ny]
  ord <- if (is.null(fit$strata)) order(y[, ny - 1L], -st) else
    order(as.integer(fit$strata), y[, ny - 1L], -st)
  ev <- ord[st[ord] == 1]
  cc <- concordance(fit)
  counts <- as.matrix(cc$count)
  if (ncol(counts) == 1L) counts <- t(counts)
  zph <- lapply(c(km = "km", rank = "rank", identity = "identity"), function(tr) {
    z <- cox.zph(fit, transform = tr, terms = FALSE)
    list(chisq = z$table[, "chisq"], df = z$table[, "df"], p = z$table[, "p"])
  })
  res <- list(martingale = residuals(fit, "martingale"), deviance = residuals(fit, "deviance"),
              score = rowmajor(residuals(fit, "score")),
              dfbeta = rowmajor(residuals(fit, "dfbeta")),
              dfbetas = rowmajor(residuals(fit, "dfbetas")),
              schoenfeld = rowmajor(residuals(fit, "schoenfeld")),
              scaledsch = rowmajor(residuals(fit, "scaledsch")), schoenfeld_row = ev)
  # Each profile in its own stratum: summary() at the times, the curve
  # extended past its stratum's last time.
  sf <- survfit(fit, newdata = profiles)
  sm <- summary(sf, times = times, extend = TRUE)
  k <- nrow(profiles)
  surv <- matrix(sm$surv, nrow = length(times))
  cumhaz <- matrix(sm$cumhaz, nrow = length(times))
  stopifnot(ncol(surv) == k)
  # The curves at the weighted covariate means, one per stratum.
  w <- if (is.null(fit$weights)) rep(1, nrow(fit$x)) else fit$weights
  means <- colSums(fit$x * w) / sum(w)
  base_nd <- as.data.frame(as.list(means))
  names(base_nd) <- covariates
  for (v in setdiff(all.vars(formula[[3]]), c(covariates, strata, cluster)))
    base_nd[[v]] <- profiles[[v]][1]
  bf <- survfit(fit, newdata = base_nd)
  bs <- if (is.null(bf$strata)) rep(1L, length(bf$time)) else rep(seq_along(bf$strata), bf$strata)
  baseline <- lapply(split(seq_along(bf$time), bs), function(i)
    list(time = bf$time[i], surv = as.double(bf$surv)[i], cumhaz = as.double(bf$cumhaz)[i]))
  names(baseline) <- NULL
  list(name = s1(name), data = s1(data_name),
       formula = s1(paste(trimws(deparse(formula)), collapse = " ")), ties = s1(ties),
       covariates = covariates, duration = s1(duration), event = s1(event),
       entry = if (is.null(entry)) NULL else s1(entry),
       strata = strata, cluster = if (is.null(cluster)) NULL else s1(cluster),
       rows = d$row, coef = fit$coefficients, var = rowmajor(fit$var),
       naive_var = if (is.null(fit$naive.var)) NULL else rowmajor(fit$naive.var),
       wald_test = s1(fit$wald.test),
       robust_score_test = if (is.null(fit$rscore)) NULL else s1(as.double(fit$rscore)),
       concordance = list(concordance = s1(cc$concordance), std = s1(sqrt(cc$var)),
                          counts = colSums(counts)),
       zph = zph, residuals = res,
       profiles = lapply(as.list(profiles[, c(covariates, strata), drop = FALSE]), as.double),
       times = times, surv = rowmajor(surv), cumhaz = rowmajor(cumhaz),
       means = means, baseline = baseline)
}

cases <- list(
  make_case("lung_strata_cluster_efron", "lung",
            Surv(time, status) ~ age + ph.ecog + strata(sex) + cluster(inst), "efron",
            c("age", "ph.ecog"), "time", "status", strata = "sex", cluster = "inst",
            profiles = data.frame(age = c(50, 75, 62), ph.ecog = c(0, 2, 1), sex = c(1, 2, 2),
                                  inst = 1),
            times = c(0, 5, 100, 365.5, 500, 883, 1022, 2000)),
  make_case("heart_strata_cluster_efron", "heart",
            Surv(start, stop, event) ~ age + year + transplant + strata(surgery) + cluster(id),
            "efron", c("age", "year", "transplant"), "stop", "event", entry = "start",
            strata = "surgery", cluster = "id",
            profiles = data.frame(age = c(-10, 5), year = c(1, 5), transplant = c(0, 1),
                                  surgery = c(0, 1), id = 1),
            times = c(0.5, 10, 50, 365, 1000, 2000)),
  make_case("veteran_two_strata_breslow", "veteran",
            Surv(time, status) ~ karno + age + diagtime + strata(trt, prior), "breslow",
            c("karno", "age", "diagtime"), "time", "status", strata = c("trt", "prior"),
            profiles = data.frame(karno = c(60, 80), age = c(60, 55), diagtime = c(5, 10),
                                  trt = c(1, 2), prior = c(10, 0)),
            times = c(1, 30, 100, 250, 600)),
  make_case("aml_row_cluster_efron", "aml", Surv(time, status) ~ xm + cluster(row), "efron",
            "xm", "time", "status", cluster = "row",
            profiles = data.frame(xm = c(0, 1), row = 1), times = c(4, 9, 23.5, 45, 161)))
version <- toJSON(unbox(as.character(packageVersion("survival"))))
text <- paste0("{\n  \"survival_version\": ", version,
               ",\n  \"cases\": ", to_json(cases, "  "), "\n}\n")
writeLines(text, args[[1L]], sep = "")
# Every number reads back as the double it was written from.
same <- function(a, b) {
  if (is.list(b)) {
    stopifnot(length(a) == length(b))
    for (k in seq_along(b)) same(a[[k]], b[[k]])
  } else if (is.numeric(b)) {
    got <- vapply(a, function(v) if (is.null(v)) NA_real_ else as.double(v), 0)
    want <- as.double(b)
    want[!is.finite(want)] <- NA_real_
    stopifnot(identical(unname(got), unname(want)))
  }
}
back <- fromJSON(args[[1L]], simplifyVector = FALSE)
same(back$cases, cases)
message(sprintf("wrote %s: %d cases", args[[1L]], length(cases)))
