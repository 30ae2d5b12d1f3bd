"""Argument checks shared by every wrapper.

Everything that sizes an output or selects an element (subject counts, time
indices, m, len, step) is checked here, before a routine is called: the
library cannot report a broken precondition.  Values that only flow through
the arithmetic (covariates, coefficients, weights, event indicators) may be
NaN or infinite in the thin wrappers, since the routines define what such
values give.

Arrays are converted to float64, C-contiguous, with a copy only when the
caller's array is not already in that form.
"""

import numpy as np

NCOV = 22
INT_MAX = 2**31 - 1

_REAL_KINDS = "biuf"  # bool, signed, unsigned, floating


def unmasked(a, name):
    """a as a plain array.  A numpy masked array is taken only when nothing in
    it is masked: the routines have no notion of a missing value, and
    np.asarray would silently use the values under the mask."""
    if isinstance(a, np.ma.MaskedArray):
        masked = int(np.count_nonzero(np.ma.getmaskarray(a)))
        if masked:
            raise ValueError(f"{name} is a masked array with {masked} masked element(s); "
                             "hazkit takes no missing values: drop those subjects from every "
                             "argument (or fill them) first")
        return np.ma.getdata(a)
    return np.asarray(a)


def as_float64(a, name, ndim):
    """a as a float64 C-contiguous array of ndim dimensions (copied if need be)."""
    arr = unmasked(a, name)
    if arr.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers, not dtype {arr.dtype}")
    if arr.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimension(s), not shape {arr.shape}")
    return np.ascontiguousarray(arr, dtype=np.float64)


def vector(a, name, n=None, finite=False):
    v = as_float64(a, name, 1)
    if n is not None and v.shape[0] != n:
        raise ValueError(f"{name} must have length {n} (it has {v.shape[0]})")
    if finite and not np.all(np.isfinite(v)):
        raise ValueError(f"{name} must be finite (no NaN or infinity)")
    return v


def count(v, name, lo):
    """A count such as m, len or step: one whole number from lo to INT_MAX."""
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number, not {type(v).__name__}")
    f = float(v)
    if not (np.isfinite(f) and f == np.floor(f) and lo <= f <= INT_MAX):
        raise ValueError(f"{name} must be one whole number from {lo} to {INT_MAX}, not {v!r}")
    return f


def subjects(n):
    """n, the number of subjects, if the count cell can hold it."""
    if n > INT_MAX:
        raise ValueError(f"at most {INT_MAX} subjects fit a count")
    return n


def time_indices(idx, m=None):
    """(idx, n, m): whole indices from 1 to m; without m, m is the last index,
    which must then be the largest (the routines read m there)."""
    idx = vector(idx, "idx")
    n = idx.shape[0]
    if n < 1:
        raise ValueError("idx must hold at least one time index")
    subjects(n)
    if not (np.all(np.isfinite(idx)) and np.all(idx == np.floor(idx)) and np.all(idx >= 1)):
        raise ValueError("idx must hold whole time indices of at least 1 (prepare() builds them)")
    top = float(idx.max())
    if m is None:
        m = float(idx[-1])
        if m > INT_MAX:
            raise ValueError(f"time indices must be at most {INT_MAX}")
        if top > m:
            raise ValueError(f"the last time index ({m:.0f}) must be the largest ({top:.0f}): "
                             "sort the subjects by time")
    else:
        m = count(m, "m", 1)
        if top > m:
            raise ValueError(f"every time index must be at most m = {m:.0f} (found {top:.0f})")
    return idx, n, int(m)


def covariates(x, n, name="x", finite=False):
    """(x, p): the covariates as an n x NCOV float64 matrix, zero-padded from
    the p columns given; x may be None (no covariates) or 1-d (one)."""
    if x is None:
        return np.zeros((n, NCOV)), 0
    arr = unmasked(x, name)
    if arr.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must hold real numbers, not dtype {arr.dtype}")
    if arr.ndim == 1:
        arr = arr.reshape(-1, 1)
    if arr.ndim != 2:
        raise ValueError(f"{name} must be a matrix of one row per subject, not shape {arr.shape}")
    if arr.shape[0] != n:
        raise ValueError(f"{name} must have {n} rows, one per subject (it has {arr.shape[0]})")
    p = arr.shape[1]
    if p > NCOV:
        raise ValueError(f"{name} has {p} columns; the library uses exactly {NCOV} covariates, "
                         f"so at most {NCOV} may be given")
    if finite and not np.all(np.isfinite(arr)):
        raise ValueError(f"{name} must be finite (no NaN or infinity)")
    if p == NCOV:
        return np.ascontiguousarray(arr, dtype=np.float64), p
    full = np.zeros((n, NCOV))
    full[:, :p] = arr
    return full, p


def coefficients(beta, p=None):
    """beta zero-padded to NCOV; with p, exactly p values are required."""
    b = vector(np.atleast_1d(np.asarray(beta)) if np.ndim(beta) == 0 else beta, "beta")
    if p is not None and b.shape[0] != p:
        raise ValueError(f"beta must hold one coefficient per covariate ({p}), not {b.shape[0]}")
    if b.shape[0] > NCOV:
        raise ValueError(f"beta has {b.shape[0]} coefficients; at most {NCOV} are used")
    if b.shape[0] == NCOV:
        return b
    return np.concatenate([b, np.zeros(NCOV - b.shape[0])])
