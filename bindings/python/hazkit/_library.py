"""Loading one build of the library, and one thin wrapper per routine.

Every routine takes pointers to doubles, counts included, and returns
nothing.  The wrappers take numpy arrays in place of the count cells (n is the
number of subjects given, m the last time index unless the routine takes an m
of its own), check them, size every output and return the outputs.  The
library is loaded with ctypes.CDLL, whose calls release the GIL, so routines
may run on several threads at once (the library keeps no state).
"""

import ctypes
import os
import sys
import threading
from pathlib import Path

import numpy as np

from . import _checks as ck

NCOV = ck.NCOV

COMMON = ("clin", "comlik", "comlik1", "expo", "hazc", "kaplan", "nbrisk", "nbriskb",
          "nelson", "soms0", "soms0b", "soms1")
FULL_ONLY = ("ahazc", "akaplan", "ds", "somdsom", "soms0c")
_ARITY = {"clin": 4, "expo": 3, "soms0": 5, "soms0b": 5, "soms0c": 4, "soms1": 5, "ds": 5,
          "somdsom": 6, "nbriskb": 5, "nbrisk": 5, "kaplan": 6, "akaplan": 5, "nelson": 6,
          "comlik": 5, "comlik1": 5, "hazc": 8, "ahazc": 5}


class LibraryError(RuntimeError):
    """The library cannot be loaded, is not hazkit, or lacks a routine."""


def _cell(value):
    """A one-element count cell."""
    return np.array([value], dtype=np.float64)


def _open(path, what, unchosen, files):
    """(absolute path, CDLL) of a library file named by path; `what` names
    the library in messages, `unchosen` says how to choose one, `files` the
    file names a directory would hold."""
    if path is not None and not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError("the library must be named by a path (str or os.PathLike), "
                        f"not {type(path).__name__}")
    if path is None or not os.fspath(path):
        raise LibraryError(f"no {what} chosen: {unchosen} (the package installed "
                           "from a source tree carries its own)")
    path = os.path.abspath(os.fsdecode(path))
    if os.path.isdir(path):
        raise LibraryError(f"{what} {path!r} is a directory: name the library "
                           f"file in it ({files})")
    if not os.path.isfile(path):
        raise LibraryError(f"{what} file {path!r} does not exist")
    try:
        return path, ctypes.CDLL(path)
    except OSError as e:
        raise LibraryError(f"cannot load {path!r} as a shared library: {e}") from None


def _resolve(dll, names, arity):
    """The routines of names that dll exports, each taking arity[name]
    pointers and returning nothing."""
    found = {}
    for name in names:
        fn = getattr(dll, name, None)
        if fn is not None:
            fn.restype = None
            fn.argtypes = [ctypes.c_void_p] * arity[name]
            found[name] = fn
    return found


