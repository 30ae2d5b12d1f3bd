"""CoxPH after the fit against R's survival: residuals, the robust variance,
concordance, the proportional-hazards test and survival curves of every
data-set case of tests/models/data/cox_reference.json (fitted from its stored
columns), the same through data frames in the lifelines layout, and the
models of data/cox_postfit_reference.json (data/r_cox_postfit.R: strata with
clusters, two strata columns, every row its own cluster, curves read at given
times, the curves at the means); then check_assumptions() with its plots, and
bad input.

Tolerances: 1e-8 relative (an element that cancels to zero in R, such as a
Schoenfeld residual of a tied event, compares absolutely against 1e-6 of its
array's largest value); concordance and the zph statistics 1e-10 absolute."""

import contextlib
import io
import json
import sys
from pathlib import Path

import numpy as np
import pytest

import hazkit
from test_cox import CASES, DATA, FRAMES, arr, fit_case, read

HERE = Path(__file__).resolve().parent
POSTFIT = json.loads((HERE / "data" / "cox_postfit_reference.json").read_text())["cases"]
POSTFIT = {c["name"]: c for c in POSTFIT}

# The data-set cases holding every post-fit quantity.
POST = [name for name, c in CASES.items() if "residuals" in c]
RESID = ("martingale", "deviance", "score", "dfbeta", "dfbetas", "schoenfeld", "scaledsch")


@pytest.fixture(scope="module", autouse=True)
def cox(lib):
    return hazkit.cox_library()


def close(got, want, tol=1e-8, what=""):
    """got equals want within tol relative, NaN where want is NaN."""
    got = np.asarray(got, dtype=float).reshape(-1)
    want = np.asarray(want, dtype=float).reshape(-1)
    assert got.shape == want.shape, (what, got.shape, want.shape)
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want), err_msg=what)
    ok = ~np.isnan(want)
    if not ok.any():
        return
    g, w = got[ok], want[ok]
    floor = 1e-6 * np.max(np.abs(w))
    err = np.abs(g - w) / np.maximum(np.maximum(np.abs(g), np.abs(w)), floor)
    assert err.max() <= tol, f"{what}: relative error {err.max():.3g} at {np.argmax(err)}"


def absolute(got, want, tol=1e-10, what=""):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    assert np.max(np.abs(got - want)) <= tol, f"{what}: {np.max(np.abs(got - want)):.3g}"


_fits = {}


def fitted(name):
    """The case fitted from its columns, robust where R's variance is."""
    if name not in _fits:
        case = CASES[name]
        _fits[name] = fit_case(case, robust=case["fit"]["var_type"] == "robust")
    return _fits[name]


def printed(f, *args, **kw):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        value = f(*args, **kw)
    return value, buf.getvalue()


# --- the stored cases, numpy results ------------------------------------

@pytest.mark.parametrize("name", POST)
def test_residuals_of_every_kind(name):
    case, fit = CASES[name], fitted(name)
    ref = case["residuals"]
    for kind in RESID:
        close(fit.residuals(kind).values, arr(ref[kind]), what=kind)
    sch = fit.residuals("schoenfeld")
    np.testing.assert_array_equal(sch.event_row + 1, ref["schoenfeld_row"])
    np.testing.assert_array_equal(sch.event_time, arr(ref["schoenfeld_time"]))
    if ref["schoenfeld_strata"] is not None:
        np.testing.assert_array_equal(sch.event_stratum, ref["schoenfeld_strata"])


