"""From raw survival data to the layout the routines expect.

The routines want the subjects sorted by time, each subject's time as the
1-based rank of its distinct time (ties share a rank, the last rank is m), and
exactly 22 covariates per subject.  prepare() builds all of that once; the
estimator functions take its result.
"""

from dataclasses import dataclass

import numpy as np

from . import _checks as ck


@dataclass(frozen=True)
class Prepared:
    """Sorted data: ``time`` holds the m distinct times; ``idx``, ``status``
    and the n x 22 ``x`` are in time order, subject i being the caller's
    subject ``order[i]``; ``covariates`` names the columns given."""

    time: np.ndarray
    idx: np.ndarray
    status: np.ndarray
    x: np.ndarray
    order: np.ndarray
    covariates: tuple

    def __post_init__(self):
        # The estimators trust these arrays (sorted, ranked, padded), so they
        # are read-only; arrays the caller passed in directly are copied
        # first, so that freezing them does not reach into the caller's data.
        for name in ("time", "idx", "status", "x", "order"):
            a = getattr(self, name)
            if not isinstance(a, np.ndarray) or a.flags.writeable:
                a = np.array(a)
                a.flags.writeable = False
                object.__setattr__(self, name, a)

    @property
    def n(self):
        return self.idx.shape[0]

    @property
    def m(self):
        return self.time.shape[0]

    def __repr__(self):
        names = ", ".join(self.covariates) or "none"
        return (f"<hazkit data: {self.n} subjects, {self.m} distinct times, "
                f"{int(self.status.sum())} events, covariates: {names}>")


def prepare(time, status, x=None, names=None):
    """Sorts subjects by time (stably: ties keep the order given), ranks the
    distinct times and pads the covariates (n x p, p <= 22) with zeros.

    status is 0 (censored) or 1 (event), or boolean."""
    time = ck.vector(time, "time", finite=True)
    n = time.shape[0]
    if n < 1:
        raise ValueError("time must hold at least one subject")
    if n > ck.INT_MAX:
        raise ValueError(f"at most {ck.INT_MAX} subjects fit a count")
    status = ck.vector(status, "status", n, finite=True)
    if np.any((status != 0) & (status != 1)):
        raise ValueError("status must be 0 (censored) or 1 (event), or boolean")
    full, p = ck.covariates(x, n, finite=True)
    if names is None:
        names = tuple(f"x{c + 1}" for c in range(p))
    else:
        names = tuple(str(s) for s in names)
        if len(names) != p:
            raise ValueError(f"names must name the {p} covariate column(s), not {len(names)}")
    order = np.argsort(time, kind="stable")
    sorted_time = time[order]
    times, rank = np.unique(sorted_time, return_inverse=True)
    arrays = dict(time=times, idx=(rank + 1).astype(np.float64), status=status[order],
                  x=np.ascontiguousarray(full[order]), order=order)
    for a in arrays.values():
        a.flags.writeable = False  # new arrays, no one else holds them
    return Prepared(covariates=names, **arrays)
