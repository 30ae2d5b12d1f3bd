"""Survival curves and Cox fits on Dask data frames (distributed scheduler).

    import hazkit.dask as hd
    km = hd.kaplan_meier(ddf, "time", "status")            # a hazkit.KaplanMeier
    fit = hd.cox_fit(ddf, "stop", "event", ["age", "year"], start_col="start")
    model = hd.CoxPH().fit(ddf, "stop", "event", entry_col="start")  # a hazkit.CoxPH

Kaplan-Meier and Nelson-Aalen.  Each partition counts its rows and events by
distinct time (integers); the client adds the counts exactly and hands the
library one row per counted row, in time order, so the fitted object equals,
bit for bit, the in-memory KaplanMeier / NelsonAalen fitted on the same rows
(both see the same multiset of (time, status) and the estimators depend on
nothing else).  The client then holds two doubles per row, and the library's
counts limit the rows to 2^31 - 1.

Cox model.  The rows are partitioned by time: the caller's partitions when
their times are already in order (every time of a partition below every time
of the next non-empty one), else a distributed sort by the time column.  With
t_q the largest time of the q-th non-empty partition, partition q covers the
range (t_{q-1}, t_q] (the first from -inf, the last to +inf).  A (start, stop]
row enters the risk sets in the partition of its stop and leaves them in the
partition of its start: a copy of it (start, stop, status, stratum, weight,
offset, covariates) is sent there once, before the fit.  Strata become codes
1..K by value, the same in every partition.  Each partition is read once, its
rows checked and kept on the workers as the engine takes them.  The Newton
iterations run in the in-memory engine's units, z = (x - mean) * scale with
mean = sum w x / sum w and scale = sum w / sum w |x - mean| (two reductions
over the kept rows); each step is taken on x itself, centred at mean by the
engine, at the coefficients beta * scale, its score and information brought
back to the scaled units by the factors scale.

One evaluation at beta, with coxstep on every partition persisted on the
workers (carries: per stratum, rows at risk, s0, s1 (p), s2 (p(p+1)/2)):
  "prefix" (the default): (1) in parallel, each partition's change of the
     risk-set sums over its range, delta_q, from a carry of zero sums and a
     count offset of 2^50 rows (so that the step neither resets nor re-forms
     its sums: it sees a risk set that never empties and was not all at hand);
     (2) on the client, the carry into partition q, C_q = C_{q+1} + delta_{q+1}
     from the last partition (C = 0) to the first, a stratum whose count is 0
     taking exact zeros (nobody at risk); (3) in parallel, the contributions of
     each partition from C_q, submitted in the opposite order of (1) so that
     a worker meets first the rows it used last.  Two passes over the data,
     each spread over all workers.  The carries differ from the sequential ones by the rounding of
     the sums of deltas (relative to the largest risk-set sum, a few units in
     the last place).
  "chain": the partitions from the last to the first, each from the carry the
     one after it returned: one pass, sequential in time order (one worker busy
     at a time).  The same numbers, bit for bit, as running coxstep over the
     ranges one after the other in a single process.
Either way the loglik, score and information are the sums of the partitions'
contributions from the last partition to the first, so the result depends on
the partitions and not on the number of workers or on where the tasks ran.
Against coxfit on the same rows the results agree to rounding (the tests hold
them to 1e-12 relative), not bit for bit: the sums over several ranges group
the terms otherwise than one pass, the column sums of the means are added per
partition, the step's coefficients are beta * scale on unscaled x where coxfit
takes beta on z, and a whole fit re-forms its sums where removals have
cancelled their digits.

The rows are futures of the fit's own keys: a worker lost during the fit has
its partitions recomputed from the frame by the scheduler, with the same
numbers.  A partition with a row the engine refuses fails the fit with a
PartitionError, "partition <q>: " and the engine's reason, the row counted
within the partition.

Newton-Raphson, step halving, the stopping rule |1 - l_old / l_new| <= eps, the
generalised inverse with the pivot tolerance, the variance, the score, Wald and
likelihood-ratio tests and the flags of infinite and aliased coefficients
follow coxfit step by step (ldl_factor, ldl_solve, ldl_inverse below are the
engine's algorithms, in the same order of operations).  Only the per-time
counts, the carries and the p x p blocks travel to the client, never rows.
"""

import ctypes
import math
import os
import threading
from dataclasses import dataclass

import numpy as np

from . import _checks as ck

_DEBIAN = "python3-dask and python3-distributed"


def _require():
    """dask, dask.dataframe and distributed, or an ImportError naming the
    packages to install."""
    try:
        import dask  # noqa: F401
        import dask.dataframe as dd
        import distributed
    except ImportError as e:
        raise ImportError("hazkit.dask needs dask and distributed, which are not installed "
                          f"(Debian: apt-get install {_DEBIAN}; pip install 'dask[distributed]')"
                          ) from e
    return dd, distributed


def _client(client):
    _, distributed = _require()
    if client is not None:
        return client
    try:
        return distributed.get_client()
    except ValueError:
        raise ValueError("hazkit.dask runs on the distributed scheduler: start a "
                         "distributed.Client (or pass client=)") from None


