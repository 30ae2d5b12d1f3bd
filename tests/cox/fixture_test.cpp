// A Cox model small enough to solve by hand (cox_fixture.hpp): six subjects,
// one covariate, two tied events and two censorings, given out of order.  The
// log partial likelihood, its score and its information in closed form in
// r = exp(beta), Breslow and Efron, against coxstep over all times and coxfit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "cox_calls.hpp"
#include "cox_fixture.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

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
