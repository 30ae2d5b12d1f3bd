"""The Cox proportional-hazards model over the Cox engine's coxfit
(libhazkit_cox), with the method and attribute names Python survival users
know: CoxPH(ties=, strata=).fit(df, duration_col=, event_col=, entry_col=,
weights_col=, cluster_col=), params_, standard_errors_, variance_matrix_,
confidence_intervals_, summary, print_summary(), log_likelihood_,
AIC_partial_, log_likelihood_ratio_test(), predict_partial_hazard(),
predict_log_partial_hazard(), plot().

fit() takes a pandas DataFrame (every column that is not the duration, event,
entry, weights, cluster or a strata column is a covariate); fit_arrays() takes
numpy arrays and needs no pandas.  The numbers are numpy arrays as well
(coef, se, var, means); the frames need pandas, the plot matplotlib.

The quantities computed after a fit read the data kept in the fit
(self._data) with the engine's post-fit routines (_cox_postfit.py), as R's
survival computes them: the robust variance (fit(..., cluster_col=) or
robust=True; coxrobust), concordance_index_ and concordance() (coxconc),
proportional_hazard_test() and check_assumptions() (cox.zph; coxzph),
survival_curves(), predict_survival_function(), predict_cumulative_hazard(),
baseline_survival_, baseline_cumulative_hazard_, baseline_hazard_ (survfit;
coxsurv) and residuals() / compute_residuals() (residuals.coxph; coxresid).
A loaded library without one of them raises NotImplementedError naming it.
"""

import math
from statistics import NormalDist

import numpy as np

from . import _cox_postfit
from ._library import cox_library
from ._optional import require

TIES = ("efron", "breslow")

# Status codes of coxfit (status[0]) and its arguments by position (status[1]).
_CODES = {1: "a count is not a whole number in range",
          2: "an array has the wrong length",
          3: "a value is NaN or infinite",
          4: "a value is out of range (status not 0/1, weight < 0, start >= stop)",
          5: "scratch memory could not be obtained"}
_ARGS = ("n", "p", "time", "status", "start", "nstart", "strata", "nstrata", "weights",
         "nweights", "offset", "noffset", "x", "init", "ninit", "opts", "nopts")
_NINFO = 10
(_LOGLIK0, _LOGLIK, _SCORE, _WALD, _LR, _DF, _ITER, _CODE, _EVENTS, _STRATA) = range(_NINFO)


class ConvergenceWarning(RuntimeWarning):
    """The fit stopped at the iteration limit, or a coefficient runs to infinity."""


def chi2_sf(x, df):
    """P(X > x) for X chi-square with a whole number df >= 1 of degrees of
    freedom: Q(df/2, x/2), the regularised upper incomplete gamma function in
    closed form, y = x/2:
      df even  exp(-y) sum_{i < df/2} y^i / i!
      df odd   erfc(sqrt y) + exp(-y) sum_{i = 1 .. (df-1)/2} y^(i - 1/2) / Gamma(i + 1/2)
    each term formed from the one before it."""
    df = int(df)
    if df < 1 or not math.isfinite(x):
        return math.nan if not math.isinf(x) else 0.0
    if x <= 0:
        return 1.0
    y = x / 2
    if df % 2 == 0:
        term, total = 1.0, 1.0
        for i in range(1, df // 2):
            term *= y / i
            total += term
        return min(1.0, math.exp(-y) * total)
    total = 0.0
    term = math.sqrt(y) / math.gamma(1.5)  # i = 1
    for i in range(1, (df - 1) // 2 + 1):
        if i > 1:
            term *= y / (i - 0.5)
        total += term
    return min(1.0, math.erfc(math.sqrt(y)) + math.exp(-y) * total)


def _z(alpha):
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float, np.floating)) \
            or not 0 < alpha < 1:
        raise ValueError(f"alpha must be a number between 0 and 1 (0.05 for 95% intervals), "
                         f"not {alpha!r}")
    return NormalDist().inv_cdf(1 - alpha / 2)


class StatisticalResult:
    """A test's statistic, degrees of freedom and p-value."""

    def __init__(self, test_name, test_statistic, degrees_freedom):
        self.test_name = test_name
        self.test_statistic = float(test_statistic)
        self.degrees_freedom = int(degrees_freedom)
        self.p_value = chi2_sf(self.test_statistic, self.degrees_freedom)

    def __repr__(self):
        return (f"<hazkit.StatisticalResult: {self.test_name}, test_statistic = "
                f"{self.test_statistic:.4g}, degrees_freedom = {self.degrees_freedom}, "
                f"p-value = {self.p_value:.4g}>")

    def print_summary(self):
        print(repr(self))


def _fail(message):
    raise ValueError(message)


def _column(df, name, what):
    if name not in df.columns:
        _fail(f"{what} {name!r} is not a column of the data frame (its columns: "
              + ", ".join(map(str, df.columns)) + ")")
    return df[name]


def _numeric(values, what, labels, finite=True):
    """values as float64, each finite (unless finite=False: the engine checks
    the covariates itself), or an error naming the first bad row."""
    arr = np.ma.getdata(values) if isinstance(values, np.ma.MaskedArray) else values
    if isinstance(values, np.ma.MaskedArray) and np.ma.count_masked(values):
        _fail(f"{what} is a masked array with masked elements: drop or fill those rows first")
    arr = np.asarray(arr)
    if arr.dtype.kind not in "biuf":
        _fail(f"{what} must hold numbers, not dtype {arr.dtype} (encode a categorical "
              "covariate as 0/1 columns first, e.g. pandas.get_dummies(df, drop_first=True))")
    arr = np.ascontiguousarray(arr, dtype=np.float64)
    if not finite:
        return arr
    bad = ~np.isfinite(arr)
    if bad.any():
        i = np.argwhere(bad)[0]
        _fail(f"{what} has a missing or infinite value (NaN or inf) at row {labels[i[0]]!r}: "
              "drop those rows (df.dropna()) or fill them first")
    return arr


def _floats(column):
    """A numeric column's values as float64 without a copy where they are
    float64 already; a pandas extension type's missing values as NaN."""
    if isinstance(column.dtype, np.dtype):
        return column.to_numpy()
    return column.to_numpy(dtype=np.float64, na_value=np.nan)