@pytest.mark.parametrize("name", POST)
def test_robust_variance_and_tests(name):
    case, fit = CASES[name], fitted(name)
    p = case["p"]
    if case["robust"] is None:
        assert not fit.robust
        with pytest.raises(ValueError, match="needs a robust fit"):
            fit.robust_score_test()
        # robust=True on a model R fitted without: the sandwich with every
        # row its own cluster is finite and differs from the model-based one.
        rob = fit_case(case, robust=True)
        np.testing.assert_array_equal(rob.var_model, fit.var)
        assert np.all(np.isfinite(rob.var)) and not np.array_equal(rob.var, fit.var)
        return
    assert fit.robust
    close(fit.var, arr(case["robust"]["var"]), what="robust var")
    close(fit.var_model, arr(case["robust"]["naive_var"]), what="naive var")
    close(fit.se, np.sqrt(np.diag(arr(case["robust"]["var"], (p, p)))), what="se")
    close(fit.robust_score_test().test_statistic, case["robust"]["robust_score_test"])
    close(fit.wald_test().test_statistic, case["fit"]["wald_test"], what="wald")


@pytest.mark.parametrize("name", POST)
def test_concordance(name):
    case, fit = CASES[name], fitted(name)
    ref = case["concordance"]
    c = fit.concordance()
    absolute(fit.concordance_index_, ref["concordance"], what="C")
    absolute(c.std, ref["std"], what="std")
    close([c.concordant, c.discordant, c.tied_x, c.tied_y, c.tied_xy], arr(ref["counts"]))
    if ref["counts_by_stratum"] is not None:
        close(c.per_stratum, arr(ref["counts_by_stratum"]))


@pytest.mark.parametrize("name", POST)
def test_proportional_hazards(name):
    case, fit = CASES[name], fitted(name)
    res = fit.proportional_hazard_test(time_transform="all")
    assert res.time_transforms == ("km", "rank", "identity")
    for i, t in enumerate(res.time_transforms):
        ref = case["zph"][t]
        assert ref["names"] == case["colnames"] + ["GLOBAL"]
        absolute(res.test_statistic[i], arr(ref["chisq"]), what=f"{t} chisq")
        absolute(res.p_value[i], arr(ref["p"]), what=f"{t} p")
        np.testing.assert_array_equal(res.degrees_freedom[i], ref["df"])
    # The one-transform result is the same row.
    one = hazkit.proportional_hazard_test(fit, time_transform="km")
    np.testing.assert_array_equal(one.test_statistic[0], res.test_statistic[0])


@pytest.mark.parametrize("name", POST)
def test_survival_curves(name):
    case, fit = CASES[name], fitted(name)
    ref = case["survfit"]
    off = None if ref["newdata_offset"] is None else arr(ref["newdata_offset"])
    cur = fit.survival_curves(arr(ref["newdata"], (ref["k"], case["p"])), offset=off)
    for field in ("time", "n_risk", "n_event"):
        close(getattr(cur, field), arr(ref[field]), what=field)
    for field in ("surv", "cumhaz", "std_err", "lower", "upper"):
        close(getattr(cur, field), arr(ref[field]), what=field)
    close(cur.std_err, arr(ref["std_chaz"]), what="std_chaz")
    if ref["strata"] is not None:
        np.testing.assert_array_equal(cur.stratum, ref["strata"])
    else:
        assert set(cur.stratum) == {1.0}


# --- data frames: the lifelines layout ----------------------------------

LIFELINES_KINDS = {"martingale": "martingale", "deviance": "deviance", "score": "score",
                   "delta_beta": "dfbeta", "dfbeta": "dfbeta", "dfbetas": "dfbetas",
                   "schoenfeld": "schoenfeld", "scaled_schoenfeld": "scaledsch"}


def frame_fit(name, data, columns, kw):
    d = read(data)
    if data == "aml":
        d["xNonmaintained"] = (d["x"] == "Nonmaintained").astype(float)
    df = d[columns].dropna()
    duration, event = ("stop", "event") if data == "heart" else ("time", "status")
    fit = hazkit.CoxPH(ties=CASES[name]["ties"], eps=1e-12, max_iter=100).fit(
        df, duration_col=duration, event_col=event, **kw)
    return df, fit


