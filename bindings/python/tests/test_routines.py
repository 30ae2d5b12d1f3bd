"""The wrappers per routine: worked examples with exact values, the literal
formulas, soms1 through its row table, and the argument checks."""

import threading

import numpy as np
import pytest

import hazkit
from conftest import EPS, SMALL_IDX, SMALL_NEVENT, SMALL_NRISK, SMALL_STATUS, bits


def test_counts_on_the_worked_fixture(lib):
    np.testing.assert_array_equal(lib.nbriskb(SMALL_IDX), SMALL_NRISK)
    # (len, step) -> grid: 3 x 2 > 4 gives 2 filled points; 2 x 2 <= 4 gives 2.
    for length, step, grid in [(3, 2, [5, 2, 0]), (2, 2, [5, 2]), (2, 5, [5, 0]),
                               (4, 1, [5, 3, 2, 2]), (3, 0, [5, 5, 5]), (0, 1, [])]:
        np.testing.assert_array_equal(lib.nbrisk(SMALL_IDX, length, step), grid)
    if lib.build == "full":
        np.testing.assert_array_equal(lib.ds(SMALL_IDX, SMALL_STATUS), SMALL_NEVENT)
        nrisk, nevent = lib.somdsom(SMALL_IDX, SMALL_STATUS, m=6)
        np.testing.assert_array_equal(nrisk, [5, 3, 2, 2, 0, 0])
        np.testing.assert_array_equal(nevent, [1, 1, 0, 1, 0, 0])


def test_kaplan_meier_and_nelson_aalen_worked(lib):
    surv, hvar = lib.kaplan(SMALL_IDX, SMALL_STATUS)
    np.testing.assert_allclose(surv, [4 / 5, 8 / 15, 8 / 15, 4 / 15], rtol=4 * EPS)
    np.testing.assert_allclose(hvar, surv**2 * np.array([1 / 20, 13 / 60, 13 / 60, 43 / 60]),
                               rtol=16 * EPS)
    cumhaz, navar = lib.nelson(SMALL_IDX, SMALL_STATUS)
    np.testing.assert_allclose(cumhaz, [1 / 5, 8 / 15, 8 / 15, 31 / 30], rtol=4 * EPS)
    np.testing.assert_allclose(navar, np.cumsum([4 / 125, 2 / 27, 0, 1 / 8]), rtol=4 * EPS)
    if lib.build == "full":
        assert bits(lib.akaplan(SMALL_IDX, SMALL_STATUS)) == bits(surv)
    # An m past the last time: nobody at risk, 0/0 from there on.
    wide, wvar = lib.kaplan(SMALL_IDX, SMALL_STATUS, m=5)
    assert bits(wide[:4]) == bits(surv) and np.isnan(wide[4]) and np.isnan(wvar[4])


def test_estimators_follow_their_formulas_operation_by_operation(lib):
    r, d = SMALL_NRISK, SMALL_NEVENT
    surv, green, cumhaz, navar = [], [], [], []
    for k in range(4):
        f = 1.0 - d[k] / r[k]
        g = d[k] / ((r[k] - d[k]) * r[k])
        h = d[k] / r[k]
        v = ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k])
        surv.append(f if k == 0 else f * surv[-1])
        green.append(g if k == 0 else g + green[-1])
        cumhaz.append(h if k == 0 else h + cumhaz[-1])
        navar.append(v if k == 0 else v + navar[-1])
    hvar = [(s * g) * s for s, g in zip(surv, green)]
    got = lib.kaplan(SMALL_IDX, SMALL_STATUS)
    assert bits(got[0]) == bits(surv) and bits(got[1]) == bits(hvar)
    got = lib.nelson(SMALL_IDX, SMALL_STATUS)
    assert bits(got[0]) == bits(cumhaz) and bits(got[1]) == bits(navar)


