# Loading a build: the choice of file, and the errors for a missing file, a
# file that is not a hazkit library and a routine the loaded build lacks.

test_that("the build under test loads and reports itself", {
  lib <- hz_library()
  expect_true(file.exists(lib$path))
  expect_true(lib$build %in% c("full", "reduced"))
  common <- c("clin", "comlik", "comlik1", "expo", "hazc", "kaplan", "nbrisk", "nbriskb",
              "nelson", "soms0", "soms0b", "soms1")
  if (lib$build == "full") {
    expect_setequal(lib$routines, c(common, "ahazc", "akaplan", "ds", "somdsom", "soms0c"))
  } else {
    expect_setequal(lib$routines, common)
  }
})

test_that("a missing choice or a missing file is a clear error", {
  previous <- hz_library()$path
  on.exit(hz_load(previous), add = TRUE)
  expect_error(hz_load(""), "no hazkit library chosen")
  expect_error(hz_load(NULL), "no hazkit library chosen")
  missing <- file.path(tempdir(), "no-such-dir", "libhazkit_tarn.so")
  expect_error(hz_load(missing), "does not exist")
  # The option wins over the environment variable.
  withr::with_options(list(hazkit.library = missing),
                      expect_error(hz_load(), "does not exist"))
  withr::with_envvar(c(HAZKIT_LIBRARY = missing), {
    withr::with_options(list(hazkit.library = NULL),
                        expect_error(hz_load(), "does not exist"))
  })
})

test_that("a file that is not a hazkit library is refused", {
  previous <- hz_library()$path
  on.exit(hz_load(previous), add = TRUE)
  not_elf <- tempfile(fileext = ".so")
  writeLines("not a shared library", not_elf)
  expect_error(hz_load(not_elf), "cannot load")
  # A real shared library without the routines: the C maths library this
  # process already maps (found through the loader's map, Linux only).
  maps <- if (file.exists("/proc/self/maps")) readLines("/proc/self/maps") else character(0)
  libm <- unique(sub(".* ", "", grep("/libm(-[0-9.]+)?\\.so", maps, value = TRUE)))
  if (length(libm) == 0L) skip("no mapped C maths library found")
  expect_error(hz_load(libm[1]), "not a hazkit library.*clin")
})

test_that("full-build routines on the reduced build name the build", {
  with_build("reduced", {
    expect_identical(hz_library()$build, "reduced")
    w <- c(1, 2, 3, 4, 5)
    expect_error(hz_soms0c(w, small$idx), "only by the full build.*reduced build")
    expect_error(hz_akaplan(small$idx, small$status), "'akaplan' is exported only by the full")
    expect_error(hz_ahazc(w, small$idx, small$status), "'ahazc'")
    expect_error(hz_ds(small$idx, small$status), "'ds'")
    expect_error(hz_somdsom(small$idx, small$status), "'somdsom'")
    # What both builds export works.
    expect_equal(hz_kaplan(small$idx, small$status)$surv, c(4/5, 8/15, 8/15, 4/15))
  })
})

test_that("the builds agree where no exponential is involved, and closely where one is", {
  x <- cbind(c(0.5, -1, 2, 0.25, 1), c(1, 0, 1, 1, 0))
  beta <- c(0.7, -0.3)
  full <- with_build("full", list(
    km = hz_kaplan(small$idx, small$status), na = hz_nelson(small$idx, small$status),
    clin = hz_clin(x, beta), haz = hz_hazc(x, small$idx, small$status, beta)))
  reduced <- with_build("reduced", list(
    km = hz_kaplan(small$idx, small$status), na = hz_nelson(small$idx, small$status),
    clin = hz_clin(x, beta), haz = hz_hazc(x, small$idx, small$status, beta)))
  expect_bits(reduced$km$surv, full$km$surv)
  expect_bits(reduced$km$hvar, full$km$hvar)
  expect_bits(reduced$na$cumhaz, full$na$cumhaz)
  expect_bits(reduced$clin, full$clin)
  # The exponentials may differ in the last bit; five subjects, four times.
  expect_equal(reduced$haz$haz, full$haz$haz, tolerance = 32 * eps)
})

test_that("a failed load keeps the library that was loaded before, in use", {
  previous <- hz_library()
  on.exit(hz_load(previous$path), add = TRUE)
  not_elf <- tempfile(fileext = ".so")
  writeLines("not a shared library", not_elf)
  dir <- tempfile("libdir")
  dir.create(dir)
  failures <- list(
    list(path = not_elf, message = "cannot load"),
    list(path = dir, message = "is a directory: name the library file"),
    list(path = file.path(dir, "libhazkit.so"), message = "does not exist"))
  for (f in failures) {
    expect_error(hz_load(f$path), f$message)
    expect_identical(hz_library(), previous)
    # The routines still run on it: .C would fail on an unloaded library.
    expect_equal(hz_kaplan(small$idx, small$status)$surv, c(4/5, 8/15, 8/15, 4/15))
  }
  withr::with_envvar(c(HAZKIT_LIBRARY = dir), {
    withr::with_options(list(hazkit.library = NULL),
                        expect_error(hz_load(), "is a directory"))
  })
  expect_identical(hz_library(), previous)
})

test_that("the installed package carries both builds and loads the full one by default", {
  libs <- system.file("libs", package = "hazkit")
  full <- file.path(libs, paste0("libhazkit_tarn", .Platform$dynlib.ext))
  if (!file.exists(full)) skip("the package was installed without its libraries")
  expect_true(file.exists(file.path(libs, paste0("libhazkit", .Platform$dynlib.ext))))
  # A fresh R with neither the option nor the environment variable set.
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- "library(hazkit); cat(hz_library()$path, hz_library()$build)"
  fresh <- function(library) {
    withr::with_envvar(c(HAZKIT_LIBRARY = library, R_LIBS = paste(.libPaths(), collapse = ":")),
                       system2(rscript, c("-e", shQuote(code)), stdout = TRUE))
  }
  expect_identical(fresh(NA), paste(normalizePath(full), "full"))
  # The environment variable still wins over the bundled file.
  reduced <- normalizePath(file.path(libs, paste0("libhazkit", .Platform$dynlib.ext)))
  expect_identical(fresh(reduced), paste(reduced, "reduced"))
})
