"""KaplanMeier and NelsonAalen: their numbers against R's survfit on the
lung, aml and veteran data (data/survfit_reference.json, written by
bindings/r/tools/export-survfit-reference.R), their frames, their plots, and
the errors for bad input and for a missing optional package."""

import json
import math
import os
import shutil
import sys
from pathlib import Path

import numpy as np
import pytest

import hazkit
from conftest import bits

HERE = Path(__file__).resolve().parent
CURVES = json.loads((HERE / "data" / "survfit_reference.json").read_text())["curves"]
RTOL = 1e-8


def ref(name, key):
    return np.array([math.nan if v is None else v for v in CURVES[name][key]], dtype=float)


def close(got, want, what):
    """Equal within RTOL relative where R has a value, NaN where it has none."""
    got = np.asarray(got, dtype=float)
    assert got.shape == want.shape, what
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want), err_msg=what)
    ok = ~np.isnan(want)
    np.testing.assert_allclose(got[ok], want[ok], rtol=RTOL, atol=0, err_msg=what)


@pytest.mark.parametrize("name", sorted(CURVES))
@pytest.mark.parametrize("conf_type", ["log", "log-log", "plain"])
def test_kaplan_meier_equals_survfit(lib, name, conf_type):
    km = hazkit.KaplanMeier(conf_type=conf_type).fit(ref(name, "time_in"),
                                                     ref(name, "status_in"))
    # The timeline starts at 0 (all durations are positive), then R's times.
    assert km.timeline[0] == 0 and km.estimate[0] == 1
    np.testing.assert_array_equal(km.timeline[1:], ref(name, "time"))
    np.testing.assert_array_equal(km.at_risk[1:], ref(name, "n_risk"))
    np.testing.assert_array_equal(km.observed[1:], ref(name, "n_event"))
    np.testing.assert_array_equal(km.censored[1:], ref(name, "n_censor"))
    surv = ref(name, "surv")
    close(km.estimate[1:], surv, "surv")
    # Greenwood: survfit's std.err is that of log S, sqrt(variance) / S.
    with np.errstate(divide="ignore", invalid="ignore"):
        close(np.sqrt(km.variance[1:]) / km.estimate[1:], np.where(surv > 0, ref(name, "std_err"),
                                                                   math.nan), "std.err")
    key = conf_type.replace("-", "_")
    close(km.lower[1:], ref(name, "lower_" + key), "lower")
    close(km.upper[1:], ref(name, "upper_" + key), "upper")
    median, lcl, ucl = (math.inf if math.isnan(v) else v for v in ref(name, "median_" + key))
    assert km.median_survival_time_ == median
    assert km.median_confidence_interval() == (lcl, ucl)


@pytest.mark.parametrize("name", sorted(CURVES))
def test_nelson_aalen_equals_survfit_with_either_variance(lib, name):
    t, e = ref(name, "time_in"), ref(name, "status_in")
    r, d = ref(name, "n_risk"), ref(name, "n_event")
    poisson = hazkit.NelsonAalen(variance="poisson").fit(t, e)
    close(poisson.estimate[1:], ref(name, "cumhaz"), "cumhaz")
    close(np.sqrt(poisson.variance[1:]), ref(name, "std_chaz"), "std.chaz")
    binomial = hazkit.NelsonAalen().fit(t, e)
    assert binomial.variance_type == "binomial"
    assert "variance binomial: sum d(r-d)/r^3, the library's" in repr(binomial)
    assert "variance poisson: sum d/r^2, R survfit's" in repr(poisson)
    close(binomial.variance[1:], np.cumsum(d * (r - d) / r**3), "sum d(r-d)/r^3")
    # The library's routine, as it is: the fitter adds only the origin.
    raw = hazkit.nelson_aalen(hazkit.prepare(t, e))
    assert bits(binomial.estimate[1:]) == bits(raw.estimate)
    assert bits(binomial.variance[1:]) == bits(raw.variance)
    # The band: H exp(-+ z se / H).
    z = 1.959963984540054
    se = np.sqrt(poisson.variance[1:])
    h = poisson.estimate[1:]
    close(poisson.upper[1:], h * np.exp(z * se / h), "upper")
    close(poisson.lower[1:], h * np.exp(-z * se / h), "lower")