def _frame_columns(df, duration_col, event_col, entry_col, weights_col, cluster_col, strata,
                   names=None):
    """The arrays of a data frame's columns: time, event, entry, weights (each
    float64, finite, or None), cluster and strata values (as given), the
    covariates x (every other column, or those named by names, in that
    order) and the row labels."""
    labels = np.asarray(df.index)
    if len(df) == 0:
        _fail("the data frame has no rows")

    def num(col, what):
        if col is None:
            return None
        return _numeric(_column(df, col, what).to_numpy(), f"{what} {col!r}", labels)
    time = num(duration_col, "duration_col")
    event, entry, weights = (num(event_col, "event_col"), num(entry_col, "entry_col"),
                             num(weights_col, "weights_col"))
    cluster = None if cluster_col is None else _column(df, cluster_col, "cluster_col").to_numpy()
    strata_values = None
    if strata:
        cols = [_column(df, s, "strata column") for s in strata]
        strata_values = list(zip(*[c.to_numpy() for c in cols])) if len(cols) > 1 \
            else cols[0].to_numpy()
        if any(c.isna().any() for c in cols):
            _fail("a strata column has missing values: drop those rows first")
    if cluster is not None and df[cluster_col].isna().any():
        _fail(f"cluster_col {cluster_col!r} has missing values: drop those rows first")
    if names is None:
        special = {duration_col, event_col, entry_col, weights_col, cluster_col, *(strata or [])}
        names = [c for c in df.columns if c not in special]
    else:
        missing = [nm for nm in names if nm not in df.columns]
        if missing:
            _fail("the data frame lacks the covariate column(s) "
                  + ", ".join(map(repr, missing)))
    for name in names:
        if getattr(df[name].dtype, "kind", "O") not in "biuf":
            _numeric(df[name].to_numpy(), f"covariate {name!r}", labels)  # names the fault
    # One copy into the engine's row-major layout; the engine checks that
    # every value is finite.
    x = np.stack([_floats(df[name]) for name in names], axis=1) if names \
        else np.empty((len(df), 0))
    return {"time": time, "event": event, "entry": entry, "weights": weights,
            "cluster": cluster, "strata": strata_values, "names": names, "x": x,
            "labels": labels}


def _check_rows(time, event, entry, weights, labels):
    """event (ones when None) once events, weights and entries are valid."""
    def first(bad):
        return labels[np.argmax(bad)]
    if event is None:
        event = np.ones(time.shape[0])
    elif np.any(bad := (event != 0) & (event != 1)):
        _fail(f"events must be 0 (censored) or 1 (event); row {first(bad)!r} has "
              f"{event[np.argmax(bad)]:g}")
    if weights is not None and np.any(bad := weights < 0):
        _fail(f"weights must be at least 0; row {first(bad)!r} has {weights[np.argmax(bad)]:g}")
    if entry is not None and np.any(bad := entry >= time):
        i = np.argmax(bad)
        _fail(f"each row's entry must come before its duration (entry < duration); row "
              f"{labels[i]!r} has entry {entry[i]:g}, duration {time[i]:g}")
    return event


def _keys(values):
    return [v if isinstance(v, tuple) else (v,) for v in values]


def _codes(values, levels=None):
    """(codes 1 .. K as float64, levels): each value's rank among the distinct
    values (sorted; values of mixed types in the order of their text), or
    its position in levels, a list of keys (a value not among them is an
    error)."""
    keys = _keys(values)
    if levels is None:
        try:
            levels = sorted(set(keys))
        except TypeError:
            levels = sorted(set(keys), key=repr)
    where = {k: i + 1 for i, k in enumerate(levels)}
    unknown = [k for k in keys if k not in where]
    if unknown:
        k = unknown[0]
        _fail(f"stratum {k[0] if len(k) == 1 else k!r} is not one of the fit's strata "
              f"({', '.join(repr(v[0] if len(v) == 1 else v) for v in levels)})")
    return np.array([where[k] for k in keys], dtype=np.float64), levels


