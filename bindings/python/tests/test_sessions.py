"""The sessions the documentation shows: examples/session.py, and the Python
block of the README between <!-- python-session --> and
<!-- /python-session --> when the README is at hand.  Each runs in a fresh
namespace with the build under test; what it leaves is checked against the
survival values of data/survival_reference.json."""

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


def test_readme_python_session(lib, monkeypatch, tmp_path):
    path = readme()
    if not path.is_file():
        pytest.skip(f"no README at {path}")
    text = path.read_text()
    block = re.search(r"<!-- python-session -->(.*?)<!-- /python-session -->", text, re.S)
    if block is None:
        pytest.skip("README has no <!-- python-session --> ... <!-- /python-session --> block yet")
    code = re.findall(r"^```(?:python|py)?[ \t]*\n(.*?)^```", block.group(1), re.S | re.M)
    assert code, "the python-session block holds no fenced code"
    check(run("\n".join(code), lib, monkeypatch, tmp_path), tmp_path)
