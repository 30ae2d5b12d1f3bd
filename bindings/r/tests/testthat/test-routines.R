# The thin wrappers: worked examples with exact values, the literal formulas,
# and the argument checks.

test_that("counts on the worked fixture", {
  expect_identical(hz_nbriskb(small$idx), small$nrisk)
  # (len, step) -> grid: 3 x 2 > 4 gives 2 filled points; 2 x 2 <= 4 gives 2.
  grid <- list(list(3, 2, c(5, 2, 0)), list(2, 2, c(5, 2)), list(2, 5, c(5, 0)),
               list(4, 1, c(5, 3, 2, 2)), list(3, 0, c(5, 5, 5)))
  for (g in grid) expect_identical(hz_nbrisk(small$idx, g[[1]], g[[2]]), g[[3]])
  expect_identical(hz_nbrisk(small$idx, 0, 1), numeric(0))
  if (hz_library()$build == "full") {
    expect_identical(hz_ds(small$idx, small$status), small$nevent)
    expect_identical(hz_somdsom(small$idx, small$status),
                     list(nrisk = small$nrisk, nevent = small$nevent))
    # An m beyond the last time leaves trailing slots empty.
    expect_identical(hz_somdsom(small$idx, small$status, m = 6)$nrisk, c(5, 3, 2, 2, 0, 0))
  }
})

test_that("Kaplan-Meier and Nelson-Aalen on the worked fixture", {
  km <- hz_kaplan(small$idx, small$status)
  expect_equal(km$surv, c(4/5, 8/15, 8/15, 4/15), tolerance = 4 * eps)
  greenwood <- c(1/20, 13/60, 13/60, 43/60)
  expect_equal(km$hvar, km$surv^2 * greenwood, tolerance = 16 * eps)
  expect_equal(km$hvar[1], 4/125, tolerance = 4 * eps)
  na <- hz_nelson(small$idx, small$status)
  expect_equal(na$cumhaz, c(1/5, 8/15, 8/15, 31/30), tolerance = 4 * eps)
  expect_equal(na$hvar, cumsum(c(4/125, 2/27, 0, 1/8)), tolerance = 4 * eps)
  if (hz_library()$build == "full") {
    expect_bits(hz_akaplan(small$idx, small$status), km$surv)
  }
  # An m past the last time: nobody at risk, 0/0 from there on.
  wide <- hz_kaplan(small$idx, small$status, m = 5)
  expect_bits(wide$surv[1:4], km$surv)
  expect_true(is.nan(wide$surv[5]) && is.nan(wide$hvar[5]))
})

test_that("the estimators follow their formulas operation by operation", {
  # Literal versions: the same operations in the same order give the same bits.
  r <- small$nrisk
  d <- small$nevent
  surv <- hvar <- cumhaz <- navar <- double(4)
  for (k in 1:4) {
    f <- 1 - d[k] / r[k]
    g <- d[k] / ((r[k] - d[k]) * r[k])
    h <- d[k] / r[k]
    v <- ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k])
    surv[k] <- if (k == 1) f else f * surv[k - 1]
    hvar[k] <- if (k == 1) g else g + hvar[k - 1]
    cumhaz[k] <- if (k == 1) h else h + cumhaz[k - 1]
    navar[k] <- if (k == 1) v else v + navar[k - 1]
  }
  hvar <- (surv * hvar) * surv
  km <- hz_kaplan(small$idx, small$status)
  na <- hz_nelson(small$idx, small$status)
  expect_bits(km$surv, surv)
  expect_bits(km$hvar, hvar)
  expect_bits(na$cumhaz, cumhaz)
  expect_bits(na$hvar, navar)
})

