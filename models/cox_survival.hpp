// Survival curves of a fitted Cox model for given covariate profiles: the
// cumulative hazard per stratum at every distinct time, its standard error
// with the variance of the coefficients, and log-scale confidence bands.
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"
#include "models/cox_row_order.hpp"

namespace hazkit::cox {

// What the curves need besides the data.
struct CurveIn {
    const double* coef = nullptr;      // p; NaN: aliased, taken as 0
    const double* var = nullptr;       // p*p, row-major
    int64_t k = 0;                     // profiles
    const double* newx = nullptr;      // k*p, row-major
    const double* newoffset = nullptr; // k, or null: 0
    double conf = 0.95;                // level of the bands
    bool efron = true;                 // Efron-adjusted hazard increments
};

// Results; the time arrays hold `capacity` rows, the curves capacity * k
// (time-major: profile j at time t in element t * k + j).
struct CurveOut {
    double* time;
    double* stratum;
    double* n_risk;
    double* n_event;
    double* surv;
    double* std_err;
    double* cumhaz;
    double* std_chaz;
    double* lower;
    double* upper;
};

// The number of distinct (stratum, time) pairs of the sorted rows: the rows
// of the curves (at most n).
int64_t curve_times(const RowOrder& s) noexcept;

// The curves of every stratum for each profile, into rows 0 .. T-1 of out,
// T = curve_times(s) <= capacity (checked by the caller); rows T .. capacity-1
// are not written.  s: the order of in's rows; the covariates centred at
// `mean`, the offset at offset_mean (r_centre).  False when scratch memory
// cannot be obtained.
bool survival_curves(const Input& in, const RowOrder& s, const double* mean, double offset_mean,
                     const CurveIn& c, const CurveOut& out) noexcept;

// The standard normal quantile, Wichura's algorithm AS 241 (PPND16): the
// value z with Phi(z) = prob, 0 < prob < 1 (NaN outside, +-inf at 1 and 0).
double normal_quantile(double prob) noexcept;

}  // namespace hazkit::cox