@pytest.mark.parametrize("name, data, columns, kw", FRAMES, ids=[f[0] for f in FRAMES])
def test_compute_residuals_frames(name, data, columns, kw):
    pd = pytest.importorskip("pandas")
    df, fit = frame_fit(name, data, columns, kw)
    ref = CASES[name]["residuals"]
    # Shuffled rows: the results follow the frame's own order and labels.
    shuffled = df.sample(frac=1.0, random_state=3)
    pos = df.index.get_indexer(shuffled.index)
    for kind, rkind in LIFELINES_KINDS.items():
        got = fit.compute_residuals(df, kind)
        assert isinstance(got, pd.DataFrame)
        want = arr(ref[rkind])
        if rkind in ("martingale", "deviance"):
            assert list(got.columns) == [kind]
        else:
            assert list(got.columns) == fit.names
            want = want.reshape(-1, len(fit.names))
        if rkind in ("schoenfeld", "scaledsch"):
            # R's event rows by stratum and time; here in the frame's order.
            rows = np.asarray(ref["schoenfeld_row"]) - 1
            order = np.argsort(rows, kind="stable")
            assert list(got.index) == list(df.index[rows[order]])
            want = want[order]
        else:
            assert list(got.index) == list(df.index)
        close(got.to_numpy(), want, what=kind)
        # The fit's own rows give the same bits; shuffled rows the same values
        # by label (sums run in the engine's sorted order, so within rounding).
        own = fit.compute_residuals(None, kind)
        assert own.index.equals(got.index)
        np.testing.assert_array_equal(own.to_numpy(), got.to_numpy())
        moved = fit.compute_residuals(shuffled, kind)
        if rkind not in ("schoenfeld", "scaledsch"):
            assert list(moved.index) == list(shuffled.index)
            close(moved.to_numpy(), got.to_numpy()[pos], tol=1e-10, what=f"shuffled {kind}")
        else:
            close(moved.sort_index().to_numpy(), got.sort_index().to_numpy(), tol=1e-10)
    # The frame's rows read through the fit's columns are the fit's rows.
    for t in ("km", "rank"):
        np.testing.assert_array_equal(fit.proportional_hazard_test(df, t).test_statistic,
                                      fit.proportional_hazard_test(None, t).test_statistic)
    if "cluster_col" in kw:
        assert fit.robust
        close(fit.variance_matrix_.to_numpy(), arr(CASES[name]["robust"]["var"]))
        close(fit.model_variance_matrix_.to_numpy(), arr(CASES[name]["robust"]["naive_var"]))
        close(fit.summary["se(coef)"], np.sqrt(np.diag(fit.variance_matrix_)))
        _, out = printed(fit.print_summary)
        assert "robust score test = " in out and "clusters of" in out


# --- strata with clusters, two strata columns, curves at times ------------

def postfit_frame(case):
    pd = pytest.importorskip("pandas")
    d = pd.read_csv(DATA / f"{case['data']}.csv")
    d["row"] = np.arange(1, len(d) + 1)
    if case["data"] == "lung":
        d["status"] = d["status"] - 1
    if case["data"] == "aml":
        d["xm"] = (d["x"] == "Nonmaintained").astype(float)
    if case["data"] == "heart":
        d["transplant"] = d["transplant"].astype(float)
    cols = [case["duration"], case["event"]] + ([case["entry"]] if case["entry"] else []) \
        + case["covariates"] + (case["strata"] or []) \
        + ([case["cluster"]] if case["cluster"] and case["cluster"] != "row" else [])
    df = d.iloc[np.asarray(case["rows"]) - 1][cols + (["row"] if case["cluster"] == "row"
                                                       else [])]
    return df


def postfit_fit(case, **kw):
    df = postfit_frame(case)
    fit = hazkit.CoxPH(ties=case["ties"], eps=1e-12, max_iter=100).fit(
        df, duration_col=case["duration"], event_col=case["event"], entry_col=case["entry"],
        strata=case["strata"], cluster_col=case["cluster"], **kw)
    return df, fit


