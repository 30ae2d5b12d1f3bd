# R's Cox fits stored by tests/models/r_cox_oracle.R (tests/models/README.md
# describes the file): the cases, and the data sets as CSV beside them.

cox_reference_dir <- function() {
  given <- Sys.getenv("HAZKIT_COX_REFERENCE_DIR")
  if (nzchar(given)) return(given)
  # tests/testthat of bindings/r in a source tree: tests/models/data is four up.
  file.path(getwd(), "..", "..", "..", "..", "tests", "models", "data")
}

cox_cases <- function() {
  dir <- cox_reference_dir()
  path <- file.path(dir, "cox_reference.json")
  if (!file.exists(path)) skip(sprintf("no Cox reference file at %s", path))
  skip_if_not_installed("jsonlite")
  cases <- jsonlite::fromJSON(path, simplifyVector = FALSE)$cases
  names(cases) <- vapply(cases, `[[`, "", "name")
  cases
}

# null (R's NA) as NA, the rest as doubles.
num <- function(v) vapply(v, function(e) if (is.null(e)) NA_real_ else as.double(e), 0)

# A data set as the oracle wrote it, with survival's factor levels (the CSV
# holds the labels) and the derived columns of the lung cases.
cox_data <- function(name) {
  d <- read.csv(file.path(cox_reference_dir(), paste0(name, ".csv")))
  i <- seq_len(nrow(d))
  switch(name,
         lung = {
           d$w <- 1 + (i %% 3) / 2
           d$off <- ((i %% 5) - 2) / 10
         },
         aml = d$x <- factor(d$x, levels = c("Maintained", "Nonmaintained")),
         veteran = d$celltype <- factor(d$celltype,
                                        levels = c("squamous", "smallcell", "adeno", "large")),
         heart = d$transplant <- factor(d$transplant, levels = c("0", "1")))
  d
}

# The model-based variance R computed: fit$var, or naive_var where R's var is
# the sandwich estimate.
cox_model_var <- function(case) {
  v <- if (identical(case$fit$var_type, "robust")) case$robust$naive_var else case$fit$var
  matrix(num(v), case$p, case$p, byrow = TRUE)
}

# Relative difference, elementwise, with 0 where both are 0.
rel_diff <- function(a, b) {
  d <- abs(a - b)
  s <- pmax(abs(a), abs(b))
  ifelse(d == 0, 0, d / s)
}
