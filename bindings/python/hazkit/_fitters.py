"""Kaplan-Meier and Nelson-Aalen as fitter objects, with the method and
attribute names Python survival users know: fit(durations, event_observed),
survival_function_ / cumulative_hazard_, confidence_interval_,
median_survival_time_, event_table, plot().

The estimates are the library's kaplan and nelson results.  The frames are
pandas DataFrames indexed by time ("timeline"); the same numbers are numpy
arrays (timeline, estimate, variance, lower, upper, at_risk, observed,
censored), which need no pandas.  The timeline starts at 0 (estimate 1 for
Kaplan-Meier, 0 for Nelson-Aalen) when every duration is positive, then holds
every distinct duration, censored ones included.
"""

import math
from statistics import NormalDist

import numpy as np

from . import _checks as ck
from ._estimators import _lib, kaplan_meier, nelson_aalen
from ._optional import require
from ._prepare import prepare

# Survival levels within this of a quantile's level count as equal to it
# (the tolerance R's survival uses for medians).
_LEVEL_TOL = math.sqrt(np.finfo(np.float64).eps)


def first_time_below(time, curve, level):
    """The first time a step curve falls to level or below, NaN if never.
    Where it then stays exactly at level and later falls further, the
    midpoint of the two times (R's survfit median rule).  NaN values of curve
    (an undefined band) are skipped."""
    curve = np.asarray(curve, dtype=np.float64)
    keep = ~np.isnan(curve) & (curve < level + _LEVEL_TOL)
    if not keep.any():
        return math.nan
    t, y = np.asarray(time, dtype=np.float64)[keep], curve[keep]
    if abs(y[0] - level) < _LEVEL_TOL:
        lower = np.nonzero(y < y[0])[0]
        if lower.size:
            return (t[0] + t[lower[0]]) / 2
    return float(t[0])


CONF_TYPES = ("log-log", "log", "plain")


def _conf_type(conf_type):
    if conf_type not in CONF_TYPES:
        raise ValueError(f"conf_type must be 'log-log', 'log' or 'plain', not {conf_type!r}")
    return conf_type


def survival_band(surv, variance, z, conf_type):
    """(lower, upper) of a pointwise band around Kaplan-Meier's S from
    Greenwood's variance of S, with sigma = sqrt(variance) / S the standard
    error of log S:
      plain    S -+ z sqrt(variance), clipped to [0, 1]
      log      S exp(-+ z sigma), the upper end clipped to 1
      log-log  exp(-exp(log(-log S) -+ z sigma / log S))
    NaN where the band is not defined: S = 0 (and S = 1 for log-log; the
    fitters take [1, 1] before the first event, where the variance is 0)."""
    surv = np.asarray(surv, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        if conf_type == "plain":
            half = z * np.sqrt(variance)
            lower, upper = np.maximum(surv - half, 0.0), np.minimum(surv + half, 1.0)
            bad = surv == 0
        elif conf_type == "log":
            sigma = np.sqrt(variance) / surv
            lower, upper = surv * np.exp(-z * sigma), np.minimum(surv * np.exp(z * sigma), 1.0)
            bad = surv == 0
        else:
            _conf_type(conf_type)
            sigma = np.sqrt(variance) / surv
            shift = z * sigma / np.log(surv)
            loglog = np.log(-np.log(surv))
            lower, upper = np.exp(-np.exp(loglog - shift)), np.exp(-np.exp(loglog + shift))
            bad = (surv == 0) | (surv == 1)
    lower[bad] = np.nan
    upper[bad] = np.nan
    return lower, upper


def _z(alpha):
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float, np.floating)) \
            or not 0 < alpha < 1:
        raise ValueError(f"alpha must be a number between 0 and 1 (0.05 for 95% bands), "
                         f"not {alpha!r}")
    return NormalDist().inv_cdf(1 - alpha / 2)