def test_risk_sets_likelihood_and_residuals_at_beta_zero(lib):
    x = np.array([[1, 0], [2, 1], [3, 0], [4, 1], [5, 1]], dtype=float)
    zero = [0, 0]
    if lib.build == "full":
        np.testing.assert_array_equal(lib.soms0c([1, 2, 3, 4, 5], SMALL_IDX), [15, 12, 9, 9])
    np.testing.assert_array_equal(lib.clin(x, zero), np.zeros(5))
    np.testing.assert_array_equal(lib.clin(x, [1, 0]), x[:, 0])
    np.testing.assert_array_equal(lib.soms0(x, SMALL_IDX, zero), SMALL_NRISK)
    np.testing.assert_array_equal(lib.soms0b(x, SMALL_IDX, zero), [5, 5, 3, 2, 2])
    np.testing.assert_array_equal(lib.comlik(x, SMALL_IDX, zero), 1 / np.array([5, 5, 3, 2, 2.]))
    s1 = lib.soms1(x, SMALL_IDX, zero)
    assert s1.shape == (4, hazkit.NCOV)
    np.testing.assert_array_equal(s1[:, :2], [[15, 3], [12, 2], [9, 2], [9, 2]])
    assert not s1[:, 2:].any()
    resid = lib.comlik1(x, SMALL_IDX, zero)
    np.testing.assert_allclose(resid[:, 0], x[:, 0] - [3, 3, 4, 4.5, 4.5], rtol=4 * EPS)
    haz, dhaz, hvar = lib.hazc(x, SMALL_IDX, SMALL_STATUS, zero)
    np.testing.assert_allclose(haz, np.cumsum(SMALL_NEVENT / SMALL_NRISK), rtol=4 * EPS)
    np.testing.assert_allclose(hvar, np.cumsum(SMALL_NEVENT / SMALL_NRISK**2), rtol=4 * EPS)
    assert dhaz.shape == (4, hazkit.NCOV)
    np.testing.assert_array_equal(lib.expo([0, -np.inf, np.inf, 1000]), [1, 0, np.inf, np.inf])
    if lib.build == "full":
        w = lib.expo(lib.clin(x, [0.4, -1.2]))
        assert bits(lib.ahazc(w, SMALL_IDX, SMALL_STATUS)) == \
            bits(lib.hazc(x, SMALL_IDX, SMALL_STATUS, [0.4, -1.2])[0])


# Ill-conditioned on purpose: one relative risk near exp(30) among ones near
# exp(-30), so that another order of additions changes the bits; a tie, an
# empty time (4) and censored subjects in between.
MOMENT_X = np.array([[1.5, 1, 0.1], [-0.3, 0, 0.2], [30, 1, 0.3], [0.7, 1, 1e-8],
                     [-2.2, 0, 7], [0.1, 1, -7], [1 / 3, 0, 2 / 3], [5, 1, 0],
                     [-30, 0, 1e5], [0.25, 1, -1e5]])
MOMENT_BETA = [1, 0.5, 1e-5]
MOMENT_IDX = np.array([1, 2, 2, 3, 3, 3, 5, 5, 6, 7], dtype=float)
MOMENT_STATUS = np.array([1, 1, 0, 1, 0, 1, 1, 1, 0, 1], dtype=float)


def test_soms1_rows_are_those_hazc_and_comlik1_use(lib):
    s1 = lib.soms1(MOMENT_X, MOMENT_IDX, MOMENT_BETA)
    s0 = lib.soms0(MOMENT_X, MOMENT_IDX, MOMENT_BETA)
    assert bits(s1[3]) == bits(s1[4])  # the empty time ends equal to the next
    nevent = np.bincount(MOMENT_IDX[MOMENT_STATUS == 1].astype(int) - 1, minlength=7)
    # hazc: dhaz[k, c] = (s1[k, c] nevent[k]) / (s0[k] s0[k]), cumulated forward.
    dhaz = (s1 * nevent[:, None]) / (s0 * s0)[:, None]
    for k in range(1, 7):
        dhaz[k] = dhaz[k] + dhaz[k - 1]
    assert bits(dhaz) == bits(lib.hazc(MOMENT_X, MOMENT_IDX, MOMENT_STATUS, MOMENT_BETA)[1])
    # comlik1: resid[j, c] = x[j, c] - s1[slot, c] / s0[slot].
    x = np.zeros((10, hazkit.NCOV))
    x[:, :3] = MOMENT_X
    slot = MOMENT_IDX.astype(int) - 1
    resid = x - s1[slot] / s0[slot][:, None]
    assert bits(resid) == bits(lib.comlik1(MOMENT_X, MOMENT_IDX, MOMENT_BETA))


def test_soms1_matches_soms0c_on_the_products(full_lib):
    # The R host forms these moments column by column through soms0c; the
    # row table gives the same bits.
    lib = full_lib
    x = np.zeros((10, hazkit.NCOV))
    x[:, :3] = MOMENT_X
    w = lib.expo(lib.clin(x, MOMENT_BETA))
    via_soms0c = np.column_stack([lib.soms0c(w * x[:, c], MOMENT_IDX)
                                  for c in range(hazkit.NCOV)])
    assert bits(via_soms0c) == bits(lib.soms1(MOMENT_X, MOMENT_IDX, MOMENT_BETA))


