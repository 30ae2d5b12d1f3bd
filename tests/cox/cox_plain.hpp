// A plain version of the Cox likelihood pass (models/cox_likelihood.hpp),
// for the differential tests: the same formulas, the same order of every
// addition, but no running risk sets.  At each event time the sums s0, s1, s2
// are formed afresh by a literal loop over the rows at risk there, so that
// nothing carried from one time to the next (and no subtraction of leaving
// rows) enters them.
//
// Arguments: a data set in the caller's row order (cox_calls.hpp), beta (p),
// and the centring: z[j][c] = (x[j][c] - mean[c]) * scale[c].
//
// Order, as the engine's:
//   rows sorted by stratum (ascending by value), then time (descending),
//   ties in the caller's order;
//   eta_i = offset_i + (0 + beta[0] z[i][0] + beta[1] z[i][1] + ...),
//   r_i = w_i * exp(eta_i), the full build's exp;
//   at an event time t of a stratum, over that stratum's rows with time >= t
//   (and start < t) in sorted order, time by time: within a time the events
//   into their own sums e (from +0), the others into s; then s = e + s where
//   the time has events at risk; each sum one term at a time,
//     s0 = r + s0,  s1[a] = r z[a] + s1[a],  s2[a,b] = (r z[a]) z[b] + s2[a,b];
//   then the time's events, in sorted order, loglik = w eta + loglik and
//   u[a] = w z[a] + u[a]; then the time's terms (Breslow: once with the whole
//   weight dw; Efron: d times, fraction f = k/d, weight dw/d):
//     d0 = s0 - f e0,  m[a] = (s1[a] - f e1[a]) / d0,
//     loglik = loglik - wt log d0,  u[a] = u[a] - wt m[a],
//     imat[a,b] = wt ((s2[a,b] - f e2[a,b]) / d0 - m[a] m[b]) + imat[a,b].
// For right-censored data this is every operation of the engine's pass, in
// its order, so the results agree in their bits.  For (start, stop] data the
// engine subtracts the rows that leave from running sums, and the two agree
// to rounding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cox_calls.hpp"

namespace hzc {

struct PlainTotals {
    double loglik = 0.0;
    std::vector<double> u;     // p
    std::vector<double> imat;  // p x p, full
    // The sums of the absolute values of the terms of each total: the scale
    // its rounding is relative to.
    double loglik_mag = 0.0;
    std::vector<double> u_mag, imat_mag;
};

// Positions in sorted order: stratum ascending by value, time descending,
// ties in the caller's order.
std::vector<size_t> plain_order(const CoxData& d);

// The fit's centring and scaling (models/cox_data.hpp), in the caller's row
// order, weights 1 when absent or all 0:
//   mean[c]  = (sum_j w_j x[j][c]) / (sum_j w_j)
//   scale[c] = (sum_j w_j) / (sum_j w_j |x[j][c] - mean[c]|), 1 when that sum is 0
//              or the quotient is not finite.
void plain_centre_scale(const CoxData& d, std::vector<double>& mean, std::vector<double>& scale);

// The pass over all times; scale null: 1 for every column.
PlainTotals plain_pass(const CoxData& d, const double* beta, const double* mean,
                       const double* scale, bool efron);

}  // namespace hzc
