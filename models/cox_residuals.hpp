// Residuals of a fitted Cox model and the robust (sandwich) variance, from
// one pass over the sorted rows (models/cox_data.hpp) at given coefficients.
//
// With r_i = exp(eta_i) (unweighted), dL_k and dX_k the increments of the
// cumulative hazard and of its covariate-weighted sum at event time t_k, and
// A_i, B_i their sums over the event times at which row i is at risk
// (start_i < t_k <= time_i):
//   martingale  M_i = delta_i - r_i A_i
//   deviance    sign(M_i) sqrt(-2 (M_i + delta_i log(delta_i - M_i)))
//   score       U_i = delta_i (x_i - xbar_i) - r_i (x_i A_i - B_i)
//   dfbeta      w_i U_i V,   dfbetas  its column b over sqrt(V[b][b])
//   Schoenfeld  x_i - xbar_i for an event row, scaled: (that V) d + beta
// V the model-based variance, d the number of event rows, xbar_i the mean of
// the covariates over the risk set at the row's time (for Efron's ties the
// average of the d means of the approximation, and the row's own time counted
// with the weights 1 - r/d in A_i and B_i, as R's survival computes them).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

// Outputs of residuals(); a null array is not computed.  Per-row arrays are
// in the caller's row order (n, or n rows of p); the event arrays have one
// entry (or row of p) per row with status 1, ordered by stratum, then time
// ascending, then caller row.
struct ResidualOut {
    double* martingale = nullptr;     // n
    double* deviance = nullptr;       // n
    double* score = nullptr;          // n x p
    double* dfbeta = nullptr;         // n x p
    double* dfbetas = nullptr;        // n x p
    double* schoenfeld = nullptr;     // d x p
    double* scaled = nullptr;         // d x p
    double* event_time = nullptr;     // d
    double* event_stratum = nullptr;  // d: 1-based stratum, strata ranked by value
    double* event_row = nullptr;      // d: 1-based caller row
};

// Residuals at coefficients coef (p, caller's units; NaN: aliased, taken as
// 0) with the model-based variance var (p x p, row-major; needed for dfbeta,
// dfbetas and scaled, else may be null).  False when scratch memory cannot
// be obtained (nothing written then).
bool residuals(const Sorted& s, const double* coef, const double* var, bool efron,
               const ResidualOut& out) noexcept;

// The robust variance, as R's survival computes it for cluster():
//   T_g = sum over the rows of cluster g of w_i U_i   (rows in sorted order)
//   G   = sum over clusters g, ascending id, of T_g T_g'
//   rvar = V G V                 (= D'D, D the dfbeta summed by cluster)
// (without clusters every row is its own cluster, taken in sorted order),
// and the robust score test u' H^- u with u = sum_g T0_g and H = sum_g T0_g
// T0_g', T0 the same sums at beta = 0 and eta = 0 (the offset left out, as R
// does), H^- the generalised inverse with the Cholesky tolerance tol_chol.
// cluster: per caller row, any finite values, or null.  False when scratch
// memory cannot be obtained.
bool robust_variance(const Sorted& s, const double* coef, const double* var, bool efron,
                     double tol_chol, const double* cluster, double* rvar,
                     double* score_test) noexcept;

}  // namespace hazkit::cox
