"""CoxPH against the fits R's coxph stored in tests/models/data
(tests/models/README.md describes the file): every case from its stored
columns through fit_arrays(), the data sets from their CSV files through
fit() on data frames, then predictions, the plot and bad input."""

import json
import os
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import hazkit
from hazkit._cox import chi2_sf

HERE = Path(__file__).resolve().parent
DATA = Path(os.environ.get("HAZKIT_COX_REFERENCE_DIR") or HERE.parents[2] / "tests" / "models" / "data")
REFERENCE = DATA / "cox_reference.json"
if not REFERENCE.is_file():
    pytest.skip(f"no Cox reference file at {REFERENCE}", allow_module_level=True)
CASES = {c["name"]: c for c in json.loads(REFERENCE.read_text())["cases"]}


@pytest.fixture(scope="module", autouse=True)
def cox(lib):
    return hazkit.cox_library()


def arr(v, shape=None):
    a = np.array([np.nan if e is None else e for e in v], dtype=float)
    return a if shape is None else a.reshape(shape)


def rel(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    d = np.abs(a - b)
    with np.errstate(invalid="ignore"):
        return np.where(d == 0, 0.0, d / np.maximum(np.abs(a), np.abs(b)))


def model_var(case):
    """R's model-based variance: fit.var, or robust.naive_var where R's var is
    the sandwich estimate (a cluster, or weights that are not whole numbers)."""
    v = case["robust"]["naive_var"] if case["fit"]["var_type"] == "robust" else case["fit"]["var"]
    return arr(v, (case["p"], case["p"]))


def check(fit, case, tol=1e-8):
    ref = case["fit"]
    assert rel([fit.log_likelihood_null_, fit.log_likelihood_], arr(ref["loglik"])).max() < 1e-10
    if case["p"] == 0:
        return
    coef = arr(ref["coef"])
    ok = ~np.isnan(coef)
    np.testing.assert_array_equal(np.isnan(fit.coef), ~ok)
    if not ok.any():  # no events: nothing estimable
        return
    assert rel(fit.coef[ok], coef[ok]).max() < tol
    v = model_var(case)
    assert rel(np.sqrt(np.diag(fit.var_model))[ok], np.sqrt(np.diag(v))[ok]).max() < tol
    assert rel(fit.var_model[np.ix_(ok, ok)], v[np.ix_(ok, ok)]).max() < tol
    assert rel(fit.log_likelihood_ratio_test().test_statistic, ref["lr_test"]) < 1e-8
    assert rel(fit.score_test().test_statistic, ref["score_test"]) < 1e-8
    # R's Wald test uses its var: robust for some cases, and 0 where that
    # underflowed (covariates of size 1e200; the engine's test is formed
    # from the scaled information and is finite).
    if (ref["var_type"] == "robust") == fit.robust and (fit.robust or v.any()):
        assert rel(fit.wald_test().test_statistic, ref["wald_test"]) < 1e-8
    if fit.robust:  # the sandwich variance in use, as R's var
        assert ref["var_type"] == "robust"
        assert rel(fit.var, arr(ref["var"], (case["p"], case["p"]))).max() < tol
        assert rel(fit.se, np.sqrt(np.diag(arr(ref["var"], (case["p"], case["p"]))))).max() < tol
    assert fit.log_likelihood_ratio_test().degrees_freedom == ref["df"]


def fit_case(case, **kw):
    n, p = case["n"], case["p"]
    ctl = case["control"]
    get = lambda k: None if case[k] is None else arr(case[k])  # noqa: E731
    return hazkit.CoxPH(ties=case["ties"], eps=ctl["eps"], max_iter=ctl["iter_max"]).fit_arrays(
        arr(case["time"]), arr(case["status"]), arr(case["x"], (n, p)) if p else None,
        entry=get("start"), weights=get("weights"), strata=get("strata"),
        cluster=get("cluster"), offset=get("offset"), names=case["colnames"], **kw)


# Cases R fitted without warning; the awkward ones follow.
PLAIN = [name for name, c in CASES.items()
         if "error" not in c and not c["fit"]["warning"] and name != "collinear_1e4_efron"]


@pytest.mark.parametrize("name", PLAIN)
def test_stored_cases_from_their_columns(name):
    case = CASES[name]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning where R gave none
        fit = fit_case(case)
    check(fit, case)
    assert fit.n_observations_ == case["n"]
    assert fit.event_observed_count_ == case["fit"]["nevent"]


def test_awkward_cases():
    # x2 = x1 + 1e-4 N(0, 1): the information matrix has a condition number
    # near 1e8, which the rounding of either side's sums is multiplied by.
    check(fit_case(CASES["collinear_1e4_efron"]), CASES["collinear_1e4_efron"], tol=1e-6)
    # Monotone likelihood: a warning naming the covariate.
    with pytest.warns(hazkit.ConvergenceWarning, match="before covariate 'x1'.*may be infinite"):
        fit = fit_case(CASES["separation_efron"])
    assert fit.flags.tolist() == [2] and not fit.converged_
    # Zero weights are accepted (coxph refuses them): the fit of the rows
    # with weight above 0.
    check(fit_case(CASES["zero_weights_efron"]), CASES["zero_weights_dropped_efron"])
    # Aliased columns: NaN coefficients, named by print_summary.
    fit = fit_case(CASES["aliased_efron"])
    assert np.isnan(fit.coef[2]) and fit.flags[2] == 1
    pytest.importorskip("pandas")
    assert np.isnan(fit.confidence_intervals_.loc["x3"]).all()


def test_initial_point():
    # From coxph's maximum with no iteration: both log-likelihoods are its final one.
    case = CASES["lung_efron"]
    with pytest.warns(hazkit.ConvergenceWarning):
        fit = hazkit.CoxPH(max_iter=0).fit_arrays(
            arr(case["time"]), arr(case["status"]), arr(case["x"], (227, 3)),
            initial_point=arr(case["fit"]["coef"]))
    assert rel([fit.log_likelihood_null_, fit.log_likelihood_],
               [case["fit"]["loglik"][1]] * 2).max() < 1e-10
    # The engine works on scaled covariates: the start comes back within an ulp.
    np.testing.assert_allclose(fit.coef, arr(case["fit"]["coef"]), rtol=4 * np.finfo(float).eps)


def test_iteration_limit_warns():
    with pytest.warns(hazkit.ConvergenceWarning, match="did not converge in 1 iterations"):
        fit = hazkit.CoxPH(max_iter=1).fit_arrays(
            arr(CASES["lung_efron"]["time"]), arr(CASES["lung_efron"]["status"]),
            arr(CASES["lung_efron"]["x"], (227, 3)))
    assert not fit.converged_ and fit.iterations_ == 1


# --- data frames --------------------------------------------------------

def read(name):
    pd = pytest.importorskip("pandas")
    d = pd.read_csv(DATA / f"{name}.csv")
    i = np.arange(1, len(d) + 1)
    if name == "lung":
        d["status"] = d["status"] - 1  # survival ships lung with 1 = censored, 2 = dead
        d["w"] = 1 + (i % 3) / 2
    if name == "veteran":
        # treatment contrasts in survival's level order: squamous is the base
        for level in ("smallcell", "adeno", "large"):
            d["celltype" + level] = (d["celltype"] == level).astype(float)
    if name == "heart":
        d["transplant1"] = d.pop("transplant").astype(float)
    return d


FRAMES = [
    ("lung_efron", "lung", ["time", "status", "age", "sex", "ph.ecog"], {}),
    ("lung_breslow", "lung", ["time", "status", "age", "sex", "ph.ecog"], {}),
    ("lung_strata_efron", "lung", ["time", "status", "age", "ph.ecog", "sex"], {"strata": "sex"}),
    ("lung_weights_efron", "lung", ["time", "status", "age", "sex", "ph.ecog", "w"],
     {"weights_col": "w"}),
    ("lung_cluster_efron", "lung", ["time", "status", "age", "sex", "ph.ecog", "inst"],
     {"cluster_col": "inst"}),
    ("aml_efron", "aml", ["time", "status", "xNonmaintained"], {}),
    ("veteran_efron", "veteran", ["time", "status", "trt", "karno", "diagtime", "age", "prior",
                                  "celltypesmallcell", "celltypeadeno", "celltypelarge"], {}),
    ("veteran_strata_breslow", "veteran", ["time", "status", "trt", "karno", "diagtime", "age",
                                           "prior", "celltype"], {"strata": ["celltype"]}),
    ("heart_efron", "heart", ["start", "stop", "event", "age", "year", "surgery",
                              "transplant1"], {"entry_col": "start"}),
    ("heart_cluster_efron", "heart", ["start", "stop", "event", "age", "year", "surgery",
                                      "transplant1", "id"], {"start_col": "start",
                                                             "cluster_col": "id"}),
]


@pytest.mark.parametrize("name, data, columns, kw", FRAMES, ids=[f[0] for f in FRAMES])
def test_data_sets_from_their_csv_files(name, data, columns, kw):
    d = read(data)
    if data == "aml":
        d["xNonmaintained"] = (d["x"] == "Nonmaintained").astype(float)
    case = CASES[name]
    df = d[columns].dropna()
    np.testing.assert_array_equal(df.index.to_numpy() + 1, arr(case["rows"]))
    duration, event = ("stop", "event") if data == "heart" else ("time", "status")
    fit = hazkit.CoxPH(ties=case["ties"], eps=1e-12, max_iter=100).fit(
        df, duration_col=duration, event_col=event, **kw)
    assert fit.names == case["colnames"]
    check(fit, case)
    assert list(fit.params_.index) == case["colnames"]
    if "cluster_col" in kw:
        np.testing.assert_array_equal(fit.cluster_ids_, df[kw["cluster_col"]].to_numpy())


def test_summary_predictions_and_tests():
    pd = pytest.importorskip("pandas")
    case = CASES["lung_efron"]
    df = read("lung")[["time", "status", "age", "sex", "ph.ecog"]].dropna()
    fit = hazkit.CoxPH().fit(df, duration_col="time", event_col="status")
    s = fit.summary
    assert list(s.columns) == ["coef", "exp(coef)", "se(coef)", "coef lower 95%",
                               "coef upper 95%", "exp(coef) lower 95%", "exp(coef) upper 95%",
                               "z", "p", "-log2(p)"]
    np.testing.assert_allclose(s["exp(coef)"], np.exp(fit.params_))
    np.testing.assert_allclose(s["coef lower 95%"], fit.params_ - 1.959963984540054 *
                               fit.standard_errors_, rtol=1e-14)
    assert isinstance(fit.variance_matrix_, pd.DataFrame)
    assert fit.AIC_partial_ == pytest.approx(-2 * case["fit"]["loglik"][1] + 6, rel=1e-12)
    # No column of lung's model is all in {-1, 0, 1}, so the means are R's
    # and the log partial hazards R's linear predictors.
    np.testing.assert_allclose(fit.predict_log_partial_hazard(df),
                               arr(case["fit"]["linear_predictors"]), rtol=0, atol=1e-9)
    ph = fit.predict_partial_hazard(df.iloc[:3])
    assert isinstance(ph, pd.Series) and list(ph.index) == list(df.index[:3])
    np.testing.assert_allclose(ph, np.exp(arr(case["fit"]["linear_predictors"])[:3]), rtol=1e-9)
    # An array takes the fit's column order; a frame's columns go by name.
    x = df[["age", "sex", "ph.ecog"]].to_numpy()[:3]
    np.testing.assert_allclose(fit.predict_log_partial_hazard(x), np.log(ph.to_numpy()))
    np.testing.assert_allclose(fit.predict_log_partial_hazard(df[["ph.ecog", "sex", "age"]]
                                                              .iloc[:3]), np.log(ph))
    out = _printed(fit.print_summary)
    for text in ("number of events observed = 164", "Partial AIC = 1464.46",
                 "log-likelihood ratio test = 30.50 on 3 df", "ph.ecog"):
        assert text in out


def _printed(f):
    import contextlib
    import io
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        f()
    return buf.getvalue()


# R's pchisq(x, df, lower.tail = FALSE).
CHI2 = [(30.5, 3, 1.0831686754579122e-06), (0.5, 1, 0.47950012218695348),
        (12.25, 4, 0.015585874217053059), (3.1, 7, 0.87559982169396733),
        (100, 22, 6.4501529184977259e-12), (0, 2, 1.0), (7.7, 5, 0.17356267022817301),
        (1e-3, 1, 0.97477287936996038)]


@pytest.mark.parametrize("x, df, p", CHI2)
def test_chi_square_tail(x, df, p):
    assert chi2_sf(x, df) == pytest.approx(p, rel=1e-12)


def test_plot_shows_each_coefficient_with_its_interval():
    pytest.importorskip("pandas")
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.pyplot as plt
    df = read("lung")[["time", "status", "age", "sex", "ph.ecog"]].dropna()
    fit = hazkit.CoxPH().fit(df, duration_col="time", event_col="status")
    ax = fit.plot()
    labels = [t.get_text() for t in ax.get_yticklabels()]
    assert sorted(labels) == ["age", "ph.ecog", "sex"]
    assert labels == ["sex", "age", "ph.ecog"]  # sorted by coefficient
    assert ax.get_xlabel() == "log(HR) (95% CI)"
    bars = ax.containers[0]
    mid = bars.lines[0].get_xdata()
    np.testing.assert_allclose(mid, fit.params_[labels])
    segments = bars.lines[2][0].get_segments()
    lo = fit.confidence_intervals_["95% lower-bound"][labels]
    np.testing.assert_allclose([s[0][0] for s in segments], lo)
    ax2 = fit.plot(hazard_ratios=True, columns=["sex"])
    assert ax2.get_xlabel() == "HR (95% CI)"
    assert [t.get_text() for t in ax2.get_yticklabels()] == ["sex"]
    plt.close("all")


def test_without_pandas_or_matplotlib(monkeypatch):
    case = CASES["aml_efron"]
    monkeypatch.setitem(sys.modules, "pandas", None)
    fit = fit_case(case)  # arrays need no pandas
    check(fit, case)
    with pytest.raises(ImportError, match="summary.*needs pandas.*python3-pandas"):
        fit.summary
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match=r"CoxPH.plot\(\) needs matplotlib"):
        fit.plot()


