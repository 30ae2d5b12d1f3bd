"""Estimators on prepared data (prepare()).

Per-time results hold one element per distinct time, in the caller's time
units: time, n_risk, n_event, estimate, variance.  Per-subject results are in
the prepared (time-sorted) order: element i belongs to the caller's subject
data.order[i].  Only the covariates the caller gave are returned; the padding
columns are zero throughout.
"""

from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _checks as ck
from ._library import Library, library
from ._prepare import Prepared


@dataclass(frozen=True)
class PerTime:
    time: np.ndarray
    n_risk: np.ndarray
    n_event: np.ndarray
    estimate: np.ndarray
    variance: np.ndarray
    dhaz: Optional[np.ndarray] = None  # Breslow only: minus d(estimate)/d(beta), m x p


@dataclass(frozen=True)
class PartialLikelihood:
    lik: np.ndarray
    loglik: float


@dataclass(frozen=True)
class RiskMoments:
    time: np.ndarray
    s0: np.ndarray
    s1: np.ndarray


def _lib(lib):
    """The library to call: the default build, or a Library the caller loaded."""
    if lib is None:
        return library()
    if not isinstance(lib, Library):
        raise TypeError("lib must be a hazkit.Library (hazkit.load(path) or "
                        f"hazkit.Library(path) gives one), not {type(lib).__name__}")
    return lib


def _data(data):
    if not isinstance(data, Prepared):
        raise TypeError("data must come from hazkit.prepare()")
    return data


def _per_time(lib, data, estimate, variance, dhaz=None):
    # Number at risk from nbriskb (both builds); the event indicators are 0 or
    # 1 here, so counting them is exact.
    n_event = np.bincount(data.idx[data.status == 1].astype(np.int64) - 1,
                          minlength=data.m).astype(np.float64)
    return PerTime(time=data.time, n_risk=lib.nbriskb(data.idx), n_event=n_event,
                   estimate=estimate, variance=variance, dhaz=dhaz)


def kaplan_meier(data, lib=None):
    """Kaplan-Meier survival; variance is Greenwood's variance of it."""
    lib = _lib(lib)
    data = _data(data)
    surv, hvar = lib.kaplan(data.idx, data.status)
    return _per_time(lib, data, surv, hvar)


def nelson_aalen(data, lib=None):
    """Nelson-Aalen cumulative hazard; variance is the sum of (r - d) d / r^3."""
    lib = _lib(lib)
    data = _data(data)
    cumhaz, hvar = lib.nelson(data.idx, data.status)
    return _per_time(lib, data, cumhaz, hvar)


def breslow(data, beta, vcov=None, lib=None):
    """Breslow's cumulative baseline hazard at covariates 0 for coefficients
    beta.  Without vcov, variance is the hazard's own term sum d / s0^2; with
    the coefficients' covariance matrix it adds dhaz' vcov dhaz."""
    lib = _lib(lib)
    data = _data(data)
    p = len(data.covariates)
    beta = ck.coefficients(beta, p)
    haz, dhaz, hvar = lib.hazc(data.x, data.idx, data.status, beta)
    dhaz = np.ascontiguousarray(dhaz[:, :p])
    variance = hvar
    if vcov is not None:
        v = ck.as_float64(vcov, "vcov", 2)
        if v.shape != (p, p):
            raise ValueError(f"vcov must be {p} x {p}, one row per covariate, not {v.shape}")
        variance = hvar + np.einsum("ka,ab,kb->k", dhaz, v, dhaz)
    return _per_time(lib, data, haz, variance, dhaz)


def partial_likelihood(data, beta, lib=None):
    """lik[i] = w_i / s0 at subject i's time, and the log partial likelihood
    (Breslow ties), the sum of log(lik) over the events."""
    lib = _lib(lib)
    data = _data(data)
    beta = ck.coefficients(beta, len(data.covariates))
    lik = lib.comlik(data.x, data.idx, beta)
    return PartialLikelihood(lik=lik, loglik=float(np.sum(np.log(lik[data.status == 1]))))


def covariate_residuals(data, beta, lib=None):
    """x - s1 / s0 per subject, n x p; the event rows are Schoenfeld's residuals."""
    lib = _lib(lib)
    data = _data(data)
    p = len(data.covariates)
    beta = ck.coefficients(beta, p)
    return np.ascontiguousarray(lib.comlik1(data.x, data.idx, beta)[:, :p])


def risk_moments(data, beta, lib=None):
    """Risk-set sums s0 (m) and first moments s1 (m x p) at beta."""
    lib = _lib(lib)
    data = _data(data)
    p = len(data.covariates)
    beta = ck.coefficients(beta, p)
    return RiskMoments(time=data.time, s0=lib.soms0(data.x, data.idx, beta),
                       s1=np.ascontiguousarray(lib.soms1(data.x, data.idx, beta)[:, :p]))