def test_hand_solved_curve_and_its_edges(lib):
    # Times 1..6, a censoring at 4: S = 5/6, 4/6, 3/6, 3/6, 3/12, 0.  S stays
    # at exactly 0.5 from 3 to 5: the median is the midpoint 4.  It starts
    # with a censoring at 0.5: S = 1 there, with a band of [1, 1].
    t = [0.5, 1, 2, 3, 4, 5, 6]
    e = [0, 1, 1, 1, 0, 1, 1]
    km = hazkit.KaplanMeier(conf_type="log-log").fit(t, e)
    np.testing.assert_array_equal(km.timeline, [0, 0.5, 1, 2, 3, 4, 5, 6])
    np.testing.assert_allclose(km.estimate, [1, 1, 5 / 6, 4 / 6, 3 / 6, 3 / 6, 3 / 12, 0],
                               rtol=1e-15)
    assert km.median_survival_time_ == 4
    assert km.percentile(0.9) == 1 and km.percentile(0.0) == 6
    assert np.all(km.lower[:2] == 1) and np.all(km.upper[:2] == 1)
    assert np.isnan(km.lower[-1]) and np.isnan(km.upper[-1])  # S = 0
    np.testing.assert_allclose(km.survival_function_at_times([-1, 0.7, 2, 2.5, 100]),
                               [1, 1, 4 / 6, 4 / 6, 0], rtol=1e-15)
    never = hazkit.KaplanMeier().fit([1, 2, 3], [1, 0, 0])
    assert never.median_survival_time_ == math.inf
    # All events when event_observed is not given.
    assert hazkit.KaplanMeier().fit([3, 1, 2]).observed.sum() == 3


def test_frames_are_indexed_by_time(lib):
    pd = pytest.importorskip("pandas")
    t = pd.Series([5.0, 3, 3, 8, 1], name="weeks")
    km = hazkit.KaplanMeier(alpha=0.1).fit(t, [1, 1, 0, 0, 1], label="arm A")
    sf = km.survival_function_
    assert list(sf.columns) == ["arm A"] and sf.index.name == "timeline"
    np.testing.assert_array_equal(sf.index, [0, 1, 3, 5, 8])
    assert bits(sf["arm A"].to_numpy()) == bits(km.estimate)
    ci = km.confidence_interval_
    assert list(ci.columns) == ["arm A_lower_0.9", "arm A_upper_0.9"]
    assert ci.equals(km.confidence_interval_survival_function_)
    table = km.event_table
    assert list(table.columns) == ["removed", "observed", "censored", "at_risk"]
    np.testing.assert_array_equal(table.loc[3.0].to_numpy(), [2, 1, 1, 4])
    na = hazkit.NelsonAalen().fit(t, [1, 1, 0, 0, 1])
    assert list(na.cumulative_hazard_.columns) == ["NA_estimate"]
    assert list(na.confidence_interval_.columns) == ["NA_estimate_lower_0.95",
                                                     "NA_estimate_upper_0.95"]
    assert "arm A" in repr(km) and "5 total observations, 2 right-censored" in repr(km)


def test_without_pandas_or_matplotlib_the_error_names_the_package(lib, monkeypatch):
    km = hazkit.KaplanMeier().fit([1, 2, 3], [1, 0, 1])
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas fails
    for get in (lambda: km.survival_function_, lambda: km.confidence_interval_,
                lambda: km.event_table,
                lambda: hazkit.NelsonAalen().fit([1, 2], [1, 1]).cumulative_hazard_):
        with pytest.raises(ImportError, match="needs pandas.*python3-pandas"):
            get()
    assert km.estimate.shape == (4,)  # the arrays need no pandas
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match=r"KaplanMeier.plot\(\) needs matplotlib.*"
                                          "python3-matplotlib"):
        km.plot()


