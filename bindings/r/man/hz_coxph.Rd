\name{hz_coxph}
\alias{hz_coxph}
\alias{hz_coxph.control}
\alias{print.hz_coxph}
\alias{summary.hz_coxph}
\alias{print.summary.hz_coxph}
\alias{coef.hz_coxph}
\alias{vcov.hz_coxph}
\alias{confint.hz_coxph}
\alias{logLik.hz_coxph}
\alias{nobs.hz_coxph}
\alias{predict.hz_coxph}
\title{Cox proportional-hazards regression}
\description{
Fits the Cox model by maximum partial likelihood with the Cox engine's
\code{coxfit} (library \code{libhazkit_cox}), in the conventions of survival's
\code{coxph}: the same formula (\code{Surv(time, status)} or
\code{Surv(start, stop, event)} on the left, \code{strata()} and
\code{cluster()} terms, factors, interactions and transforms on the right),
the same arguments and the same fields in the result.
}
\usage{
hz_coxph(formula, data, weights, subset, na.action, ties = c("efron", "breslow"),
         init, control, model = FALSE, x = FALSE, y = TRUE, ...)
hz_coxph.control(eps = 1e-9, toler.chol = .Machine$double.eps^0.75, iter.max = 20,
                 toler.inf = sqrt(eps), ...)
\method{print}{hz_coxph}(x, digits = max(1L, getOption("digits") - 3L),
      signif.stars = FALSE, ...)
\method{summary}{hz_coxph}(object, conf.int = 0.95, scale = 1, ...)
\method{predict}{hz_coxph}(object, newdata, type = c("lp", "risk", "expected", "survival"),
        se.fit = FALSE, na.action = na.pass, reference = c("strata", "sample", "zero"), ...)
}
\arguments{
\item{formula}{a formula with a \code{Surv()} response.}
\item{data, weights, subset, na.action}{as for \code{coxph}; case weights must be
  finite and at least 0 (zero weights are accepted: such rows count for nothing).}
\item{ties}{Efron's or Breslow's approximation for tied event times.}
\item{init}{initial coefficients (default zeros).}
\item{control}{\code{hz_coxph.control()}: the convergence tolerance on the relative
  change of the log partial likelihood, the Cholesky pivot tolerance, the
  iteration limit and the tolerance that flags a coefficient running to infinity.
  Without \code{control}, arguments in \code{...} go to \code{hz_coxph.control}.}
\item{model, x, y}{keep the model frame, the model matrix, the response in the fit.}
\item{newdata}{a data frame for \code{predict}, with the model's variables.}
\item{type, se.fit, reference}{as for survival's \code{predict.coxph}: the linear
  predictor or the relative risk, centred at the stratum's means (stratified fits),
  at the fit's means, or not centred.}
}
\details{
Aliased columns (constant, or linear combinations of the columns before them) get
\code{NA} coefficients, noted by \code{print} and \code{summary}. A coefficient
that runs to infinity gives coxph's warning naming the variable; an iteration limit
reached gives coxph's not-converged warning. \code{means} and
\code{linear.predictors} are centred as coxph centres them (a column whose values
all lie in -1, 0, 1 is not centred; the offset is centred at its mean).

The ids of a \code{cluster()} term are kept in \code{fit$cluster}. With a
cluster term, or weights that are not whole numbers (each row its own cluster),
\code{var} is the robust (sandwich) variance of the engine's \code{coxrobust},
\code{naive.var} the model-based one, \code{rscore} the robust score test, and the
Wald test reads the robust variance, as coxph's. \code{concordance} is coxph's
vector (the five pair counts, concordance, std) from \code{coxconc};
\code{summary} prints it. Residuals, curves, the proportional-hazards test and
concordance: \code{\link{residuals.hz_coxph}}, \code{\link{hz_survfit.hz_coxph}},
\code{\link{hz_zph}}, \code{\link{hz_concordance}}.

\code{predict(type = "expected")} is the expected number of events over each row's
follow-up (status less the martingale residual for the fit's rows; the baseline
cumulative hazard times the relative risk for new rows, which need the
\code{Surv()} response and, for a stratified fit, the strata); \code{"survival"}
is \code{exp(-expected)}. With \code{se.fit} their standard errors include the
coefficients' variance (the variance of each row's cumulative hazard, from
\code{coxsurv} with the row as its profile: time and memory grow with rows times
distinct times).
}
\value{
An object of class \code{"hz_coxph"} with coxph's fields: \code{coefficients},
\code{var}, \code{loglik} (initial and final), \code{score}, \code{wald.test},
\code{lr.test}, \code{df}, \code{iter}, \code{means}, \code{linear.predictors},
\code{n}, \code{nevent}, \code{method}, \code{terms}, \code{assign},
\code{xlevels}, \code{contrasts}, \code{call}, \code{na.action}, and
\code{strata}, \code{cluster}, \code{weights}, \code{offset} where given,
\code{concordance}, and \code{naive.var} and \code{rscore} for a robust fit;
\code{flags} per coefficient ("fitted", "aliased", "infinite") and
\code{convergence} (0 converged, 1 iteration limit, 2 a coefficient infinite).
}
\examples{
\dontrun{
fit <- hz_coxph(Surv(time, status) ~ age + sex + ph.ecog, data = survival::lung)
summary(fit)
predict(fit, newdata = survival::lung[1:3, ], type = "risk")
}
}
