// The test of proportional hazards of a fitted Cox model: the score test for
// adding the terms g(t) x to the model, per covariate and for all of them.
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"
#include "models/cox_row_order.hpp"

namespace hazkit::cox {

// The time transforms g: 1 - the Kaplan-Meier survival just before t, the
// rank of t among every row's time, t itself.
enum class TimeTransform : int32_t { km = 0, rank = 1, identity = 2 };

// Results: p + 1 each (the covariates, then the global test).
struct ZphOut {
    double* chisq;
    double* df;
    double* pvalue;
};

// The test at the fit's coefficients coef (p; NaN: aliased, left out) on
// in's rows in the order s, the covariates centred at mean (p).  tol: the pivot
// tolerance of the factorisations.  The pass runs in the build for the
// widest vector unit of the CPU (the same bits in every build), or with
// `plain` in the portable one (for the tests).  False when scratch memory
// cannot be obtained.
bool zph_test(const Input& in, const RowOrder& s, const double* mean, const double* coef,
              bool efron, TimeTransform transform, double tol, const ZphOut& out,
              bool plain = false) noexcept;

// The upper tail of the chi-square distribution with df degrees of freedom
// at x: Q(df/2, x/2), the regularised upper incomplete gamma function.
// 1 for x <= 0; NaN for NaN arguments or df <= 0.
double chisq_upper(double x, double df) noexcept;

// log Gamma(a) for a > 0 (NaN otherwise).
double log_gamma(double a) noexcept;

}  // namespace hazkit::cox
