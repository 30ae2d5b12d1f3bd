"""hazkit for Python: the hazkit libraries on ctypes and numpy.

    import hazkit
    hazkit.load("<dir>/libhazkit_tarn.so")    # or set HAZKIT_LIBRARY
    d = hazkit.prepare(time, status, x)       # any order; sorted, ranked, padded
    km = hazkit.kaplan_meier(d)               # km.time, km.estimate, km.variance ...

    km = hazkit.KaplanMeier().fit(durations, event_observed, label="arm A")
    km.survival_function_, km.confidence_interval_, km.median_survival_time_
    km.plot()                                  # matplotlib axes

    cph = hazkit.CoxPH(ties="efron").fit(df, duration_col="time", event_col="status")
    cph.print_summary(); cph.summary, cph.params_, cph.predict_partial_hazard(df)
    cph.concordance_index_, cph.check_assumptions(), cph.predict_survival_function(df)
    cph.compute_residuals(df, "martingale"); CoxPH().fit(df, ..., cluster_col="id")

Library(path) gives one wrapper method per routine (clin, soms1, hazc, ...).
"""

from ._checks import NCOV
from ._library import (COMMON, COX_ROUTINES, FULL_ONLY, CoxLibrary, Library, LibraryError,
                       bundled, cox_library, library, library_file, load, load_cox)
from ._prepare import Prepared, prepare
from ._fitters import KaplanMeier, NelsonAalen
from ._cox import (ConvergenceWarning, CoxPH, ProportionalHazardResult, StatisticalResult,
                   proportional_hazard_test)
from ._cox_postfit import Concordance, Residuals, SurvivalCurves
from ._estimators import (PartialLikelihood, PerTime, RiskMoments, breslow,
                          covariate_residuals, kaplan_meier, nelson_aalen,
                          partial_likelihood, risk_moments)

__all__ = ["NCOV", "COMMON", "FULL_ONLY", "Library", "LibraryError", "bundled", "library",
           "library_file", "load", "COX_ROUTINES", "CoxLibrary", "load_cox", "cox_library",
           "Prepared", "prepare", "PerTime", "PartialLikelihood", "RiskMoments",
           "kaplan_meier", "nelson_aalen", "breslow", "partial_likelihood",
           "covariate_residuals", "risk_moments", "KaplanMeier", "NelsonAalen",
           "CoxPH", "ConvergenceWarning", "StatisticalResult", "ProportionalHazardResult",
           "proportional_hazard_test", "Concordance", "Residuals", "SurvivalCurves"]
__version__ = "0.1.0"