class Library:
    """One loaded build: ``Library(path)``; ``build`` is "full" or "reduced"."""

    def __init__(self, path):
        path, dll = _open(path, "hazkit library",
                          "call hazkit.load('<dir>/libhazkit_tarn.so') or set the "
                          "environment variable HAZKIT_LIBRARY",
                          "libhazkit_tarn.so or libhazkit.so")
        found = _resolve(dll, COMMON + FULL_ONLY, _ARITY)
        missing = [r for r in COMMON if r not in found]
        extra = [r for r in FULL_ONLY if r in found]
        if len(missing) == len(COMMON):
            raise LibraryError(f"{path!r} is not a hazkit library: it exports none of "
                               + ", ".join(COMMON))
        if missing:
            raise LibraryError(f"{path!r} is not a complete hazkit build: it lacks "
                               + ", ".join(missing))
        if extra and len(extra) < len(FULL_ONLY):
            raise LibraryError(f"{path!r} is neither build of hazkit: it exports "
                               + ", ".join(extra) + " but not "
                               + ", ".join(r for r in FULL_ONLY if r not in found))
        self.path = path
        self.build = "full" if extra else "reduced"
        self._dll = dll
        self._fn = found

    def __repr__(self):
        return f"hazkit.Library({self.path!r}, build={self.build!r})"

    @property
    def routines(self):
        return sorted(self._fn)

    def _call(self, name, *arrays):
        # The tuple keeps every array, count cells included, alive for the
        # whole call; ctypes releases the GIL while the routine runs.
        self._routine(name)(*[a.ctypes.data for a in arrays])

    def has(self, name):
        return name in self._fn

    def _routine(self, name):
        fn = self._fn.get(name)
        if fn is None:
            if name in FULL_ONLY:
                raise LibraryError(f"{name!r} is exported only by the full build "
                                   f"(libhazkit_tarn); the loaded library {self.path!r} "
                                   "is the reduced build")
            raise LibraryError(f"{name!r} is not a hazkit routine")
        return fn

    # --- Linear predictor and relative risk --------------------------------

    def clin(self, x, beta):
        """eta[j] = sum_c beta[c] x[j, c]; x is n x p (p <= 22, zero-padded)."""
        n = ck.subjects(np.shape(x)[0] if np.ndim(x) > 0 else 0)
        x, _ = ck.covariates(x, n)
        beta = ck.coefficients(beta)
        eta = np.empty(n)
        if n:
            self._call("clin", x, _cell(n), beta, eta)
        return eta

    def expo(self, eta):
        """w[i] = exp(eta[i])."""
        n = ck.subjects(np.shape(eta)[0] if np.ndim(eta) > 0 else 0)
        eta = ck.vector(eta, "eta")
        w = np.empty(n)
        if n:
            self._call("expo", eta, _cell(n), w)
        return w

    # --- Risk-set sums ----------------------------------------------------

    def _x_idx_beta(self, x, idx, beta):
        idx, n, m = ck.time_indices(idx)
        x, _ = ck.covariates(x, n)
        return x, idx, n, m, ck.coefficients(beta)

    def soms0(self, x, idx, beta):
        """Risk-set sums of the relative risks per distinct time (m)."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        s0 = np.empty(m)
        self._call("soms0", x, idx, _cell(n), beta, s0)
        return s0

    def soms0b(self, x, idx, beta):
        """The risk-set sum at each subject's own time (n)."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        s0b = np.empty(n)
        self._call("soms0b", x, idx, _cell(n), beta, s0b)
        return s0b

    def soms0c(self, w, idx):
        """Risk-set sums of caller weights per distinct time (full build)."""
        self._routine("soms0c")  # the build check comes first
        idx, n, m = ck.time_indices(idx)
        w = ck.vector(w, "w", n)
        s0 = np.empty(m)
        self._call("soms0c", w, idx, _cell(n), s0)
        return s0

    def soms1(self, x, idx, beta):
        """Risk-set first moments, m x 22: s1[k, c] = sum of w_j x[j, c] over
        slot(j) >= k.  The routine writes through a table of m row pointers;
        here they point at the rows of one m x 22 array."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        s1 = np.empty((m, NCOV))
        table = np.uintp(s1.ctypes.data) + np.arange(m, dtype=np.uintp) * np.uintp(s1.strides[0])
        table = np.ascontiguousarray(table, dtype=np.uintp)
        self._call("soms1", x, idx, _cell(n), beta, table)
        return s1

    # --- Event and at-risk counts ------------------------------------------

    def ds(self, idx, status, m=None):
        """Events per distinct time (full build)."""
        self._routine("ds")  # the build check comes first
        idx, n, m = ck.time_indices(idx, m)
        status = ck.vector(status, "status", n)
        nevent = np.empty(m)
        self._call("ds", idx, status, _cell(n), _cell(m), nevent)
        return nevent

    def somdsom(self, idx, status, m=None):
        """(nrisk, nevent) per distinct time (full build)."""
        self._routine("somdsom")  # the build check comes first
        idx, n, m = ck.time_indices(idx, m)
        status = ck.vector(status, "status", n)
        nrisk, nevent = np.empty(m), np.empty(m)
        self._call("somdsom", idx, status, _cell(n), _cell(m), nrisk, nevent)
        return nrisk, nevent

    def nbriskb(self, idx):
        """Number at risk per distinct time."""
        idx, n, m = ck.time_indices(idx)
        nrisk = np.empty(m)
        zero = _cell(0)
        self._call("nbriskb", idx, _cell(n), zero, zero, nrisk)
        return nrisk

    def nbrisk(self, idx, len, step):
        """Number at risk at distinct times 1, 1 + step, ... (len points, then
        zeros once the times run out)."""
        idx, n, m = ck.time_indices(idx)
        length = ck.count(len, "len", 0)
        step = ck.count(step, "step", 0)
        grid = np.empty(int(length))
        if length:
            self._call("nbrisk", idx, _cell(n), _cell(length), _cell(step), grid)
        return grid

    # --- Kaplan-Meier and Nelson-Aalen ------------------------------------

    def _idx_status(self, idx, status, m):
        idx, n, m = ck.time_indices(idx, m)
        return idx, n, m, ck.vector(status, "status", n)

    def kaplan(self, idx, status, m=None):
        """(surv, hvar): Kaplan-Meier survival and Greenwood's variance."""
        idx, n, m, status = self._idx_status(idx, status, m)
        surv, hvar = np.empty(m), np.empty(m)
        self._call("kaplan", idx, _cell(n), _cell(m), status, surv, hvar)
        return surv, hvar

    def akaplan(self, idx, status, m=None):
        """Kaplan-Meier survival alone (full build)."""
        self._routine("akaplan")  # the build check comes first
        idx, n, m, status = self._idx_status(idx, status, m)
        surv = np.empty(m)
        self._call("akaplan", idx, _cell(n), _cell(m), status, surv)
        return surv

    def nelson(self, idx, status, m=None):
        """(cumhaz, hvar): Nelson-Aalen cumulative hazard and its variance."""
        idx, n, m, status = self._idx_status(idx, status, m)
        cumhaz, hvar = np.empty(m), np.empty(m)
        self._call("nelson", idx, _cell(n), _cell(m), status, cumhaz, hvar)
        return cumhaz, hvar

    # --- Partial likelihood and Breslow ----------------------------------

    def comlik(self, x, idx, beta):
        """lik[j] = w_j / s0 at subject j's time (n)."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        lik = np.empty(n)
        self._call("comlik", x, idx, _cell(n), beta, lik)
        return lik

    def comlik1(self, x, idx, beta):
        """resid[j, c] = x[j, c] - s1[slot(j), c] / s0[slot(j)], n x 22."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        resid = np.empty((n, NCOV))
        self._call("comlik1", x, idx, _cell(n), beta, resid)
        return resid

    def hazc(self, x, idx, status, beta):
        """(haz, dhaz, hvar): Breslow hazard at covariates 0 (m), minus its
        gradient in beta (m x 22) and its variance term (m)."""
        x, idx, n, m, beta = self._x_idx_beta(x, idx, beta)
        status = ck.vector(status, "status", n)
        haz, dhaz, hvar = np.empty(m), np.empty((m, NCOV)), np.empty(m)
        self._call("hazc", x, idx, status, _cell(n), beta, haz, dhaz, hvar)
        return haz, dhaz, hvar

    def ahazc(self, w, idx, status):
        """Breslow hazard from caller weights (full build)."""
        self._routine("ahazc")  # the build check comes first
        idx, n, m = ck.time_indices(idx)
        w = ck.vector(w, "w", n)
        status = ck.vector(status, "status", n)
        haz = np.empty(m)
        self._call("ahazc", w, idx, status, _cell(n), haz)
        return haz