@pytest.mark.parametrize("make, error, message", [
    (lambda: hazkit.KaplanMeier(alpha=1.5), ValueError, "alpha must be a number between 0 and 1"),
    (lambda: hazkit.KaplanMeier(alpha="0.05"), ValueError, "alpha must be"),
    (lambda: hazkit.KaplanMeier(conf_type="arcsin"), ValueError, "conf_type must be"),
    (lambda: hazkit.NelsonAalen(variance="greenwood"), ValueError,
     "variance must be 'binomial'.*'poisson'"),
    (lambda: hazkit.KaplanMeier().fit([1, np.nan], [1, 1]), ValueError, "durations must be finite"),
    (lambda: hazkit.KaplanMeier().fit([1, 2], [1, 2]), ValueError, "status must be 0"),
    (lambda: hazkit.KaplanMeier().fit([1, 2], [1]), ValueError, "event_observed must have length 2"),
    (lambda: hazkit.KaplanMeier().fit(np.ma.masked_array([1, 2], mask=[0, 1])), ValueError,
     "durations is a masked array"),
    (lambda: hazkit.KaplanMeier(lib="x").fit([1, 2]), TypeError, "lib must be a hazkit.Library"),
    (lambda: hazkit.KaplanMeier().survival_function_, RuntimeError, "call fit"),
    (lambda: hazkit.NelsonAalen().plot(), RuntimeError, "call fit"),
])
def test_bad_input_is_refused(lib, make, error, message):
    with pytest.raises(error, match=message):
        make()


def _near(pixels, colour, tol):
    """Which pixels (rows x columns x RGB in 0..1) are within tol of colour."""
    return np.all(np.abs(pixels[:, :, :3] - np.asarray(colour)[:3]) <= tol, axis=2)


def test_plot_draws_steps_bands_marks_and_legend(lib, tmp_path):
    """The two arms of aml.  HAZKIT_SAVE_PICTURE=<file.png> keeps the
    picture (README's is made so)."""
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.image
    import matplotlib.pyplot as plt
    from matplotlib.colors import to_rgb

    aml = CURVES["aml_maintained"]
    t, e = np.array(aml["time_in"]), np.array(aml["status_in"])
    # aml lists the 11 maintained subjects first.
    every = CURVES["aml"]
    assert every["time_in"][:11] == aml["time_in"]
    fig, ax = plt.subplots(figsize=(6, 4), dpi=80)
    a = hazkit.KaplanMeier().fit(t, e, label="Maintained")
    b = hazkit.KaplanMeier().fit(every["time_in"][11:], every["status_in"][11:],
                                 label="Nonmaintained")
    a.plot(ax=ax, color="#d55e00")
    assert b.plot(ax=ax, color="#0072b2") is ax
    ax.set_title("aml: weeks to relapse, by maintenance chemotherapy")
    steps = [ln for ln in ax.lines if ln.get_drawstyle() == "steps-post"]
    assert [ln.get_label() for ln in steps] == ["Maintained", "Nonmaintained"]
    np.testing.assert_array_equal(steps[0].get_xdata(), a.timeline)
    marks = [ln for ln in ax.lines if ln.get_marker() == "|"]
    assert len(marks) == 2
    np.testing.assert_array_equal(marks[0].get_xdata(), np.unique(t[e == 0]))
    np.testing.assert_array_equal(marks[0].get_ydata(), a.estimate[a.censored > 0])
    assert len(ax.collections) == 2  # the two bands
    legend = [text.get_text() for text in ax.get_legend().get_texts()]
    assert {"Maintained", "Nonmaintained", "Maintained 95% band"} <= set(legend)
    assert ax.get_xlabel() == "timeline" and ax.get_ylabel() == "survival probability"
    png = tmp_path / "km.png"
    fig.savefig(png)
    plt.close(fig)
    if os.environ.get("HAZKIT_SAVE_PICTURE"):
        shutil.copyfile(png, os.environ["HAZKIT_SAVE_PICTURE"])
    px = matplotlib.image.imread(png)
    for colour in ("#d55e00", "#0072b2"):
        rgb = np.array(to_rgb(colour))
        assert _near(px, rgb, 0.1).sum() > 100, f"curve {colour}"
        band = 0.25 * rgb + 0.75  # 25% over white
        assert _near(px, band, 0.02).sum() > 300, f"band {colour}"

    fig, ax = plt.subplots()
    a.plot(ax=ax, ci_show=False, show_censors=False)
    assert len(ax.collections) == 0
    assert not [ln for ln in ax.lines if ln.get_marker() == "|"]
    plt.close(fig)
    fig, ax = plt.subplots()
    na = hazkit.NelsonAalen().fit(t, e).plot(ax=ax)
    assert na.get_ylabel() == "cumulative hazard"
    plt.close(fig)
