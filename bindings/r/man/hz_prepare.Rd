\name{hz_prepare}
\alias{hz_prepare}
\alias{print.hazkit_data}
\title{Prepare raw survival data for the routines}
\description{
Sorts subjects by time, ranks the distinct times and pads the covariates to the 22 the routines use.
}
\usage{
hz_prepare(time, status, x = NULL)
}
\arguments{
\item{time}{finite numeric times, in any order and any unit.}
\item{status}{0 (censored) or 1 (event), or logical. For the 1/2 coding of
e.g. \code{survival::lung} pass \code{status == 2}.}
\item{x}{covariates: \code{NULL}, a vector (one covariate), a numeric matrix or
a data frame of numeric or logical columns; at most 22 columns, zero-padded to
exactly 22; more is an error.}
}
\value{
An object of class \code{hazkit_data}: \code{time} (the m distinct times,
increasing), \code{idx} (each subject's 1-based rank of its time), \code{status},
\code{x} (n x 22), all in time order; \code{order}, the permutation applied
(sorted subject i is the caller's subject \code{order[i]}); \code{n}, \code{m}
and the \code{covariates}' names. The sort is stable: subjects with equal times
keep the order given.
}