def _partitions(ddf, columns):
    """The frame's partitions as delayed pandas frames of the named columns."""
    dd, _ = _require()
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"ddf must be a dask DataFrame, not {type(ddf).__name__}")
    missing = [c for c in columns if c not in ddf.columns]
    if missing:
        raise KeyError("the frame has no column(s) " + ", ".join(map(repr, missing)))
    return ddf[list(columns)]


class PartitionError(ValueError):
    """A partition holds rows that the fit cannot take."""


# --- Kaplan-Meier and Nelson-Aalen ------------------------------------------

def _time_counts(df, duration_col, event_col, number):
    """Distinct times, rows and events per time (int64) of one partition."""
    try:
        t = ck.vector(df[duration_col].to_numpy(), "durations", finite=True)
        if event_col is None:
            e = np.ones(t.shape[0])
        else:
            e = ck.vector(df[event_col].to_numpy(), "event_observed", t.shape[0])
        if np.any((e != 0) & (e != 1)):
            raise ValueError("status must be 0 (censored) or 1 (event), or boolean")
    except (TypeError, ValueError) as err:
        raise PartitionError(f"partition {number}: {err}") from None
    times, rank = np.unique(t, return_inverse=True)
    rows = np.bincount(rank, minlength=times.shape[0]).astype(np.int64)
    events = np.bincount(rank[e == 1], minlength=times.shape[0]).astype(np.int64)
    return times, rows, events


def time_counts(ddf, duration_col, event_col=None, client=None):
    """(times, rows, events): the distinct times of the whole frame with the
    number of rows and of events at each, exact integer sums of the
    partitions' counts."""
    import dask
    client = _client(client)
    cols = [duration_col] + ([event_col] if event_col is not None else [])
    parts = _partitions(ddf, cols).to_delayed()
    tasks = [dask.delayed(_time_counts)(p, duration_col, event_col, q)
             for q, p in enumerate(parts)]
    counted = client.compute(tasks, sync=True)
    all_times = np.concatenate([c[0] for c in counted])
    times, where = np.unique(all_times, return_inverse=True)
    rows = np.zeros(times.shape[0], dtype=np.int64)
    events = np.zeros(times.shape[0], dtype=np.int64)
    np.add.at(rows, where, np.concatenate([c[1] for c in counted]))
    np.add.at(events, where, np.concatenate([c[2] for c in counted]))
    return times, rows, events


def _rows_from_counts(times, rows, events):
    """One (time, status) per counted row, in time order, the events of a
    time first."""
    n = int(rows.sum())
    if n > ck.INT_MAX:
        raise ValueError(f"at most {ck.INT_MAX} rows fit the library's counts ({n} given)")
    durations = np.repeat(times, rows)
    first = np.repeat(np.cumsum(rows) - rows, rows)
    observed = ((np.arange(n) - first) < np.repeat(events, rows)).astype(np.float64)
    return durations, observed


def _curve(fitter, ddf, duration_col, event_col, client):
    times, rows, events = time_counts(ddf, duration_col, event_col, client)
    if times.shape[0] == 0:
        raise ValueError("time must hold at least one subject")
    durations, observed = _rows_from_counts(times, rows, events)
    return fitter.fit(durations, observed)


def kaplan_meier(ddf, duration_col, event_col=None, label=None, alpha=0.05,
                 conf_type="log-log", lib=None, client=None):
    """hazkit.KaplanMeier fitted on a dask frame; its durations and
    event_observed are the rows in time order."""
    from ._fitters import KaplanMeier
    return _curve(KaplanMeier(alpha=alpha, label=label, conf_type=conf_type, lib=lib), ddf,
                  duration_col, event_col, client)


def nelson_aalen(ddf, duration_col, event_col=None, label=None, alpha=0.05,
                 variance="binomial", lib=None, client=None):
    """hazkit.NelsonAalen fitted on a dask frame (as kaplan_meier)."""
    from ._fitters import NelsonAalen
    return _curve(NelsonAalen(alpha=alpha, label=label, variance=variance, lib=lib), ddf,
                  duration_col, event_col, client)


# --- The Cox engine ----------------------------------------------------------

_STEP_ARGS = ("n", "p", "time", "status", "start", "nstart", "strata", "nstrata", "weights",
              "nweights", "offset", "noffset", "x", "coef", "centre", "ncentre", "range",
              "opts", "nopts", "carry", "ncarry")
_FIT_ARGS = _STEP_ARGS[:13] + ("init", "ninit", "opts", "nopts")
_CODES = {1: "a count cell is not a whole number in range",
          2: "a length cell is neither 0 nor the length due",
          3: "NaN or an infinity where a finite number is due",
          4: "a value out of range (status not 0/1, weight < 0, start >= time, an option "
             "or stratum code out of range)",
          5: "scratch memory could not be obtained"}

_cox_cache = {}
_cox_lock = threading.Lock()


def cox_library_path(path=None):
    """The Cox library's file: path, else $HAZKIT_COX_LIBRARY, else the one
    installed with the package."""
    from ._library import bundled
    path = path or os.environ.get("HAZKIT_COX_LIBRARY", "") or bundled("hazkit_cox")
    if not path:
        raise RuntimeError("no hazkit Cox library chosen: pass cox_library='<dir>/"
                           "libhazkit_cox.so' or set HAZKIT_COX_LIBRARY")
    return os.path.abspath(os.fsdecode(path))


