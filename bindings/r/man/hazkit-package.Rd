\name{hazkit-package}
\alias{hazkit-package}
\alias{hazkit}
\alias{HAZKIT_NCOV}
\docType{package}
\title{Survival estimators from the hazkit libraries}
\description{
Binds a build of the hazkit library (the full build \file{libhazkit_tarn.so}
or the reduced build \file{libhazkit.so}) through \code{.C}. Load a build with
\code{\link{hz_load}}, prepare raw data with \code{\link{hz_prepare}}, then use
the estimators (\code{\link{hz_kaplan_meier}}, \code{\link{hz_breslow}}, ...)
or the thin wrappers, one per routine (\code{\link{hz_clin}}, ...).
\code{HAZKIT_NCOV} (22) is the number of covariates every routine uses.
}
\examples{
\dontrun{
source(system.file("examples", "session.R", package = "hazkit"), echo = TRUE)
}
}