class CoxPH:
    """Cox proportional-hazards regression by maximum partial likelihood.

    ties: "efron" (default) or "breslow"; strata: a column name or a list of
    them (each stratum its own baseline hazard); alpha: 1 - the level of the
    confidence intervals; eps, max_iter: the stopping rule (relative change
    of the log partial likelihood, iteration limit); lib: a CoxLibrary (the
    default: hazkit.cox_library())."""

    def __init__(self, ties="efron", strata=None, alpha=0.05, eps=1e-9, max_iter=20,
                 lib=None):
        if ties not in TIES:
            raise ValueError(f"ties must be 'efron' or 'breslow', not {ties!r}")
        _z(alpha)
        if not (isinstance(eps, (int, float)) and math.isfinite(eps) and eps > 0):
            raise ValueError(f"eps must be a finite number above 0, not {eps!r}")
        if isinstance(max_iter, bool) or not isinstance(max_iter, (int, np.integer)) \
                or max_iter < 0:
            raise ValueError(f"max_iter must be a whole number of at least 0, not {max_iter!r}")
        self.ties = ties
        self.strata = [strata] if isinstance(strata, str) else (list(strata) if strata else None)
        self.alpha = alpha
        self.eps = float(eps)
        self.max_iter = int(max_iter)
        self._lib = lib
        self.coef = None

    def __repr__(self):
        if self.coef is None:
            return "<hazkit.CoxPH: not fitted>"
        return (f"<hazkit.CoxPH: fitted with {self.n_observations_} total observations, "
                f"{self.n_observations_ - self.event_observed_count_} right-censored "
                "observations>")

    # --- fitting ---------------------------------------------------------

    def fit(self, df, duration_col, event_col=None, entry_col=None, weights_col=None,
            cluster_col=None, strata=None, initial_point=None, start_col=None, robust=False):
        """Fits the model to a pandas DataFrame: durations (the stop time of
        (entry, duration] rows when entry_col / start_col is given), events
        0/1 (all events without event_col), weights >= 0, cluster ids, strata
        columns; every other column is a covariate.

        With cluster_col, or robust=True (every row its own cluster), the
        variance is the robust sandwich estimate V G V (routine coxrobust):
        variance_matrix_, standard_errors_, summary, the Wald test and the
        survival curves' errors use it; the model-based V stays in
        model_variance_matrix_.  (R's coxph also switches to it by itself
        for weights that are not whole numbers; here robust=True asks.)"""
        if not hasattr(df, "columns") or not hasattr(df, "iloc"):
            require("pandas", "CoxPH.fit() on a data frame")
            _fail(f"fit() takes a pandas DataFrame, not {type(df).__name__} "
                  "(fit_arrays() takes numpy arrays)")
        if start_col is not None:
            if entry_col is not None and entry_col != start_col:
                _fail("give entry_col or start_col (its alias), not both")
            entry_col = start_col
        strata = [strata] if isinstance(strata, str) else (list(strata) if strata else self.strata)
        cols = _frame_columns(df, duration_col, event_col, entry_col, weights_col, cluster_col,
                              strata)
        self.duration_col, self.event_col, self.entry_col = duration_col, event_col, entry_col
        self.weights_col, self.cluster_col = weights_col, cluster_col
        self._index = df.index
        return self._fit(cols["time"], cols["event"], cols["x"], cols["names"], cols["entry"],
                         cols["weights"], cols["strata"], cols["cluster"], initial_point,
                         cols["labels"], strata, robust=robust)

    def fit_arrays(self, durations, events=None, x=None, entry=None, weights=None, strata=None,
                   cluster=None, names=None, initial_point=None, offset=None, robust=False):
        """fit() on numpy arrays: durations, events (0/1), x (n rows, p
        columns; None: the null model), entry, weights, strata (any values:
        equal values share a baseline), cluster ids (the robust variance, as
        fit()'s cluster_col); names of x's columns; offset, a fixed term of
        the linear predictor; robust as fit()'s."""
        time = _numeric(durations, "durations", np.arange(np.size(durations)))
        if time.ndim != 1 or time.size == 0:
            _fail("durations must be a non-empty 1-d array")
        n = time.shape[0]
        labels = np.arange(n)

        def one(v, what):
            if v is None:
                return None
            v = _numeric(v, what, labels)
            if v.shape != (n,):
                _fail(f"{what} must have one value per duration ({n}), not shape {v.shape}")
            return v
        events, entry, weights = one(events, "events"), one(entry, "entry"), one(weights, "weights")
        offset = one(offset, "offset")
        if x is None:
            x = np.empty((n, 0))
        x = _numeric(x, "x", labels, finite=False)
        if x.ndim == 1:
            x = x[:, None]
        if x.ndim != 2 or x.shape[0] != n:
            _fail(f"x must have {n} rows, one per duration (it has shape {x.shape})")
        if names is None:
            names = [f"x{j + 1}" for j in range(x.shape[1])]
        names = [str(v) for v in names]
        if len(names) != x.shape[1]:
            _fail(f"names has {len(names)} entries for {x.shape[1]} columns of x")
        for what, v in (("strata", strata), ("cluster", cluster)):
            if v is not None and len(v) != n:
                _fail(f"{what} must have one value per duration ({n}), not {len(v)}")
        self.duration_col = self.event_col = self.entry_col = None
        self.weights_col = self.cluster_col = None
        self._index = None
        return self._fit(time, events, x, names, entry, weights, strata, cluster, initial_point,
                         labels, offset=offset, robust=robust)

    def _fit(self, time, event, x, names, entry, weights, strata, cluster, init, labels,
             strata_cols=None, offset=None, robust=False):
        n, p = x.shape
        if not isinstance(robust, (bool, np.bool_)):
            _fail(f"robust must be True or False, not {robust!r}")
        event = _check_rows(time, event, entry, weights, labels)
        codes = None
        self.strata_levels_ = None
        if strata is not None:
            codes, levels = _codes(strata)
            self.strata_levels_ = [k[0] if len(k) == 1 else k for k in levels]
            self._strata_keys = levels
        if cluster is not None:
            c = np.asarray(cluster)
            if c.dtype.kind == "f" and np.isnan(c).any():
                _fail(f"cluster ids have a missing value (NaN) at row "
                      f"{labels[np.argmax(np.isnan(c))]!r}: drop those rows first")
        cluster_codes = None if cluster is None else _codes(cluster)[0]
        if init is not None:
            init = _numeric(init, "initial_point", np.arange(np.size(init)))
            if init.shape != (p,):
                _fail(f"initial_point must have {p} values, one per covariate")

        lib = self._lib if self._lib is not None else cox_library()
        # The options of R's coxph.control: the pivot tolerance of the
        # Cholesky 2^-39, the infinity tolerance sqrt(eps).
        opts = np.array([1.0 if self.ties == "efron" else 0.0, float(self.max_iter), self.eps,
                         2.0 ** -39, math.sqrt(self.eps)])
        r = _coxfit(lib, time, event, entry, codes, weights, offset, x, init, opts, labels,
                    names)
        self._opts = opts
        self.strata_cols_ = strata_cols
        coef, var, means, flags, lp, info = r
        aliased = flags == 1
        coef[aliased] = np.nan
        self.coef, self.var, self.means, self.flags = coef, var, means, flags
        with np.errstate(invalid="ignore"):
            self.se = np.sqrt(np.diag(var))
        self.se[aliased] = np.nan
        self._info = info
        self.names = list(names)
        self.log_likelihood_null_ = float(info[_LOGLIK0])
        self.log_likelihood_ = float(info[_LOGLIK])
        self.n_observations_ = n
        self.event_observed_count_ = int(np.count_nonzero(event))
        self.iterations_ = int(info[_ITER])
        self.converged_ = info[_CODE] == 0
        self.linear_predictor_ = lp
        self._data = {"time": time, "event": event, "entry": entry, "strata": codes,
                      "weights": weights, "offset": offset, "x": x, "cluster": cluster_codes}
        self._labels = labels
        self._concordance = None  # computed on first use
        self.cluster_ids_ = cluster
        self.robust = bool(robust) or cluster is not None
        self.var_model = var
        self.robust_score_test_ = None
        if self.robust:
            rvar, rscore = _cox_postfit.coxrobust(lib, self._data, coef, var, opts,
                                                  cluster_codes, labels)
            self.var = rvar
            with np.errstate(invalid="ignore"):
                self.se = np.sqrt(np.diag(rvar))
            self.se[aliased] = np.nan
            self.robust_score_test_ = float(rscore)
        self._warn()
        return self

    def _warn(self):
        import warnings
        if self._info[_CODE] == 1:
            warnings.warn(f"the fit did not converge in {self.iterations_} iterations "
                          "(max_iter); the coefficients are the last iterate",
                          ConvergenceWarning, stacklevel=3)
        for j in np.nonzero(self.flags == 2)[0]:
            warnings.warn(f"the log-likelihood converged before covariate {self.names[j]!r}: "
                          "its coefficient may be infinite (monotone likelihood)",
                          ConvergenceWarning, stacklevel=3)

    def _check_fitted(self):
        if self.coef is None:
            raise RuntimeError("fit the model first (CoxPH().fit(df, duration_col=...))")

    # --- results ---------------------------------------------------------

    def _series(self, values, name, feature):
        pd = require("pandas", feature)
        return pd.Series(values, index=pd.Index(self.names, name="covariate"), name=name)

    @property
    def params_(self):
        self._check_fitted()
        return self._series(self.coef, "coef", "params_ (a Series)")

    @property
    def hazard_ratios_(self):
        self._check_fitted()
        return self._series(np.exp(self.coef), "exp(coef)", "hazard_ratios_ (a Series)")

    @property
    def standard_errors_(self):
        self._check_fitted()
        return self._series(self.se, "se", "standard_errors_ (a Series)")

    @property
    def variance_matrix_(self):
        """The coefficients' variance in use: robust (sandwich) for a robust
        fit, else model-based (the inverse information)."""
        self._check_fitted()
        pd = require("pandas", "variance_matrix_ (a DataFrame)")
        idx = pd.Index(self.names, name="covariate")
        return pd.DataFrame(self.var, index=idx, columns=idx)

    @property
    def model_variance_matrix_(self):
        """The model-based variance (the inverse information; R's naive.var
        for a robust fit)."""
        self._check_fitted()
        pd = require("pandas", "model_variance_matrix_ (a DataFrame)")
        idx = pd.Index(self.names, name="covariate")
        return pd.DataFrame(self.var_model, index=idx, columns=idx)

    def _bounds(self):
        z = _z(self.alpha)
        return self.coef - z * self.se, self.coef + z * self.se

    def _pct(self):
        return f"{round(100 * (1 - self.alpha))}%"

    @property
    def confidence_intervals_(self):
        self._check_fitted()
        pd = require("pandas", "confidence_intervals_ (a DataFrame)")
        lo, hi = self._bounds()
        pct = self._pct()
        return pd.DataFrame({f"{pct} lower-bound": lo, f"{pct} upper-bound": hi},
                            index=pd.Index(self.names, name="covariate"))

    @property
    def z_(self):
        return self.coef / self.se

    @property
    def p_values_(self):
        return np.array([math.erfc(abs(z) / math.sqrt(2)) if np.isfinite(z) else np.nan
                         for z in self.z_])

    @property
    def summary(self):
        """One row per covariate: coef, exp(coef), se(coef), the intervals of
        coef and exp(coef), z, p and -log2(p)."""
        self._check_fitted()
        pd = require("pandas", "summary (a DataFrame)")
        lo, hi = self._bounds()
        pct = self._pct()
        p = self.p_values_
        with np.errstate(divide="ignore"):
            return pd.DataFrame({
                "coef": self.coef, "exp(coef)": np.exp(self.coef), "se(coef)": self.se,
                f"coef lower {pct}": lo, f"coef upper {pct}": hi,
                f"exp(coef) lower {pct}": np.exp(lo), f"exp(coef) upper {pct}": np.exp(hi),
                "z": self.z_, "p": p, "-log2(p)": -np.log2(p)},
                index=pd.Index(self.names, name="covariate"))

    @property
    def AIC_partial_(self):
        self._check_fitted()
        return -2 * self.log_likelihood_ + 2 * int(self._info[_DF])

    def log_likelihood_ratio_test(self):
        """2 (loglik - loglik at the initial point) against chi-square on the
        number of estimated coefficients."""
        self._check_fitted()
        return StatisticalResult("log-likelihood ratio test", self._info[_LR], self._info[_DF])

    def score_test(self):
        self._check_fitted()
        return StatisticalResult("score (log-rank) test", self._info[_SCORE], self._info[_DF])

    def wald_test(self):
        """b' V^-1 b over the coefficients that are not aliased, V the
        variance in use (the robust one for a robust fit, as R reports it)."""
        self._check_fitted()
        if not self.robust:
            return StatisticalResult("Wald test", self._info[_WALD], self._info[_DF])
        ok = self.flags != 1
        b = self.coef[ok]
        stat = float(b @ np.linalg.solve(self.var[np.ix_(ok, ok)], b)) if b.size else 0.0
        return StatisticalResult("Wald test (robust variance)", stat, self._info[_DF])

    def robust_score_test(self):
        """R's robust score test of a robust fit (routine coxrobust): u' H^- u
        from the per-cluster score sums at coefficients 0."""
        self._check_fitted()
        if not self.robust:
            _fail("the robust score test needs a robust fit (fit(..., cluster_col=...) or "
                  "robust=True)")
        return StatisticalResult("robust score test", self.robust_score_test_, self._info[_DF])

    def print_summary(self, decimals=2):
        """The model, the summary table and the three tests, printed."""
        self._check_fitted()
        pd = require("pandas", "print_summary()")
        lines = [repr(self)]
        rows = [("duration col", self.duration_col), ("event col", self.event_col),
                ("entry col", self.entry_col), ("weights col", self.weights_col),
                ("cluster col", self.cluster_col), ("strata", self.strata_cols_),
                ("ties", self.ties), ("number of observations", self.n_observations_),
                ("number of events observed", self.event_observed_count_),
                ("partial log-likelihood", f"{self.log_likelihood_:.{decimals}f}")]
        width = max(len(k) for k, _ in rows)
        lines += [f"{k:>{width}} = {v!r}" if isinstance(v, str) and k.endswith("col")
                  else f"{k:>{width}} = {v}" for k, v in rows if v is not None]
        lines.append("")
        with pd.option_context("display.width", 200, "display.max_columns", 20):
            fmt = {c: (lambda v: f"{v:.{decimals}f}") for c in self.summary.columns}
            fmt["p"] = lambda v: "<0.005" if v < 0.005 else f"{v:.{decimals}f}"
            lines.append(self.summary.to_string(formatters=fmt))
        aliased = [nm for nm, f in zip(self.names, self.flags) if f == 1]
        if aliased:
            lines.append("(not defined because of singularities: " + ", ".join(aliased) + ")")
        lines.append("")
        lines.append(f"Partial AIC = {self.AIC_partial_:.{decimals}f}")
        for t in (self.log_likelihood_ratio_test(), self.wald_test(), self.score_test()):
            lines.append(f"{t.test_name} = {t.test_statistic:.{decimals}f} on "
                         f"{t.degrees_freedom} df, p = {t.p_value:.3g}")
        if self.robust:
            lines.append(f"robust score test = {self.robust_score_test_:.{decimals}f} on "
                         f"{int(self._info[_DF])} df, p = "
                         f"{self.robust_score_test().p_value:.3g}")
            lines.append("(standard errors, intervals and the Wald test use the robust "
                         "sandwich variance" + (f", clusters of {self.cluster_col!r})"
                                                if self.cluster_col else ")"))
        if not self.converged_:
            lines.append("(the fit did not converge)")
        print("\n".join(lines))

    # --- prediction ------------------------------------------------------

    def _design(self, X):
        """X's covariates as an n x p array: a DataFrame's columns by name, an
        array's in the fit's order."""
        labels = None
        if hasattr(X, "columns"):
            missing = [nm for nm in self.names if nm not in X.columns]
            if missing:
                _fail("X lacks the covariate column(s) " + ", ".join(map(repr, missing)))
            labels = X.index
            arr = np.column_stack([_numeric(X[nm].to_numpy(), f"covariate {nm!r}",
                                            np.asarray(X.index)) for nm in self.names]) \
                if self.names else np.empty((len(X), 0))
        else:
            arr = _numeric(X, "X", np.arange(np.shape(X)[0] if np.ndim(X) else 1))
            if arr.ndim == 1:  # one row
                arr = arr[None, :]
            if arr.ndim != 2 or arr.shape[1] != len(self.names):
                _fail(f"X must have {len(self.names)} columns, one per covariate, in the "
                      f"order {self.names}")
        return arr, labels

    def predict_log_partial_hazard(self, X):
        """(x - means) beta for each row of X, means the fit's weighted
        covariate means: a Series for a DataFrame, else an array."""
        self._check_fitted()
        arr, labels = self._design(X)
        b = np.where(np.isnan(self.coef), 0.0, self.coef)
        out = (arr - self.means) @ b
        if labels is not None:
            pd = require("pandas", "predictions for a DataFrame")
            return pd.Series(out, index=labels)
        return out

    def predict_partial_hazard(self, X):
        """exp((x - means) beta) for each row of X."""
        out = self.predict_log_partial_hazard(X)
        return np.exp(out)

    # --- plot ------------------------------------------------------------

    def plot(self, columns=None, hazard_ratios=False, ax=None, **errorbar_kwargs):
        """The coefficients (or hazard ratios) with their confidence
        intervals, one row per covariate, on matplotlib axes (new ones by
        default); returns the axes."""
        self._check_fitted()
        plt = require("matplotlib.pyplot", "CoxPH.plot()")
        names = list(self.names) if columns is None else list(columns)
        unknown = [c for c in names if c not in self.names]
        if unknown:
            _fail("plot(): not covariates of the fit: " + ", ".join(map(repr, unknown)))
        idx = [self.names.index(c) for c in names]
        lo, hi = self._bounds()
        mid, lo, hi = self.coef[idx], lo[idx], hi[idx]
        if hazard_ratios:
            mid, lo, hi = np.exp(mid), np.exp(lo), np.exp(hi)
        if ax is None:
            ax = plt.figure().add_subplot()
        order = np.argsort(np.nan_to_num(mid, nan=-np.inf))
        y = np.arange(len(idx))
        kwargs = {"fmt": "s", "color": "k", "markerfacecolor": "white", "capsize": 3,
                  "elinewidth": 1.25}
        kwargs.update(errorbar_kwargs)
        ax.errorbar(mid[order], y, xerr=np.vstack([mid - lo, hi - mid])[:, order], **kwargs)
        ax.axvline(1.0 if hazard_ratios else 0.0, linestyle="--", color="k", linewidth=1)
        ax.set_yticks(y)
        ax.set_yticklabels([names[i] for i in order])
        pct = self._pct()
        ax.set_xlabel(f"HR ({pct} CI)" if hazard_ratios else f"log(HR) ({pct} CI)")
        return ax

    # --- after the fit: the library's post-fit routines ------------------

    def _post_lib(self, routine):
        self._check_fitted()
        if self._data is None:
            raise NotImplementedError(
                "this needs the fit's rows, which a fit on a Dask frame leaves on the workers")
        lib = self._lib if self._lib is not None else cox_library()
        if not lib.has(routine):
            raise NotImplementedError(f"this needs the Cox library's routine {routine!r}, which "
                                      f"the loaded library {lib.path!r} does not export")
        return lib

    def _frame_data(self, df, feature):
        """(data, labels) of the fit's own rows (df None) or of a data frame's
        rows read through the fit's columns (a fit made by fit())."""
        if df is None:
            return self._data, self._labels
        if not hasattr(df, "columns") or not hasattr(df, "iloc"):
            _fail(f"{feature} takes a pandas DataFrame (or None: the fit's own rows), not "
                  f"{type(df).__name__}")
        if self.duration_col is None:
            _fail(f"{feature}: this fit was made by fit_arrays(), so its columns have no "
                  "names; pass None to use the fit's own rows")
        cols = _frame_columns(df, self.duration_col, self.event_col, self.entry_col,
                              self.weights_col, self.cluster_col, self.strata_cols_,
                              names=self.names)
        labels = cols["labels"]
        event = _check_rows(cols["time"], cols["event"], cols["entry"], cols["weights"], labels)
        codes = None if cols["strata"] is None else _codes(cols["strata"], self._strata_keys)[0]
        cluster = None if cols["cluster"] is None else _codes(cols["cluster"])[0]
        return ({"time": cols["time"], "event": event, "entry": cols["entry"], "strata": codes,
                 "weights": cols["weights"], "offset": None, "x": cols["x"],
                 "cluster": cluster}, labels)

    # concordance

    def concordance(self):
        """Harrell's C of the fit's linear predictors with its rows' times, as
        R's concordance(fit) reports it: a hazkit Concordance (concordance,
        std, var, the pair counts; pairs within strata only; with clusters,
        the variance sums each cluster's influence first)."""
        lib = self._post_lib("coxconc")
        if self._concordance is None:
            self._concordance = _cox_postfit.coxconc(lib, self._data, self.linear_predictor_,
                                                     self._data["cluster"], self._labels)
        return self._concordance

    @property
    def concordance_index_(self):
        """Harrell's C of the fit (routine coxconc); concordance() gives its
        standard error and the pair counts.  A larger linear predictor is a
        higher hazard, so C > 0.5 is a model that ranks risks better than
        chance."""
        return self.concordance().concordance

    # survival curves

    def _rows(self, X):
        arr, labels = self._design(X)
        if arr.shape[0] == 0:
            _fail("X has no rows")
        return arr, labels

    def _profiles(self, X, strata):
        """(newx k x p, the stratum code of each profile or None, the column
        label of each)."""
        arr, labels = self._rows(X)
        k = arr.shape[0]
        codes = None
        if self._data["strata"] is not None:
            if strata is None and labels is not None and self.strata_cols_:
                missing = [c for c in self.strata_cols_ if c not in X.columns]
                if missing:
                    _fail("the fit is stratified: X needs its strata column(s) "
                          + ", ".join(map(repr, missing)))
                cols = [X[c].to_numpy() for c in self.strata_cols_]
                strata = list(zip(*cols)) if len(cols) > 1 else cols[0]
            if strata is None:
                _fail("the fit is stratified: give each profile's stratum (strata=, or X as a "
                      "DataFrame holding the strata columns)")
            strata = list(strata) if not isinstance(strata, (str, tuple)) else [strata]
            if len(strata) != k:
                _fail(f"strata must name one stratum per row of X ({k}), not {len(strata)}")
            codes = _codes(strata, self._strata_keys)[0].astype(np.int64)
        columns = list(labels) if labels is not None else list(range(k))
        return arr, codes, columns

    def survival_curves(self, X, alpha=None, hazard=None, offset=None):
        """Survival curves of the rows of X (a DataFrame with the covariate
        columns, or an array in the fit's column order) in every stratum, as
        R's survfit(fit, newdata) gives them (routine coxsurv): a hazkit
        SurvivalCurves with the times, numbers at risk and of events, and,
        time by profile, surv, cumhaz, the standard error of cumhaz (with
        the coefficients' variance in use, robust for a robust fit) and the
        log-scale band at level 1 - alpha (default: the fit's alpha).
        hazard: "breslow" or "efron" increments (default: the fit's ties);
        offset: the profiles' offsets (a fit with an offset)."""
        lib = self._post_lib("coxsurv")
        arr, _ = self._rows(X)
        if offset is not None:
            offset = _numeric(np.atleast_1d(offset), "offset", np.arange(np.size(offset)))
            if offset.shape != (arr.shape[0],):
                _fail(f"offset must have one value per row of X ({arr.shape[0]})")
        alpha = self.alpha if alpha is None else alpha
        _z(alpha)
        if hazard not in (None, "breslow", "efron"):
            _fail(f"hazard must be 'breslow' or 'efron' (None: the fit's ties), not {hazard!r}")
        h = None if hazard is None else (1.0 if hazard == "efron" else 0.0)
        return _cox_postfit.coxsurv(lib, self._data, self.coef, self.var, self._opts, arr,
                                    offset, 1 - alpha, h, self._labels)

    def _predict_curve(self, X, times, which, strata, feature):
        pd = require("pandas", feature)
        lib = self._post_lib("coxsurv")
        arr, codes, columns = self._profiles(X, strata)
        curves = _cox_postfit.coxsurv(lib, self._data, self.coef, self.var, self._opts, arr,
                                      None, 1 - self.alpha, None, self._labels)
        grid = np.unique(curves.time) if times is None else _times(times)
        values = curves.surv if which == "surv" else curves.cumhaz
        out = np.empty((grid.size, arr.shape[0]))
        for j in range(arr.shape[0]):
            rows = np.arange(curves.time.size) if codes is None \
                else np.nonzero(curves.stratum == codes[j])[0]
            out[:, j] = _step(curves.time[rows], values[rows, j], grid,
                              1.0 if which == "surv" else 0.0)
        return pd.DataFrame(out, index=pd.Index(grid, name="timeline"), columns=columns)

    def predict_survival_function(self, X, times=None, strata=None):
        """S(t | x) for each row of X (a DataFrame with the covariate columns,
        and the strata columns for a stratified fit; or an array in the
        fit's column order, with strata= naming each row's stratum): a
        DataFrame, times as index ("timeline": every distinct time of the
        fit's rows, or the times given), one column per row of X (its
        label).  Between the times of its stratum a curve holds its last
        value (1 before the first).  The hazard increments are the fit's
        ties (Efron's by default, as R's survfit; routine coxsurv)."""
        self._check_fitted()
        return self._predict_curve(X, times, "surv", strata, "predict_survival_function()")

    def predict_cumulative_hazard(self, X, times=None, strata=None):
        """H(t | x) = -log S(t | x) for each row of X, laid out as
        predict_survival_function() (0 before the first time)."""
        self._check_fitted()
        return self._predict_curve(X, times, "cumhaz", strata, "predict_cumulative_hazard()")

    def _baseline(self, which, feature):
        pd = require("pandas", feature)
        lib = self._post_lib("coxsurv")
        off = None
        if self._data["offset"] is not None:
            w = self._data["weights"]
            off = np.array([np.average(self._data["offset"], weights=w)])
        curves = _cox_postfit.coxsurv(lib, self._data, self.coef, self.var, self._opts,
                                      np.where(np.isnan(self.means), 0.0, self.means)[None, :],
                                      off, 1 - self.alpha, None, self._labels)
        values = (curves.surv if which == "surv" else curves.cumhaz)[:, 0]
        name = "baseline survival" if which == "surv" else "baseline cumulative hazard"
        grid = np.unique(curves.time)
        if self._data["strata"] is None:
            return pd.DataFrame({name: values}, index=pd.Index(grid, name="timeline"))
        out = {}
        for code, level in enumerate(self.strata_levels_, start=1):
            rows = curves.stratum == code
            out[level] = _step(curves.time[rows], values[rows], grid,
                               1.0 if which == "surv" else 0.0)
        return pd.DataFrame(out, index=pd.Index(grid, name="timeline"))

    @property
    def baseline_cumulative_hazard_(self):
        """The cumulative hazard at the covariate means (the fit's means;
        the offset at its mean), one column per stratum (named by its
        level) or one column "baseline cumulative hazard"."""
        return self._baseline("cumhaz", "baseline_cumulative_hazard_")

    @property
    def baseline_hazard_(self):
        """The increments of baseline_cumulative_hazard_ at its times (its
        first row: the cumulative hazard there), laid out the same way."""
        h = self._baseline("cumhaz", "baseline_hazard_")
        out = h.diff()
        out.iloc[0] = h.iloc[0]
        return out.rename(columns={"baseline cumulative hazard": "baseline hazard"})

    @property
    def baseline_survival_(self):
        """exp(-baseline_cumulative_hazard_), laid out the same way."""
        return self._baseline("surv", "baseline_survival_")

    # residuals

    def residuals(self, kind, training_dataframe=None):
        """One kind of residual as numpy arrays (routine coxresid), R's
        residuals.coxph: a hazkit Residuals whose values are n (martingale,
        deviance) or n x p (score, dfbeta, dfbetas) in the rows' order, or
        d x p (schoenfeld, scaledsch) over the event rows ordered by
        stratum, time and row, with their times, strata and (0-based) rows.
        kind takes R's names and those of compute_residuals()."""
        self._check_fitted()
        if kind not in _KINDS:
            _fail(f"kind must be one of {', '.join(map(repr, _KINDS))}, not {kind!r}")
        engine_kind = _KINDS[kind]
        if engine_kind not in ("martingale", "deviance") and not self.names:
            _fail(f"{kind} residuals need at least one covariate")
        lib = self._post_lib("coxresid")
        data, labels = self._frame_data(training_dataframe, "residuals()")
        return _cox_postfit.coxresid(lib, data, self.coef, self.var_model, self._opts,
                                     engine_kind, labels)

    def compute_residuals(self, training_dataframe, kind):
        """Residuals of the rows of training_dataframe (None: the fit's own
        rows) at the fitted coefficients, as a DataFrame in the rows' order
        and with their labels:
          "martingale", "deviance"   one column of that name
          "score"                    one column per covariate (unweighted)
          "delta_beta" ("dfbeta")    score residuals times the model-based
                                     variance, weighted: the approximate
                                     change of the coefficients without the row
          "dfbetas"                  delta_beta over the standard errors
          "schoenfeld"               one row per event row (in the rows' order)
          "scaled_schoenfeld"        (schoenfeld V) d + coef per event row
        Martingale, deviance, score and Schoenfeld residuals are unweighted,
        dfbeta and dfbetas weighted, as R's residuals.coxph."""
        pd = require("pandas", "compute_residuals()")
        r = self.residuals(kind, training_dataframe)
        labels = self._labels if training_dataframe is None else np.asarray(
            training_dataframe.index)
        index = pd.Index(labels) if training_dataframe is not None or self._index is not None \
            else pd.RangeIndex(len(labels))
        if r.values.ndim == 1:
            return pd.DataFrame({kind: r.values}, index=index)
        if r.event_row is None:
            return pd.DataFrame(r.values, index=index, columns=self.names)
        order = np.argsort(r.event_row, kind="stable")
        return pd.DataFrame(r.values[order], index=index[r.event_row[order]],
                            columns=self.names)

    # proportional hazards

    def proportional_hazard_test(self, training_df=None, time_transform="rank"):
        """The score test of proportional hazards, R's cox.zph (routine
        coxzph): per covariate and global, for each time transform ("km",
        "rank", "identity", a list of them, or "all"); a hazkit
        ProportionalHazardResult."""
        self._check_fitted()
        transforms = _transforms(time_transform)
        lib = self._post_lib("coxzph")
        data, labels = self._frame_data(training_df, "proportional_hazard_test()")
        rows = [_cox_postfit.coxzph(lib, data, self.coef, self._opts, t, labels)
                for t in transforms]
        return ProportionalHazardResult(transforms, list(self.names),
                                        np.array([r[0] for r in rows]),
                                        np.array([r[1] for r in rows]),
                                        np.array([r[2] for r in rows]))

    def check_assumptions(self, training_df=None, advice=True, show_plots=False,
                          p_value_threshold=0.01, columns=None):
        """Tests proportional hazards covariate by covariate and globally with
        the km and rank time transforms (proportional_hazard_test()), prints
        the table and, with advice, what to try for each covariate whose
        smaller p-value is below p_value_threshold.  With show_plots, draws
        for each such covariate (each of columns, when given) its scaled
        Schoenfeld residuals against the rank of the event time and against
        the time, with the coefficient as a horizontal line.

        Returns a DataFrame, one row per covariate then "GLOBAL": columns
        "test_statistic km", "p km", "test_statistic rank", "p rank", "df"
        and "violates" (the smaller p below the threshold); with show_plots
        its attrs["axes"] maps each plotted covariate to its two axes."""
        pd = require("pandas", "check_assumptions()")
        if not (isinstance(p_value_threshold, (int, float)) and 0 < p_value_threshold < 1):
            _fail(f"p_value_threshold must be between 0 and 1, not {p_value_threshold!r}")
        if columns is not None:
            unknown = [c for c in columns if c not in self.names]
            if unknown:
                _fail("check_assumptions(): not covariates of the fit: "
                      + ", ".join(map(repr, unknown)))
        if show_plots:
            require("matplotlib.pyplot", "check_assumptions(show_plots=True)")
        res = self.proportional_hazard_test(training_df, ["km", "rank"])
        names = res.names + ["GLOBAL"]
        lowest = np.fmin(res.p_value[0], res.p_value[1])
        frame = pd.DataFrame({"test_statistic km": res.test_statistic[0],
                              "p km": res.p_value[0],
                              "test_statistic rank": res.test_statistic[1],
                              "p rank": res.p_value[1], "df": res.degrees_freedom[0],
                              "violates": lowest < p_value_threshold},
                             index=pd.Index(names, name="covariate"))
        lines = [f"The proportional hazards assumption, tested covariate by covariate "
                 f"(score test of g(t) x, R's cox.zph) with p_value_threshold = "
                 f"{p_value_threshold}:", ""]
        with pd.option_context("display.width", 200):
            lines.append(frame.drop(columns="violates").to_string(
                float_format=lambda v: f"{v:.4g}"))
        failing = [nm for nm, bad in zip(res.names, frame["violates"].to_numpy()[:-1]) if bad]
        lines.append("")
        if not failing:
            lines.append("The proportional hazards assumption looks okay.")
        elif advice:
            for nm in failing:
                lines.append(f"Covariate {nm!r} fails the test (p < {p_value_threshold}): "
                             "consider stratifying on it (strata=) if it has few values, "
                             "letting its effect vary in time (an interaction with time, "
                             "(start, stop] rows), or binning it.")
        print("\n".join(lines))
        if show_plots:
            frame.attrs["axes"] = self._plot_scaled_schoenfeld(
                columns if columns is not None else failing, training_df)
        return frame

    def _plot_scaled_schoenfeld(self, names, training_df):
        plt = require("matplotlib.pyplot", "check_assumptions(show_plots=True)")
        r = self.residuals("scaled_schoenfeld", training_df)
        t = r.event_time
        rank = _average_rank(t)
        axes = {}
        for nm in names:
            j = self.names.index(nm)
            fig = plt.figure(figsize=(10, 4))
            pair = (fig.add_subplot(1, 2, 1), fig.add_subplot(1, 2, 2))
            for ax, x, label in ((pair[0], rank, "rank of the event time"),
                                 (pair[1], t, "time")):
                ax.scatter(x, r.values[:, j], s=10, color="k", alpha=0.5)
                ax.axhline(self.coef[j], linestyle="--", color="k", linewidth=1)
                ax.set_xlabel(label)
                ax.set_ylabel(f"scaled Schoenfeld residual of {nm}")
            fig.suptitle(f"{nm}: beta(t), flat around {self.coef[j]:.3g} under proportional "
                         "hazards")
            axes[nm] = pair
        return axes


