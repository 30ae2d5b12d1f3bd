\name{hz_survfit}
\alias{hz_survfit}
\alias{hz_survfit.formula}
\alias{hz_survfit.default}
\alias{print.hz_survfit}
\alias{summary.hz_survfit}
\alias{print.summary.hz_survfit}
\alias{quantile.hz_survfit}
\alias{plot.hz_survfit}
\alias{Surv}
\title{Survival curves from a model formula}
\description{
Kaplan-Meier (the library's \code{kaplan}, with Greenwood's variance) or
Nelson-Aalen (the library's \code{nelson}) curves, one per group, in the
conventions of survival's \code{survfit}. \code{Surv} is survival's,
re-exported.
}
\usage{
hz_survfit(formula, ...)
\method{hz_survfit}{formula}(formula, data, subset, na.action,
           type = c("kaplan-meier", "nelson-aalen"), conf.int = 0.95,
           conf.type = c("log", "log-log", "plain", "none"),
           na.variance = c("binomial", "poisson"), ...)
\method{print}{hz_survfit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{hz_survfit}(object, times = NULL, ...)
\method{quantile}{hz_survfit}(x, probs = c(0.25, 0.5, 0.75), conf.int = TRUE, ...)
\method{plot}{hz_survfit}(x, conf.int = TRUE, mark.time = TRUE, col = NULL, lty = 1,
     lwd = 2, xlab = "Time", ylab = NULL, main = NULL, legend = x$grouped,
     legend.pos = "topright", fun = c("surv", "cumhaz"), ...)
}
\arguments{
\item{formula}{\code{Surv(time, status) ~ 1}, or \code{~ group} (several
variables: one curve per combination of their values).}
\item{data, subset, na.action}{as for \code{\link[stats]{model.frame}}.}
\item{type}{the estimator.}
\item{conf.int}{the level of the pointwise bands.}
\item{conf.type}{the band: \code{"log"} \eqn{S e^{\mp z\sigma}}, \code{"log-log"},
\code{"plain"} \eqn{S \mp z\,se(S)}, as \code{survfit}'s.}
\item{na.variance}{the variance of the Nelson-Aalen estimate that is reported
and that the bands use: \code{"binomial"}, \eqn{\sum d(r-d)/r^3}, the library's;
\code{"poisson"}, \eqn{\sum d/r^2}, what \code{survfit} reports (\code{std.chaz}).}
\item{times}{times at which \code{summary} gives the curves (default: the event times).}
\item{probs}{probabilities of an event by the time sought.}
\item{mark.time}{mark censored times with a +.}
\item{fun}{\code{"cumhaz"} draws \eqn{-\log} of the curve and its band.}
\item{x, object}{an \code{hz_survfit} result.}
\item{digits, col, lty, lwd, xlab, ylab, main, legend, legend.pos, ...}{printing and
graphical parameters.}
}
\details{
For \code{type = "nelson-aalen"} the survival curve is \eqn{e^{-H}} and its bands
those of \code{survfit(stype = 2)} with the chosen variance of \eqn{H}. Medians
(\code{print}) and \code{quantile} take the first time the curve falls to the
level; where it stays exactly at the level and falls later, the midpoint of the
two times (\code{survfit}'s rule). The band's lower curve gives the lower limit.
}
\value{
\code{hz_survfit}: an object of class \code{hz_survfit}, whose \code{curves} hold
one data frame per group (\code{time}, \code{n.risk}, \code{n.event},
\code{n.censor}, \code{surv}, \code{variance}, \code{lower}, \code{upper}, and
\code{cumhaz} for Nelson-Aalen). \code{summary}: a table with \code{std.err}, the
standard error of the survival (and \code{std.chaz} of the cumulative hazard).
\code{quantile}: \code{list(quantile, lower, upper)}, one row per group.
\code{plot}: invisibly, what it drew (curves, bands, marks, legend, colours).
}
\examples{
\dontrun{
fit <- hz_survfit(Surv(time, status) ~ x, data = survival::aml)
fit
summary(fit, times = c(10, 20, 40))
plot(fit)
}
}