test_that("risk-set sums, likelihood ratios and residuals on the worked fixture", {
  if (hz_library()$build == "full") {
    expect_identical(hz_soms0c(c(1, 2, 3, 4, 5), small$idx), c(15, 12, 9, 9))
  }
  # beta = 0: every relative risk is 1.
  x <- cbind(c(1, 2, 3, 4, 5), c(0, 1, 0, 1, 1))
  zero <- c(0, 0)
  expect_identical(hz_clin(x, zero), double(5))
  expect_identical(hz_soms0(x, small$idx, zero), small$nrisk)
  expect_identical(hz_soms0b(x, small$idx, zero), c(5, 5, 3, 2, 2))
  expect_identical(hz_comlik(x, small$idx, zero), 1 / c(5, 5, 3, 2, 2))
  s1 <- hz_soms1(x, small$idx, zero)
  expect_identical(s1[, 1:2], cbind(c(15, 12, 9, 9), c(3, 2, 2, 2)))
  expect_true(all(s1[, 3:HAZKIT_NCOV] == 0))
  res <- hz_comlik1(x, small$idx, zero)
  expect_equal(res[, 1], x[, 1] - c(3, 3, 4, 4.5, 4.5), tolerance = 4 * eps)
  expect_identical(dim(res), c(5L, HAZKIT_NCOV))
  # One covariate with beta 1: eta = x exactly.
  expect_identical(hz_clin(x, c(1, 0)), x[, 1])
  expect_identical(hz_expo(c(0, -Inf, Inf, 1000)), c(1, 0, Inf, Inf))
  # Breslow at beta 0: sums of d / nrisk and d / nrisk^2.
  h <- hz_hazc(x, small$idx, small$status, zero)
  expect_equal(h$haz, cumsum(small$nevent / small$nrisk), tolerance = 4 * eps)
  expect_equal(h$hvar, cumsum(small$nevent / small$nrisk^2), tolerance = 4 * eps)
  expect_identical(dim(h$dhaz), c(4L, HAZKIT_NCOV))
  if (hz_library()$build == "full") {
    w <- hz_expo(hz_clin(x, c(0.4, -1.2)))
    expect_bits(hz_ahazc(w, small$idx, small$status),
                hz_hazc(x, small$idx, small$status, c(0.4, -1.2))$haz)
  }
})

test_that("NaN and infinite values flow through as the arithmetic gives", {
  x <- cbind(c(1, 2, 3, 4, 5))
  expect_true(all(is.nan(hz_clin(x, NaN))))
  lik <- hz_comlik(cbind(c(1, 1000, 1, 1, 1)), small$idx, 1)
  expect_identical(lik[1], 0)
  expect_true(is.nan(lik[2]))
})

test_that("arguments that size or index an output are checked first", {
  x <- matrix(0, 5, 2)
  cases <- list(
    list(quote(hz_kaplan(c(1, 1, 2, 4, 3), small$status)), "last time index .* largest"),
    list(quote(hz_kaplan(c(1, 0, 2, 4, 4), small$status)), "at least 1"),
    list(quote(hz_kaplan(c(1, 1.5, 2, 4, 4), small$status)), "whole time indices"),
    list(quote(hz_kaplan(c(1, NA, 2, 4, 4), small$status)), "whole time indices"),
    list(quote(hz_kaplan(numeric(0), numeric(0))), "at least one time index"),
    list(quote(hz_nbriskb(c(1, 2^31))), "at most 2147483647"),
    list(quote(hz_kaplan(small$idx, small$status, m = 3)), "at most m = 3"),
    list(quote(hz_kaplan(small$idx, small$status, m = 4.5)), "m must be one whole number"),
    list(quote(hz_kaplan(small$idx, c(1, 0, 1))), "status must have length 5"),
    list(quote(hz_nelson(small$idx, "1")), "status must be a plain numeric"),
    list(quote(hz_nbrisk(small$idx, -1, 1)), "len must be one whole"),
    list(quote(hz_nbrisk(small$idx, 2, -1)), "step must be one whole"),
    list(quote(hz_nbrisk(small$idx, 2.5, 1)), "len must be one whole"),
    list(quote(hz_soms0(matrix(0, 4, 2), small$idx, c(0, 0))), "must have 5 rows"),
    list(quote(hz_soms0(matrix(0, 5, 23), small$idx, 0)), "23 columns"),
    list(quote(hz_soms0(x, small$idx, double(23))), "beta has 23 coefficients"),
    list(quote(hz_comlik1(x, small$idx, "a")), "beta must be a plain numeric"),
    list(quote(hz_hazc(x, small$idx, small$status[-1], c(0, 0))), "status must have length 5"),
    list(quote(hz_expo(list(1, 2))), "eta must be a plain numeric"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})