_default = None
_default_lock = threading.Lock()


# The builds by the names hosts use; any other library of bindings/CMakeLists.txt
# is named by its target (e.g. "hazkit_tarn").
_BUILDS = {"full": "hazkit_tarn", "reduced": "hazkit"}


def library_file(build="full"):
    """The file name on this platform of a build ("full": libhazkit_tarn,
    "reduced": libhazkit) or of a library named by its target."""
    stem = _BUILDS.get(build, build)
    if not isinstance(stem, str) or not stem.startswith("hazkit"):
        raise ValueError(f"build must be 'full', 'reduced' or a hazkit library's target "
                         f"name, not {build!r}")
    if sys.platform == "win32":
        return stem + ".dll"
    return "lib" + stem + (".dylib" if sys.platform == "darwin" else ".so")


def bundled(build="full"):
    """The path of a library installed inside the package (pip install from
    the source tree puts every one of bindings/CMakeLists.txt in hazkit/lib/),
    or None."""
    path = Path(__file__).resolve().parent / "lib" / library_file(build)
    return str(path) if path.is_file() else None


def load(path=None):
    """Loads a build and makes it the default: path, else $HAZKIT_LIBRARY,
    else the full build installed with the package.  A failed load keeps the
    previous default."""
    global _default
    if path is None:
        path = os.environ.get("HAZKIT_LIBRARY", "") or bundled() or ""
    lib = Library(path)
    with _default_lock:
        _default = lib
    return lib