@pytest.mark.parametrize("name", list(POSTFIT))
def test_strata_clusters_and_curves_at_times(name):
    pd = pytest.importorskip("pandas")
    case = POSTFIT[name]
    df, fit = postfit_fit(case)
    p = len(case["covariates"])
    assert fit.names == case["covariates"]
    close(fit.coef, arr(case["coef"]), what="coef")
    close(fit.var, arr(case["var"]), what="var")
    close(fit.wald_test().test_statistic, case["wald_test"], what="wald")
    if case["cluster"] is not None:
        close(fit.var_model, arr(case["naive_var"]), what="naive var")
        close(fit.robust_score_test().test_statistic, case["robust_score_test"])
    absolute(fit.concordance_index_, case["concordance"]["concordance"])
    absolute(fit.concordance().std, case["concordance"]["std"])
    c = fit.concordance()
    close([c.concordant, c.discordant, c.tied_x, c.tied_y, c.tied_xy],
          arr(case["concordance"]["counts"]))
    for t in ("km", "rank", "identity"):
        res = fit.proportional_hazard_test(time_transform=t)
        absolute(res.test_statistic[0], arr(case["zph"][t]["chisq"]), what=t)
        absolute(res.p_value[0], arr(case["zph"][t]["p"]), what=t)
    ref = case["residuals"]
    for kind in RESID:
        close(fit.residuals(kind).values, arr(ref[kind]), what=kind)
    np.testing.assert_array_equal(fit.residuals("schoenfeld").event_row + 1,
                                  ref["schoenfeld_row"])
    # Profiles each in its own stratum, read at the times R's summary() gives.
    prof = pd.DataFrame(case["profiles"], index=[f"p{j}" for j in range(len(
        case["profiles"][case["covariates"][0]]))])
    times = arr(case["times"])
    sf = fit.predict_survival_function(prof, times=times)
    ch = fit.predict_cumulative_hazard(prof, times=times)
    assert list(sf.columns) == list(prof.index) and sf.index.name == "timeline"
    np.testing.assert_array_equal(sf.index.to_numpy(), times)
    k = len(prof)
    close(sf.to_numpy(), arr(case["surv"], (len(times), k)), what="surv")
    close(ch.to_numpy(), arr(case["cumhaz"], (len(times), k)), what="cumhaz")
    # Arrays with strata= give the same curves.
    if case["strata"]:
        keys = list(prof[case["strata"]].itertuples(index=False, name=None))
        keys = [k_[0] for k_ in keys] if len(case["strata"]) == 1 else keys
        sa = fit.predict_survival_function(prof[case["covariates"]].to_numpy(), times=times,
                                           strata=keys)
        np.testing.assert_array_equal(sa.to_numpy(), sf.to_numpy())
    # At the weighted means, one curve per stratum.
    close(fit.means, arr(case["means"]), what="means")
    base_s, base_h = fit.baseline_survival_, fit.baseline_cumulative_hazard_
    levels = fit.strata_levels_ or ["baseline survival"]
    assert len(case["baseline"]) == len(levels)
    for level, b in zip(levels, case["baseline"]):
        col_s = level if fit.strata_levels_ else "baseline survival"
        col_h = level if fit.strata_levels_ else "baseline cumulative hazard"
        t = arr(b["time"])
        close(base_s[col_s].loc[t].to_numpy(), arr(b["surv"]), what=f"baseline {level}")
        close(base_h[col_h].loc[t].to_numpy(), arr(b["cumhaz"]), what=f"baseline {level}")
    inc = fit.baseline_hazard_
    assert list(inc.columns) == (levels if fit.strata_levels_ else ["baseline hazard"])
    close(inc.cumsum().to_numpy(), base_h.to_numpy(), tol=1e-12, what="baseline hazard")
    assert (inc.to_numpy() >= 0).all()
    assert p == fit.var.shape[0]


