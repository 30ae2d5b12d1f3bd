"""Builds under test: HAZKIT_LIBRARY names the one the package loads by
default (without it, the full build installed inside the package);
HAZKIT_LIBRARY_FULL and HAZKIT_LIBRARY_REDUCED name both builds for the tests
that need a particular one (they skip without).

The package under test is the source tree's, unless HAZKIT_TEST_INSTALLED=1
asks for the one installed in the interpreter (pip install bindings/python)."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

SOURCE = Path(__file__).resolve().parents[1]
INSTALLED = os.environ.get("HAZKIT_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(SOURCE))

import hazkit  # noqa: E402

if INSTALLED and Path(hazkit.__file__).resolve().is_relative_to(SOURCE):
    raise RuntimeError(f"HAZKIT_TEST_INSTALLED=1 but hazkit comes from the source tree "
                       f"({hazkit.__file__}): run pytest from outside bindings/python")

EPS = np.finfo(np.float64).eps


def bits(a):
    """The bytes of a float64 array: equal bits, -0 and NaN payloads included."""
    return np.ascontiguousarray(np.asarray(a, dtype=np.float64)).tobytes()


@pytest.fixture(scope="session")
def lib():
    if not os.environ.get("HAZKIT_LIBRARY") and hazkit.bundled() is None:
        pytest.fail("set HAZKIT_LIBRARY to the library file under test")
    return hazkit.load()


def _build(var):
    path = os.environ.get(var, "")
    if not path:
        pytest.skip(f"{var} is not set")
    return hazkit.Library(path)


@pytest.fixture(scope="session")
def full_lib():
    lib = _build("HAZKIT_LIBRARY_FULL")
    assert lib.build == "full"
    return lib


@pytest.fixture(scope="session")
def reduced_lib():
    lib = _build("HAZKIT_LIBRARY_REDUCED")
    assert lib.build == "reduced"
    return lib


# The worked fixture of the routine documentation: five subjects, ties at the
# first and the last distinct time, an empty third time.
#   idx    1 1 2 4 4       slots 0 0 1 3 3
#   status 1 0 1 0 1       nrisk (5, 3, 2, 2), nevent (1, 1, 0, 1)
SMALL_IDX = np.array([1, 1, 2, 4, 4], dtype=float)
SMALL_STATUS = np.array([1, 0, 1, 0, 1], dtype=float)
SMALL_NRISK = np.array([5, 3, 2, 2], dtype=float)
SMALL_NEVENT = np.array([1, 1, 0, 1], dtype=float)
