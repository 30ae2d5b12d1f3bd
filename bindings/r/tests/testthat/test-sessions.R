# The sessions the documentation shows: the example file installed with the
# package, and the R blocks of the README between <!-- r-session --> and
# <!-- /r-session --> (and r-cox-session) when the README is at hand.  Each runs in a fresh
# environment with a PNG device open for its plot; the objects it leaves are
# checked against survival.

check_session <- function(env, picture) {
  aml <- survival::aml
  expect_s3_class(env$fit, "hz_survfit")
  ref <- survival::survfit(survival::Surv(time, status) ~ x, data = aml)
  for (i in 1:2) {
    expect_equal(env$fit$curves[[i]]$table$surv, ref[i]$surv, tolerance = 1e-12)
    expect_equal(env$fit$curves[[i]]$table$lower, ref[i]$lower, tolerance = 1e-12)
  }
  na <- survival::survfit(survival::Surv(time, status) ~ 1, data = aml)
  expect_equal(env$na$curves[[1]]$table$cumhaz, na$cumhaz, tolerance = 1e-12)
  expect_identical(env$na$na.variance, "binomial")
  expect_s3_class(env$d, "hazkit_data")
  expect_equal(env$km$time, na$time)
  expect_equal(env$km$estimate, na$surv, tolerance = 1e-12)
  # The plot went to the PNG device the session ran under.
  expect_gt(file.size(picture), 10000)
}

# Runs a session as written, its plot on a PNG device; returns the objects it
# leaves and the picture.
run_session <- function(code) {
  env <- new.env(parent = globalenv())
  previous <- hz_library()$path
  on.exit(hz_load(previous), add = TRUE)
  picture <- tempfile(fileext = ".png")
  grDevices::png(picture, width = 640, height = 480)
  device <- grDevices::dev.cur()
  on.exit(grDevices::dev.off(device), add = TRUE)
  withr::with_options(list(hazkit.library = previous),
                      capture.output(eval(parse(text = code), envir = env)))
  list(env = env, picture = picture)
}

readme_path <- function() {
  given <- Sys.getenv("HAZKIT_README")
  if (nzchar(given)) return(given)
  # tests/testthat of bindings/r in a source tree: the README is four up.
  file.path(getwd(), "..", "..", "..", "..", "README.md")
}

test_that("the installed example session runs", {
  skip_if_not_installed("survival")
  file <- system.file("examples", "session.R", package = "hazkit")
  expect_true(nzchar(file))
  run <- run_session(readLines(file))
  check_session(run$env, run$picture)
})

# The code of the fenced blocks between <!-- marker --> and <!-- /marker -->.
readme_code <- function(marker) {
  path <- readme_path()
  if (!file.exists(path)) skip(sprintf("no README at %s", path))
  text <- readLines(path, warn = FALSE)
  open <- grep(sprintf("<!-- %s -->", marker), text, fixed = TRUE)
  close <- grep(sprintf("<!-- /%s -->", marker), text, fixed = TRUE)
  if (length(open) == 0L || length(close) == 0L) {
    skip(sprintf("README has no <!-- %s --> ... <!-- /%s --> block yet", marker, marker))
  }
  expect_length(open, 1L)
  expect_length(close, 1L)
  expect_lt(open, close)
  section <- text[(open + 1L):(close - 1L)]
  fences <- grep("^```", section)
  expect_gte(length(fences), 2L)
  code <- character(0)
  for (i in seq(1L, length(fences) - 1L, by = 2L)) {
    code <- c(code, section[seq_len(fences[i + 1L] - fences[i] - 1L) + fences[i]])
  }
  code
}

test_that("the README's R session runs", {
  skip_if_not_installed("survival")
  run <- run_session(readme_code("r-session"))
  check_session(run$env, run$picture)
})

test_that("the README's R Cox session runs", {
  skip_if_not_installed("survival")
  run <- run_session(readme_code("r-cox-session"))
  env <- run$env
  lung <- survival::coxph(survival::Surv(time, status) ~ age + sex + ph.ecog,
                          data = survival::lung)
  expect_s3_class(env$fit, "hz_coxph")
  expect_equal(coef(env$fit), coef(lung), tolerance = 1e-8)
  expect_equal(vcov(env$fit), vcov(lung), tolerance = 1e-8)
  expect_equal(env$fit$loglik, lung$loglik, tolerance = 1e-10)
  expect_equal(unname(predict(env$fit, env$patients, type = "risk")),
               unname(predict(lung, env$patients, type = "risk")), tolerance = 1e-8)
  zph <- survival::cox.zph(lung)
  expect_equal(env$zph$table, zph$table, tolerance = 1e-10)
  curves <- survival::survfit(lung, newdata = env$patients)
  for (j in 1:2) {
    expect_equal(env$curves$curves[[j]]$table$surv, curves[j]$surv, tolerance = 1e-8)
  }
  heart <- survival::coxph(survival::Surv(start, stop, event) ~ age + year + surgery +
                             transplant, data = survival::heart, ties = "breslow")
  expect_equal(coef(env$heart), coef(heart), tolerance = 1e-8)
})