def _cox(path):
    """coxfit and coxstep of the library at path, loaded once per process."""
    with _cox_lock:
        fns = _cox_cache.get(path)
        if fns is None:
            dll = ctypes.CDLL(path)
            fns = {}
            for name, arity in (("coxfit", 24), ("coxstep", 26)):
                fn = getattr(dll, name)
                fn.restype = None
                fn.argtypes = [ctypes.c_void_p] * arity
                fns[name] = fn
            _cox_cache[path] = fns
    return fns


def _ptr(a):
    return None if a is None else a.ctypes.data


def status_message(block, names, argument_names=_STEP_ARGS):
    """The reason a coxfit or coxstep call failed, from its status block;
    names maps argument names (time, status, start, strata, weights, offset,
    x) to the caller's columns."""
    code, arg, row = (int(v) for v in block)
    what = argument_names[arg - 1] if 1 <= arg <= len(argument_names) else None
    text = _CODES.get(code, f"status {code}")
    if what is not None:
        text = f"{names.get(what, what)}: {text}"
    if row:
        text = f"row {row}: {text}"
    return text


def _cell(v):
    return np.array([float(v)])


@dataclass
class Rows:
    """One partition's rows as the engine takes them, checked (x: n x p, the
    covariates as given; the engine centres them at the fit's means)."""
    time: np.ndarray
    status: np.ndarray
    start: object
    strata: object
    weights: object
    offset: object
    x: np.ndarray


def _rows_size(rows):
    # What the worker holds of a partition, for its memory limit and spilling.
    return sum(getattr(rows, f).nbytes for f in ("time", "status", "start", "strata", "weights",
                                                  "offset", "x") if getattr(rows, f) is not None)


def _register_size():
    try:
        from dask.sizeof import sizeof
    except ImportError:
        return
    sizeof.register(Rows)(_rows_size)


_register_size()


def _step(lib_path, rows, coef, centre, carry, rng, efron):
    """coxstep over (rng[0], rng[1]] with the covariates centred at centre
    (or None: 0): (loglik, score, imat, carry_out, status)."""
    p = rows.x.shape[1]
    n = rows.time.shape[0]
    loglik = np.empty(1)
    score = np.empty(p)
    imat = np.empty(p * p)
    carry = np.ascontiguousarray(carry, dtype=np.float64)
    carry_out = np.empty(carry.shape[0])
    block = np.empty(3)
    opts = np.array([1.0 if efron else 0.0])
    zero = _cell(0)

    def opt(a, length):
        return (a, _cell(length)) if a is not None else (None, zero)

    start, nstart = opt(rows.start, n)
    strata, nstrata = opt(rows.strata, n)
    weights, nweights = opt(rows.weights, n)
    offset, noffset = opt(rows.offset, n)
    centre, ncentre = opt(centre, p)
    args = (_cell(n), _cell(p), rows.time, rows.status, start, nstart, strata, nstrata, weights,
            nweights, offset, noffset, rows.x, np.ascontiguousarray(coef, dtype=np.float64),
            centre, ncentre, np.ascontiguousarray(rng, dtype=np.float64), opts, _cell(1), carry,
            _cell(carry.shape[0]), loglik, score, imat, carry_out, block)
    _cox(lib_path)["coxstep"](*[_ptr(a) for a in args])
    return float(loglik[0]), score, imat.reshape(p, p), carry_out, block


def _numeric(df, col, name):
    try:
        return ck.vector(df[col].to_numpy(), name)
    except (TypeError, ValueError):
        raise TypeError(f"column {col!r} ({name}) must hold real numbers") from None


def _covariates(df, cols):
    """The covariate columns as one C-ordered float64 n x p array (one copy
    where the frame holds them as one block of numbers)."""
    for col in cols:
        if getattr(df[col].dtype, "kind", "O") not in "biuf":
            _numeric(df, col, "x")  # raises, naming the column
    if not cols:
        return np.empty((len(df), 0))
    return np.ascontiguousarray(df[list(cols)].to_numpy(dtype=np.float64))


