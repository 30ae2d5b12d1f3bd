"""hazkit.dask on a distributed.LocalCluster of worker processes started here.

The curves must equal the in-memory fitters bit for bit; the Cox fits must
equal coxfit in this process on the same rows to 1e-12 relative (iterations,
codes and flags exactly), and give the same bits whatever the number of
workers and when a worker is killed mid-fit.  HAZKIT_COX_LIBRARY names the
Cox library (the Cox tests skip without it)."""

import math
import os
import signal
from pathlib import Path

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
import dask.dataframe as dd  # noqa: E402

import hazkit  # noqa: E402
import hazkit.dask as hd  # noqa: E402

from conftest import bits  # noqa: E402

DATA = Path(__file__).resolve().parents[3] / "tests" / "models" / "data"
REL = 1e-12


def _cluster(n_workers, **kw):
    return distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                    dashboard_address=":0", silence_logs=40, **kw)


@pytest.fixture(scope="module")
def client():
    with _cluster(3) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def cox_lib():
    path = os.environ.get("HAZKIT_COX_LIBRARY", "")
    if not path:
        pytest.skip("HAZKIT_COX_LIBRARY is not set (build/libhazkit_cox.so)")
    return path


# --- Data sets, with 0/1 status and numeric covariates ----------------------

def _lung():
    d = pd.read_csv(DATA / "lung.csv").dropna().reset_index(drop=True)
    d["status"] = d["status"] - 1
    return dict(frame=d, time="time", event="status", x=["age", "sex", "ph.ecog"],
                strata="inst", start=None)


def _aml():
    d = pd.read_csv(DATA / "aml.csv")
    d["maintained"] = (d["x"] == "Maintained").astype(float)
    return dict(frame=d, time="time", event="status", x=["maintained"], strata=None, start=None)


def _veteran():
    d = pd.read_csv(DATA / "veteran.csv")
    d["trt2"] = (d["trt"] == 2).astype(float)
    return dict(frame=d, time="time", event="status", x=["trt2", "karno", "age"],
                strata="celltype", start=None)


def _heart():
    d = pd.read_csv(DATA / "heart.csv")
    d["transplant"] = d["transplant"].astype(float)
    return dict(frame=d, time="stop", event="event",
                x=["age", "year", "surgery", "transplant"], strata=None, start="start")


DATASETS = {"lung": _lung, "aml": _aml, "veteran": _veteran, "heart": _heart}


