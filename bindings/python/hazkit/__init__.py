"""hazkit for Python: the hazkit libraries on ctypes and numpy.

    import hazkit
    hazkit.load("<dir>/libhazkit_tarn.so")    # or set HAZKIT_LIBRARY
    d = hazkit.prepare(time, status, x)       # any order; sorted, ranked, padded
    km = hazkit.kaplan_meier(d)               # km.time, km.estimate, km.variance ...

    km = hazkit.KaplanMeier().fit(durations, event_observed, label="arm A")
    km.survival_function_, km.confidence_interval_, km.median_survival_time_
    km.plot()                                  # matplotlib axes

Library(path) gives one wrapper method per routine (clin, soms1, hazc, ...).
"""

from ._checks import NCOV
from ._library import (COMMON, FULL_ONLY, Library, LibraryError, bundled, library,
                       library_file, load)
from ._prepare import Prepared, prepare
from ._fitters import KaplanMeier, NelsonAalen
from ._estimators import (PartialLikelihood, PerTime, RiskMoments, breslow,
                          covariate_residuals, kaplan_meier, nelson_aalen,
                          partial_likelihood, risk_moments)

__all__ = ["NCOV", "COMMON", "FULL_ONLY", "Library", "LibraryError", "bundled", "library",
           "library_file", "load",
           "Prepared", "prepare", "PerTime", "PartialLikelihood", "RiskMoments",
           "kaplan_meier", "nelson_aalen", "breslow", "partial_likelihood",
           "covariate_residuals", "risk_moments", "KaplanMeier", "NelsonAalen"]
__version__ = "0.1.0"