def test_bad_input_is_a_clear_error():
    pd = pytest.importorskip("pandas")
    base = read("lung")[["time", "status", "age", "sex"]].iloc[:30].reset_index(drop=True)

    def with_(col, row, value):
        d = base.copy()
        d[col] = d[col].astype(object if isinstance(value, str) else float)
        d.loc[row, col] = value
        return d
    cph = hazkit.CoxPH()
    rows = [
        (lambda: cph.fit(base, "days", "status"), "duration_col 'days' is not a column"),
        (lambda: cph.fit(base, "time", "dead"), "event_col 'dead' is not a column"),
        (lambda: cph.fit(with_("age", 4, np.nan), "time", "status"),
         "covariate 'age' has a missing or infinite value.*row 4.*dropna"),
        (lambda: cph.fit(with_("sex", 7, -np.inf), "time", "status"),
         "covariate 'sex' has a missing or infinite value.*row 7"),
        (lambda: cph.fit_arrays([1.0, 2.0], [1, 0], [[0.0, 1.0], [np.nan, 0.0]], names=["a", "b"]),
         "covariate 'a' has a missing or infinite value.*row 1"),
        (lambda: cph.fit(base.assign(age=pd.array([None] + [60] * 29, dtype="Int64")), "time",
                         "status"), "covariate 'age' has a missing or infinite value.*row 0"),
        (lambda: cph.fit(with_("time", 6, np.inf), "time", "status"),
         "duration_col 'time' has a missing or infinite value.*row 6"),
        (lambda: cph.fit(with_("status", 3, 2), "time", "status"),
         r"events must be 0 \(censored\) or 1 \(event\); row 3 has 2"),
        (lambda: cph.fit(base.assign(w=[1.0] * 29 + [-1.0]), "time", "status", weights_col="w"),
         "weights must be at least 0; row 29 has -1"),
        (lambda: cph.fit(base.assign(start=base["time"]), "time", "status", entry_col="start"),
         "entry must come before its duration.*row 0"),
        (lambda: cph.fit(base.assign(start=0.0), "time", "status", entry_col="start",
                         start_col="age"), "not both"),
        (lambda: cph.fit(with_("sex", 2, "male"), "time", "status"),
         "covariate 'sex' must hold numbers.*get_dummies"),
        (lambda: cph.fit(base.to_numpy(), "time", "status"), "fit_arrays"),
        (lambda: cph.fit(base, "time", "status", initial_point=[0.0]), "initial_point must have 2"),
        (lambda: cph.fit_arrays([1.0, 2.0], [1, 0], np.zeros((3, 1))), "x must have 2 rows"),
        (lambda: cph.fit_arrays(np.ma.masked_array([1.0, 2.0], [0, 1]), [1, 0]), "masked"),
        (lambda: hazkit.CoxPH(ties="exact"), "ties must be 'efron' or 'breslow'"),
    ]
    for call, message in rows:
        with pytest.raises(ValueError, match=message):
            call()
    with pytest.raises(RuntimeError, match="fit the model first"):
        hazkit.CoxPH().params_
    assert pd is not None