def _pieces(frame, time):
    """The rows in time order cut into five partitions: one empty, one
    holding every row of a single time, and three others."""
    d = frame.sort_values(time, kind="stable")
    times = np.unique(d[time])
    a, b = times[len(times) // 3], times[len(times) // 3 + 1]
    first = d[d[time] < a]
    single = d[d[time] == a]
    rest = d[d[time] >= b]
    half = np.unique(rest[time])[len(np.unique(rest[time])) // 2]
    return [first, d.iloc[:0], single, rest[rest[time] < half], rest[rest[time] >= half]]


def _frame(pieces):
    return dd.from_delayed([dask.delayed(p) for p in pieces], meta=pieces[0].iloc[:0],
                           verify_meta=False)


def _reference(ds, cox_lib, **kw):
    f = ds["frame"]
    strata = None
    if ds["strata"] is not None:
        strata = np.searchsorted(np.sort(f[ds["strata"]].unique()), f[ds["strata"]]) + 1.0
    return hd.coxfit_memory(f[ds["time"]], f[ds["event"]], f[ds["x"]].to_numpy(float),
                            start=f[ds["start"]] if ds["start"] else None, strata=strata,
                            cox_library=cox_lib, **kw)


def _fit(ds, ddf, client, cox_lib, **kw):
    return hd.cox_fit(ddf, ds["time"], ds["event"], ds["x"], start_col=ds["start"],
                      strata_col=ds["strata"], client=client, cox_library=cox_lib, **kw)


def _close(got, want, what):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    assert np.array_equal(np.isnan(got), np.isnan(want)), what
    ok = ~np.isnan(want)
    # Relative to the largest element of the result (a covariance near 0 is
    # as exact as the largest element, not relative to itself).
    size = np.max(np.abs(want[ok])) if ok.any() else 0.0
    assert np.all(np.abs(got[ok] - want[ok]) <= REL * size), (what, got, want)


def _same_fit(got, want):
    for name in ("coef", "var", "means", "loglik0", "loglik", "score", "wald"):
        _close(getattr(got, name), getattr(want, name), name)
    # 2 (loglik - loglik0): as exact as the logliks, whatever it cancels.
    assert abs(got.lr - want.lr) <= 2 * REL * max(abs(want.loglik0), abs(want.loglik))
    for name in ("df", "iterations", "code", "events", "strata"):
        assert getattr(got, name) == getattr(want, name), name
    assert bits(got.flags) == bits(want.flags)


def _same_bits(a, b):
    for name in ("coef", "var", "means", "flags", "loglik0", "loglik", "score", "wald", "lr"):
        assert bits(getattr(a, name)) == bits(getattr(b, name)), name
    assert a.iterations == b.iterations


# --- Kaplan-Meier and Nelson-Aalen -----------------------------------------

CURVE_FIELDS = ("timeline", "estimate", "variance", "lower", "upper", "at_risk", "observed",
                "censored")


@pytest.mark.parametrize("name", ["lung", "aml", "veteran", "heart"])
@pytest.mark.parametrize("curve", ["kaplan_meier", "nelson_aalen"])
def test_curves_equal_the_in_memory_fitters_bit_for_bit(client, lib, name, curve):
    ds = DATASETS[name]()
    f = ds["frame"]
    fitter = hazkit.KaplanMeier() if curve == "kaplan_meier" else hazkit.NelsonAalen()
    want = fitter.fit(f[ds["time"]], f[ds["event"]])
    # The caller's partitions, in time order or not: counts need no order.
    shuffled = f.sample(frac=1.0, random_state=3)
    for ddf in (_frame(_pieces(f, ds["time"])), dd.from_pandas(shuffled, npartitions=3)):
        got = getattr(hd, curve)(ddf, ds["time"], ds["event"], client=client)
        assert type(got) is type(want)
        for field in CURVE_FIELDS:
            assert bits(getattr(got, field)) == bits(getattr(want, field)), field
        assert got.n_subjects == want.n_subjects and got.n_censored == want.n_censored


def test_curve_bad_partition_names_it_with_the_in_memory_message(client, lib):
    ds = _aml()
    pieces = _pieces(ds["frame"], "time")
    bad = pieces[3].copy()
    bad.iloc[1, bad.columns.get_loc("status")] = 2
    pieces[3] = bad
    with pytest.raises(ValueError) as memory:
        hazkit.KaplanMeier().fit(bad["time"], bad["status"])
    with pytest.raises(hd.PartitionError) as got:
        hd.kaplan_meier(_frame(pieces), "time", "status", client=client)
    assert str(got.value) == f"partition 3: {memory.value}"


# --- The Cox model ----------------------------------------------------------

@pytest.mark.parametrize("name", ["lung", "aml", "veteran", "heart"])
@pytest.mark.parametrize("ties", ["efron", "breslow"])
def test_cox_equals_coxfit(client, cox_lib, name, ties):
    ds = DATASETS[name]()
    want = _reference(ds, cox_lib, ties=ties)
    pieces = _pieces(ds["frame"], ds["time"])
    by_carry = {}
    for carry in ("prefix", "chain"):
        got = _fit(ds, _frame(pieces), client, cox_lib, ties=ties, carry=carry)
        assert not got.sorted  # the partitions were in time order: kept
        assert got.ranges.shape == (4, 2)  # the empty partition takes no range
        _same_fit(got, want)
        by_carry[carry] = got
    # Rows in no order: the frame is sorted by time on the cluster.
    shuffled = dd.from_pandas(ds["frame"].sample(frac=1.0, random_state=5), npartitions=4)
    got = _fit(ds, shuffled, client, cox_lib, ties=ties)
    assert got.sorted
    _same_fit(got, want)


@pytest.mark.parametrize("name", ["lung", "veteran", "heart"])
def test_coxph_on_a_dask_frame_leaves_the_in_memory_attributes(client, cox_lib, name):
    ds = DATASETS[name]()
    cols = [ds["time"], ds["event"]] + ds["x"] + [c for c in (ds["start"], ds["strata"]) if c]
    f = ds["frame"][cols]
    lib = hazkit.CoxLibrary(cox_lib)
    kw = dict(entry_col=ds["start"], strata=ds["strata"])
    want = hazkit.CoxPH(lib=lib).fit(f, ds["time"], ds["event"], **kw)
    got = hd.CoxPH(lib=lib).fit(_frame(_pieces(f, ds["time"])), ds["time"], ds["event"],
                                client=client, **kw)
    assert isinstance(got, hazkit.CoxPH)
    assert got.names == want.names
    for attr in ("coef", "var", "se", "means"):
        _close(getattr(got, attr), getattr(want, attr), attr)
    for attr in ("log_likelihood_", "log_likelihood_null_", "AIC_partial_"):
        _close(getattr(got, attr), getattr(want, attr), attr)
    for test in ("log_likelihood_ratio_test", "score_test", "wald_test"):
        _close(getattr(got, test)().test_statistic, getattr(want, test)().test_statistic, test)
    for attr in ("n_observations_", "event_observed_count_", "iterations_", "converged_",
                 "strata_cols_"):
        assert getattr(got, attr) == getattr(want, attr), attr
    if ds["strata"]:
        assert list(got.strata_levels_) == list(want.strata_levels_)
    _close(got.summary.to_numpy(), want.summary.to_numpy(), "summary")
    assert got.linear_predictor_ is None  # the rows stayed on the workers
    _close(got.variance_matrix_.to_numpy(), want.variance_matrix_.to_numpy(), "variance")
    # What needs the rows says so, rather than failing on their absence.
    for what in (lambda: got.concordance_index_, lambda: got.compute_residuals(None, "martingale")):
        with pytest.raises(NotImplementedError, match="leaves on the workers"):
            what()


def test_cox_weights_offset_and_init(client, cox_lib):
    ds = _heart()
    f = ds["frame"].copy()
    rng = np.random.default_rng(7)
    f["w"] = rng.integers(0, 4, len(f)).astype(float)
    f["off"] = rng.normal(0, 0.3, len(f))
    init = np.array([0.01, -0.1, -0.5, 0.0])
    want = hd.coxfit_memory(f["stop"], f["event"], f[ds["x"]].to_numpy(float), start=f["start"],
                            weights=f["w"], offset=f["off"], init=init, cox_library=cox_lib)
    got = hd.cox_fit(_frame(_pieces(f, "stop")), "stop", "event", ds["x"], start_col="start",
                     weights_col="w", offset_col="off", init=init, client=client,
                     cox_library=cox_lib)
    _same_fit(got, want)


def test_cox_bad_partition_names_it_with_the_in_memory_message(client, cox_lib):
    ds = _heart()
    pieces = _pieces(ds["frame"], "stop")
    bad = pieces[4].copy()
    bad.iloc[2, bad.columns.get_loc("start")] = bad.iloc[2, bad.columns.get_loc("stop")]
    pieces[4] = bad
    names = {"time": "stop", "status": "event", "start": "start", "x": "covariates"}
    with pytest.raises(ValueError) as memory:
        hd.coxfit_memory(bad["stop"], bad["event"], bad[ds["x"]].to_numpy(float),
                         start=bad["start"], cox_library=cox_lib, names=names)
    assert "row 3: start: " in str(memory.value)
    with pytest.raises(hd.PartitionError) as got:
        _fit(ds, _frame(pieces), client, cox_lib)
    assert str(got.value) == f"partition 4: {memory.value}"


@pytest.mark.parametrize("carry", ["prefix", "chain"])
def test_cox_same_bits_with_1_2_and_4_workers(cox_lib, carry):
    ds = _heart()
    pieces = _pieces(ds["frame"], "stop")
    fits = []
    for workers in (1, 2, 4):
        with _cluster(workers) as cluster, distributed.Client(cluster) as c:
            fits.append(_fit(ds, _frame(pieces), c, cox_lib, carry=carry))
    _same_fit(fits[0], _reference(ds, cox_lib))
    for other in fits[1:]:
        _same_bits(other, fits[0])


def test_cox_chain_equals_coxstep_over_the_ranges_in_one_process(client, cox_lib):
    # The chain's evaluation at beta = 0 (maxiter 0: its loglik0) against
    # coxstep called here over the same ranges, from the last to the first,
    # each from the carry of the one after it: the same bits.
    ds = _heart()
    pieces = [d for d in _pieces(ds["frame"], "stop") if len(d)]
    got = _fit(ds, _frame(pieces), client, cox_lib, carry="chain", maxiter=0)
    spec = dict(time="stop", status="event", start="start", strata=None, weights=None,
                offset=None, x=tuple(ds["x"]), levels=None, nlevels=1, lib=cox_lib, names={})
    own = [hd._engine_rows(d, spec, q) for q, d in enumerate(pieces)]
    bounds = np.array([float(d["stop"].max()) for d in pieces[:-1]])
    leaving = [hd._leaving(o, q, bounds) for q, o in enumerate(own)]
    rows = [hd._assemble(own[q], q, *leaving[q + 1:]) for q in range(len(own))]
    p = len(ds["x"])
    carry = np.zeros(2 + p + p * (p + 1) // 2)
    loglik = 0.0
    for q in range(len(rows) - 1, -1, -1):
        lq, _, _, carry, st = hd._step(cox_lib, rows[q], np.zeros(p), got.means, carry,
                                       got.ranges[q], True)
        assert st[0] == 0
        loglik = lq + loglik
    assert bits(got.loglik0) == bits(loglik)
    assert any(len(d) for d in leaving)  # rows left the risk sets in earlier ranges


def _generated(q, rows, p=6):
    """Partition q of generated (start, stop] data: stops in [q, q + 1),
    starts up to three partitions back, p covariates, strata 1..3."""
    rng = np.random.default_rng(1000 + q)
    stop = q + rng.random(rows)
    start = np.maximum(stop - rng.exponential(1.5, rows), -0.5)
    x = rng.normal(size=(rows, p))
    eta = x @ np.linspace(-0.3, 0.3, p)
    event = (rng.random(rows) < 0.3 / (1 + np.exp(-eta))).astype(float)
    d = pd.DataFrame(x, columns=[f"x{c}" for c in range(p)])
    d.insert(0, "event", event)
    d.insert(0, "stop", stop)
    d.insert(0, "start", start)
    d["stratum"] = rng.integers(1, 4, rows).astype(float)
    return d


def test_cox_larger_than_a_workers_memory_limit(cox_lib):
    nparts, rows = 14, 100_000  # 112 MB of engine rows (80 bytes a row), 100 MB workers
    cols = ["x%d" % c for c in range(6)]
    config = {"distributed.worker.memory.target": 0.4, "distributed.worker.memory.spill": False,
              "distributed.worker.memory.pause": False,
              "distributed.worker.memory.terminate": False}
    with dask.config.set(config), _cluster(2, memory_limit="100MB") as cluster, \
            distributed.Client(cluster) as c:
        meta = _generated(0, 1).iloc[:0]
        ddf = dd.from_delayed([dask.delayed(_generated)(q, rows) for q in range(nparts)],
                              meta=meta, verify_meta=False)
        spilled = []
        got = hd.cox_fit(ddf, "stop", "event", cols, start_col="start", strata_col="stratum",
                         client=c, cox_library=cox_lib,
                         callback=lambda it, b: spilled.append(
                             sum(c.run(lambda dask_worker: len(dask_worker.data.slow)).values())))
    assert max(spilled) > 0  # rows went to disk
    f = pd.concat([_generated(q, rows) for q in range(nparts)], ignore_index=True)
    want = hd.coxfit_memory(f["stop"], f["event"], f[cols].to_numpy(), start=f["start"],
                            strata=f["stratum"], cox_library=cox_lib)
    _same_fit(got, want)


def test_cox_worker_killed_mid_fit(cox_lib):
    ds = _heart()
    pieces = _pieces(ds["frame"], "stop")
    with _cluster(3) as cluster, distributed.Client(cluster) as c:
        whole = _fit(ds, _frame(pieces), c, cox_lib)
        killed = []

        def kill(iteration, beta):
            if iteration == 1:
                # A worker that holds some of the persisted rows.
                holders = {w for ws in c.who_has().values() for w in ws}
                pids = c.run(os.getpid, workers=sorted(holders)[:1])
                for pid in pids.values():
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
        again = _fit(ds, _frame(pieces), c, cox_lib, callback=kill)
    assert killed
    _same_bits(again, whole)
