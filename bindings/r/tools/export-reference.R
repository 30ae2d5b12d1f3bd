# Writes survival's results on the lung and aml cases (the oracle of the R
# tests, tests/testthat/helper-survival.R) as JSON for the Python tests:
#
#   Rscript bindings/r/tools/export-reference.R bindings/python/tests/data/survival_reference.json
#
# Numbers are written with 17 significant digits, so they read back as the
# same doubles; non-finite values become null.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: export-reference.R <output.json>")
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", file_arg)))
source(file.path(here, "..", "tests", "testthat", "helper-survival.R"))

num <- function(v) {
  v <- as.double(v)
  paste0("[", paste(ifelse(is.finite(v), sprintf("%.17g", v), "null"), collapse = ", "), "]")
}
rows <- function(m) {
  m <- as.matrix(m)
  paste0("[", paste(apply(m, 1, num), collapse = ",\n      "), "]")
}
field <- function(name, value) sprintf("    \"%s\": %s", name, value)

cases <- survival_cases()
blocks <- character(0)
for (name in names(cases)) {
  case <- cases[[name]]
  ref <- survival_reference(case)
  body <- c(
    field("covariates", paste0("[", paste0("\"", colnames(case$x), "\"", collapse = ", "), "]")),
    field("time_in", num(case$time)), field("status_in", num(case$status)),
    field("x_in", rows(case$x)),
    field("time", num(ref$time)), field("n_risk", num(ref$n.risk)),
    field("n_event", num(ref$n.event)), field("surv", num(ref$surv)),
    field("std_err", num(ref$std.err)), field("cumhaz", num(ref$cumhaz)),
    field("coef", num(ref$coef)), field("vcov", rows(ref$vcov)),
    field("center", num(ref$center)), field("loglik", sprintf("%.17g", ref$loglik)),
    field("basehaz", num(ref$basehaz)), field("cox_cumhaz", num(ref$cox.cumhaz)),
    field("cox_std_err", num(ref$cox.std.err)),
    field("schoenfeld_time", num(ref$schoenfeld.time)),
    field("schoenfeld", rows(ref$schoenfeld)))
  blocks <- c(blocks, sprintf("  \"%s\": {\n%s\n  }", name, paste(body, collapse = ",\n")))
}
header <- sprintf("  \"source\": \"R %s, survival %s: bindings/r/tools/export-reference.R\"",
                  paste(R.version$major, R.version$minor, sep = "."),
                  as.character(utils::packageVersion("survival")))
writeLines(c("{", paste0(header, ","), paste(blocks, collapse = ",\n"), "}"), args[1])
