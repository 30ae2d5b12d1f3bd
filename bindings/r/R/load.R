# Loading one build of the library and resolving its routines.
#
# The package holds no compiled code of its own: it dyn.load()s one library
# file (the path given to hz_load(), else the option "hazkit.library", else the
# environment variable HAZKIT_LIBRARY, else the full build that R CMD INSTALL
# built from the source tree into the package's libs/) and calls its routines
# through .C, which passes every argument as a copied vector of doubles, exactly
# the library's convention.  Both builds export the same twelve routines; the
# full build (libhazkit_tarn) adds five.

# Number of covariates every routine uses: no argument changes it.
HAZKIT_NCOV <- 22L

.hz_common <- c("clin", "comlik", "comlik1", "expo", "hazc", "kaplan", "nbrisk",
                "nbriskb", "nelson", "soms0", "soms0b", "soms1")
.hz_full_only <- c("ahazc", "akaplan", "ds", "somdsom", "soms0c")

# Package state: the loaded DLL, its path, its build and its resolved symbols.
.hz <- new.env(parent = emptyenv())

# The library file installed with the package: libs/ (libs/<arch> where R
# keeps several architectures) of the installed package, "" when absent.
.hz_bundled <- function(file = paste0("libhazkit_tarn", .Platform$dynlib.ext)) {
  libs <- system.file("libs", package = "hazkit")
  if (!nzchar(libs)) return("")
  if (nzchar(.Platform$r_arch)) libs <- file.path(libs, .Platform$r_arch)
  path <- file.path(libs, file)
  if (file.exists(path)) path else ""
}

.hz_default_path <- function() {
  path <- getOption("hazkit.library", Sys.getenv("HAZKIT_LIBRARY"))
  if (is.character(path) && length(path) == 1L && !is.na(path) && !nzchar(path)) {
    path <- .hz_bundled()
  }
  path
}

hz_load <- function(path = .hz_default_path()) {
  if (is.null(path) || !is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path)) {
    stop("no hazkit library chosen: call hz_load(\"<dir>/libhazkit_tarn.so\"), ",
         "set options(hazkit.library = ...) or the environment variable HAZKIT_LIBRARY ",
         "(the package installed from a source tree carries its own)",
         call. = FALSE)
  }
  path <- normalizePath(path.expand(path), mustWork = FALSE)
  if (dir.exists(path)) {
    stop(sprintf("hazkit library '%s' is a directory: name the library file in it ",
                 path), "(libhazkit_tarn.so or libhazkit.so)", call. = FALSE)
  }
  if (!file.exists(path)) {
    stop(sprintf("hazkit library file '%s' does not exist", path), call. = FALSE)
  }
  # The library loaded before stays loaded, and in use, until this one has
  # passed every check.  R keeps one DLL per path: loading the same file
  # again returns the one already loaded.
  if (identical(path, .hz$path)) return(invisible(hz_library()))
  dll <- tryCatch(dyn.load(path, local = TRUE, now = TRUE),
                  error = function(e) {
                    stop(sprintf("cannot load '%s' as a shared library: %s", path,
                                 conditionMessage(e)), call. = FALSE)
                  })
  syms <- list()
  for (name in c(.hz_common, .hz_full_only)) {
    sym <- tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
    if (!is.null(sym)) syms[[name]] <- sym
  }
  missing <- setdiff(.hz_common, names(syms))
  extra <- intersect(.hz_full_only, names(syms))
  build <- if (length(extra) == length(.hz_full_only)) "full" else "reduced"
  problem <- NULL
  if (length(missing) == length(.hz_common)) {
    problem <- sprintf("'%s' is not a hazkit library: it exports none of %s", path,
                       paste(.hz_common, collapse = ", "))
  } else if (length(missing) > 0L) {
    problem <- sprintf("'%s' is not a complete hazkit build: it lacks %s", path,
                       paste(missing, collapse = ", "))
  } else if (length(extra) > 0L && length(extra) < length(.hz_full_only)) {
    problem <- sprintf("'%s' is neither build of hazkit: it exports %s but not %s", path,
                       paste(extra, collapse = ", "),
                       paste(setdiff(.hz_full_only, extra), collapse = ", "))
  }
  if (!is.null(problem)) {
    dyn.unload(path)
    stop(problem, call. = FALSE)
  }
  hz_unload()
  .hz$dll <- dll
  .hz$path <- path
  .hz$build <- build
  .hz$syms <- syms
  invisible(hz_library())
}

hz_unload <- function() {
  if (!is.null(.hz$path)) {
    try(dyn.unload(.hz$path), silent = TRUE)
  }
  .hz$dll <- NULL
  .hz$path <- NULL
  .hz$build <- NULL
  .hz$syms <- NULL
  invisible(NULL)
}

# Which file is loaded and which build it is; loads the default if none is.
hz_library <- function() {
  if (is.null(.hz$path)) hz_load()
  list(path = .hz$path, build = .hz$build,
       routines = sort(names(.hz$syms)))
}

