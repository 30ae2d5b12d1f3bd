\name{hz_postfit}
\alias{residuals.hz_coxph}
\alias{hz_survfit.hz_coxph}
\alias{hz_zph}
\alias{print.hz_zph}
\alias{plot.hz_zph}
\alias{hz_concordance}
\alias{print.hz_concordance}
\title{Residuals, survival curves, proportional-hazards test and concordance of a Cox fit}
\description{
The analysis after \code{\link{hz_coxph}}, in the conventions of survival's
\code{residuals.coxph}, \code{survfit.coxph}, \code{cox.zph} and \code{concordance},
each from a routine of the Cox engine (\code{coxresid}, \code{coxsurv},
\code{coxzph}, \code{coxconc}) on the data the fit keeps.
}
\usage{
\method{residuals}{hz_coxph}(object, type = c("martingale", "deviance", "score",
          "schoenfeld", "dfbeta", "dfbetas", "scaledsch"), collapse = FALSE,
          weighted = (type \%in\% c("dfbeta", "dfbetas")), ...)
\method{hz_survfit}{hz_coxph}(formula, newdata, conf.int = 0.95,
           conf.type = c("log", "log-log", "plain", "none"), ctype,
           na.action = na.pass, ...)
hz_zph(fit, transform = c("km", "rank", "identity"), terms = FALSE, ...)
\method{plot}{hz_zph}(x, var, resid = TRUE, df = 4, col = "black", lcol = "#0072B2",
     xlab = "Time", ylab = NULL, main = NULL, ...)
hz_concordance(object, cluster, ...)
}
\arguments{
\item{object, fit, formula}{a fit of \code{hz_coxph}.}
\item{type}{the residuals: martingale, deviance, score (one column per coefficient),
  Schoenfeld (one row per event, labelled by its time, with a \code{"strata"}
  attribute for a stratified fit), dfbeta, dfbetas and scaled Schoenfeld.}
\item{collapse}{a vector with one value per row: residuals summed within its groups.}
\item{weighted}{multiply by the case weights (the default for dfbeta and dfbetas only,
  as residuals.coxph).}
\item{newdata}{covariate profiles, one curve per stratum and profile; when newdata
  has the strata variables, one curve per row in its own stratum. Missing: the
  curve at the fit's means.}
\item{conf.int, conf.type}{level and scale of the pointwise bands (log: the engine's).}
\item{ctype}{1 Breslow's hazard increments, 2 Efron's; default the fit's ties.}
\item{transform}{the time scale of the test: 1 - Kaplan-Meier, rank, or time.}
\item{terms}{only \code{FALSE}: each covariate is tested on its own.}
\item{x, var, resid, df, col, lcol, xlab, ylab, main}{for the plot: which covariates
  (names or numbers), whether to draw the residuals, the degrees of freedom of the
  smoothing spline, the colours of points and of the smooth.}
\item{cluster}{cluster ids for the variance (default the fit's).}
}
\details{
Residuals are named by the rows of the data (na.exclude pads the rows left out).
dfbeta and dfbetas have no column names, as coxph's. Weighted Schoenfeld residuals
multiply each event's row by its own weight (residuals.coxph takes the weights in
the data's order, which differs for data not sorted by time).

\code{hz_survfit} returns an \code{hz_survfit} object (type \code{"cox"}) whose
curves hold for each distinct time of the stratum the number at risk, events,
censorings, survival \code{exp(-cumhaz)}, the variance of the cumulative hazard
including the coefficients' variance (robust for a robust fit) and the bands;
\code{print} (with medians and their bands), \code{summary(times = )},
\code{quantile} and \code{plot} are those of \code{\link{hz_survfit}}.

\code{hz_zph} gives \code{table} (chisq, df, p per covariate and GLOBAL), the
transformed event times \code{x}, their \code{time}, the scaled Schoenfeld residuals
\code{y} as cox.zph scales them, \code{var} and \code{strata}. \code{plot} draws for
each chosen covariate its residuals against the transformed time, a smoothing
spline of them and a dashed line at the coefficient; it returns what it drew.

\code{hz_concordance} gives Harrell's concordance (pairs within strata), the pair
counts (a row per stratum for a stratified fit), \code{n} and the
infinitesimal-jackknife \code{var}. Times and predictors count as tied only when
their doubles are equal (concordance() first merges times closer than about
1.5e-8 relative).
}
\examples{
\dontrun{
fit <- hz_coxph(Surv(time, status) ~ age + sex, data = survival::lung)
head(residuals(fit, type = "dfbeta"))
zph <- hz_zph(fit)
zph
plot(zph, var = "sex")
hz_concordance(fit)
curves <- hz_survfit(fit, newdata = data.frame(age = c(50, 70), sex = c(1, 2)))
curves
summary(curves, times = c(100, 365))
}
}
