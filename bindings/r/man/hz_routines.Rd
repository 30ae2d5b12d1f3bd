\name{hz_routines}
\alias{hz_clin}
\alias{hz_expo}
\alias{hz_soms0}
\alias{hz_soms0b}
\alias{hz_soms0c}
\alias{hz_soms1}
\alias{hz_ds}
\alias{hz_somdsom}
\alias{hz_nbriskb}
\alias{hz_nbrisk}
\alias{hz_kaplan}
\alias{hz_akaplan}
\alias{hz_nelson}
\alias{hz_comlik}
\alias{hz_comlik1}
\alias{hz_hazc}
\alias{hz_ahazc}
\title{One wrapper per routine}
\description{
Thin wrappers over the library routines: counts from the argument lengths, outputs sized and returned.
}
\usage{
hz_clin(x, beta)
hz_expo(eta)
hz_soms0(x, idx, beta)
hz_soms0b(x, idx, beta)
hz_soms0c(w, idx)
hz_soms1(x, idx, beta)
hz_ds(idx, status, m = NULL)
hz_somdsom(idx, status, m = NULL)
hz_nbriskb(idx)
hz_nbrisk(idx, len, step)
hz_kaplan(idx, status, m = NULL)
hz_akaplan(idx, status, m = NULL)
hz_nelson(idx, status, m = NULL)
hz_comlik(x, idx, beta)
hz_comlik1(x, idx, beta)
hz_hazc(x, idx, status, beta)
hz_ahazc(w, idx, status)
}
\arguments{
\item{x}{n x p covariates, p <= 22, zero-padded.}
\item{beta}{at most 22 coefficients, zero-padded.}
\item{idx}{1-based time indices, whole numbers; the last must be the largest
(it is m), unless \code{m} is given.}
\item{status, w, eta}{per-subject event indicators, weights, values.}
\item{m, len, step}{whole counts.}
}
\details{
The count cells are filled from the lengths of the arguments; every output is
sized here. Anything that sizes an output or selects an element is checked
before the call; NaN and infinite values elsewhere flow through the
arithmetic. \code{hz_soms0c}, \code{hz_ds}, \code{hz_somdsom},
\code{hz_akaplan} and \code{hz_ahazc} need the full build.

\code{soms1} writes through a table of m row pointers, which \code{.C} cannot
pass. \code{hz_soms1} returns the same m x 22 sums,
\eqn{s_1[k, c] = \sum_{slot(j) \ge k} w_j x_{jc}}: with
\eqn{w} = \code{hz_expo(hz_clin(x, beta))}, the full build forms column c as
\code{hz_soms0c(w * x[, c], idx)}, the reduced build by the same scatter-add (in
subject order) and reverse cumulation in R. Both give the bits that
\code{soms1} writes; the same rows are behind \code{hz_comlik1} and the
\code{dhaz} of \code{hz_hazc}.
}
\value{
The routine's outputs: a vector, a list of vectors (\code{hz_somdsom},
\code{hz_kaplan}, \code{hz_nelson}, \code{hz_hazc}) or an n x 22 or m x 22
matrix (\code{hz_comlik1}, \code{hz_soms1}, the \code{dhaz} of \code{hz_hazc}).
}
