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

The quantities computed after a fit (residuals, the robust variance,
concordance, survival curves, the proportional-hazards test) read the data kept
in the fit (self._data) with the library's post-fit routines; the attributes
that need one say so until it is in the loaded library.
"""

import math
from statistics import NormalDist

import numpy as np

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
            cluster_col=None, strata=None, initial_point=None, start_col=None):
        """Fits the model to a pandas DataFrame: durations (the stop time of
        (entry, duration] rows when entry_col / start_col is given), events
        0/1 (all events without event_col), weights >= 0, cluster ids (kept
        for the robust variance), strata columns; every other column is a
        covariate."""
        if not hasattr(df, "columns") or not hasattr(df, "iloc"):
            require("pandas", "CoxPH.fit() on a data frame")
            _fail(f"fit() takes a pandas DataFrame, not {type(df).__name__} "
                  "(fit_arrays() takes numpy arrays)")
        if start_col is not None:
            if entry_col is not None and entry_col != start_col:
                _fail("give entry_col or start_col (its alias), not both")
            entry_col = start_col
        strata = [strata] if isinstance(strata, str) else (list(strata) if strata else self.strata)
        labels = np.asarray(df.index)
        if len(df) == 0:
            _fail("the data frame has no rows")
        time = _numeric(_column(df, duration_col, "duration_col").to_numpy(),
                        f"duration_col {duration_col!r}", labels)
        event = None if event_col is None else \
            _numeric(_column(df, event_col, "event_col").to_numpy(), f"event_col {event_col!r}",
                     labels)
        entry = None if entry_col is None else \
            _numeric(_column(df, entry_col, "entry_col").to_numpy(), f"entry_col {entry_col!r}",
                     labels)
        weights = None if weights_col is None else \
            _numeric(_column(df, weights_col, "weights_col").to_numpy(),
                     f"weights_col {weights_col!r}", labels)
        cluster = None if cluster_col is None else _column(df, cluster_col, "cluster_col").to_numpy()
        strata_values = None
        if strata:
            cols = [_column(df, s, "strata column") for s in strata]
            strata_values = list(zip(*[c.to_numpy() for c in cols])) if len(cols) > 1 \
                else cols[0].to_numpy()
            if any(c.isna().any() for c in cols):
                _fail("a strata column has missing values: drop those rows first")
        special = {duration_col, event_col, entry_col, weights_col, cluster_col, *(strata or [])}
        names = [c for c in df.columns if c not in special]
        for name in names:
            if getattr(df[name].dtype, "kind", "O") not in "biuf":
                _numeric(df[name].to_numpy(), f"covariate {name!r}", labels)  # names the fault
        # One copy into the engine's row-major layout; the engine checks that
        # every value is finite.
        x = np.stack([_floats(df[name]) for name in names], axis=1) if names \
            else np.empty((len(df), 0))
        self.duration_col, self.event_col, self.entry_col = duration_col, event_col, entry_col
        self.weights_col, self.cluster_col = weights_col, cluster_col
        self._index = df.index
        return self._fit(time, event, x, names, entry, weights, strata_values, cluster,
                         initial_point, labels, strata)

    def fit_arrays(self, durations, events=None, x=None, entry=None, weights=None, strata=None,
                   cluster=None, names=None, initial_point=None, offset=None):
        """fit() on numpy arrays: durations, events (0/1), x (n rows, p
        columns; None: the null model), entry, weights, strata (any values:
        equal values share a baseline), cluster ids; names of x's columns;
        offset, a fixed term of the linear predictor."""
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
                         labels, offset=offset)

    def _fit(self, time, event, x, names, entry, weights, strata, cluster, init, labels,
             strata_cols=None, offset=None):
        n, p = x.shape

        def first(bad):
            return labels[np.argmax(bad)]
        if event is None:
            event = np.ones(n)
        elif np.any(bad := (event != 0) & (event != 1)):
            _fail(f"events must be 0 (censored) or 1 (event); row {first(bad)!r} has "
                  f"{event[np.argmax(bad)]:g}")
        if weights is not None and np.any(bad := weights < 0):
            _fail(f"weights must be at least 0; row {first(bad)!r} has {weights[np.argmax(bad)]:g}")
        if entry is not None and np.any(bad := entry >= time):
            i = np.argmax(bad)
            _fail(f"each row's entry must come before its duration (entry < duration); row "
                  f"{labels[i]!r} has entry {entry[i]:g}, duration {time[i]:g}")
        codes = None
        if strata is not None:
            keys = [s if isinstance(s, tuple) else (s,) for s in strata]
            try:
                levels = sorted(set(keys))
            except TypeError:  # values of mixed types: in the order of their text
                levels = sorted(set(keys), key=repr)
            where = {k: i + 1 for i, k in enumerate(levels)}
            codes = np.array([where[k] for k in keys], dtype=np.float64)
            self.strata_levels_ = [k[0] if len(k) == 1 else k for k in levels]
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
                      "weights": weights, "offset": offset, "x": x, "cluster": cluster}
        self.cluster_ids_ = cluster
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
        self._check_fitted()
        pd = require("pandas", "variance_matrix_ (a DataFrame)")
        idx = pd.Index(self.names, name="covariate")
        return pd.DataFrame(self.var, index=idx, columns=idx)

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
        self._check_fitted()
        return StatisticalResult("Wald test", self._info[_WALD], self._info[_DF])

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
        if self.cluster_ids_ is not None:
            lines.append("(standard errors are model-based: the robust variance is not "
                         "computed yet)")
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

    def _post_fit(self, what, routine):
        self._check_fitted()
        lib = self._lib if self._lib is not None else cox_library()
        raise NotImplementedError(
            f"{what} needs the Cox library's routine {routine!r}, which "
            + ("is exported but not yet bound here" if lib.has(routine)
               else f"the loaded library {lib.path!r} does not export"))

    @property
    def concordance_index_(self):
        """Harrell's C of the fit (routine coxconc)."""
        return self._post_fit("concordance_index_", "coxconc")

    def check_assumptions(self, *args, **kwargs):
        """The proportional-hazards test on scaled Schoenfeld residuals
        (routine coxresid)."""
        return self._post_fit("check_assumptions()", "coxresid")

    def predict_survival_function(self, X, times=None):
        """Survival curves of covariate profiles (routine coxresid's
        baseline hazard)."""
        return self._post_fit("predict_survival_function()", "coxresid")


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