def test_a_refit_forgets_the_first_fit():
    aml, lung = CASES["aml_efron"], CASES["lung_efron"]
    cph = fit_case(aml)
    first = cph.concordance_index_
    cph.fit_arrays(arr(lung["time"]), arr(lung["status"]), arr(lung["x"], (227, 3)),
                   robust=True)
    absolute(cph.concordance_index_, lung["concordance"]["concordance"])
    assert first != cph.concordance_index_ and cph.robust
    cph.fit_arrays(arr(lung["time"]), arr(lung["status"]), arr(lung["x"], (227, 3)))
    assert not cph.robust and cph.robust_score_test_ is None
    np.testing.assert_array_equal(cph.var, cph.var_model)


def test_robust_true_is_every_row_its_own_cluster():
    case = POSTFIT["aml_row_cluster_efron"]
    df, by_row = postfit_fit(case)
    plain = hazkit.CoxPH().fit(df.drop(columns="row"), "time", "status", robust=True)
    assert plain.robust and plain.cluster_ids_ is None
    close(plain.var, arr(case["var"]))
    close(plain.robust_score_test().test_statistic, case["robust_score_test"])
    np.testing.assert_array_equal(plain.coef, by_row.coef)


def test_prediction_layout():
    pd = pytest.importorskip("pandas")
    case = POSTFIT["lung_strata_cluster_efron"]
    df, fit = postfit_fit(case)
    prof = df.iloc[[0, 5, 9]]
    sf = fit.predict_survival_function(prof)
    ch = fit.predict_cumulative_hazard(prof)
    # Every distinct time of the fit's rows; one column per profile, by label.
    np.testing.assert_array_equal(sf.index.to_numpy(), np.unique(df["time"]))
    assert list(sf.columns) == list(prof.index)
    np.testing.assert_allclose(sf.to_numpy(), np.exp(-ch.to_numpy()), rtol=1e-15)
    # Each curve is its stratum's curve: flat after the stratum's last time,
    # 1 before its first, non-increasing.
    for label in prof.index:
        s = sf[label].to_numpy()
        assert np.all(np.diff(s) <= 0) and s[0] <= 1
        last = df.loc[df["sex"] == prof.loc[label, "sex"], "time"].max()
        after = sf.index.to_numpy() >= last
        assert np.all(s[after] == s[after][0])
    early = fit.predict_survival_function(prof, times=[-1.0, 0.0])
    assert (early.to_numpy() == 1).all()
    assert (fit.predict_cumulative_hazard(prof, times=[0.0]).to_numpy() == 0).all()
    # The hazard kind and the band level of survival_curves().
    x = prof[fit.names].to_numpy()
    b = fit.survival_curves(x, hazard="breslow", alpha=0.1)
    e = fit.survival_curves(x)
    assert b.conf_level == 0.9 and e.conf_level == 0.95
    assert not np.array_equal(b.cumhaz, e.cumhaz)
    assert np.all((b.upper - b.lower)[b.surv[:, 0] > 0] <
                  fit.survival_curves(x, hazard="breslow").upper[b.surv[:, 0] > 0] -
                  fit.survival_curves(x, hazard="breslow").lower[b.surv[:, 0] > 0])
    assert isinstance(pd.DataFrame(sf), pd.DataFrame)


# --- check_assumptions ----------------------------------------------------

def vet_fit():
    d = read("veteran")
    cols = ["time", "status", "trt", "karno", "diagtime", "age", "prior", "celltypesmallcell",
            "celltypeadeno", "celltypelarge"]
    return hazkit.CoxPH(eps=1e-12, max_iter=100).fit(d[cols], "time", "status")


