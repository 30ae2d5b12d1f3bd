"""Loading a build: the errors for a missing choice, a missing file, a file
that is not hazkit, and a routine the loaded build lacks."""

import os

import numpy as np
import pytest

import hazkit
from conftest import SMALL_IDX, SMALL_STATUS, bits


def test_the_build_under_test_reports_itself(lib):
    assert os.path.isfile(lib.path)
    expected = set(hazkit.COMMON) | (set(hazkit.FULL_ONLY) if lib.build == "full" else set())
    assert set(lib.routines) == expected
    assert hazkit.library() is lib


@pytest.mark.parametrize("path, message", [
    ("", "no hazkit library chosen"),
    (None, "no hazkit library chosen"),
    ("no-such-dir/libhazkit_tarn.so", "does not exist"),
])
def test_missing_choice_or_file(path, message):
    with pytest.raises(hazkit.LibraryError, match=message):
        hazkit.Library(path)


def test_environment_variable_names_the_default(monkeypatch, lib):
    monkeypatch.setenv("HAZKIT_LIBRARY", "no-such-dir/libhazkit.so")
    with pytest.raises(hazkit.LibraryError, match="does not exist"):
        hazkit.load()
    assert hazkit.library() is lib  # a failed load keeps the previous default


def test_not_a_hazkit_library(tmp_path):
    text = tmp_path / "libfake.so"
    text.write_text("not a shared library\n")
    with pytest.raises(hazkit.LibraryError, match="cannot load"):
        hazkit.Library(text)
    # A real shared library without the routines: the C maths library this
    # process maps (found through the loader's map, Linux only).
    try:
        with open("/proc/self/maps") as f:
            maps = [line.split()[-1] for line in f if "/libm.so" in line or "/libm-" in line]
    except OSError:
        maps = []
    if not maps:
        pytest.skip("no mapped C maths library found")
    with pytest.raises(hazkit.LibraryError, match="not a hazkit library.*clin"):
        hazkit.Library(maps[0])


def test_full_only_routines_on_the_reduced_build(reduced_lib):
    w = np.arange(1.0, 6.0)
    calls = [
        ("soms0c", lambda: reduced_lib.soms0c(w, SMALL_IDX)),
        ("akaplan", lambda: reduced_lib.akaplan(SMALL_IDX, SMALL_STATUS)),
        ("ahazc", lambda: reduced_lib.ahazc(w, SMALL_IDX, SMALL_STATUS)),
        ("ds", lambda: reduced_lib.ds(SMALL_IDX, SMALL_STATUS)),
        ("somdsom", lambda: reduced_lib.somdsom(SMALL_IDX, SMALL_STATUS)),
    ]
    for name, call in calls:
        with pytest.raises(hazkit.LibraryError,
                           match=f"'{name}' is exported only by the full build.*reduced"):
            call()
    # The build check comes before the argument checks.
    with pytest.raises(hazkit.LibraryError, match="only by the full build"):
        reduced_lib.soms0c("not numbers", [])


def test_builds_agree_without_exponential_and_closely_with(full_lib, reduced_lib):
    x = np.array([[0.5, 1], [-1, 0], [2, 1], [0.25, 1], [1, 0]])
    beta = [0.7, -0.3]
    for name in ("kaplan", "nelson"):
        a = getattr(full_lib, name)(SMALL_IDX, SMALL_STATUS)
        b = getattr(reduced_lib, name)(SMALL_IDX, SMALL_STATUS)
        assert bits(a[0]) == bits(b[0]) and bits(a[1]) == bits(b[1])
    assert bits(full_lib.clin(x, beta)) == bits(reduced_lib.clin(x, beta))
    ha = full_lib.hazc(x, SMALL_IDX, SMALL_STATUS, beta)[0]
    hb = reduced_lib.hazc(x, SMALL_IDX, SMALL_STATUS, beta)[0]
    np.testing.assert_allclose(hb, ha, rtol=32 * np.finfo(float).eps, atol=0)
