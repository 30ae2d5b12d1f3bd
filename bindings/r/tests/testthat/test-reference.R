# The Python tests compare with survival's results exported once to a JSON
# file (tools/export-reference.R).  In a source tree, check that the file
# still holds what survival computes here.

test_that("the exported reference for the Python tests is survival's", {
  skip_if_not_installed("survival")
  skip_if_not_installed("jsonlite")
  path <- Sys.getenv("HAZKIT_REFERENCE_JSON")
  if (!nzchar(path)) {
    path <- file.path(getwd(), "..", "..", "..", "python", "tests", "data",
                      "survival_reference.json")
  }
  if (!file.exists(path)) skip(sprintf("no reference file at %s", path))
  saved <- jsonlite::fromJSON(path, simplifyVector = TRUE)
  as_matrix <- function(v) {
    m <- as.matrix(v)
    storage.mode(m) <- "double"
    unname(m)
  }
  for (name in names(survival_cases())) {
    case <- survival_cases()[[name]]
    ref <- survival_reference(case)
    got <- saved[[name]]
    expect_identical(as.double(got$time_in), as.double(case$time))
    expect_identical(as.double(got$status_in), as.double(case$status))
    expect_identical(as_matrix(got$x_in), unname(case$x))
    pairs <- list(time = "time", n_risk = "n.risk", n_event = "n.event", surv = "surv",
                  std_err = "std.err", cumhaz = "cumhaz", coef = "coef", center = "center",
                  loglik = "loglik", basehaz = "basehaz", cox_cumhaz = "cox.cumhaz",
                  cox_std_err = "cox.std.err", schoenfeld_time = "schoenfeld.time")
    for (key in names(pairs)) {
      # 17 significant digits read back as the same double.
      expect_identical(as.double(got[[key]]), as.double(ref[[pairs[[key]]]]), label = key)
    }
    expect_identical(as_matrix(got$vcov), ref$vcov)
    expect_identical(as_matrix(got$schoenfeld), ref$schoenfeld)
  }
})