def test_check_assumptions_table_and_advice():
    pytest.importorskip("pandas")
    fit = vet_fit()
    case = CASES["veteran_efron"]
    frame, out = printed(fit.check_assumptions, p_value_threshold=0.01)
    assert list(frame.index) == case["colnames"] + ["GLOBAL"]
    absolute(frame["test_statistic km"], arr(case["zph"]["km"]["chisq"]))
    absolute(frame["p km"], arr(case["zph"]["km"]["p"]))
    absolute(frame["test_statistic rank"], arr(case["zph"]["rank"]["chisq"]))
    absolute(frame["p rank"], arr(case["zph"]["rank"]["p"]))
    lowest = np.fmin(arr(case["zph"]["km"]["p"]), arr(case["zph"]["rank"]["p"]))
    np.testing.assert_array_equal(frame["violates"], lowest < 0.01)
    failing = [nm for nm, bad in zip(case["colnames"], lowest[:-1] < 0.01) if bad]
    assert "karno" in failing  # karnofsky's effect wanes in veteran
    for nm in case["colnames"]:
        assert (f"Covariate {nm!r} fails" in out) == (nm in failing)
    assert "karno" in out and "GLOBAL" in out
    assert "axes" not in frame.attrs
    _, quiet = printed(fit.check_assumptions, advice=False)
    assert "fails" not in quiet
    lung = hazkit.CoxPH().fit(read("lung")[["time", "status", "age", "sex"]], "time", "status")
    frame, out = printed(lung.check_assumptions)
    assert not frame["violates"].any() and "looks okay" in out


def test_check_assumptions_plots():
    pytest.importorskip("pandas")
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    import matplotlib.pyplot as plt
    fit = vet_fit()
    frame, _ = printed(fit.check_assumptions, show_plots=True)
    failing = [nm for nm, bad in zip(fit.names, frame["violates"]) if bad]
    axes = frame.attrs["axes"]
    assert sorted(axes) == sorted(failing)
    ss = fit.residuals("scaled_schoenfeld")
    j = fit.names.index("karno")
    rank_ax, time_ax = axes["karno"]
    for ax, x in ((rank_ax, None), (time_ax, ss.event_time)):
        pts = ax.collections[0].get_offsets()
        np.testing.assert_array_equal(pts[:, 1], ss.values[:, j])
        if x is not None:
            np.testing.assert_array_equal(pts[:, 0], x)
        # The coefficient, the level a proportional effect stays at.
        line = ax.get_lines()[0]
        assert line.get_ydata()[0] == fit.coef[j]
    ranks = rank_ax.collections[0].get_offsets()[:, 0]
    # Average ranks of the event times: 1 .. d, ties sharing their mean.
    assert ranks.sum() == pytest.approx(len(ranks) * (len(ranks) + 1) / 2)
    t = ss.event_time
    assert np.all(np.sign(np.subtract.outer(ranks, ranks)) == np.sign(np.subtract.outer(t, t)))
    assert rank_ax.get_xlabel() == "rank of the event time" and time_ax.get_xlabel() == "time"
    frame, _ = printed(fit.check_assumptions, show_plots=True, columns=["age"])
    assert list(frame.attrs["axes"]) == ["age"]
    plt.close("all")


def test_proportional_hazard_summary():
    pd = pytest.importorskip("pandas")
    fit = fitted("lung_efron")
    res = fit.proportional_hazard_test(time_transform=["km", "rank"])
    s = res.summary
    assert isinstance(s.index, pd.MultiIndex)
    assert s.loc[("GLOBAL", "rank"), "test_statistic"] == res.test_statistic[1, -1]
    assert list(s.columns) == ["test_statistic", "df", "p", "-log2(p)"]
    one = fit.proportional_hazard_test().summary  # rank, lifelines' default
    assert list(one.index) == fit.names + ["GLOBAL"]
    np.testing.assert_array_equal(one["p"], res.p_value[1])
    g = res.global_test[0]
    assert g.degrees_freedom == 3 and g.test_statistic == res.test_statistic[0, -1]
    _, out = printed(res.print_summary)
    assert "GLOBAL" in out and "km" in out


