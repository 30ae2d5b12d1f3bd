# Shared by the test files: the builds under test, bit comparison, the small
# worked fixture and the error bounds used against R's survival package.

eps <- .Machine$double.eps

# Path of one build for the cross-build tests, or a skip naming the variable.
build_path <- function(which) {
  var <- c(full = "HAZKIT_LIBRARY_FULL", reduced = "HAZKIT_LIBRARY_REDUCED")[[which]]
  path <- Sys.getenv(var)
  if (!nzchar(path)) skip(sprintf("%s is not set: the %s build is not available", var, which))
  path
}

# Runs code with another build loaded, then reloads the build under test.
with_build <- function(which, code) {
  previous <- hz_library()$path
  hz_load(build_path(which))
  on.exit(hz_load(previous), add = TRUE)
  force(code)
}

# identical() takes 0 and -0 as equal; the routines' results are compared by
# their bits.
bits <- function(v) writeBin(as.double(v), raw(), endian = "little")
expect_bits <- function(object, expected) {
  expect_identical(bits(object), bits(expected))
}

# The worked fixture of the routine documentation: five subjects, a tie at the
# first and at the last distinct time, an empty third time.
#   idx    1 1 2 4 4       slots 0 0 1 3 3
#   status 1 0 1 0 1       nrisk (5, 3, 2, 2), nevent (1, 1, 0, 1)
small <- list(idx = c(1, 1, 2, 4, 4), status = c(1, 0, 1, 0, 1),
              nrisk = c(5, 3, 2, 2), nevent = c(1, 1, 0, 1))

# --- Error bounds for comparisons with survival ---------------------------
# survival centres the covariates (x - center), sums in its own order and
# rescales to covariates 0 afterwards; the library uses x as it is.  Each side
# is rounded step by step, so each side's error is bounded by the running
# error of its operations, and the two may differ by twice that bound:
#   - a relative risk w = exp(eta): eta is a sum of 22 products with absolute
#     error <= 22 eps sum_c |beta_c| (|x_c| + |center_c|) (the centre enters
#     on survival's side); exp turns that into a relative error, plus its own
#     rounding and the rescaling by exp(center . beta);
#   - a sum of k positive terms added one at a time: k eps relative, on top of
#     the terms' own error;
#   - a ratio of sums s1 / s0 where s1 may mix signs (centred covariates):
#     absolute error <= (error of the sums) * max |covariate| (+ |centre|).
# survival_bounds() in helper-survival.R applies these to every output.

# Kaplan-Meier: each factor 1 - d/r costs eps for the quotient, eps (d/r) /
# (1 - d/r) relative for the subtraction, and eps for the product; the bound
# accumulates over the times up to k.
km_relerr <- function(nrisk, nevent) {
  q <- nevent / nrisk
  cumsum(eps * (2 + ifelse(q < 1, q / (1 - q), 0)))
}