class _Fitter:
    _default_label = None
    _what = None  # "survival_function_" or "cumulative_hazard_"

    def __init__(self, alpha=0.05, label=None, lib=None):
        _z(alpha)
        self.alpha = alpha
        self._label = label
        self._lib = lib
        self.label = str(label if label is not None else self._default_label)
        self.timeline = self.estimate = self.variance = self.lower = self.upper = None

    def __repr__(self):
        if self.timeline is None:
            return f"<hazkit.{type(self).__name__}: not fitted>"
        return (f'<hazkit.{type(self).__name__}:"{self.label}", fitted with '
                f"{self.n_subjects} total observations, {self.n_censored} right-censored "
                "observations>")

    def _fit(self, durations, event_observed, label, alpha, estimator):
        lib = _lib(self._lib)
        if alpha is not None:
            _z(alpha)
            self.alpha = alpha
        durations = ck.vector(durations, "durations", finite=True)
        if event_observed is None:
            event_observed = np.ones(durations.shape[0])
        data = prepare(durations, ck.vector(event_observed, "event_observed",
                                            durations.shape[0]))
        per = estimator(data, lib)
        self.label = str(label if label is not None else self._label or self._default_label)
        self.durations = durations
        self.event_observed = np.asarray(data.status[np.argsort(data.order)])
        self.n_subjects = data.n
        self.n_censored = int(data.n - data.status.sum())
        censored = np.bincount(data.idx[data.status == 0].astype(np.int64) - 1,
                               minlength=data.m).astype(np.float64)
        columns = [data.time, per.n_risk, per.n_event, censored, per.estimate, per.variance]
        if data.time[0] > 0:
            # The origin: everyone at risk, nothing happened yet.
            start = [0.0, float(data.n), 0.0, 0.0, self._origin, 0.0]
            columns = [np.r_[s, c] for s, c in zip(start, columns)]
        (self.timeline, self.at_risk, self.observed, self.censored, self.estimate,
         self.variance) = columns
        return self

    def _certain_band(self):
        # Before the first event (the origin included) nothing is uncertain:
        # the band is the estimate itself, where a formula would give 0/0.
        certain = (self.estimate == self._origin) & (self.variance == 0)
        self.lower[certain] = self._origin
        self.upper[certain] = self._origin

    # --- pandas views ----------------------------------------------------

    def _frame(self, columns, feature):
        pd = require("pandas", feature)
        self._check_fitted()
        index = pd.Index(self.timeline, name="timeline")
        return pd.DataFrame(columns, index=index)

    def _check_fitted(self):
        if self.timeline is None:
            raise RuntimeError(f"call fit() before using the results of this "
                               f"{type(self).__name__}")

    @property
    def confidence_interval_(self):
        """The pointwise band: columns <label>_lower_<1-alpha> and
        <label>_upper_<1-alpha>, indexed by time."""
        level = f"{1 - self.alpha:g}"
        return self._frame({f"{self.label}_lower_{level}": self.lower,
                            f"{self.label}_upper_{level}": self.upper},
                           "confidence_interval_ (a DataFrame)")

    @property
    def event_table(self):
        """Per distinct time: removed (events and censored), observed
        (events), censored, at_risk (just before the time)."""
        pd = require("pandas", "event_table (a DataFrame)")
        self._check_fitted()
        return pd.DataFrame({"removed": self.observed + self.censored, "observed": self.observed,
                             "censored": self.censored, "at_risk": self.at_risk},
                            index=pd.Index(self.timeline, name="event_at"))

    def _at_times(self, times, values):
        """Right-continuous step values at the given times (before the first
        time: the origin value)."""
        self._check_fitted()
        t = ck.vector(np.atleast_1d(times), "times")
        k = np.searchsorted(self.timeline, t, side="right") - 1
        return np.where(k >= 0, values[np.maximum(k, 0)], self._origin)

    # --- plotting --------------------------------------------------------

    def plot(self, ax=None, ci_show=True, show_censors=True, ci_alpha=0.25, **kwargs):
        """Draws the estimate as steps on matplotlib axes (new ones by
        default), its band shaded (ci_show) and the censored times as
        vertical ticks on the curve (show_censors); returns the axes.
        kwargs go to the curve's Axes.step (color, linewidth, ...)."""
        plt = require("matplotlib.pyplot", f"{type(self).__name__}.plot()")
        self._check_fitted()
        if ax is None:
            ax = plt.figure().add_subplot()
        kwargs.setdefault("label", self.label)
        kwargs.setdefault("linewidth", 2)
        (line,) = ax.step(self.timeline, self.estimate, where="post", **kwargs)
        colour = line.get_color()
        if ci_show:
            ax.fill_between(self.timeline, self.lower, self.upper, step="post", color=colour,
                            alpha=ci_alpha, linewidth=0,
                            label=f"{self.label} {100 * (1 - self.alpha):g}% band")
        if show_censors and self.n_censored:
            at = self.censored > 0
            ax.plot(self.timeline[at], self.estimate[at], linestyle="none", marker="|",
                    markersize=9, markeredgewidth=1.5, color=colour,
                    label=f"{self.label} censored")
        ax.set_xlabel("timeline")
        ax.set_ylabel(self._ylabel)
        ax.legend(loc="best")
        return ax