_KINDS = {"martingale": "martingale", "deviance": "deviance", "score": "score",
          "delta_beta": "dfbeta", "dfbeta": "dfbeta", "dfbetas": "dfbetas",
          "schoenfeld": "schoenfeld", "scaled_schoenfeld": "scaledsch", "scaledsch": "scaledsch"}


def _transforms(time_transform):
    allowed = tuple(_cox_postfit.ZPH_TRANSFORMS)
    if time_transform == "all":
        return allowed
    ts = [time_transform] if isinstance(time_transform, str) else list(time_transform)
    bad = [t for t in ts if t not in allowed]
    if bad or not ts:
        _fail(f"time_transform must be 'km', 'rank', 'identity', a list of them or 'all', not "
              f"{time_transform!r}")
    return tuple(ts)


def _times(times):
    t = _numeric(np.atleast_1d(times), "times", np.arange(np.size(times)))
    if t.ndim != 1:
        _fail("times must be a 1-d sequence of times")
    return t


def _step(time, values, grid, before):
    """A right-continuous step function through (time, values), time
    ascending, at each point of grid: the value at the last time <= the point,
    `before` ahead of the first time."""
    if time.size == 0:
        return np.full(grid.shape, before)
    i = np.searchsorted(time, grid, side="right") - 1
    return np.where(i >= 0, values[np.maximum(i, 0)], before)


