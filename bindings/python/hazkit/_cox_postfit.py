"""Calls of the Cox engine's post-fit routines (libhazkit_cox): coxconc
(concordance), coxsurv (survival curves of covariate profiles), coxzph (the
proportional-hazards test), coxresid (residuals) and coxrobust (the sandwich
variance and the robust score test).

Each takes the data a fit keeps (CoxPH._data: time, event, entry, strata codes,
weights, offset, x and the cluster codes) and sizes every result as
include/hazkit/hazkit_cox.h states; a status block that is not 0 becomes a
ValueError naming the routine, the argument and the row.
"""

from dataclasses import dataclass
from typing import Optional

import numpy as np

_CODES = {1: "a count is not a whole number in range",
          2: "an array has the wrong length",
          3: "a value is NaN or infinite",
          4: "a value is out of range (status not 0/1, weight < 0, start >= stop, "
             "an option or code out of range)",
          5: "scratch memory could not be obtained"}
# The data arguments 1-13 every routine shares, then each routine's own.
_DATA = ("n", "p", "time", "status", "start", "nstart", "strata", "nstrata", "weights",
         "nweights", "offset", "noffset", "x")
_ARGS = {
    "coxconc": _DATA[:12] + ("lp", "cluster", "ncluster", "result", "per_stratum", "nper"),
    "coxsurv": _DATA + ("coef", "var", "opts", "nopts", "k", "newx", "newoffset",
                        "nnewoffset", "curve_opts", "ncurve_opts", "capacity"),
    "coxzph": _DATA + ("coef", "opts", "nopts", "transform"),
    "coxresid": _DATA + ("coef", "var", "nvar", "opts", "nopts"),
    "coxrobust": _DATA + ("coef", "var", "opts", "nopts", "cluster", "ncluster"),
}

ZPH_TRANSFORMS = {"km": 0, "rank": 1, "identity": 2}
NCONC = 8


def _cell(v):
    return np.array([float(v)])


def _optional(v):
    """An optional array and its length cell: (zeros(1), [0]) when absent."""
    if v is None:
        return np.zeros(1), np.zeros(1)
    a = np.ascontiguousarray(v, dtype=np.float64)
    return a, _cell(a.size)


def _data_args(d, with_x=True):
    """Arguments 1-13 (1-12 without x) from a fit's data."""
    x = d["x"]
    n, p = x.shape
    args = [_cell(n), _cell(p), np.ascontiguousarray(d["time"], dtype=np.float64),
            np.ascontiguousarray(d["event"], dtype=np.float64)]
    for key in ("entry", "strata", "weights", "offset"):
        args += list(_optional(d[key]))
    if with_x:
        args.append(np.ascontiguousarray(x, dtype=np.float64) if x.size else np.zeros(1))
    return args


def _check(routine, status_block, labels):
    code = int(status_block[0]) if np.isfinite(status_block[0]) else -1
    if code == 0:
        return
    arg, row = int(status_block[1]), int(status_block[2])
    names = _ARGS[routine]
    name = names[arg - 1] if 1 <= arg <= len(names) else "?"
    where = f", row {labels[row - 1]!r}" if labels is not None and 1 <= row <= len(labels) else ""
    raise ValueError(f"{routine} failed: {_CODES.get(code, f'code {code}')} (argument "
                     f"{name}{where})")


def _nonempty(a):
    """A result array, or a one-element stand-in for an empty one (p = 0)."""
    return a if a.size else np.empty(1)


@dataclass(frozen=True)
class Concordance:
    """Harrell's C of a fit (coxconc): concordance = (concordant + tied_x / 2)
    / (concordant + discordant + tied_x), its infinitesimal-jackknife
    variance and standard error, the weighted pair counts summed over strata
    and, per stratum, the five counts (K x 5: concordant, discordant, tied_x,
    tied_y, tied_xy)."""
    concordance: float
    std: float
    var: float
    concordant: float
    discordant: float
    tied_x: float
    tied_y: float
    tied_xy: float
    per_stratum: np.ndarray


def coxconc(lib, d, lp, cluster=None, labels=None):
    args = _data_args(d, with_x=False)
    nstrata = 1 if d["strata"] is None else int(np.unique(d["strata"]).size)
    result, per = np.empty(NCONC), np.empty(5 * nstrata)
    cl, ncl = _optional(cluster)
    status = np.empty(3)
    lib.call("coxconc", *args, np.ascontiguousarray(lp, dtype=np.float64), cl, ncl, result,
             per, _cell(per.size), status)
    _check("coxconc", status, labels)
    return Concordance(*map(float, result[[0, 1, 2, 3, 4, 5, 6, 7]]),
                       per_stratum=per.reshape(nstrata, 5))


@dataclass(frozen=True)
class SurvivalCurves:
    """Survival curves of k covariate profiles (coxsurv), one row per distinct
    (stratum, time) of the data, the strata one after another, each time
    ascending: time, stratum (1 .. K, the fit's strata in order), n_risk,
    n_event (weighted), and T x k arrays (row t, profile j): surv, cumhaz,
    std_err (of cumhaz, which is also that of log surv), lower and upper
    (the log-scale band exp(-cumhaz -+ z std_err), NaN where surv is 0) at
    the level ``conf_level``."""
    time: np.ndarray
    stratum: np.ndarray
    n_risk: np.ndarray
    n_event: np.ndarray
    surv: np.ndarray
    cumhaz: np.ndarray
    std_err: np.ndarray
    lower: np.ndarray
    upper: np.ndarray
    conf_level: float


