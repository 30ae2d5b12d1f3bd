# hz_prepare(): stable sort, ranks of distinct times, covariate padding and
# the checks that keep bad input away from the library.

test_that("unsorted data with ties is sorted stably and ranked", {
  time <- c(5, 2, 5, 1, 2, 9)
  status <- c(1, 0, 0, 1, 1, 0)
  x <- cbind(a = c(10, 20, 30, 40, 50, 60), b = c(TRUE, FALSE, TRUE, FALSE, TRUE, FALSE))
  d <- hz_prepare(time, status, x)
  # Times 2 (subjects 2, 5) and 5 (subjects 1, 3) keep the order given.
  expect_identical(d$order, c(4L, 2L, 5L, 1L, 3L, 6L))
  expect_identical(d$time, c(1, 2, 5, 9))
  expect_identical(d$idx, c(1, 2, 2, 3, 3, 4))
  expect_identical(d$status, c(1, 0, 1, 1, 0, 0))
  expect_identical(d$n, 6L)
  expect_identical(d$m, 4L)
  expect_identical(dim(d$x), c(6L, HAZKIT_NCOV))
  expect_identical(d$x[, 1], c(40, 20, 50, 10, 30, 60))
  expect_identical(d$x[, 2], c(0, 0, 1, 1, 1, 0))
  expect_true(all(d$x[, 3:HAZKIT_NCOV] == 0))
  expect_identical(d$covariates, c("a", "b"))
  expect_identical(time[d$order], d$time[d$idx])
})

test_that("covariates: none, a vector, a data frame, exactly 22; more is an error", {
  expect_true(all(hz_prepare(c(3, 1), c(1, 1))$x == 0))
  v <- hz_prepare(c(3, 1), c(1, 0), c(7, 8))
  expect_identical(v$x[, 1], c(8, 7))
  expect_identical(v$covariates, "x1")
  f <- hz_prepare(c(3, 1), c(1, 0), data.frame(age = c(60, 70), male = c(TRUE, FALSE)))
  expect_identical(f$x[, 1:2], cbind(c(70, 60), c(0, 1)))
  expect_identical(f$covariates, c("age", "male"))
  wide <- matrix(1, 2, HAZKIT_NCOV)
  expect_identical(hz_prepare(c(3, 1), c(1, 0), wide)$x, wide)
  expect_error(hz_prepare(c(3, 1), c(1, 0), matrix(1, 2, HAZKIT_NCOV + 1)),
               "23 columns.*exactly 22")
})

test_that("bad input is refused before the library sees it", {
  cases <- list(
    list(quote(hz_prepare(numeric(0), numeric(0))), "at least one subject"),
    list(quote(hz_prepare(c(1, NA), c(1, 0))), "time must be finite"),
    list(quote(hz_prepare(c(1, Inf), c(1, 0))), "time must be finite"),
    list(quote(hz_prepare(c("1", "2"), c(1, 0))), "time must be a plain numeric"),
    list(quote(hz_prepare(as.Date(c("2020-01-01", "2020-02-01")), c(1, 0))),
         "time must be a plain numeric"),
    list(quote(hz_prepare(c(1, 2), c(1, 0, 1))), "status must have length 2"),
    list(quote(hz_prepare(c(1, 2), c(1, 2))), "status must be 0 .* or 1"),
    list(quote(hz_prepare(c(1, 2), c(1, NA))), "status must be finite"),
    list(quote(hz_prepare(c(1, 2), c(1, 0), matrix(1, 3, 2))), "must have 2 rows"),
    list(quote(hz_prepare(c(1, 2), c(1, 0), cbind(c(1, NaN)))), "x must be finite"),
    list(quote(hz_prepare(c(1, 2), c(1, 0), data.frame(g = factor(c("a", "b"))))),
         "column\\(s\\) g are not numeric"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("the estimates do not depend on the order the subjects come in", {
  time <- c(6, 6, 6, 7, 10, 13, 16, 22, 23, 6, 9, 10, 11, 17, 19, 20, 25, 32, 32, 34, 35)
  status <- c(1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
  ref <- hz_kaplan_meier(hz_prepare(time, status))
  shuffle <- c(21, 3, 10, 1, 17, 8, 5, 14, 2, 19, 12, 6, 20, 11, 4, 16, 9, 13, 18, 7, 15)
  again <- hz_kaplan_meier(hz_prepare(time[shuffle], status[shuffle]))
  expect_bits(again$estimate, ref$estimate)
  expect_bits(again$variance, ref$variance)
  expect_identical(again$time, ref$time)
  # Gehan's 6-MP arm: the textbook product-limit values at the event times.
  expect_equal(ref$estimate[ref$n.event > 0],
               c(0.8571429, 0.8067227, 0.7529412, 0.6901961, 0.6274510, 0.5378151,
                 0.4481793), tolerance = 1e-6)
})
