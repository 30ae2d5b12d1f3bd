// The log partial likelihood of the Cox model, its score and its information,
// in one pass over the sorted rows (models/cox_data.hpp).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

// Elements of the upper triangle of a p x p matrix, row by row:
// (a, b) with b >= a at a*p - a*(a-1)/2 + (b - a).
inline int64_t triangle(int32_t p) noexcept {
    return static_cast<int64_t>(p) * (p + 1) / 2;
}

// The risk-set sums of one stratum carried between ranges of times:
// [0] rows at risk, [1] s0, [2 .. p+1] s1, then the p(p+1)/2 of s2.
inline int64_t carry_size(int32_t p) noexcept { return 2 + p + triangle(p); }

// What a pass adds up: loglik, score u (p), information imat (upper
// triangle, p(p+1)/2).
struct Totals {
    double loglik = 0.0;
    double* u = nullptr;
    double* imat = nullptr;
};

// Scratch of a pass: eta and the weighted risks of every row (n each), and
// the sums of one stratum and of one time's events.
struct PassScratch {
    double* eta = nullptr;   // n
    double* risk = nullptr;  // n
    double* sums = nullptr;  // carry_size(p)
    double* ev = nullptr;    // 1 + p + triangle(p): the events' own sums (Efron)
    double* mean = nullptr;  // p
    double* rows = nullptr;  // rows gathered for the sums
    double* imat_pad = nullptr;  // imat's terms in the padded layout
};
// Doubles a pass needs in PassScratch, for n rows and p covariates.
int64_t pass_scratch_size(int64_t n, int32_t p) noexcept;
PassScratch split_pass_scratch(double* block, int64_t n, int32_t p) noexcept;

// One pass at coefficients beta (p, in the units of s.z):
//   eta_i  = offset_i + sum_c beta[c] * z[i][c]    covariate order
//   r_i    = w_i * exp(eta_i)                      the full build's exp
// then, per stratum in order and per distinct time t in (lo, hi] from the
// last to the first, with s0, s1, s2 the sums of r, r z, r z z' over the
// rows at risk at t (rows enter at their time, leave at their start) and dw
// the total weight of the time's d events:
//   loglik += sum_events w eta;  u += sum_events w z
//   Breslow:  loglik -= dw log s0;  u -= dw s1/s0
//             imat   += dw (s2/s0 - (s1/s0)(s1/s0)')
//   Efron:    the same d times, for r = 0 .. d-1 and f = r/d, with s0 - f e0,
//             s1 - f e1 and s2 - f e2 in place of s0, s1, s2 and dw/d for dw,
//             e0, e1, e2 the sums over the time's events (folded into five
//             scalar sums over r, models/cox_likelihood.cpp)
// Every sum is formed one term at a time in a fixed order: rows in sorted
// order (stratum, time descending, the caller's order within a time), each
// added to the risk set's sums; at an Efron time with d >= 2 events the events
// are summed into e from +0 and e is then added to s.  Rows leave by start
// descending, before the time at or below their start.  loglik, u and imat
// take their terms in the order of the times.  The log is the engine's own
// (models/log_own.hpp).  A stratum's sums come from carry (stratum k at
// k * carry_size(p)) or start at +0, and go back to it when it is not null;
// when its count of rows at risk falls to 0 its sums are reset to +0, so that
// what rounding left of rows that came and went does not reach later risk
// sets; and when nothing was carried in (so that every row at risk is at
// hand) and removals have cancelled all but 2^-20 of s0's peak since the sums
// were last formed, they are formed afresh from the rows at risk, in sorted
// order (a row of large risk that leaves would otherwise take the small sums'
// digits with it).  An event is a row with status 1 and a positive weight.  t.loglik, t.u and
// t.imat are added to (the caller clears them).
void likelihood_pass(const Sorted& s, const double* beta, bool efron, double lo, double hi,
                     double* carry, PassScratch& w, Totals& t) noexcept;

}  // namespace hazkit::cox