def coxsurv(lib, d, coef, var, opts, newx, newoffset=None, conf_level=0.95, hazard=None,
            labels=None):
    args = _data_args(d)
    n, p = d["x"].shape
    k = newx.shape[0]
    nx = np.ascontiguousarray(newx, dtype=np.float64)
    no, nno = _optional(newoffset)
    curve_opts = np.array([float(conf_level)] + ([] if hazard is None else [float(hazard)]))
    cap = n
    ntimes, status = np.empty(1), np.empty(3)
    per = [np.empty(cap) for _ in range(4)]
    per_k = [np.empty((cap, k)) for _ in range(6)]
    lib.call("coxsurv", *args, _nonempty(np.ascontiguousarray(coef, dtype=np.float64)),
             _nonempty(np.ascontiguousarray(var, dtype=np.float64)), opts, _cell(opts.size),
             _cell(k), _nonempty(nx), no, nno, curve_opts, _cell(curve_opts.size), _cell(cap),
             ntimes, *per, *per_k, status)
    _check("coxsurv", status, labels)
    t = int(ntimes[0])
    time, stratum, n_risk, n_event = (a[:t].copy() for a in per)
    surv, std_err, cumhaz, _std_chaz, lower, upper = (a[:t].copy() for a in per_k)
    return SurvivalCurves(time, stratum, n_risk, n_event, surv, cumhaz, std_err, lower, upper,
                          float(conf_level))


def coxzph(lib, d, coef, opts, transform, labels=None):
    """(chisq, df, pvalue), p + 1 each: the covariates, then the global test."""
    args = _data_args(d)
    p = d["x"].shape[1]
    chisq, df, pv, status = np.empty(p + 1), np.empty(p + 1), np.empty(p + 1), np.empty(3)
    lib.call("coxzph", *args, _nonempty(np.ascontiguousarray(coef, dtype=np.float64)), opts,
             _cell(opts.size), _cell(ZPH_TRANSFORMS[transform]), chisq, df, pv, status)
    _check("coxzph", status, labels)
    return chisq, df, pv


# The kinds of coxresid, in the order of its result arguments, and their shapes
# (n rows, or d event rows; 1 or p columns).
RESID_KINDS = ("martingale", "deviance", "score", "dfbeta", "dfbetas", "schoenfeld",
               "scaledsch")
_RESID_SHAPE = {"martingale": ("n", 1), "deviance": ("n", 1), "score": ("n", "p"),
                "dfbeta": ("n", "p"), "dfbetas": ("n", "p"), "schoenfeld": ("d", "p"),
                "scaledsch": ("d", "p")}


@dataclass(frozen=True)
class Residuals:
    """One kind of coxresid's residuals: values (n, or n x p, in the caller's
    row order; for schoenfeld and scaledsch d x p, one row per event row
    ordered by stratum, time, caller row) and, for those event rows,
    event_time, event_stratum (1-based) and event_row (0-based caller rows)."""
    kind: str
    values: np.ndarray
    event_time: Optional[np.ndarray] = None
    event_stratum: Optional[np.ndarray] = None
    event_row: Optional[np.ndarray] = None


def coxresid(lib, d, coef, var, opts, kind, labels=None):
    args = _data_args(d)
    n, p = d["x"].shape
    nd = int(np.count_nonzero(d["event"] == 1))
    size = {"n": n, "d": nd, "p": p, 1: 1}
    outs = []
    for k in RESID_KINDS:
        rows, cols = _RESID_SHAPE[k]
        length = size[rows] * size[cols] if k == kind else 0
        outs += [np.empty(max(length, 1)), _cell(length)]
    events = kind in ("schoenfeld", "scaledsch")
    ev = []
    for _ in range(3):
        length = nd if events else 0
        ev += [np.empty(max(length, 1)), _cell(length)]
    v, nv = _optional(var if var is not None and p else None)
    status = np.empty(3)
    lib.call("coxresid", *args, _nonempty(np.ascontiguousarray(coef, dtype=np.float64)), v, nv,
             opts, _cell(opts.size), *outs, *ev, status)
    _check("coxresid", status, labels)
    rows, cols = _RESID_SHAPE[kind]
    values = outs[2 * RESID_KINDS.index(kind)][:size[rows] * size[cols]]
    values = values.reshape(size[rows], size[cols]) if cols == "p" else values
    if not events:
        return Residuals(kind, values)
    return Residuals(kind, values, ev[0][:nd].copy(), ev[2][:nd].copy(),
                     ev[4][:nd].astype(np.int64) - 1)


def coxrobust(lib, d, coef, var, opts, cluster=None, labels=None):
    """(rvar p x p, robust score test)."""
    args = _data_args(d)
    p = d["x"].shape[1]
    cl, ncl = _optional(cluster)
    rvar, score, status = np.empty((p, p)), np.empty(1), np.empty(3)
    lib.call("coxrobust", *args, _nonempty(np.ascontiguousarray(coef, dtype=np.float64)),
             _nonempty(np.ascontiguousarray(var, dtype=np.float64)), opts, _cell(opts.size),
             cl, ncl, _nonempty(rvar), score, status)
    _check("coxrobust", status, labels)
    return rvar, float(score[0])