def _average_rank(t):
    """The 1-based rank of each value of t, ties taking their average rank."""
    order = np.argsort(t, kind="stable")
    s = t[order]
    first = np.searchsorted(s, s, side="left")
    last = np.searchsorted(s, s, side="right")
    rank = np.empty(t.size)
    rank[order] = (first + last + 1) / 2
    return rank


class ProportionalHazardResult:
    """The proportional-hazards test of a fit: for each transform in
    ``time_transforms`` (rows) the covariates in ``names`` order then the
    global test (columns): ``test_statistic``, ``degrees_freedom``,
    ``p_value`` (arrays of shape (transforms, p + 1)); an aliased
    covariate's entries are NaN with 0 degrees of freedom.  ``summary`` is a
    DataFrame indexed by covariate (and "GLOBAL"), or by (covariate,
    transform) for several transforms."""

    def __init__(self, transforms, names, chisq, df, pvalue):
        self.time_transforms = tuple(transforms)
        self.names = names
        self.test_statistic, self.degrees_freedom, self.p_value = chisq, df, pvalue
        self.test_name = "proportional_hazard_test"

    @property
    def global_test(self):
        """The global test of each transform as a StatisticalResult."""
        return [StatisticalResult(f"global proportional hazards test ({t})",
                                  self.test_statistic[i, -1], self.degrees_freedom[i, -1])
                for i, t in enumerate(self.time_transforms)]

    @property
    def summary(self):
        pd = require("pandas", "ProportionalHazardResult.summary")
        names = self.names + ["GLOBAL"]
        if len(self.time_transforms) == 1:
            index = pd.Index(names, name="covariate")
        else:
            index = pd.MultiIndex.from_tuples(
                [(nm, t) for nm in names for t in self.time_transforms],
                names=["covariate", "time_transform"])

        def flat(a):
            return a.T.reshape(-1)
        p = flat(self.p_value)
        with np.errstate(divide="ignore", invalid="ignore"):
            return pd.DataFrame({"test_statistic": flat(self.test_statistic),
                                 "df": flat(self.degrees_freedom), "p": p,
                                 "-log2(p)": -np.log2(p)}, index=index)

    def __repr__(self):
        return (f"<hazkit.ProportionalHazardResult: {', '.join(self.time_transforms)}; "
                + "; ".join(f"global {t} = {self.test_statistic[i, -1]:.4g} on "
                            f"{self.degrees_freedom[i, -1]:g} df"
                            for i, t in enumerate(self.time_transforms)) + ">")

    def print_summary(self, decimals=2):
        pd = require("pandas", "ProportionalHazardResult.print_summary()")
        with pd.option_context("display.width", 200):
            print(repr(self))
            print(self.summary.to_string(float_format=lambda v: f"{v:.{decimals}f}"))