.hz_symbol <- function(name) {
  if (is.null(.hz$path)) hz_load()
  sym <- .hz$syms[[name]]
  if (is.null(sym)) {
    if (name %in% .hz_full_only) {
      stop(sprintf(paste0("'%s' is exported only by the full build (libhazkit_tarn); ",
                          "the loaded library '%s' is the reduced build"),
                   name, .hz$path), call. = FALSE)
    }
    stop(sprintf("'%s' is not a hazkit routine", name), call. = FALSE)
  }
  sym
}

# .C call of one routine.  NAOK: NaN and infinite inputs are part of the
# library's arithmetic (they propagate), so R's own check is switched off; the
# wrappers validate everything that sizes an array or picks an element.
.hz_call <- function(name, ...) {
  .C(.hz_symbol(name), ..., NAOK = TRUE)
}

# Whether the loaded build exports a routine (without loading anything new).
.hz_has <- function(name) {
  if (is.null(.hz$path)) hz_load()
  !is.null(.hz$syms[[name]])
}

# --- The Cox engine, libhazkit_cox ----------------------------------------
# A library of its own (coxfit, coxstep), loaded beside the build above: the
# path given to hz_load_cox(), else the option "hazkit.cox_library", else the
# environment variable HAZKIT_COX_LIBRARY, else the one installed with the
# package.  hz_coxph() loads it on first use.

.hz_cox_routines <- c("coxfit", "coxstep")
# Post-fit routines, resolved when the library exports them (see coxph.R).
.hz_cox_later <- c("coxresid", "coxrobust", "coxconc", "coxsurv", "coxzph")
.hz_cox <- new.env(parent = emptyenv())

.hz_cox_default_path <- function() {
  path <- getOption("hazkit.cox_library", Sys.getenv("HAZKIT_COX_LIBRARY"))
  if (is.character(path) && length(path) == 1L && !is.na(path) && !nzchar(path)) {
    path <- .hz_bundled(paste0("libhazkit_cox", .Platform$dynlib.ext))
  }
  path
}

hz_load_cox <- function(path = .hz_cox_default_path()) {
  if (is.null(path) || !is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path)) {
    stop("no hazkit Cox library chosen: call hz_load_cox(\"<dir>/libhazkit_cox.so\"), ",
         "set options(hazkit.cox_library = ...) or the environment variable ",
         "HAZKIT_COX_LIBRARY (the package installed from a source tree carries its own)",
         call. = FALSE)
  }
  path <- normalizePath(path.expand(path), mustWork = FALSE)
  if (dir.exists(path)) {
    stop(sprintf("hazkit Cox library '%s' is a directory: name the library file in it ",
                 path), "(libhazkit_cox.so)", call. = FALSE)
  }
  if (!file.exists(path)) {
    stop(sprintf("hazkit Cox library file '%s' does not exist", path), call. = FALSE)
  }
  if (identical(path, .hz_cox$path)) return(invisible(hz_cox_library()))
  # Not the build loaded by hz_load(): R keeps one DLL per path.
  if (identical(path, .hz$path)) {
    stop(sprintf("'%s' is not the hazkit Cox library: it lacks %s", path,
                 paste(.hz_cox_routines, collapse = ", ")), call. = FALSE)
  }
  dll <- tryCatch(dyn.load(path, local = TRUE, now = TRUE),
                  error = function(e) {
                    stop(sprintf("cannot load '%s' as a shared library: %s", path,
                                 conditionMessage(e)), call. = FALSE)
                  })
  syms <- list()
  for (name in .hz_cox_routines) {
    sym <- tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
    if (!is.null(sym)) syms[[name]] <- sym
  }
  missing <- setdiff(.hz_cox_routines, names(syms))
  for (name in .hz_cox_later) {
    sym <- tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
    if (!is.null(sym)) syms[[name]] <- sym
  }
  if (length(missing) > 0L) {
    dyn.unload(path)
    stop(sprintf("'%s' is not the hazkit Cox library: it lacks %s", path,
                 paste(missing, collapse = ", ")), call. = FALSE)
  }
  if (!is.null(.hz_cox$path)) try(dyn.unload(.hz_cox$path), silent = TRUE)
  .hz_cox$path <- path
  .hz_cox$syms <- syms
  invisible(hz_cox_library())
}

# Which Cox library is loaded; loads the default if none is.
hz_cox_library <- function() {
  if (is.null(.hz_cox$path)) hz_load_cox()
  list(path = .hz_cox$path, routines = sort(names(.hz_cox$syms)))
}

.hz_cox_call <- function(name, ...) {
  if (is.null(.hz_cox$path)) hz_load_cox()
  .C(.hz_cox$syms[[name]], ..., NAOK = TRUE)
}

.hz_cox_has <- function(name) {
  if (is.null(.hz_cox$path)) hz_load_cox()
  !is.null(.hz_cox$syms[[name]])
}