def _engine_rows(df, spec, number):
    """The partition's rows for the engine, checked as the engine checks
    them; a bad row raises PartitionError with the engine's reason, the row
    counted within the partition."""
    n = len(df)
    a = {"time": _numeric(df, spec["time"], "time"),
         "status": _numeric(df, spec["status"], "status")}
    for key in ("start", "weights", "offset"):
        a[key] = _numeric(df, spec[key], key) if spec[key] is not None else None
    if spec["strata"] is not None:
        values = df[spec["strata"]].to_numpy()
        a["strata"] = np.searchsorted(spec["levels"], values) + 1.0
        a["strata"][~np.isin(values, spec["levels"])] = np.nan
    else:
        a["strata"] = None
    x = _covariates(df, spec["x"])
    rows = Rows(a["time"], a["status"], a["start"], a["strata"], a["weights"], a["offset"], x)
    if n == 0:
        return rows
    bad = ~np.isfinite(a["time"]) | ((a["status"] != 0) & (a["status"] != 1))
    bad |= ~np.isfinite(x).all(axis=1)
    for key in ("start", "weights", "offset", "strata"):
        if a[key] is not None:
            bad |= ~np.isfinite(a[key])
    if a["start"] is not None:
        bad |= ~(a["start"] < a["time"])
    if a["weights"] is not None:
        bad |= ~(a["weights"] >= 0)
    if bad.any():
        # The engine's own check gives the reason and the row.
        k = int(spec["nlevels"])
        p = x.shape[1]
        *_, block = _step(spec["lib"], rows, np.zeros(p), None,
                          np.zeros(k * (2 + p + p * (p + 1) // 2)), (-math.inf, math.inf), False)
        if block[0] == 0:  # a value the engine takes but we do not (e.g. an unknown stratum)
            block = np.array([4.0, 7.0, float(np.argmax(bad) + 1)])
        raise PartitionError(f"partition {number}: {status_message(block, spec['names'])}")
    return rows


def _extent(rows, unit):
    """Rows, least and largest time, events, weight sum and sum w x of one
    partition (w = 1 when unit)."""
    t = rows.time
    n = t.shape[0]
    p = rows.x.shape[1]
    if n == 0:
        return dict(n=0, lo=math.inf, hi=-math.inf, events=0, event_rows=0, wsum=0.0,
                    wx=np.zeros(p))
    w = None if unit else rows.weights
    events = int(np.count_nonzero((rows.status != 0) & (w > 0 if w is not None else True)))
    event_rows = int(np.count_nonzero(rows.status))
    if w is None:
        wx = rows.x.sum(axis=0)
        wsum = 0.0
    else:
        wx = (w[:, None] * rows.x).sum(axis=0)
        wsum = float(w.sum())
    return dict(n=n, lo=float(t.min()), hi=float(t.max()), events=events,
                event_rows=event_rows, wsum=wsum, wx=wx)


def _levels(df, col):
    """The distinct stratum values of one partition (missing values aside)."""
    return np.unique(df[col].dropna().to_numpy())


def _spread(rows, mean, unit):
    """sum w |x - mean| per column of one partition (w = 1 when unit)."""
    d = np.abs(rows.x - mean)
    if not unit and rows.weights is not None:
        d = rows.weights[:, None] * d
    return d.sum(axis=0)


def _take(rows, keep):
    def sel(v):
        return None if v is None else np.ascontiguousarray(v[keep])
    return Rows(sel(rows.time), sel(rows.status), sel(rows.start), sel(rows.strata),
                sel(rows.weights), sel(rows.offset), np.ascontiguousarray(rows.x[keep]))


def _leaving(rows, q, bounds):
    """Copies of the rows of range q whose start lies in an earlier range,
    by that range: {range: Rows}."""
    if rows.start is None or q == 0:
        return {}
    dest = np.searchsorted(bounds, rows.start, side="right")
    out = {}
    for r in np.unique(dest[dest < q]):
        out[int(r)] = _take(rows, dest == r)
    return out


def _assemble(own, r, *leaving):
    """A range's rows: its own, then the copies leaving the risk sets in it."""
    parts = [own] + [d[r] for d in leaving if r in d]
    if len(parts) == 1:
        return own

    def cat(name):
        vs = [getattr(p, name) for p in parts]
        return None if vs[0] is None else np.concatenate(vs)
    return Rows(cat("time"), cat("status"), cat("start"), cat("strata"), cat("weights"),
                cat("offset"), np.ascontiguousarray(np.concatenate([p.x for p in parts])))


# A count of rows at risk that no range's removals can bring to 0: with it the
# step carries the sums of its own range only (from zero sums), never resets
# them and never re-forms them.  Whole numbers up to 2^53 are exact, so the
# change of the count is exact too.
_COUNT_OFFSET = 2.0 ** 50


def _delta(lib_path, rows, coef, centre, rng, efron, nstrata, block):
    carry = np.zeros(nstrata * block)
    carry[::block] = _COUNT_OFFSET
    *_, out, status = _step(lib_path, rows, coef, centre, carry, rng, efron)
    out[::block] -= _COUNT_OFFSET
    return out, status


def _carry_of(contrib):
    return contrib[3]


def _contrib(lib_path, rows, coef, centre, carry, rng, efron):
    return _step(lib_path, rows, coef, centre, carry, rng, efron)


# --- The engine's generalised inverse (models/cholesky.cpp) ------------------

def ldl_factor(a, tol):
    """L D L' of the symmetric p x p a in place (lower triangle: L below the
    diagonal, D on it); a pivot below tol times the largest diagonal element
    (or not finite) is dropped: its column of L and its D are 0.  For
    i = 0 .. p-1, pivot a[i][i], for j > i: l = a[j][i] / pivot; a[j][i] = l;
    a[j][j] -= l * l * pivot; a[k][j] -= l * a[k][i] for k > j.  Returns the
    rank."""
    p = a.shape[0]
    big = 0.0
    for i in range(p):
        if a[i, i] > big:
            big = float(a[i, i])
    eps = big * tol if big > 0.0 else tol
    rank = 0
    for i in range(p):
        pivot = float(a[i, i])
        if not math.isfinite(pivot) or pivot < eps:
            a[i, i] = 0.0
            a[i + 1:, i] = 0.0
            continue
        rank += 1
        for j in range(i + 1, p):
            l = float(a[j, i]) / pivot
            a[j, i] = l
            a[j, j] = float(a[j, j]) - l * l * pivot
            for k in range(j + 1, p):
                a[k, j] = float(a[k, j]) - l * float(a[k, i])
    return rank


def ldl_solve(a, y):
    """y := a^- y from the factor: L z = y forward, z / D, L' y = z backward;
    dropped columns give 0."""
    p = a.shape[0]
    y = [float(v) for v in y]
    for i in range(p):
        t = y[i]
        for j in range(i):
            t = t - y[j] * float(a[i, j])
        y[i] = t
    for i in range(p - 1, -1, -1):
        d = float(a[i, i])
        if d == 0.0:
            y[i] = 0.0
            continue
        t = y[i] / d
        for j in range(i + 1, p):
            t = t - y[j] * float(a[j, i])
        y[i] = t
    return np.array(y)


def ldl_inverse(a):
    """The generalised inverse from the factor: F = L^-1 by columns,
    F[j][i] = -sum_{i<=k<j} L[j][k] F[k][i]; v[i][j] = sum over kept
    k >= max(i, j) of F[k][i] F[k][j] / D[k], k ascending."""
    p = a.shape[0]
    f = np.zeros((p, p))
    for i in range(p):
        f[i, i] = 1.0
        for j in range(i + 1, p):
            t = 0.0
            for k in range(i, j):
                t = t - float(a[j, k]) * float(f[k, i])
            f[j, i] = t
    v = np.zeros((p, p))
    for i in range(p):
        kept_i = a[i, i] != 0.0
        for j in range(i, p):
            t = 0.0
            if kept_i and a[j, j] != 0.0:
                for k in range(j, p):
                    d = float(a[k, k])
                    if d != 0.0:
                        t = (float(f[k, i]) * float(f[k, j])) / d + t
            v[i, j] = t
            v[j, i] = t
    return v


# --- The fit -----------------------------------------------------------------

CONVERGED, MAXITER, INFINITE = 0, 1, 2
FITTED, ALIASED, TENDS_TO_INFINITY = 0, 1, 2


@dataclass
class CoxFit:
    """What coxfit returns (lp aside): coef (NaN where aliased), var (p x p),
    means, flags, loglik0, loglik, score, wald, lr, df, iterations, code,
    events, strata; and the fit's partitioning (ranges, carry); rows and
    event_rows, the numbers of rows and of rows with status 1; levels, the
    stratum values of codes 1..K (None without strata)."""
    covariates: tuple
    coef: np.ndarray
    var: np.ndarray
    means: np.ndarray
    flags: np.ndarray
    loglik0: float
    loglik: float
    score: float
    wald: float
    lr: float
    df: int
    iterations: int
    code: int
    events: float
    strata: int
    ranges: np.ndarray
    carry: str
    sorted: bool
    rows: int
    event_rows: int
    levels: object = None


def _options(ties, maxiter, eps, tolchol, tolinf):
    if ties not in ("efron", "breslow"):
        raise ValueError(f"ties must be 'efron' or 'breslow', not {ties!r}")
    if isinstance(maxiter, bool) or not isinstance(maxiter, (int, np.integer)) or maxiter < 0:
        raise ValueError(f"maxiter must be a whole number >= 0, not {maxiter!r}")
    for name, v in (("eps", eps), ("tolchol", tolchol)):
        if not 0 < v < 1:
            raise ValueError(f"{name} must lie in (0, 1), not {v!r}")
    if tolinf is None:
        tolinf = math.sqrt(eps)
    elif not 0 < tolinf < math.inf:
        raise ValueError(f"tolinf must be positive and finite, not {tolinf!r}")
    return ties == "efron", int(maxiter), float(eps), float(tolchol), float(tolinf)


def cox_fit(ddf, duration_col, event_col, covariates, start_col=None, strata_col=None,
            weights_col=None, offset_col=None, ties="efron", init=None, maxiter=20, eps=1e-9,
            tolchol=2.0 ** -39, tolinf=None, carry="prefix", client=None, cox_library=None,
            callback=None):
    """The Cox model on a dask frame, as coxfit fits it in memory.

    carry: "prefix" or "chain" (see the module's text).  callback(iteration,
    coef), when given, is called on the client after each Newton iteration's
    evaluation (coef in the engine's scaled units)."""
    import dask
    client = _client(client)
    efron, maxiter, eps, tolchol, tolinf = _options(ties, maxiter, eps, tolchol, tolinf)
    if carry not in ("prefix", "chain"):
        raise ValueError(f"carry must be 'prefix' or 'chain', not {carry!r}")
    covariates = tuple(covariates)
    lib_path = cox_library_path(cox_library)
    _cox(lib_path)
    names = {"time": duration_col, "status": event_col, "start": start_col,
             "strata": strata_col, "weights": weights_col, "offset": offset_col}
    cols = [c for c in (duration_col, event_col, start_col, strata_col, weights_col,
                        offset_col) if c is not None] + [c for c in covariates]
    cols = list(dict.fromkeys(cols))
    frame = _partitions(ddf, cols)
    p = len(covariates)
    levels = None
    if strata_col is not None:
        found = client.compute([dask.delayed(_levels)(d, strata_col)
                                for d in frame.to_delayed()], sync=True)
        levels = np.unique(np.concatenate(found))
    spec = dict(time=duration_col, status=event_col, start=start_col, strata=strata_col,
                weights=weights_col, offset=offset_col, x=covariates, levels=levels,
                nlevels=len(levels) if levels is not None else 1, lib=lib_path,
                names={**{k: v for k, v in names.items() if v is not None},
                       "x": "covariates"})
    K = spec["nlevels"]
    block = 2 + p + p * (p + 1) // 2

    # Each partition's rows, read once and persisted on the workers, with
    # their extents in the same graph (a partition's extent is taken while
    # its rows are at hand); a distributed sort by time first when the
    # partitions are not in order.
    def read(frame, unit):
        # Keys of this fit alone (pure=False): a key shared with an earlier
        # fit on the same frame could be released by it while this one runs.
        rows = [dask.delayed(_engine_rows, pure=False)(d, spec, q)
                for q, d in enumerate(frame.to_delayed())]
        got = client.compute(rows + [dask.delayed(_extent, pure=False)(r, unit) for r in rows])
        return got[:len(rows)], client.gather(got[len(rows):])

    unit = weights_col is None
    own, ext = read(frame, unit)
    nonempty = [q for q, e in enumerate(ext) if e["n"] > 0]
    if not nonempty:
        raise ValueError("the frame holds no rows")
    in_order = all(ext[a]["hi"] < ext[b]["lo"] for a, b in zip(nonempty, nonempty[1:]))
    if not in_order:
        client.cancel(own)
        key = "__hazkit_time__"
        own, ext = read(frame.assign(**{key: frame[duration_col]}).set_index(key, drop=True),
                        unit)
        nonempty = [q for q, e in enumerate(ext) if e["n"] > 0]
    keep = nonempty
    his = [ext[q]["hi"] for q in keep]
    client.cancel([own[q] for q in range(len(own)) if q not in set(keep)])
    own = [own[q] for q in keep]

    # The means and scales of the engine (w = 1 throughout when the weights
    # sum to 0), partition by partition.
    n_rows = sum(e["n"] for e in ext)
    events = float(sum(e["events"] for e in ext))
    wx = np.zeros(p)
    wsum = 0.0
    for e in ext:  # partition order
        wx = wx + e["wx"]
        wsum = e["wsum"] + wsum
    if not unit and not wsum > 0:  # all weights 0: unit weights for the means
        unit = True
        wx = np.zeros(p)
        for e in client.gather(client.map(_extent, own, unit=True, pure=False)):
            wx = wx + e["wx"]
    if unit:
        wsum = float(n_rows)
    mean = wx / wsum

    # One graph: the spread about the means, and the ranges' rows with the
    # leaving copies, persisted on the workers.
    bounds = np.array(his[:-1])
    ranges = np.array([[-math.inf] + his[:-1], his[:-1] + [math.inf]]).T.copy()
    Q = len(own)
    spread = [dask.delayed(_spread, pure=False)(o, mean, unit) for o in own]
    leaving = [dask.delayed(_leaving, pure=False)(o, q, bounds) for q, o in enumerate(own)]
    assemble = dask.delayed(_assemble, pure=False)
    got = client.compute(spread + [assemble(own[q], q, *leaving[q + 1:]) for q in range(Q)])
    # The partitions' rows are released once the ranges' rows are formed:
    # nothing here may hold them (the delayed calls hold their futures).
    del own, leaving, spread
    rows = got[Q:]
    dev = np.zeros(p)
    for d in client.gather(got[:Q]):
        dev = dev + d
    del got
    with np.errstate(divide="ignore", invalid="ignore"):
        scale = np.where((dev > 0) & np.isfinite(wsum / dev), wsum / dev, 1.0)

    def evaluate(beta):
        # The engine's step in the covariates' units, centred at the means:
        # coefficients beta * scale, then the score and information back in
        # the scaled units.
        coef = np.ascontiguousarray(beta, dtype=np.float64) * scale
        if carry == "chain":
            # The first carry travels in the task itself: a scattered array
            # is keyed by its contents, and the zeros of the last evaluation,
            # released as this one scatters them again, would be lost to it.
            c = np.zeros(K * block)
            outs = [None] * Q
            for q in range(Q - 1, -1, -1):
                outs[q] = client.submit(_contrib, lib_path, rows[q], coef, mean, c, ranges[q],
                                        efron, pure=False)
                c = client.submit(_carry_of, outs[q], pure=False)
            got = client.gather(outs)
        else:
            deltas = client.gather([client.submit(_delta, lib_path, rows[q], coef, mean,
                                                  ranges[q], efron, K, block, pure=False)
                                    for q in range(Q)])
            carries = [None] * Q
            c = np.zeros(K * block)
            for q in range(Q - 1, -1, -1):
                carries[q] = c
                d, st = deltas[q]
                _check(st, q)
                c = c + d
                for k in range(K):  # nobody at risk: the sums are exactly 0
                    if c[k * block] == 0.0:
                        c[k * block:(k + 1) * block] = 0.0
            # The second pass in the opposite order of the first, so that a
            # worker meets first the rows it used last (those not yet spilled
            # to disk when it holds more than its memory).
            second = {q: client.submit(_contrib, lib_path, rows[q], coef, mean, carries[q],
                                       ranges[q], efron, pure=False)
                      for q in range(Q - 1, -1, -1)}
            got = client.gather([second[q] for q in range(Q)])
        loglik = 0.0
        u = np.zeros(p)
        imat = np.zeros((p, p))
        for q in range(Q - 1, -1, -1):
            lq, uq, iq, _, st = got[q]
            _check(st, q)
            loglik = lq + loglik
            u = uq + u
            imat = iq + imat
        return loglik, u * scale, (imat * scale[:, None]) * scale[None, :]

    def _check(st, q):
        if st[0] != 0:
            raise PartitionError(f"partition {keep[q]}: {status_message(st, spec['names'])}")

    try:
        fit = _newton(evaluate, p, init, scale, mean, events, efron, maxiter, eps, tolchol,
                      tolinf, callback, covariates, K, ranges, carry, in_order)
    finally:
        client.cancel(rows)
    fit.rows = n_rows
    fit.event_rows = sum(e["event_rows"] for e in ext)
    fit.levels = levels
    return fit


def _newton(evaluate, p, init, scale, mean, events, efron, maxiter, eps, tolchol, tolinf,
            callback, covariates, K, ranges, carry, in_order):
    """coxfit's iterations (models/cox_fit.cpp) on evaluate(beta) -> (l, u, I)."""
    if init is None:
        beta = np.zeros(p)
    else:
        init = ck.vector(init, "init", p, finite=True)
        beta = init / scale
    l0, u, imat = evaluate(beta)
    l1 = l0
    score_test = 0.0
    it = 0
    code = CONVERGED
    fitting = p > 0 and events > 0
    nxt = beta.copy()

    def factor(imat):
        fac = np.array(imat, dtype=np.float64)
        ldl_factor(fac, tolchol)
        return fac

    def finite(l, u, imat):
        return math.isfinite(l) and np.isfinite(u).all() and np.isfinite(imat).all()

    if fitting:
        fac = factor(imat)
        step = ldl_solve(fac, u)
        for a in range(p):
            score_test = float(u[a]) * float(step[a]) + score_test
        if maxiter == 0:
            code = MAXITER
        else:
            nxt = beta + step
            halving = False
            done = False
            lk = l0
            for it in range(1, maxiter + 1):
                lk, u, imat = evaluate(nxt)
                if callback is not None:
                    callback(it, nxt.copy())
                ok = finite(lk, u, imat)
                if ok and abs(1.0 - l1 / lk) <= eps and not halving:
                    done = True
                    break
                if it == maxiter:
                    break
                if not ok or lk < l1:
                    halving = True
                    nxt = (nxt + beta) / 2.0
                else:
                    halving = False
                    l1 = lk
                    fac = factor(imat)
                    step = ldl_solve(fac, u)
                    beta = nxt.copy()
                    nxt = nxt + step
            l1 = lk
            code = CONVERGED if done else MAXITER
        fac = factor(imat)
        vs = ldl_inverse(fac)
    else:
        vs = np.zeros((p, p))

    coef = np.empty(p)
    flags = np.empty(p)
    df = 0
    infinite = False
    for a in range(p):
        aliased = vs[a, a] == 0.0
        c = float(nxt[a]) * float(scale[a])
        coef[a] = math.nan if aliased else c
        flags[a] = ALIASED if aliased else FITTED
        if aliased:
            continue
        df += 1
        due = 0.0
        for b in range(p):
            due = float(vs[a, b]) * float(u[b]) + due
        due = abs(due * float(scale[a]))
        if code == CONVERGED and maxiter > 1 and due > eps and due > tolinf * abs(c):
            flags[a] = TENDS_TO_INFINITY
            infinite = True
    if infinite:
        code = INFINITE
    var = (vs * scale[:, None]) * scale[None, :]
    var = np.triu(var) + np.triu(var, 1).T

    wald = 0.0
    if fitting and df > 0:
        fac = vs.copy()
        ldl_factor(fac, tolchol)
        kept = np.where(np.diag(vs) == 0.0, 0.0, nxt)
        f = ldl_solve(fac, kept)
        for a in range(p):
            wald = float(kept[a]) * float(f[a]) + wald
    return CoxFit(covariates=covariates, coef=coef, var=var, means=np.array(mean, dtype=float),
                  flags=flags, loglik0=l0, loglik=l1, score=score_test, wald=wald,
                  lr=2.0 * (l1 - l0), df=df, iterations=it, code=code, events=events,
                  strata=K, ranges=ranges, carry=carry, sorted=not in_order, rows=0,
                  event_rows=0)


def coxfit_memory(time, status, x, start=None, strata=None, weights=None, offset=None,
                  ties="efron", init=None, maxiter=20, eps=1e-9, tolchol=2.0 ** -39,
                  tolinf=None, cox_library=None, names=None):
    """coxfit on numpy arrays in this process, as a CoxFit (the reference the
    distributed fit is held to); a failure raises ValueError with the
    engine's reason."""
    efron, maxiter, eps, tolchol, tolinf = _options(ties, maxiter, eps, tolchol, tolinf)
    lib_path = cox_library_path(cox_library)
    time = ck.vector(time, "time")
    n = time.shape[0]
    x = np.ascontiguousarray(np.asarray(x, dtype=np.float64).reshape(n, -1))
    p = x.shape[1]
    zero = _cell(0)

    def opt(a):
        return (ck.vector(a, "optional", n), _cell(n)) if a is not None else (None, zero)

    start, nstart = opt(start)
    strata, nstrata = opt(strata)
    weights, nweights = opt(weights)
    offset, noffset = opt(offset)
    init, ninit = (ck.vector(init, "init", p), _cell(p)) if init is not None else (None, zero)
    opts = np.array([1.0 if efron else 0.0, maxiter, eps, tolchol, tolinf])
    coef, var, means, flags = np.empty(p), np.empty(p * p), np.empty(p), np.empty(p)
    lp, info, block = np.empty(n), np.empty(10), np.empty(3)
    status = ck.vector(status, "status", n)
    args = (_cell(n), _cell(p), time, status, start, nstart, strata,
            nstrata, weights, nweights, offset, noffset, x, init, ninit, opts, _cell(5), coef,
            var, means, flags, lp, info, block)
    _cox(lib_path)["coxfit"](*[_ptr(a) for a in args])
    if block[0] != 0:
        raise ValueError(status_message(block, names or {}, _FIT_ARGS))
    return CoxFit(covariates=tuple(names.get("x_names", ())) if names else (), coef=coef,
                  var=var.reshape(p, p), means=means, flags=flags,
                  loglik0=float(info[0]), loglik=float(info[1]), score=float(info[2]),
                  wald=float(info[3]), lr=float(info[4]), df=int(info[5]),
                  iterations=int(info[6]), code=int(info[7]), events=float(info[8]),
                  strata=int(info[9]), ranges=np.array([[-math.inf, math.inf]]), carry="none",
                  sorted=False, rows=n, event_rows=int(np.count_nonzero(status)))


# --- hazkit.CoxPH on a dask frame ---------------------------------------------

def _coxph_class():
    from ._cox import CoxPH as Base
    from ._library import cox_library

    class CoxPH(Base):
        """hazkit.CoxPH whose fit() takes a dask DataFrame (cox_fit on the
        cluster) and leaves the same fitted attributes.  The rows stay on the
        workers: linear_predictor_ is None and the routines that read the
        rows after the fit (residuals, robust variance, concordance, curves)
        are not available on such a fit.  One strata column at most; no
        cluster_col."""

        def fit(self, df, duration_col, event_col=None, entry_col=None, weights_col=None,
                cluster_col=None, strata=None, initial_point=None, start_col=None,
                client=None):
            if start_col is not None:
                if entry_col is not None and entry_col != start_col:
                    raise ValueError("give entry_col or start_col (its alias), not both")
                entry_col = start_col
            if cluster_col is not None:
                raise ValueError("cluster_col (the robust variance) needs the rows after the "
                                 "fit, which stay on the workers of a dask frame")
            strata = [strata] if isinstance(strata, str) else \
                (list(strata) if strata else self.strata)
            if strata and len(strata) > 1:
                raise ValueError("a dask frame takes one strata column")
            strata_col = strata[0] if strata else None
            event = event_col
            if event_col is None:
                event = "__hazkit_event__"
                df = df.assign(**{event: 1.0})
            special = {duration_col, event_col, entry_col, weights_col, strata_col, event}
            names = [c for c in df.columns if c not in special]
            lib = self._lib if self._lib is not None else cox_library()
            fit = cox_fit(df, duration_col, event, names, start_col=entry_col,
                          strata_col=strata_col, weights_col=weights_col, ties=self.ties,
                          init=initial_point, maxiter=self.max_iter, eps=self.eps,
                          client=client, cox_library=lib.path)
            aliased = fit.flags == ALIASED
            self.coef, self.var, self.means, self.flags = fit.coef, fit.var, fit.means, fit.flags
            with np.errstate(invalid="ignore"):
                self.se = np.sqrt(np.diag(fit.var))
            self.se[aliased] = np.nan
            self._info = np.array([fit.loglik0, fit.loglik, fit.score, fit.wald, fit.lr, fit.df,
                                   fit.iterations, fit.code, fit.events, fit.strata],
                                  dtype=np.float64)
            self.names = list(names)
            self.log_likelihood_null_ = fit.loglik0
            self.log_likelihood_ = fit.loglik
            self.n_observations_ = fit.rows
            self.event_observed_count_ = fit.event_rows
            self.iterations_ = fit.iterations
            self.converged_ = fit.code == CONVERGED
            self.linear_predictor_ = None
            self.strata_cols_ = strata or None
            if strata_col is not None:
                self.strata_levels_ = list(fit.levels)
            self._data = None  # the rows stay on the workers
            self._labels = self._opts = None
            self._concordance = None
            self._strata_keys = list(fit.levels) if strata_col is not None else None
            self.cluster_ids_ = None
            self.robust = False
            self.var_model = fit.var
            self.robust_score_test_ = None
            self.duration_col, self.event_col, self.entry_col = duration_col, event_col, entry_col
            self.weights_col, self.cluster_col = weights_col, None
            self._index = None
            self._warn()
            return self

    CoxPH.__module__ = __name__
    CoxPH.__qualname__ = "CoxPH"
    return CoxPH


def __getattr__(name):
    # hazkit.dask.CoxPH, formed on first use (the Cox classes load lazily).
    if name == "CoxPH":
        cls = _coxph_class()
        globals()["CoxPH"] = cls
        return cls
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
