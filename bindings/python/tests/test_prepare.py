"""prepare(): stable sort, ranks of distinct times, covariate padding, and the
conversion and checks of the arrays handed in."""

import numpy as np
import pytest

import hazkit
from hazkit import _checks
from conftest import bits


def test_unsorted_data_with_ties():
    time = [5, 2, 5, 1, 2, 9]
    status = [True, False, False, True, True, False]
    x = np.array([[10, 1], [20, 0], [30, 1], [40, 0], [50, 1], [60, 0]])
    d = hazkit.prepare(time, status, x, names=["a", "b"])
    # Times 2 (subjects 1, 4) and 5 (subjects 0, 2) keep the order given.
    np.testing.assert_array_equal(d.order, [3, 1, 4, 0, 2, 5])
    np.testing.assert_array_equal(d.time, [1, 2, 5, 9])
    np.testing.assert_array_equal(d.idx, [1, 2, 2, 3, 3, 4])
    np.testing.assert_array_equal(d.status, [1, 0, 1, 1, 0, 0])
    assert (d.n, d.m) == (6, 4)
    assert d.x.shape == (6, hazkit.NCOV) and d.x.dtype == np.float64 and d.x.flags.c_contiguous
    np.testing.assert_array_equal(d.x[:, 0], [40, 20, 50, 10, 30, 60])
    np.testing.assert_array_equal(d.x[:, 1], [0, 0, 1, 1, 1, 0])
    assert not d.x[:, 2:].any()
    assert d.covariates == ("a", "b")
    np.testing.assert_array_equal(np.asarray(time, float)[d.order], d.time[d.idx.astype(int) - 1])


def test_covariate_shapes():
    assert not hazkit.prepare([3, 1], [1, 1]).x.any()
    v = hazkit.prepare([3, 1], [1, 0], [7, 8])
    np.testing.assert_array_equal(v.x[:, 0], [8, 7])
    assert v.covariates == ("x1",)
    wide = np.ones((2, hazkit.NCOV))
    np.testing.assert_array_equal(hazkit.prepare([3, 1], [1, 0], wide).x, wide)
    with pytest.raises(ValueError, match="23 columns.*exactly 22"):
        hazkit.prepare([3, 1], [1, 0], np.ones((2, 23)))


def test_arrays_are_copied_only_when_needed():
    ready = np.arange(6.0)
    assert _checks.vector(ready, "v") is ready
    assert not np.shares_memory(_checks.vector(np.arange(6), "v"), np.arange(6))
    strided = np.arange(12.0)[::2]
    converted = _checks.vector(strided, "v")
    assert converted.flags.c_contiguous and not np.shares_memory(converted, strided)
    x = np.zeros((4, hazkit.NCOV))
    assert _checks.covariates(x, 4)[0] is x
    fortran = np.asfortranarray(np.ones((4, hazkit.NCOV)))
    assert _checks.covariates(fortran, 4)[0].flags.c_contiguous
    f32 = np.ones(3, dtype=np.float32)
    assert _checks.vector(f32, "v").dtype == np.float64


@pytest.mark.parametrize("args, error, message", [
    (([], []), ValueError, "at least one subject"),
    (([1, np.nan], [1, 0]), ValueError, "time must be finite"),
    (([1, np.inf], [1, 0]), ValueError, "time must be finite"),
    ((["1", "2"], [1, 0]), TypeError, "time must hold real numbers"),
    ((np.array(["2020-01-01", "2020-02-01"], dtype="datetime64[D]"), [1, 0]), TypeError,
     "time must hold real numbers"),
    (([1 + 2j, 2], [1, 0]), TypeError, "time must hold real numbers"),
    (([[1, 2]], [1, 0]), ValueError, "time must have 1 dimension"),
    (([1, 2], [1, 0, 1]), ValueError, "status must have length 2"),
    (([1, 2], [1, 2]), ValueError, "status must be 0 .* or 1"),
    (([1, 2], [1, np.nan]), ValueError, "status must be finite"),
    (([1, 2], [1, 0], np.ones((3, 2))), ValueError, "must have 2 rows"),
    (([1, 2], [1, 0], np.ones((2, 2, 2))), ValueError, "one row per subject"),
    (([1, 2], [1, 0], [[1.0], [np.nan]]), ValueError, "x must be finite"),
    (([1, 2], [1, 0], np.array([["a"], ["b"]])), TypeError, "x must hold real numbers"),
    (([1, 2], [1, 0], [[1], [2]], ["a", "b"]), ValueError, "names must name the 1"),
    ((np.ma.masked_array([1, 2, 3], mask=[0, 1, 0]), [1, 0, 1]), ValueError,
     "time is a masked array with 1 masked element"),
    (([1, 2], np.ma.masked_array([1, 0], mask=[1, 1])), ValueError,
     "status is a masked array with 2 masked"),
    (([1, 2], [1, 0], np.ma.masked_array([[1.0], [2]], mask=[[0], [1]])), ValueError,
     "x is a masked array with 1 masked"),
])
def test_bad_input_is_refused(args, error, message):
    with pytest.raises(error, match=message):
        hazkit.prepare(*args)


