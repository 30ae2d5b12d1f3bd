"""Loading a build: the errors for a missing choice, a missing file, a file
that is not hazkit, and a routine the loaded build lacks."""

import os
import subprocess
import sys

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


def test_a_directory_is_named_as_one(tmp_path, monkeypatch, lib):
    with pytest.raises(hazkit.LibraryError, match="is a directory: name the library file"):
        hazkit.Library(tmp_path)
    monkeypatch.setenv("HAZKIT_LIBRARY", str(tmp_path))
    with pytest.raises(hazkit.LibraryError, match="is a directory"):
        hazkit.load()
    assert hazkit.library() is lib


@pytest.mark.parametrize("path", [5, 2.5, ["libhazkit.so"], object()])
def test_a_path_that_is_not_a_path(path):
    with pytest.raises(TypeError, match="must be named by a path"):
        hazkit.Library(path)


def _default_in_fresh_process(env):
    """The path of the library a fresh interpreter loads by default."""
    code = ("import sys; sys.path[:0] = sys.argv[1:]; import hazkit; "
            "print(hazkit.library().path)")
    extra = [] if os.environ.get("HAZKIT_TEST_INSTALLED") == "1" else \
        [os.path.dirname(os.path.dirname(hazkit.__file__))]
    out = subprocess.run([sys.executable, "-c", code, *extra], env=env, cwd=os.sep,
                         capture_output=True, text=True, check=True)
    return out.stdout.strip()


def test_library_file_names():
    suffix = {"win32": ".dll", "darwin": ".dylib"}.get(sys.platform, ".so")
    prefix = "" if sys.platform == "win32" else "lib"
    assert hazkit.library_file("full") == prefix + "hazkit_tarn" + suffix
    assert hazkit.library_file("reduced") == prefix + "hazkit" + suffix
    assert hazkit.library_file("hazkit_tarn") == prefix + "hazkit_tarn" + suffix
    for bad in ("libm", "", None, 3):
        with pytest.raises(ValueError, match="build must be 'full', 'reduced'"):
            hazkit.library_file(bad)


def test_the_installed_package_carries_both_builds():
    full = hazkit.bundled("full")
    if full is None:
        pytest.skip("this package was not installed with its libraries (pip install "
                    "bindings/python); the source tree carries none")
    assert hazkit.Library(full).build == "full"
    assert hazkit.Library(hazkit.bundled("reduced")).build == "reduced"
    env = {k: v for k, v in os.environ.items() if k != "HAZKIT_LIBRARY"}
    assert _default_in_fresh_process(env) == full
    # The environment variable still wins over the bundled file.
    other = os.environ.get("HAZKIT_LIBRARY_REDUCED") or hazkit.bundled("reduced")
    env["HAZKIT_LIBRARY"] = other
    assert _default_in_fresh_process(env) == os.path.abspath(other)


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
