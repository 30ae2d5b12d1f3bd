# Loading one build of the library and resolving its routines.
#
# The package holds no compiled code of its own: it dyn.load()s the library
# file the user names (option "hazkit.library", else the environment variable
# HAZKIT_LIBRARY, else the path given to hz_load()) and calls its routines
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

hz_load <- function(path = getOption("hazkit.library", Sys.getenv("HAZKIT_LIBRARY"))) {
  if (is.null(path) || !is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path)) {
    stop("no hazkit library chosen: call hz_load(\"<dir>/libhazkit_tarn.so\"), ",
         "set options(hazkit.library = ...) or the environment variable HAZKIT_LIBRARY",
         call. = FALSE)
  }
  path <- normalizePath(path.expand(path), mustWork = FALSE)
  if (!file.exists(path) || dir.exists(path)) {
    stop(sprintf("hazkit library file '%s' does not exist", path), call. = FALSE)
  }
  hz_unload()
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
