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
AML = json.loads((HERE / "data" / "survival_reference.json").read_text())["aml"]


def run(code, lib, monkeypatch):
    monkeypatch.setenv("HAZKIT_LIBRARY", lib.path)
    # The session loads its own default; the tests' default comes back after.
    monkeypatch.setattr(hazkit._library, "_default", hazkit._library._default)
    namespace = {"__name__": "__session__"}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "<session>", "exec"), namespace)
    assert out.getvalue(), "the session prints its results"
    return namespace


def check(ns):
    np.testing.assert_allclose(ns["km"].time, AML["time"], rtol=0)
    np.testing.assert_allclose(ns["km"].estimate, AML["surv"], rtol=1e-12)
    np.testing.assert_allclose(ns["bh"].estimate, AML["basehaz"], rtol=1e-12)
    np.testing.assert_allclose(ns["bh"].variance, np.array(AML["cox_std_err"]) ** 2, rtol=1e-10)


def readme():
    given = os.environ.get("HAZKIT_README")
    return Path(given) if given else HERE.parents[2] / "README.md"


def test_example_session(lib, monkeypatch):
    check(run((HERE.parent / "examples" / "session.py").read_text(), lib, monkeypatch))


def test_readme_python_session(lib, monkeypatch):
    path = readme()
    if not path.is_file():
        pytest.skip(f"no README at {path}")
    text = path.read_text()
    block = re.search(r"<!-- python-session -->(.*?)<!-- /python-session -->", text, re.S)
    if block is None:
        pytest.skip("README has no <!-- python-session --> ... <!-- /python-session --> block yet")
    code = re.findall(r"^```(?:python|py)?[ \t]*\n(.*?)^```", block.group(1), re.S | re.M)
    assert code, "the python-session block holds no fenced code"
    check(run("\n".join(code), lib, monkeypatch))
