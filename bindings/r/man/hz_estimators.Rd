\name{hz_kaplan_meier}
\alias{hz_kaplan_meier}
\alias{hz_nelson_aalen}
\alias{hz_breslow}
\alias{hz_partial_likelihood}
\alias{hz_covariate_residuals}
\alias{hz_risk_moments}
\title{Estimators on prepared data}
\description{
Kaplan-Meier, Nelson-Aalen, Breslow and partial-likelihood results for data prepared by \code{\link{hz_prepare}}.
}
\usage{
hz_kaplan_meier(data)
hz_nelson_aalen(data)
hz_breslow(data, beta, vcov = NULL)
hz_partial_likelihood(data, beta)
hz_covariate_residuals(data, beta)
hz_risk_moments(data, beta)
}
\arguments{
\item{data}{the result of \code{\link{hz_prepare}}.}
\item{beta}{one coefficient per covariate of \code{data}.}
\item{vcov}{optional covariance matrix of \code{beta}.}
}
\value{
The first three: a data frame with one row per distinct time and columns
\code{time} (the caller's units), \code{n.risk}, \code{n.event},
\code{estimate} and \code{variance}:
\itemize{
\item \code{hz_kaplan_meier}: survival and Greenwood's variance of it;
\item \code{hz_nelson_aalen}: cumulative hazard and the sum of
  \eqn{(r - d) d / r^3};
\item \code{hz_breslow}: Breslow's cumulative baseline hazard at covariates 0
  (not centred) and its variance term \eqn{\sum d / s_0^2}, plus
  \eqn{dhaz' V dhaz} when \code{vcov} is given; attribute \code{"dhaz"} holds
  minus the derivative of the hazard in \code{beta} (m x p).
}
\code{hz_partial_likelihood}: \code{lik}, each subject's relative risk over the
risk-set sum at its time, and \code{loglik}, the log partial likelihood with
Breslow ties. \code{hz_covariate_residuals}: n x p, covariate minus risk-set
mean; the event rows are the Schoenfeld residuals. \code{hz_risk_moments}:
\code{s0} (per time) and \code{s1} (m x p) risk-set sums. Per-subject results
are in the prepared order (\code{data$order}).
}
