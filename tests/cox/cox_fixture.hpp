// The six-subject Cox fixture with two tied events, solved by hand, for the
// tests of fixture_test.cpp and edge_cases_test.cpp.
#pragma once

#include <cmath>

#include "cox_calls.hpp"

namespace hzc {

// Sorted by time (the data below hold them in another order):
//
//   subject  time status x
//   1         1     1    0
//   2         2     1    1      tied events
//   3         2     1    0
//   4         3     0    1      censored
//   5         4     1    1
//   6         5     0    0      censored
//
// Risk sets (rows with time >= t), with r = exp(beta) the risk of x = 1:
//   t = 1: all six, x = 0,1,0,1,1,0:     s0 = 3 + 3r
//   t = 2: subjects 2..6, x = 1,0,1,1,0:  s0 = 2 + 3r; the events' own sum e0 = 1 + r
//   t = 4: subjects 5, 6:                 s0 = 1 + r
// The events' x add up to 0 + 1 + 0 + 1 = 2.
//
// Breslow: every event of a time against the whole risk set,
//   l(beta) = 2 beta - log(3 + 3r) - 2 log(2 + 3r) - log(1 + r).
// Efron: the second event at t = 2 against s0 - e0/2 = (3 + 5r)/2,
//   l(beta) = 2 beta - log(3 + 3r) - log(2 + 3r) - log((3 + 5r)/2) - log(1 + r).
// With d/dbeta log(a + b r) = b r/(a + b r) and
//      d2/dbeta2 log(a + b r) = a b r/(a + b r)^2:
//   Breslow  U = 2 - 3r/(3 + 3r) - 6r/(2 + 3r) - r/(1 + r) = 2 - 2r/(1 + r) - 6r/(2 + 3r)
//            I = 9r/(3 + 3r)^2 + 12r/(2 + 3r)^2 + r/(1 + r)^2 = 2r/(1 + r)^2 + 12r/(2 + 3r)^2
//   Efron    U = 2 - 2r/(1 + r) - 3r/(2 + 3r) - 5r/(3 + 5r)
//            I = 2r/(1 + r)^2 + 6r/(2 + 3r)^2 + 15r/(3 + 5r)^2
// At beta = 0 (r = 1):
//   Breslow  l = -log 6 - 2 log 5 - log 2,          U = -1/5,   I = 1/2 + 12/25 = 49/50
//   Efron    l = -log 6 - log 5 - log 4 - log 2,    U = -9/40,  I = 1/2 + 6/25 + 15/64
// The maxima, U = 0 (times (1 + r)(2 + 3r), resp. (1 + r)(2 + 3r)(3 + 5r)):
//   Breslow  4 - 6 r^2 = 0:                 r = sqrt(2/3), beta = log(2/3)/2
//   Efron    12 + 19r - 19r^2 - 30r^3 = 0:  one positive root, r = 0.7953...
struct Closed {
    double l, u, i;
};

inline Closed closed_form(double beta, bool efron) {
    const double r = std::exp(beta);
    if (!efron)
        return {2 * beta - std::log(3 + 3 * r) - 2 * std::log(2 + 3 * r) - std::log(1 + r),
                2 - 2 * r / (1 + r) - 6 * r / (2 + 3 * r),
                2 * r / ((1 + r) * (1 + r)) + 12 * r / ((2 + 3 * r) * (2 + 3 * r))};
    return {2 * beta - std::log(3 + 3 * r) - std::log(2 + 3 * r) - std::log((3 + 5 * r) / 2) -
                std::log(1 + r),
            2 - 2 * r / (1 + r) - 3 * r / (2 + 3 * r) - 5 * r / (3 + 5 * r),
            2 * r / ((1 + r) * (1 + r)) + 6 * r / ((2 + 3 * r) * (2 + 3 * r)) +
                15 * r / ((3 + 5 * r) * (3 + 5 * r))};
}

// The maximum in closed form (Breslow) or as the root of the cubic (Efron,
// Newton's method from r = 0.8, where the cubic is monotone).
inline double beta_hat(bool efron) {
    if (!efron) return std::log(2.0 / 3.0) / 2;
    double r = 0.8;
    for (int k = 0; k < 60; ++k)
        r -= (12 + 19 * r - 19 * r * r - 30 * r * r * r) / (19 - 38 * r - 90 * r * r);
    return std::log(r);
}

// The fixture's rows in the order 4, 1, 6, 3, 5, 2 (subjects as above).
inline CoxData fixture() {
    CoxData d;
    d.n = 6;
    d.p = 1;
    d.time = {3, 1, 5, 2, 4, 2};
    d.status = {0, 1, 0, 1, 1, 1};
    d.x = {1, 0, 0, 0, 1, 1};
    return d;
}

}  // namespace hzc