def test_masked_arrays_with_nothing_masked_are_their_data():
    plain = hazkit.prepare([3, 1, 2], [1, 0, 1], [[1], [2], [3]])
    masked = hazkit.prepare(np.ma.masked_array([3, 1, 2], mask=False), [1, 0, 1],
                            np.ma.masked_array([[1], [2], [3]], mask=[[0], [0], [0]]))
    for name in ("time", "idx", "status", "x", "order"):
        assert bits(getattr(masked, name)) == bits(getattr(plain, name))


def test_prepared_arrays_are_read_only(lib):
    d = hazkit.prepare([3, 1, 2, 2], [1, 0, 1, 1], [[1], [2], [3], [4]])
    before = hazkit.kaplan_meier(d).estimate.copy()
    for name in ("time", "idx", "status", "x", "order"):
        with pytest.raises(ValueError, match="read-only"):
            getattr(d, name)[0] = 7
    assert bits(hazkit.kaplan_meier(d).estimate) == bits(before)
    # Arrays handed to Prepared directly are copied, not frozen in place.
    idx = np.array([1.0, 2.0])
    again = hazkit.Prepared(time=np.array([1.0, 2.0]), idx=idx, status=np.ones(2),
                            x=np.zeros((2, hazkit.NCOV)), order=np.arange(2), covariates=())
    assert idx.flags.writeable and not again.idx.flags.writeable
    idx[0] = 2.0
    assert again.idx[0] == 1.0


@pytest.mark.parametrize("lib_arg", ["x", 0, object()])
def test_lib_must_be_a_library(lib_arg):
    d = hazkit.prepare([3, 1], [1, 0], [1, 2])
    calls = [lambda: hazkit.kaplan_meier(d, lib=lib_arg),
             lambda: hazkit.nelson_aalen(d, lib=lib_arg),
             lambda: hazkit.breslow(d, [0.1], lib=lib_arg),
             lambda: hazkit.partial_likelihood(d, [0.1], lib=lib_arg),
             lambda: hazkit.covariate_residuals(d, [0.1], lib=lib_arg),
             lambda: hazkit.risk_moments(d, [0.1], lib=lib_arg)]
    for call in calls:
        with pytest.raises(TypeError, match="lib must be a hazkit.Library"):
            call()


def test_estimates_do_not_depend_on_the_order_given(lib):
    # Gehan's 6-MP arm.
    time = np.array([6, 6, 6, 7, 10, 13, 16, 22, 23, 6, 9, 10, 11, 17, 19, 20, 25, 32, 32,
                     34, 35], dtype=float)
    status = np.r_[np.ones(9), np.zeros(12)]
    ref = hazkit.kaplan_meier(hazkit.prepare(time, status))
    shuffle = np.random.default_rng(7).permutation(time.size)
    again = hazkit.kaplan_meier(hazkit.prepare(time[shuffle], status[shuffle]))
    assert bits(again.estimate) == bits(ref.estimate)
    assert bits(again.variance) == bits(ref.variance)
    np.testing.assert_allclose(ref.estimate[ref.n_event > 0],
                               [0.8571429, 0.8067227, 0.7529412, 0.6901961, 0.6274510,
                                0.5378151, 0.4481793], atol=1e-7)