def library():
    """The default build, loaded on first use as load() loads it."""
    with _default_lock:
        lib = _default
    return lib if lib is not None else load()


# --- The Cox engine, libhazkit_cox ------------------------------------------

COX_ROUTINES = ("coxfit", "coxstep")
# Post-fit routines, resolved when the library exports them (see _cox.py).
COX_LATER = ("coxconc", "coxsurv", "coxzph", "coxresid", "coxrobust")
# Arguments of each routine, every one a pointer (include/hazkit/hazkit_cox.h).
_COX_ARITY = {"coxfit": 24, "coxstep": 26, "coxconc": 19, "coxsurv": 36, "coxzph": 21,
              "coxresid": 39, "coxrobust": 22}


class CoxLibrary:
    """The Cox engine's library (coxfit, coxstep): ``CoxLibrary(path)``."""

    def __init__(self, path):
        path, dll = _open(path, "hazkit Cox library",
                          "call hazkit.load_cox('<dir>/libhazkit_cox.so') or set the "
                          "environment variable HAZKIT_COX_LIBRARY", "libhazkit_cox.so")
        found = _resolve(dll, COX_ROUTINES, _COX_ARITY)
        missing = [r for r in COX_ROUTINES if r not in found]
        found.update(_resolve(dll, COX_LATER, _COX_ARITY))
        if missing:
            raise LibraryError(f"{path!r} is not the hazkit Cox library: it lacks "
                               + ", ".join(missing))
        self.path = path
        self._dll = dll
        self._fn = found

    def __repr__(self):
        return f"hazkit.CoxLibrary({self.path!r})"

    @property
    def routines(self):
        return sorted(self._fn)

    def has(self, name):
        return name in self._fn

    def call(self, name, *arrays):
        """Calls a routine on float64 arrays (None passes a null pointer);
        the caller has sized every array as the header states."""
        if len(arrays) != _COX_ARITY[name]:
            raise TypeError(f"{name} takes {_COX_ARITY[name]} arrays, not {len(arrays)}")
        ptrs = [None if a is None else a.ctypes.data for a in arrays]
        self._fn[name](*ptrs)


_cox_default = None


def load_cox(path=None):
    """Loads the Cox library and makes it the default: path, else
    $HAZKIT_COX_LIBRARY, else the one installed with the package.  A failed
    load keeps the previous default."""
    global _cox_default
    if path is None:
        path = os.environ.get("HAZKIT_COX_LIBRARY", "") or bundled("hazkit_cox") or ""
    lib = CoxLibrary(path)
    with _default_lock:
        _cox_default = lib
    return lib


def cox_library():
    """The default Cox library, loaded on first use as load_cox() loads it."""
    with _default_lock:
        lib = _cox_default
    return lib if lib is not None else load_cox()
