// A Cox model small enough to solve by hand: six subjects, one covariate, two
// tied events and two censorings, given out of order.  The log partial
// likelihood, its score and its information in closed form in r = exp(beta),
// Breslow and Efron, against coxstep over all times and coxfit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "cox_calls.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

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

Closed closed_form(double beta, bool efron) {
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
double beta_hat(bool efron) {
    if (!efron) return std::log(2.0 / 3.0) / 2;
    double r = 0.8;
    for (int k = 0; k < 60; ++k)
        r -= (12 + 19 * r - 19 * r * r - 30 * r * r * r) / (19 - 38 * r - 90 * r * r);
    return std::log(r);
}

// The fixture's rows in the order 4, 1, 6, 3, 5, 2 (subjects as above).
CoxData fixture() {
    CoxData d;
    d.n = 6;
    d.p = 1;
    d.time = {3, 1, 5, 2, 4, 2};
    d.status = {0, 1, 0, 1, 1, 1};
    d.x = {1, 0, 0, 0, 1, 1};
    return d;
}

// Sums of a few terms of order 1, the engine's exp against std::exp: 64 eps.
constexpr double kTol = 64 * DBL_EPSILON;

TEST(CoxFixture, ClosedFormsAtZeroAreTheRationals) {
    // The closed forms themselves at r = 1, against the values worked above.
    const Closed b = closed_form(0.0, false), e = closed_form(0.0, true);
    EXPECT_NEAR(-std::log(6.0) - 2 * std::log(5.0) - std::log(2.0), b.l, 1e-15);
    EXPECT_NEAR(-0.2, b.u, 1e-15);
    EXPECT_NEAR(0.98, b.i, 1e-15);
    EXPECT_NEAR(-std::log(6.0) - std::log(5.0) - std::log(4.0) - std::log(2.0), e.l, 1e-15);
    EXPECT_NEAR(-0.225, e.u, 1e-15);
    EXPECT_NEAR(0.5 + 0.24 + 15.0 / 64.0, e.i, 1e-15);
}

TEST(CoxFixture, StepOverAllTimesGivesTheClosedForms) {
    const CoxData d = fixture();
    for (bool efron : {false, true})
        for (double beta : {0.0, 0.5})
            // Centred at 0 and at the mean: the partial likelihood does not
            // depend on the centre.
            for (double centre : {0.0, 0.5}) {
                SCOPED_TRACE(testing::Message() << (efron ? "efron" : "breslow") << " beta "
                                                << beta << " centre " << centre);
                const Closed want = closed_form(beta, efron);
                const Step got = step_all(d, {beta}, {centre}, efron);
                ASSERT_TRUE(got.no_fault);
                ASSERT_EQ(HAZKIT_COX_OK, got.status[0]);
                EXPECT_LE(rel_diff(got.loglik, want.l), kTol) << got.loglik << " vs " << want.l;
                EXPECT_LE(rel_diff(got.score[0], want.u), kTol) << got.score[0] << " vs " << want.u;
                EXPECT_LE(rel_diff(got.imat[0], want.i), kTol) << got.imat[0] << " vs " << want.i;
            }
}

// coxfit from init = beta: loglik0 and the score test U^2 / I there.
TEST(CoxFixture, FitStartsAtTheClosedForms) {
    const CoxData d = fixture();
    for (bool efron : {false, true})
        for (double beta : {0.0, 0.5})
            for (int max_iter : {0, 100}) {
                SCOPED_TRACE(testing::Message() << (efron ? "efron" : "breslow") << " beta "
                                                << beta << " max_iter " << max_iter);
                const Closed want = closed_form(beta, efron);
                const Fit f = fit(d, options(efron, max_iter), {beta});
                ASSERT_TRUE(f.no_fault);
                ASSERT_EQ(HAZKIT_COX_OK, f.status[0]);
                EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), want.l), kTol);
                EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_SCORE), want.u * want.u / want.i), kTol);
                EXPECT_EQ(4, f.at(HAZKIT_COX_INFO_EVENTS));
                EXPECT_EQ(1, f.at(HAZKIT_COX_INFO_STRATA));
            }
}

// The fit's maximum: the root of U, the variance 1/I there, and the tests.
TEST(CoxFixture, FitFindsTheClosedFormMaximum) {
    const CoxData d = fixture();
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        const double b = beta_hat(efron);
        const Closed at = closed_form(b, efron), zero = closed_form(0.0, efron);
        EXPECT_LE(std::fabs(at.u), 1e-15);  // the root is one
        const Fit f = fit(d, options(efron));
        ASSERT_TRUE(f.no_fault);
        ASSERT_EQ(HAZKIT_COX_OK, f.status[0]);
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
        EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[0]);
        EXPECT_LE(rel_diff(f.coef[0], b), 1e-12) << f.coef[0] << " vs " << b;
        EXPECT_LE(rel_diff(f.var[0], 1 / at.i), 1e-12);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), zero.l), kTol);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK), at.l), kTol);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LR), 2 * (at.l - zero.l)), 1e-12);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_WALD), b * b * at.i), 1e-12);
        EXPECT_EQ(1, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(0.5, f.means[0]);
        // lp = coef (x - mean), in the caller's row order.
        for (size_t j = 0; j < 6; ++j)
            EXPECT_LE(rel_diff(f.lp[j], f.coef[0] * (d.x[j] - 0.5)), 1e-15) << j;
    }
}

}  // namespace
