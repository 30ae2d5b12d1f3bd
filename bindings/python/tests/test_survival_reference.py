"""Against R's survival package on its lung and aml data, through the values
the R tests use, exported once to data/survival_reference.json
(bindings/r/tools/export-reference.R).

Every tolerance is a running-error bound, the one the R tests use:
survival centres the covariates (x - center), sums in its own order and
rescales to covariates 0 afterwards; the library uses x as it is.  Each side
is rounded step by step, so the two may differ by twice one side's bound:
  - a relative risk w = exp(eta): eta is a sum of 22 products with absolute
    error <= 22 eps sum_c |beta_c| (|x_c| + |center_c|), which exp turns into
    a relative error, plus its own rounding and the rescaling;
  - a sum of k positive terms added one at a time: k eps relative, on top of
    the terms' own error;
  - a ratio of sums s1 / s0 where s1 may mix signs (centred covariates):
    absolute error <= (error of the sums) * max |covariate| (+ |centre|).
"""

import json
from pathlib import Path

import numpy as np
import pytest

import hazkit
from conftest import EPS, bits

REFERENCE = json.loads((Path(__file__).parent / "data" / "survival_reference.json").read_text())
CASES = ["lung", "aml"]


def arr(v):
    return np.array(v, dtype=float)  # JSON null (non-finite) reads as NaN


def km_relerr(r, d):
    # Each factor 1 - d/r: eps for the quotient, eps (d/r) / (1 - d/r) for the
    # subtraction, eps for the product; accumulated over the times.
    q = d / r
    cond = np.divide(q, 1 - q, out=np.zeros_like(q), where=q < 1)
    return np.cumsum(EPS * (2 + cond))


class Case:
    def __init__(self, name, lib):
        ref = REFERENCE[name]
        self.ref = {k: (arr(v) if k != "covariates" else v) for k, v in ref.items()}
        r = self.ref
        self.x = r["x_in"].reshape(len(r["time_in"]), -1)
        self.d = hazkit.prepare(r["time_in"], r["status_in"], self.x, names=ref["covariates"])
        self.coef, self.vcov = r["coef"], r["vcov"].reshape(len(r["coef"]), -1)
        self.km = hazkit.kaplan_meier(self.d, lib=lib)
        self.na = hazkit.nelson_aalen(self.d, lib=lib)
        self.br = hazkit.breslow(self.d, self.coef, self.vcov, lib=lib)
        self.hvar = hazkit.breslow(self.d, self.coef, lib=lib).variance
        self.pl = hazkit.partial_likelihood(self.d, self.coef, lib=lib)
        self.res = hazkit.covariate_residuals(self.d, self.coef, lib=lib)
        self.s0 = lib.soms0(self.d.x, self.d.idx, self.coef)
        self.bounds()

    def bounds(self):
        r, n = self.ref, self.d.n
        k = np.arange(1, self.d.m + 1)
        rel_s = km_relerr(r["n_risk"], r["n_event"])
        scale = np.abs(self.x).max(axis=0) + np.abs(r["center"])
        e_w = EPS * (3 + 22 * ((np.abs(self.x) + np.abs(r["center"])) @ np.abs(self.coef)).max())
        e_s0 = e_w + n * EPS
        big_d = np.cumsum(np.outer(r["n_event"] / self.s0, scale), axis=0)
        e_dhaz = 2 * e_w + (2 * n + k + 4) * EPS
        quad = np.einsum("ka,ab,kb->k", big_d, np.abs(self.vcov), big_d)
        p = len(self.coef)
        lik_events = self.pl.lik[self.d.status == 1]
        self.bound = {
            "surv": 2 * rel_s * r["surv"],
            "greenwood": 2 * (2 * rel_s + (k + 4) * EPS) * (r["surv"] * r["std_err"]) ** 2,
            "cumhaz": 2 * (k + 1) * EPS * r["cumhaz"],
            "basehaz": 2 * (e_s0 + (k + 1) * EPS) * r["basehaz"],
            "loglik": np.sum(2 * (e_s0 + 2 * EPS) + 2 * EPS * np.abs(np.log(lik_events)))
            + 2 * lik_events.size * EPS * abs(float(r["loglik"])),
            "schoenfeld": 2 * (2 * e_w + (2 * n + 3) * EPS) * scale,
            "cox_var": 2 * ((2 * e_s0 + (k + 2) * EPS) * self.hvar
                            + (2 * e_dhaz + (p + 2) * EPS) * quad
                            + 2 * EPS * r["cox_std_err"] ** 2),
        }


@pytest.fixture(scope="module", params=CASES)
def case(request, lib):
    return Case(request.param, lib)


def within(actual, expected, bound):
    ok = np.isfinite(expected)
    assert np.array_equal(np.isfinite(actual), ok)
    ratio = np.abs(actual[ok] - expected[ok]) / np.broadcast_to(bound, expected.shape)[ok]
    assert ratio.max(initial=0) <= 1, f"largest |difference| / bound = {ratio.max():.3g}"


def test_times_and_counts(case):
    r = case.ref
    assert bits(case.km.time) == bits(r["time"])
    np.testing.assert_array_equal(case.km.n_risk, r["n_risk"])
    np.testing.assert_array_equal(case.km.n_event, r["n_event"])


def test_kaplan_meier_and_greenwood(case):
    r = case.ref
    within(case.km.estimate, r["surv"], case.bound["surv"])
    # survfit's std.err is that of -log S: S^2 std.err^2 is Greenwood's variance.
    within(case.km.variance, (r["surv"] * r["std_err"]) ** 2, case.bound["greenwood"])


def test_nelson_aalen(case):
    r = case.ref
    within(case.na.estimate, r["cumhaz"], case.bound["cumhaz"])
    rr, d = r["n_risk"], r["n_event"]
    v = []
    for k in range(rr.size):
        term = ((rr[k] - d[k]) * d[k]) / ((rr[k] * rr[k]) * rr[k])
        v.append(term + v[-1] if v else term)
    assert bits(case.na.variance) == bits(v)


def test_breslow_hazard_at_zero(case):
    within(case.br.estimate, case.ref["basehaz"], case.bound["basehaz"])
    within(case.br.estimate, case.ref["cox_cumhaz"], case.bound["basehaz"])


def test_log_partial_likelihood(case):
    assert abs(case.pl.loglik - float(case.ref["loglik"])) <= case.bound["loglik"]


def test_schoenfeld_residuals(case):
    r = case.ref
    events = case.d.status == 1
    at = case.d.time[case.d.idx.astype(int) - 1][events]
    mine = case.res[events]
    theirs = r["schoenfeld"].reshape(mine.shape)
    assert bits(at) == bits(r["schoenfeld_time"])
    # Within a tied time survival may list the events in another order.
    o1 = np.lexsort(tuple(mine.T[::-1]) + (at,))
    o2 = np.lexsort(tuple(theirs.T[::-1]) + (r["schoenfeld_time"],))
    for c in range(mine.shape[1]):
        within(mine[o1, c], theirs[o2, c], case.bound["schoenfeld"][c])


def test_breslow_variance_with_the_coefficients(case):
    within(case.br.variance, case.ref["cox_std_err"] ** 2, case.bound["cox_var"])