# --- bad input, missing pieces --------------------------------------------

def test_bad_input_is_a_clear_error():
    pd = pytest.importorskip("pandas")
    case = POSTFIT["lung_strata_cluster_efron"]
    df, fit = postfit_fit(case)
    arrays = fitted("aml_efron")
    prof = df.iloc[:2]
    rows = [
        (lambda: fit.compute_residuals(df, "pearson"), "kind must be one of"),
        (lambda: fit.compute_residuals(df.to_numpy(), "martingale"), "takes a pandas DataFrame"),
        (lambda: fit.compute_residuals(df.drop(columns="age"), "score"), "lacks.*'age'"),
        (lambda: fit.compute_residuals(df.assign(status=2.0), "martingale"),
         "events must be 0"),
        (lambda: fit.compute_residuals(df.assign(sex=3), "martingale"),
         "stratum 3 is not one of the fit's strata"),
        (lambda: arrays.compute_residuals(df, "martingale"), "fit_arrays"),
        (lambda: fit.predict_survival_function(prof.drop(columns="sex")),
         "stratified: X needs its strata column.*'sex'"),
        (lambda: fit.predict_survival_function(prof[fit.names].to_numpy()),
         "stratified: give each profile's stratum"),
        (lambda: fit.predict_survival_function(prof[fit.names].to_numpy(), strata=[1]),
         "one stratum per row of X"),
        (lambda: fit.predict_survival_function(prof, times=[1.0, np.nan]), "times has a missing"),
        (lambda: fit.predict_cumulative_hazard(prof.iloc[:0]), "X has no rows"),
        (lambda: fit.survival_curves(prof, hazard="kalbfleisch"), "hazard must be"),
        (lambda: fit.survival_curves(prof, alpha=2), "alpha must be"),
        (lambda: fit.survival_curves(prof, offset=[0.0]), "offset must have one value"),
        (lambda: fit.proportional_hazard_test(time_transform="log"), "time_transform must be"),
        (lambda: hazkit.proportional_hazard_test(object()), "fitted hazkit.CoxPH"),
        (lambda: fit.check_assumptions(p_value_threshold=5), "p_value_threshold"),
        (lambda: fit.check_assumptions(columns=["height"]), "not covariates.*'height'"),
        (lambda: hazkit.CoxPH().fit(df, "time", "status", strata="sex", robust="yes"),
         "robust must be True or False"),
        (lambda: hazkit.CoxPH().fit(df.assign(inst=np.nan), "time", "status", strata="sex",
                                    cluster_col="inst"), "cluster_col 'inst' has missing"),
        (lambda: hazkit.CoxPH().fit_arrays([1.0, 2.0, 3.0], cluster=[1.0, np.nan, 2.0]),
         "cluster ids have a missing value.*row 1"),
        (lambda: hazkit.CoxPH().fit_arrays([1.0, 2.0, 3.0]).residuals("score"),
         "need at least one covariate"),
    ]
    for call, message in rows:
        with pytest.raises(ValueError, match=message):
            call()
    with pytest.raises(RuntimeError, match="fit the model first"):
        hazkit.CoxPH().concordance_index_
    # The null model still has martingale residuals and curves.
    null = hazkit.CoxPH().fit_arrays(arr(CASES["aml_efron"]["time"]),
                                     arr(CASES["aml_efron"]["status"]))
    m = null.residuals("martingale").values
    assert m.shape == (23,) and abs(m.sum()) < 1e-12
    assert pd is not None


def test_a_library_without_the_routine_names_it():
    lib = hazkit.CoxLibrary(hazkit.cox_library().path)
    del lib._fn["coxconc"]
    fit = hazkit.CoxPH(lib=lib).fit_arrays(arr(CASES["aml_efron"]["time"]),
                                           arr(CASES["aml_efron"]["status"]),
                                           arr(CASES["aml_efron"]["x"], (23, 1)))
    with pytest.raises(NotImplementedError, match="'coxconc'.*does not export"):
        fit.concordance_index_
    assert np.isfinite(fit.residuals("martingale").values).all()


