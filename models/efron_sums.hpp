// Efron's approximation at an event time with d >= 2 tied events of total
// weight dw: the events leave the risk set in d equal steps.  With
// wbar = dw / d and, for r = 0 .. d-1, f = r/d and q_r = s0 - f e0 (s0 the
// risk-set sum, e0 the events' share of it), the five sums, each from +0
// over r in ascending order,
//   a1 = sum wbar/q_r,    a2 = sum f wbar/q_r,
//   g0 = sum wbar/q_r^2,  g1 = sum f wbar/q_r^2,  g2 = sum f^2 wbar/q_r^2
// carry every term of the score and the information at that time (see their
// users).  With `loglik` given, loglik -= wbar log q_r in the same order.
#pragma once

#include <cstdint>

#include "models/log_own.hpp"

namespace hazkit::cox {

struct EfronSums {
    double a1 = 0.0, a2 = 0.0, g0 = 0.0, g1 = 0.0, g2 = 0.0;
};

[[gnu::always_inline]] inline EfronSums efron_sums(int32_t d, double dw, double s0, double e0,
                                                   double* loglik) noexcept {
    const double wbar = dw / d;
    EfronSums e;
    for (int32_t r = 0; r < d; ++r) {
        const double f = static_cast<double>(r) / d;
        const double q = s0 - f * e0;
        if (loglik != nullptr) *loglik = *loglik - wbar * log_own(q);
        const double wq = wbar / q;
        const double wq2 = wq / q;
        e.a1 = wq + e.a1;
        e.a2 = f * wq + e.a2;
        e.g0 = wq2 + e.g0;
        e.g1 = f * wq2 + e.g1;
        e.g2 = (f * f) * wq2 + e.g2;
    }
    return e;
}

}  // namespace hazkit::cox
