# Writes survival's survfit results (Kaplan-Meier with its bands of each
# type, medians with their bands, Nelson-Aalen with survfit's std.chaz) on the
# lung, aml and veteran data, one curve per data set and one per group, as
# JSON for the Python tests of KaplanMeier and NelsonAalen:
#
#   Rscript bindings/r/tools/export-survfit-reference.R \
#       bindings/python/tests/data/survfit_reference.json
#
# Numbers are written with 17 significant digits, so they read back as the
# same doubles; non-finite values become null.
library(survival)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: export-survfit-reference.R <output.json>")

num <- function(v) {
  v <- as.double(v)
  paste0("[", paste(ifelse(is.finite(v), sprintf("%.17g", v), "null"), collapse = ", "), "]")
}
field <- function(name, value) sprintf("      \"%s\": %s", name, value)

# The curves: (name, time, status 0/1).
curves <- list()
add <- function(name, time, status) curves[[name]] <<- list(time = time, status = status)
add("lung", lung$time, lung$status - 1)
add("lung_female", lung$time[lung$sex == 2], lung$status[lung$sex == 2] - 1)
add("aml", aml$time, aml$status)
add("aml_maintained", aml$time[aml$x == "Maintained"], aml$status[aml$x == "Maintained"])
add("veteran", veteran$time, veteran$status)
add("veteran_test", veteran$time[veteran$trt == 2], veteran$status[veteran$trt == 2])

blocks <- character(0)
for (name in names(curves)) {
  d <- data.frame(time = curves[[name]]$time, status = curves[[name]]$status)
  body <- c(field("time_in", num(d$time)), field("status_in", num(d$status)))
  for (type in c("log", "log-log", "plain")) {
    f <- survfit(Surv(time, status) ~ 1, data = d, conf.type = type)
    key <- gsub("-", "_", type)
    if (type == "log") {
      body <- c(body,
                field("time", num(f$time)), field("n_risk", num(f$n.risk)),
                field("n_event", num(f$n.event)), field("n_censor", num(f$n.censor)),
                field("surv", num(f$surv)), field("std_err", num(f$std.err)),
                field("cumhaz", num(f$cumhaz)), field("std_chaz", num(f$std.chaz)))
    }
    tab <- summary(f)$table
    body <- c(body, field(paste0("lower_", key), num(f$lower)),
              field(paste0("upper_", key), num(f$upper)),
              field(paste0("median_", key), num(tab[c("median", "0.95LCL", "0.95UCL")])))
  }
  blocks <- c(blocks, sprintf("    \"%s\": {\n%s\n    }", name, paste(body, collapse = ",\n")))
}
src <- sprintf("R %s, survival %s: bindings/r/tools/export-survfit-reference.R",
               getRversion(), packageVersion("survival"))
writeLines(c("{", sprintf("  \"source\": \"%s\",", src), "  \"curves\": {",
             paste(blocks, collapse = ",\n"), "  }", "}"), args[1])