def test_without_pandas_or_matplotlib(monkeypatch):
    fit = fit_case(CASES["lung_strata_efron"])
    monkeypatch.setitem(sys.modules, "pandas", None)
    r = fit.residuals("dfbeta")  # numpy results need no pandas
    close(r.values, arr(CASES["lung_strata_efron"]["residuals"]["dfbeta"]))
    assert np.isfinite(fit.concordance_index_)
    assert fit.survival_curves(np.zeros((1, 2))).surv.shape[1] == 1
    for call, what in ((lambda: fit.compute_residuals(None, "score"), "compute_residuals"),
                       (lambda: fit.predict_survival_function(np.zeros((1, 2)), strata=[1]),
                        "predict_survival_function"),
                       (lambda: fit.proportional_hazard_test().summary, "summary"),
                       (fit.check_assumptions, "check_assumptions")):
        with pytest.raises(ImportError, match=f"{what}.*needs pandas.*python3-pandas"):
            call()
    monkeypatch.undo()
    pytest.importorskip("pandas")
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="show_plots=True.*needs matplotlib.*python3-matplotlib"):
        fit.check_assumptions(show_plots=True)


def test_an_aliased_covariate_drops_out():
    # x3 = x1 + x2: NaN coefficient; everything after the fit is the fit
    # without x3, and x3's own entries are NaN (zph: 0 degrees of freedom).
    case = CASES["aliased_efron"]
    full = fit_case(case)
    x = arr(case["x"], (case["n"], 3))
    two = hazkit.CoxPH(eps=case["control"]["eps"], max_iter=case["control"]["iter_max"]) \
        .fit_arrays(arr(case["time"]), arr(case["status"]), x[:, :2])
    close(full.coef[:2], two.coef, tol=1e-10)
    absolute(full.concordance_index_, two.concordance_index_, tol=1e-12)
    z_full, z_two = full.proportional_hazard_test(), two.proportional_hazard_test()
    assert np.isnan(z_full.test_statistic[0, 2]) and z_full.degrees_freedom[0, 2] == 0
    assert z_full.degrees_freedom[0, -1] == 2
    absolute(z_full.test_statistic[0, [0, 1, 3]], z_two.test_statistic[0], tol=1e-10)
    for kind in ("martingale", "deviance"):
        close(full.residuals(kind).values, two.residuals(kind).values, tol=1e-10, what=kind)
    for kind in ("score", "schoenfeld", "dfbeta"):
        close(full.residuals(kind).values[:, :2], two.residuals(kind).values, tol=1e-8,
              what=kind)
    prof = np.array([[0.5, -1.0, 123.0]])  # x3 of a profile has no effect
    close(full.survival_curves(prof).surv, two.survival_curves(prof[:, :2]).surv, tol=1e-10)
    rob_full, rob_two = fit_case(case, robust=True), hazkit.CoxPH().fit_arrays(
        arr(case["time"]), arr(case["status"]), x[:, :2], robust=True)
    close(rob_full.var[:2, :2], rob_two.var, tol=1e-8)
    assert np.all(rob_full.var[2] == 0) and np.all(rob_full.var[:, 2] == 0)


def test_no_events():
    # Nothing to compare: concordance NaN, residuals the censorings', curves 1.
    fit = fit_case(CASES["all_censored_efron"])
    assert np.isnan(fit.concordance_index_)
    np.testing.assert_array_equal(fit.residuals("martingale").values, 0.0)
    assert fit.residuals("schoenfeld").values.shape == (0, 1)
    assert np.all(fit.survival_curves(np.zeros((1, 1))).surv == 1)
    assert np.isnan(fit.proportional_hazard_test().test_statistic).all()
