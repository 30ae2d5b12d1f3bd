# Runs against the build named by the option hazkit.library or the environment
# variable HAZKIT_LIBRARY; HAZKIT_LIBRARY_FULL and HAZKIT_LIBRARY_REDUCED name
# both builds for the tests that compare them (they skip without).
library(testthat)
library(hazkit)
test_check("hazkit")