def proportional_hazard_test(fitted_cox_model, training_df=None, time_transform="rank"):
    """fitted_cox_model.proportional_hazard_test(training_df, time_transform)."""
    if not isinstance(fitted_cox_model, CoxPH):
        _fail("proportional_hazard_test() takes a fitted hazkit.CoxPH")
    return fitted_cox_model.proportional_hazard_test(training_df, time_transform)


def _coxfit(lib, time, status, start, strata, weights, offset, x, init, opts, labels, names=None):
    """One call of coxfit; returns (coef, var, means, flags, lp, info) or
    raises ValueError naming the argument and the row the engine reports (for
    a covariate that is not finite, the covariate by its name)."""
    n, p = x.shape

    def opt(v, length):
        if v is None:
            return np.zeros(1), np.zeros(1)
        return np.ascontiguousarray(v, dtype=np.float64), np.array([float(length)])
    st, nst = opt(start, n)
    sg, nsg = opt(strata, n)
    wt, nwt = opt(weights, n)
    of, nof = opt(offset, n)
    ini, nini = opt(init, p)
    coef, var, means, flags = np.empty(p), np.empty((p, p)), np.empty(p), np.empty(p)
    lp, info, status_block = np.empty(n), np.empty(_NINFO), np.empty(3)
    xs = np.ascontiguousarray(x, dtype=np.float64)
    if xs.size == 0:
        xs = np.zeros(1)
    cell = lambda v: np.array([float(v)])  # noqa: E731
    lib.call("coxfit", cell(n), cell(p), np.ascontiguousarray(time), np.ascontiguousarray(status),
             st, nst, sg, nsg, wt, nwt, of, nof, xs, ini, nini, opts, cell(opts.size),
             coef if p else np.empty(1), var if p else np.empty(1),
             means if p else np.empty(1), flags if p else np.empty(1), lp, info, status_block)
    code = int(status_block[0])
    if code != 0:
        arg = int(status_block[1])
        row = int(status_block[2])
        where = f", row {labels[row - 1]!r}" if 1 <= row <= n else ""
        name = _ARGS[arg - 1] if 1 <= arg <= len(_ARGS) else "?"
        if name == "x" and code == 3 and 1 <= row <= n:
            j = int(np.argmax(~np.isfinite(x[row - 1])))
            what = f"covariate {names[j]!r}" if names else f"column {j} of x"
            _fail(f"{what} has a missing or infinite value (NaN or inf) at row "
                  f"{labels[row - 1]!r}: drop those rows (df.dropna()) or fill them first")
        raise ValueError(f"coxfit failed: {_CODES.get(code, f'code {code}')} (argument "
                         f"{name}{where})")
    return coef, var, means, flags, lp, info
