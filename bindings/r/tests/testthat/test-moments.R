# hz_soms1(): the risk-set first moments that soms1 writes into a row table,
# formed through routines .C can call.  hazc and comlik1 use soms1's rows
# internally; rebuilding their outputs from hz_soms1() in their own operation
# order must give their bits, on either build and by either path.

# Ill-conditioned on purpose: one relative risk near exp(30) among ones near
# exp(-30), so that another order of additions changes the sums' bits; a tie,
# an empty time (4) and censored subjects in between.
moment_fixture <- function() {
  x <- cbind(c(1.5, -0.3, 30, 0.7, -2.2, 0.1, 1 / 3, 5, -30, 0.25),
             c(1, 0, 1, 1, 0, 1, 0, 1, 0, 1),
             c(0.1, 0.2, 0.3, 1e-8, 7, -7, 2 / 3, 0, 1e5, -1e5))
  list(x = x, beta = c(1, 0.5, 1e-5),
       idx = c(1, 2, 2, 3, 3, 3, 5, 5, 6, 7),
       status = c(1, 1, 0, 1, 0, 1, 1, 1, 0, 1))
}

check_moments <- function(s1, f) {
  s0 <- hz_soms0(f$x, f$idx, f$beta)
  m <- length(s0)
  nevent <- as.double(tabulate(f$idx[f$status == 1], nbins = m))
  # hazc: dhaz[k][c] = (s1[k][c] nevent[k]) / (s0[k] s0[k]), cumulated
  # forward, first slot to last.
  dhaz <- (s1 * nevent) / (s0 * s0)
  for (k in seq_len(m)[-1]) dhaz[k, ] <- dhaz[k, ] + dhaz[k - 1, ]
  expect_bits(dhaz, hz_hazc(f$x, f$idx, f$status, f$beta)$dhaz)
  # comlik1: resid[j][c] = x[j][c] - s1[slot][c] / s0[slot].
  x <- cbind(f$x, matrix(0, nrow(f$x), HAZKIT_NCOV - ncol(f$x)))
  resid <- x - s1[f$idx, , drop = FALSE] / s0[f$idx]
  expect_bits(resid, hz_comlik1(f$x, f$idx, f$beta))
}

test_that("hz_soms1 gives the rows soms1 writes, on the build under test", {
  f <- moment_fixture()
  s1 <- hz_soms1(f$x, f$idx, f$beta)
  expect_identical(dim(s1), c(7L, HAZKIT_NCOV))
  # The empty time 4 ends equal to time 5, row by row.
  expect_bits(s1[4, ], s1[5, ])
  check_moments(s1, f)
})

test_that("both ways of forming the moments give soms1's bits on the full build", {
  with_build("full", {
    f <- moment_fixture()
    t <- hazkit:::.hz_idx(f$idx)
    cov <- hazkit:::.hz_covariates(f$x, t$n)
    wx <- hz_expo(hz_clin(cov$x, f$beta)) * cov$x
    via_soms0c <- hazkit:::.hz_moments_soms0c(wx, t)
    in_r <- hazkit:::.hz_moments_host(wx, t)
    expect_bits(in_r, via_soms0c)
    check_moments(via_soms0c, f)
  })
})

test_that("the moments on the reduced build, formed in R", {
  with_build("reduced", {
    f <- moment_fixture()
    check_moments(hz_soms1(f$x, f$idx, f$beta), f)
  })
})

test_that("hz_risk_moments on prepared data: s1 / s0 are the risk-set means", {
  d <- hz_prepare(c(4, 2, 2, 9), c(1, 1, 0, 1), cbind(a = c(1, 2, 3, 4)))
  rm <- hz_risk_moments(d, 0)
  expect_identical(rm$s0, c(4, 2, 1))
  expect_identical(rm$s1[, "a"], c(10, 5, 4))
  expect_identical(rm$time, c(2, 4, 9))
})