class KaplanMeier(_Fitter):
    """Kaplan-Meier survival with Greenwood's variance (the library's kaplan).

        km = KaplanMeier().fit(durations, event_observed, label="arm A")
        km.survival_function_, km.confidence_interval_, km.median_survival_time_

    conf_type picks the band: "log-log" (the default), "log" (R survfit's
    default) or "plain"; see survival_band().  alpha = 0.05 gives 95%."""

    _default_label = "KM_estimate"
    _origin = 1.0
    _ylabel = "survival probability"

    def __init__(self, alpha=0.05, label=None, conf_type="log-log", lib=None):
        super().__init__(alpha, label, lib)
        self.conf_type = _conf_type(conf_type)

    def fit(self, durations, event_observed=None, label=None, alpha=None, conf_type=None):
        """durations: times (numpy array, list or pandas Series); event_observed:
        1 or True for an event, 0 or False for censoring (all events if None)."""
        if conf_type is not None:
            self.conf_type = _conf_type(conf_type)
        self._fit(durations, event_observed, label, alpha, kaplan_meier)
        self.lower, self.upper = survival_band(self.estimate, self.variance, _z(self.alpha),
                                               self.conf_type)
        self._certain_band()
        self.median_survival_time_ = self.percentile(0.5)
        return self

    @property
    def survival_function_(self):
        return self._frame({self.label: self.estimate}, "survival_function_ (a DataFrame)")

    confidence_interval_survival_function_ = _Fitter.confidence_interval_

    def percentile(self, p):
        """The time at which survival first falls to p (inf if it never does;
        at a flat stretch exactly at p, the midpoint to the next drop)."""
        self._check_fitted()
        t = first_time_below(self.timeline, self.estimate, p)
        return math.inf if math.isnan(t) else t

    def median_confidence_interval(self):
        """(lower, upper) band of the median: the times the band's upper and
        lower curves fall to 0.5 (inf if never, NaN if not defined)."""
        self._check_fitted()
        lo = first_time_below(self.timeline, self.lower, 0.5)
        hi = first_time_below(self.timeline, self.upper, 0.5)
        return (math.inf if math.isnan(lo) else lo, math.inf if math.isnan(hi) else hi)

    def survival_function_at_times(self, times):
        """S at the given times (right-continuous: the value after a drop)."""
        return self._at_times(times, self.estimate)

    def plot_survival_function(self, **kwargs):
        return self.plot(**kwargs)


class NelsonAalen(_Fitter):
    """Nelson-Aalen cumulative hazard H(t) = sum of d / r over times <= t
    (the library's nelson).

    variance picks the variance of H that is reported and that the band uses:
      "binomial"  sum of d (r - d) / r^3, the library's (the default)
      "poisson"   sum of d / r^2, what R's survfit reports as std.chaz
    The band is H exp(-+ z se / H), NaN where H = 0."""

    _default_label = "NA_estimate"
    _origin = 0.0
    _ylabel = "cumulative hazard"
    _variances = ("binomial", "poisson")

    def __init__(self, alpha=0.05, label=None, variance="binomial", lib=None):
        super().__init__(alpha, label, lib)
        self.variance_type = self._check_variance(variance)

    def __repr__(self):
        text = super().__repr__()
        which = ("sum d(r-d)/r^3, the library's" if self.variance_type == "binomial"
                 else "sum d/r^2, R survfit's")
        return text[:-1] + f", variance {self.variance_type}: {which}>"

    def _check_variance(self, variance):
        if variance not in self._variances:
            raise ValueError(f"variance must be 'binomial' (sum d(r-d)/r^3, the library's) or "
                             f"'poisson' (sum d/r^2, R survfit's), not {variance!r}")
        return variance

    def fit(self, durations, event_observed=None, label=None, alpha=None, variance=None):
        if variance is not None:
            self.variance_type = self._check_variance(variance)
        self._fit(durations, event_observed, label, alpha, nelson_aalen)
        if self.variance_type == "poisson":
            # Poisson variance: cumulated from the first time on.
            self.variance = np.cumsum(self.observed / (self.at_risk * self.at_risk))
        z = _z(self.alpha)
        with np.errstate(divide="ignore", invalid="ignore"):
            factor = np.exp(z * np.sqrt(self.variance) / self.estimate)
            self.lower, self.upper = self.estimate / factor, self.estimate * factor
        undefined = ~(self.estimate > 0)
        self.lower[undefined] = np.nan
        self.upper[undefined] = np.nan
        self._certain_band()
        return self

    @property
    def cumulative_hazard_(self):
        return self._frame({self.label: self.estimate}, "cumulative_hazard_ (a DataFrame)")

    confidence_interval_cumulative_hazard_ = _Fitter.confidence_interval_

    def cumulative_hazard_at_times(self, times):
        return self._at_times(times, self.estimate)

    def plot_cumulative_hazard(self, **kwargs):
        return self.plot(**kwargs)