def test_nan_and_infinity_flow_through(lib):
    x = np.arange(1.0, 6.0).reshape(5, 1)
    assert np.isnan(lib.clin(x, [np.nan])).all()
    lik = lib.comlik(np.array([[1.0], [1000], [1], [1], [1]]), SMALL_IDX, [1])
    assert lik[0] == 0 and np.isnan(lik[1])


def test_calls_from_several_threads_agree(lib):
    rng = np.random.default_rng(3)
    n = 2000
    x = rng.normal(size=(n, 5))
    idx = np.sort(rng.integers(1, 300, size=n)).astype(float)
    idx[-1] = idx.max()
    status = (rng.random(n) < 0.6).astype(float)
    beta = rng.normal(scale=0.1, size=5)
    expected = lib.hazc(x, idx, status, beta)
    results = [None] * 8

    def work(i):
        results[i] = lib.hazc(x, idx, status, beta)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert all(bits(a) == bits(b) for a, b in zip(r, expected))


X5 = np.zeros((5, 2))
BAD_CALLS = [
    (lambda L: L.kaplan([1, 1, 2, 4, 3], SMALL_STATUS), ValueError, "last time index .* largest"),
    (lambda L: L.kaplan([1, 0, 2, 4, 4], SMALL_STATUS), ValueError, "at least 1"),
    (lambda L: L.kaplan([1, 1.5, 2, 4, 4], SMALL_STATUS), ValueError, "whole time indices"),
    (lambda L: L.kaplan([1, np.nan, 2, 4, 4], SMALL_STATUS), ValueError, "whole time indices"),
    (lambda L: L.kaplan([], []), ValueError, "at least one time index"),
    (lambda L: L.nbriskb([1, 2.0**31]), ValueError, "at most 2147483647"),
    (lambda L: L.kaplan(SMALL_IDX, SMALL_STATUS, m=3), ValueError, "at most m = 3"),
    (lambda L: L.kaplan(SMALL_IDX, SMALL_STATUS, m=4.5), ValueError, "m must be one whole"),
    (lambda L: L.kaplan(SMALL_IDX, SMALL_STATUS, m="4"), TypeError, "m must be a number"),
    (lambda L: L.kaplan(SMALL_IDX, [1, 0, 1]), ValueError, "status must have length 5"),
    (lambda L: L.kaplan(SMALL_IDX.reshape(5, 1), SMALL_STATUS), ValueError, "1 dimension"),
    (lambda L: L.nelson(SMALL_IDX, ["1"] * 5), TypeError, "status must hold real numbers"),
    (lambda L: L.nbrisk(SMALL_IDX, -1, 1), ValueError, "len must be one whole"),
    (lambda L: L.nbrisk(SMALL_IDX, 2, -1), ValueError, "step must be one whole"),
    (lambda L: L.nbrisk(SMALL_IDX, 2.5, 1), ValueError, "len must be one whole"),
    (lambda L: L.soms0(np.zeros((4, 2)), SMALL_IDX, [0, 0]), ValueError, "must have 5 rows"),
    (lambda L: L.soms1(np.zeros((5, 23)), SMALL_IDX, [0]), ValueError, "23 columns"),
    (lambda L: L.soms0(X5, SMALL_IDX, np.zeros(23)), ValueError, "beta has 23"),
    (lambda L: L.comlik1(X5, SMALL_IDX, ["a"]), TypeError, "beta must hold real numbers"),
    (lambda L: L.hazc(X5, SMALL_IDX, SMALL_STATUS[1:], [0, 0]), ValueError, "length 5"),
    (lambda L: L.expo(np.array([1, 2], dtype=object)), TypeError, "eta must hold real"),
    (lambda L: L.clin(np.zeros((3, 2), dtype=complex), [0, 0]), TypeError, "x must hold real"),
    # More subjects than a count cell holds (zero-stride views: no memory behind them).
    (lambda L: L.expo(np.broadcast_to(0.0, (2**31,))), ValueError, "at most 2147483647 subjects"),
    (lambda L: L.clin(np.broadcast_to(0.0, (2**31, 2)), [0, 0]), ValueError,
     "at most 2147483647 subjects"),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_arguments_that_size_or_index_an_output_are_checked(lib, call, error, message):
    with pytest.raises(error, match=message):
        call(lib)
