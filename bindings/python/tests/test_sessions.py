"""The sessions the documentation shows: examples/session.py, and the Python
blocks of the README between <!-- python-session --> and
<!-- /python-session --> (and python-cox-session) when the README is at
hand.  Each runs in a fresh namespace with the build under test; what it
leaves is checked against the survival values of data/survival_reference.json
(and the Cox fits of tests/models/data/cox_reference.json)."""

import contextlib
import io
import json
import os
import re
from pathlib import Path

import numpy as np
import pytest

import hazkit

HERE = Path(__file__).resolve().parent
CURVES = json.loads((HERE / "data" / "survfit_reference.json").read_text())["curves"]
COX_REFERENCE = Path(os.environ.get("HAZKIT_COX_REFERENCE_DIR")
                     or HERE.parents[2] / "tests" / "models" / "data") / "cox_reference.json"


def run(code, lib, monkeypatch, tmp_path):
    pytest.importorskip("pandas")
    mpl = pytest.importorskip("matplotlib")
    mpl.use("Agg")
    monkeypatch.setenv("HAZKIT_LIBRARY", lib.path)
    # The session loads its own default; the tests' default comes back after.
    monkeypatch.setattr(hazkit._library, "_default", hazkit._library._default)
    monkeypatch.chdir(tmp_path)  # where the session saves its picture
    namespace = {"__name__": "__session__"}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "<session>", "exec"), namespace)
    assert out.getvalue(), "the session prints its results"
    import matplotlib.pyplot as plt
    plt.close("all")
    return namespace


def ref(name, key):
    return np.array([np.nan if v is None else v for v in CURVES[name][key]], dtype=float)


def check(ns, tmp_path):
    km = ns["km"]
    np.testing.assert_array_equal(km.timeline[1:], ref("aml_maintained", "time"))
    np.testing.assert_allclose(km.estimate[1:], ref("aml_maintained", "surv"), rtol=1e-12)
    assert km.median_survival_time_ == ref("aml_maintained", "median_log_log")[0]
    assert ns["other"].n_subjects == 12
    np.testing.assert_allclose(ns["na"].estimate[1:], ref("aml", "cumhaz"), rtol=1e-12)
    np.testing.assert_allclose(np.sqrt(ns["na_survfit"].variance[1:]), ref("aml", "std_chaz"),
                               rtol=1e-12)
    np.testing.assert_allclose(ns["per_time"].estimate, ref("aml", "surv"), rtol=1e-12)
    picture = tmp_path / "km-aml.png"
    assert picture.is_file() and picture.stat().st_size > 10000


def readme():
    given = os.environ.get("HAZKIT_README")
    return Path(given) if given else HERE.parents[2] / "README.md"


def test_example_session(lib, monkeypatch, tmp_path):
    check(run((HERE.parent / "examples" / "session.py").read_text(), lib, monkeypatch, tmp_path),
          tmp_path)


def readme_code(marker):
    """The code of the fenced blocks between <!-- marker --> and <!-- /marker -->."""
    path = readme()
    if not path.is_file():
        pytest.skip(f"no README at {path}")
    text = path.read_text()
    block = re.search(rf"<!-- {marker} -->(.*?)<!-- /{marker} -->", text, re.S)
    if block is None:
        pytest.skip(f"README has no <!-- {marker} --> ... <!-- /{marker} --> block yet")
    code = re.findall(r"^```(?:python|py)?[ \t]*\n(.*?)^```", block.group(1), re.S | re.M)
    assert code, f"the {marker} block holds no fenced code"
    return "\n".join(code)


def test_readme_python_session(lib, monkeypatch, tmp_path):
    check(run(readme_code("python-session"), lib, monkeypatch, tmp_path), tmp_path)


def test_readme_python_cox_session(lib, monkeypatch, tmp_path):
    monkeypatch.setattr(hazkit._library, "_cox_default", hazkit._library._cox_default)
    ns = run(readme_code("python-cox-session"), lib, monkeypatch, tmp_path)
    cases = json.loads(COX_REFERENCE.read_text())["cases"]
    ref = {c["name"]: c["fit"] for c in cases if c["name"] in ("aml_efron", "aml_breslow")}
    for fit, name in ((ns["cph"], "aml_efron"), (ns["breslow"], "aml_breslow")):
        np.testing.assert_allclose(fit.coef, ref[name]["coef"], rtol=1e-8)
        np.testing.assert_allclose(fit.se, np.sqrt(ref[name]["var"]), rtol=1e-8)
        np.testing.assert_allclose(fit.log_likelihood_, ref[name]["loglik"][1], rtol=1e-10)
    picture = tmp_path / "cox-aml.png"
    assert picture.is_file() and picture.stat().st_size > 5000
    # The post-fit lines: R's concordance, zph test and curves of aml_efron.
    post = next(c for c in cases if c["name"] == "aml_efron")
    assert abs(ns["cph"].concordance_index_ - post["concordance"]["concordance"]) < 1e-10
    np.testing.assert_allclose(ns["checks"]["test_statistic km"], post["zph"]["km"]["chisq"],
                               rtol=0, atol=1e-10)
    sf = post["survfit"]
    surv = np.array(sf["surv"]).reshape(-1, 2)
    at = np.searchsorted(sf["time"], [10, 20, 30], side="right") - 1
    np.testing.assert_allclose(ns["curves"].to_numpy(), surv[at], rtol=1e-8)
    assert list(ns["curves"].columns) == [0, 11]
