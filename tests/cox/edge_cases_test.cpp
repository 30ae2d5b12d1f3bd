// The model's edge cases: no events, one event, zero weights, a stratum
// without events, covariates of 1e200 and 1e-200, an aliased column, p = 0,
// max_iter 0; and two properties of coxstep: an absent centre is 0, and
// (start, stop] rows that leave the risk sets leave nothing of themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "cox_calls.hpp"
#include "cox_fixture.hpp"
#include "cox_plain.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

// Two fits of the same likelihood by different data (rows dropped, units
// changed): Newton's iterates agree to rounding, so the results to about
// the convergence's 1e-12, with room for the condition of the information.
constexpr double kSameFit = 1e-10;

// Random right-censored data without tied times: n rows, p normal covariates.
CoxData untied(uint64_t seed, int64_t n, int32_t p) {
    hzt::Rng rng(seed);
    CoxData d;
    d.n = n;
    d.p = p;
    for (int64_t j = 0; j < n; ++j) {
        d.time.push_back(static_cast<double>(j + 1) + rng.uniform(0.0, 0.5));
        d.status.push_back(rng.chance(0.7) ? 1.0 : 0.0);
        for (int32_t c = 0; c < p; ++c) d.x.push_back(rng.normal());
    }
    // Shuffle the rows: the engine sorts them.
    for (int64_t j = n - 1; j > 0; --j) {
        const size_t k = static_cast<size_t>(rng.below(static_cast<int32_t>(j + 1)));
        const size_t jj = static_cast<size_t>(j);
        std::swap(d.time[jj], d.time[k]);
        std::swap(d.status[jj], d.status[k]);
        for (size_t c = 0; c < static_cast<size_t>(p); ++c)
            std::swap(d.x[jj * static_cast<size_t>(p) + c], d.x[k * static_cast<size_t>(p) + c]);
    }
    return d;
}

void expect_ok(const Fit& f) {
    ASSERT_TRUE(f.no_fault);
    ASSERT_EQ(HAZKIT_COX_OK, f.status[0]) << "argument " << f.status[1] << " row " << f.status[2];
}

// Two fits of one likelihood: coefficients (times factor), variances
// (times factor^2, unless `var` is false), logliks, tests and iterations.
void expect_same_fit(const Fit& want, const Fit& got, double factor = 1.0, bool var = true) {
    ASSERT_EQ(want.coef.size(), got.coef.size());
    const size_t p = want.coef.size();
    for (size_t a = 0; a < p; ++a) {
        EXPECT_EQ(want.flags[a], got.flags[a]) << a;
        if (std::isnan(want.coef[a])) {
            EXPECT_TRUE(std::isnan(got.coef[a])) << a;
            continue;
        }
        EXPECT_LE(rel_diff(got.coef[a] * factor, want.coef[a]), kSameFit)
            << "coef " << a << ": " << got.coef[a] * factor << " vs " << want.coef[a];
        if (!var) continue;
        for (size_t b = 0; b < p; ++b) {
            const double scale = std::sqrt(want.var[a * p + a] * want.var[b * p + b]);
            EXPECT_LE(rel_diff(got.var[a * p + b] * factor * factor, want.var[a * p + b], scale), kSameFit)
                << "var " << a << "," << b;
        }
    }
    for (int k : {HAZKIT_COX_INFO_LOGLIK0, HAZKIT_COX_INFO_LOGLIK, HAZKIT_COX_INFO_SCORE,
                  HAZKIT_COX_INFO_WALD, HAZKIT_COX_INFO_LR})
        EXPECT_LE(rel_diff(got.at(k), want.at(k), 1e-2), kSameFit) << "info " << k;
    EXPECT_EQ(want.at(HAZKIT_COX_INFO_DF), got.at(HAZKIT_COX_INFO_DF));
    EXPECT_EQ(want.iter(), got.iter());
    EXPECT_EQ(want.code(), got.code());
}

// No events: nothing to fit.  Every coefficient NaN and ALIASED, df 0, the
// loglik 0 at both ends, no iteration, code CONVERGED (as R: coef NA,
// loglik 0, 0 iterations).
TEST(CoxEdge, AllCensored) {
    CoxData d = untied(11, 10, 2);
    for (double& s : d.status) s = 0.0;
    for (bool efron : {false, true}) {
        const Fit f = fit(d, options(efron));
        expect_ok(f);
        for (size_t a = 0; a < 2; ++a) {
            EXPECT_TRUE(std::isnan(f.coef[a]));
            EXPECT_EQ(HAZKIT_COX_ALIASED, f.flags[a]);
        }
        for (double v : f.var) EXPECT_EQ(0.0, v);
        EXPECT_EQ(0, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
        EXPECT_EQ(0, f.iter());
        EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_LOGLIK0));
        EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_LOGLIK));
        EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_SCORE));
        EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_LR));
        EXPECT_EQ(0, f.at(HAZKIT_COX_INFO_EVENTS));
    }
}

// One event, at t = 3, with x = 0; at risk there x = 0, 1, -2 (times 3, 4,
// 5); the rows of times 1 and 2 are censored.  With r = exp(beta):
//   l(beta) = 0 - log(1 + r + r^-2),  U = -(r - 2 r^-2)/(1 + r + r^-2),
// zero at r^3 = 2: beta = log(2)/3, r = 2^(1/3), r^-2 = 2^(-2/3), and
//   I = (r + 4 r^-2)/(1 + r + r^-2) - 0^2 = (2^(1/3) + 2^(4/3))/(1 + 2^(1/3) + 2^(-2/3)).
TEST(CoxEdge, OneEvent) {
    CoxData d;
    d.n = 5;
    d.p = 1;
    d.time = {4, 1, 3, 5, 2};
    d.status = {0, 0, 1, 0, 0};
    d.x = {1, 5, 0, -2, -3};
    const double c = std::cbrt(2.0);
    const double s0 = 1 + c + 1 / (c * c);
    const double info = (c + 2 * c) / s0;  // 2^(4/3) = 2 * 2^(1/3)
    for (bool efron : {false, true}) {
        const Fit f = fit(d, options(efron));
        expect_ok(f);
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
        EXPECT_EQ(1, f.at(HAZKIT_COX_INFO_EVENTS));
        EXPECT_LE(rel_diff(f.coef[0], std::log(2.0) / 3), 1e-12) << f.coef[0];
        EXPECT_LE(rel_diff(f.var[0], 1 / info), 1e-12) << f.var[0];
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK), -std::log(s0)), 1e-14);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), -std::log(3.0)), 1e-14);
    }
}

// Rows of weight 0 are as if absent: the fit of the others, Breslow and
// Efron, on untied times (weights 1, 2, 0, 3 repeated).
TEST(CoxEdge, ZeroWeightRowsAreAbsent) {
    CoxData d = untied(12, 40, 2);
    for (size_t j = 0; j < 40; ++j) d.weights.push_back(static_cast<double>((j % 4 == 2) ? 0 : j % 4 + 1));
    const CoxData kept = subset(d, [&](size_t j) { return d.weights[j] > 0.0; });
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        const Fit all = fit(d, options(efron)), some = fit(kept, options(efron));
        expect_ok(all);
        expect_ok(some);
        expect_same_fit(some, all);
    }
}

// Dropping the rows of weight 0 must change neither the fit nor the step at
// one coefficient (0.3, centred at 0), for Efron as for Breslow.
void expect_zero_weight_rows_absent(const CoxData& d) {
    const CoxData kept = subset(d, [&](size_t j) { return d.weights[j] > 0.0; });
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        const Fit some = fit(kept, options(efron));
        expect_ok(some);
        ASSERT_EQ(HAZKIT_COX_CONVERGED, some.code());
        const Fit all = fit(d, options(efron));
        expect_ok(all);
        expect_same_fit(some, all);
        const Step sa = step_all(d, {0.3}, {0.0}, efron), sk = step_all(kept, {0.3}, {0.0}, efron);
        EXPECT_LE(rel_diff(sa.loglik, sk.loglik), 1e-14) << sa.loglik << " vs " << sk.loglik;
        EXPECT_LE(rel_diff(sa.score[0], sk.score[0]), 1e-14) << sa.score[0] << " vs " << sk.score[0];
        EXPECT_LE(rel_diff(sa.imat[0], sk.imat[0]), 1e-14) << sa.imat[0] << " vs " << sk.imat[0];
    }
}

// A zero-weight event (row 1) tied at t = 2 with two events of weight 1.
// Efron's terms at t = 2 are those of the two weighted events alone,
// fractions 0 and 1/2 of their own sum, not fractions k/3.
TEST(CoxEdge, ZeroWeightEventTiedWithOthersIsAbsent) {
    CoxData d;
    d.n = 7;
    d.p = 1;
    d.time = {1, 2, 2, 2, 3, 4, 5};
    d.status = {1, 1, 1, 1, 0, 1, 1};
    d.weights = {1, 0, 1, 1, 1, 1, 1};
    d.x = {0.5, 2, -1, 0.3, 1, -0.4, 0.8};
    expect_zero_weight_rows_absent(d);
}

// A zero-weight event alone at the last time (t = 6, row 7): every row at
// risk there weighs 0, s0 = 0, and its terms (weight 0) are absent, not
// 0 * log 0 = NaN.
TEST(CoxEdge, ZeroWeightEventWhereEveryRowAtRiskWeighsZeroIsAbsent) {
    CoxData d;
    d.n = 7;
    d.p = 1;
    d.time = {1, 2, 2, 3, 4, 5, 6};
    d.status = {1, 1, 1, 0, 1, 1, 1};
    d.weights = {1, 1, 1, 1, 1, 1, 0};
    d.x = {0.5, -1, 0.3, 1, -0.4, 0.8, 1.5};
    expect_zero_weight_rows_absent(d);
}

// Events that all weigh 0 leave nothing to fit, as when every row is
// censored: coefficients NaN and ALIASED, df 0, loglik 0, no iteration,
// code CONVERGED.
TEST(CoxEdge, EventsThatAllWeighZeroAreNoEvents) {
    CoxData d = untied(18, 12, 2);
    for (size_t j = 0; j < 12; ++j) d.weights.push_back(d.status[j] == 1.0 ? 0.0 : 1.0);
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        const Fit f = fit(d, options(efron));
        expect_ok(f);
        for (size_t a = 0; a < 2; ++a) {
            EXPECT_TRUE(std::isnan(f.coef[a]));
            EXPECT_EQ(HAZKIT_COX_ALIASED, f.flags[a]);
        }
        EXPECT_EQ(0, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_LOGLIK));
        EXPECT_EQ(0, f.iter());
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
    }
}

// A stratum whose rows are all censored adds nothing (three strata of 15,
// the second all censored).
TEST(CoxEdge, StratumWithoutEvents) {
    CoxData d = untied(13, 45, 1);
    for (size_t j = 0; j < 45; ++j) {
        d.strata.push_back(static_cast<double>(j % 3 + 1));
        if (j % 3 == 1) d.status[j] = 0.0;
    }
    const CoxData others = subset(d, [&](size_t j) { return d.strata[j] != 2.0; });
    for (bool efron : {false, true}) {
        const Fit all = fit(d, options(efron)), two = fit(others, options(efron));
        expect_ok(all);
        expect_ok(two);
        EXPECT_EQ(3, all.at(HAZKIT_COX_INFO_STRATA));
        EXPECT_EQ(2, two.at(HAZKIT_COX_INFO_STRATA));
        expect_same_fit(two, all);
    }
}

// Covariates of 1e200 and 1e-200 (and a mix of the two): centred and scaled,
// fitted as at scale 1, coefficients scaled inversely, no column taken for a
// constant.  The variance (1e-400 or 1e400 times the unit one) is not a
// double; the tests and the log-likelihoods are the unit fit's.
TEST(CoxEdge, CovariatesOfExtremeScale) {
    const CoxData unit = untied(14, 50, 2);
    const Fit want = fit(unit, options(true));
    expect_ok(want);
    ASSERT_EQ(HAZKIT_COX_CONVERGED, want.code());
    struct Scales {
        double s0, s1;
    };
    for (const Scales sc : {Scales{1e200, 1e200}, Scales{1e-200, 1e-200}, Scales{1e200, 1e-200}}) {
        SCOPED_TRACE(testing::Message() << "scales " << sc.s0 << ", " << sc.s1);
        CoxData d = unit;
        for (size_t j = 0; j < 50; ++j) {
            d.x[2 * j] *= sc.s0;
            d.x[2 * j + 1] *= sc.s1;
        }
        const Fit f = fit(d, options(true));
        expect_ok(f);
        EXPECT_EQ(2, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[0]);
        EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[1]);
        EXPECT_EQ(want.code(), f.code());
        EXPECT_EQ(want.iter(), f.iter());
        EXPECT_LE(rel_diff(f.coef[0] * sc.s0, want.coef[0]), kSameFit);
        EXPECT_LE(rel_diff(f.coef[1] * sc.s1, want.coef[1]), kSameFit);
        EXPECT_LE(rel_diff(f.means[0], want.means[0] * sc.s0), 1e-14);
        EXPECT_LE(rel_diff(f.means[1], want.means[1] * sc.s1), 1e-14);
        for (int k : {HAZKIT_COX_INFO_LOGLIK0, HAZKIT_COX_INFO_LOGLIK, HAZKIT_COX_INFO_SCORE,
                      HAZKIT_COX_INFO_WALD, HAZKIT_COX_INFO_LR})
            EXPECT_LE(rel_diff(f.at(k), want.at(k)), kSameFit) << "info " << k;
    }
}

// x3 = x1 + x2 exactly: x3 is aliased (NaN, ALIASED, var row and column 0),
// x1 and x2 fitted as without x3.  A constant column likewise.
TEST(CoxEdge, AliasedColumns) {
    const CoxData two = untied(15, 60, 2);
    const Fit want = fit(two, options(true));
    expect_ok(want);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "x3 = x1 + x2" : "x3 constant");
        CoxData d = two;
        d.p = 3;
        d.x.clear();
        for (size_t j = 0; j < 60; ++j) {
            const double x1 = two.x[2 * j], x2 = two.x[2 * j + 1];
            d.x.insert(d.x.end(), {x1, x2, kind == 0 ? x1 + x2 : 4.25});
        }
        const Fit f = fit(d, options(true));
        expect_ok(f);
        EXPECT_TRUE(std::isnan(f.coef[2]));
        EXPECT_EQ(HAZKIT_COX_ALIASED, f.flags[2]);
        for (size_t a = 0; a < 3; ++a) {
            EXPECT_EQ(0.0, f.var[a * 3 + 2]);
            EXPECT_EQ(0.0, f.var[2 * 3 + a]);
        }
        EXPECT_EQ(2, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
        for (size_t a = 0; a < 2; ++a) {
            EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[a]);
            EXPECT_LE(rel_diff(f.coef[a], want.coef[a]), kSameFit) << a;
            for (size_t b = 0; b < 2; ++b)
                EXPECT_LE(rel_diff(f.var[a * 3 + b], want.var[a * 2 + b]), kSameFit) << a << b;
        }
        for (int k : {HAZKIT_COX_INFO_LOGLIK0, HAZKIT_COX_INFO_LOGLIK, HAZKIT_COX_INFO_SCORE,
                      HAZKIT_COX_INFO_WALD, HAZKIT_COX_INFO_LR})
            EXPECT_LE(rel_diff(f.at(k), want.at(k)), kSameFit) << "info " << k;
    }
}

// p = 0: the log-likelihood of the null model only: the fixture's
// (cox_fixture.hpp) at beta = 0, with a zero offset.  coef, var, means and
// flags are empty (their buffers fault on any access).
TEST(CoxEdge, NullModel) {
    CoxData d = fixture();
    d.p = 0;
    d.x.clear();
    d.offset.assign(6, 0.0);
    for (bool efron : {false, true}) {
        const Fit f = fit(d, options(efron));
        expect_ok(f);
        EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), closed_form(0.0, efron).l), 16 * DBL_EPSILON);
        EXPECT_BITS_EQ(f.at(HAZKIT_COX_INFO_LOGLIK0), f.at(HAZKIT_COX_INFO_LOGLIK));
        EXPECT_EQ(0, f.at(HAZKIT_COX_INFO_DF));
        EXPECT_EQ(0, f.iter());
        EXPECT_EQ(HAZKIT_COX_CONVERGED, f.code());
        EXPECT_EQ(4, f.at(HAZKIT_COX_INFO_EVENTS));
        for (double v : f.lp) EXPECT_EQ(0.0, v);
    }
}

// max_iter 0: no iteration; loglik0 and the score test U^2/I at init, the
// coefficient init itself, the variance 1/I at init: the fixture's closed
// forms at several inits.
TEST(CoxEdge, NoIterations) {
    const CoxData d = fixture();
    for (bool efron : {false, true})
        for (double init : {0.5, -0.7, 1.0 / 3.0, 0.1}) {
            SCOPED_TRACE(testing::Message() << (efron ? "efron" : "breslow") << " init " << init);
            const Closed at = closed_form(init, efron);
            const Fit f = fit(d, options(efron, 0), {init});
            expect_ok(f);
            EXPECT_EQ(0, f.iter());
            EXPECT_EQ(HAZKIT_COX_MAXITER, f.code());
            EXPECT_EQ(init, f.coef[0]);
            EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK0), at.l), 64 * DBL_EPSILON);
            EXPECT_BITS_EQ(f.at(HAZKIT_COX_INFO_LOGLIK0), f.at(HAZKIT_COX_INFO_LOGLIK));
            EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_SCORE), at.u * at.u / at.i), 256 * DBL_EPSILON);
            EXPECT_LE(rel_diff(f.var[0], 1 / at.i), 64 * DBL_EPSILON);
            EXPECT_EQ(0.0, f.at(HAZKIT_COX_INFO_LR));
        }
}

// Newton-Raphson by hand on the fixture: beta_1 = U(0)/I(0), beta_2 =
// beta_1 + U(beta_1)/I(beta_1).  With max_iter k the fit stops there (code
// MAXITER, no claim about infinity), loglik the fixture's at beta_k.
TEST(CoxEdge, IterationsAreNewtonSteps) {
    const CoxData d = fixture();
    for (bool efron : {false, true}) {
        double beta = 0.0;
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(testing::Message() << (efron ? "efron" : "breslow") << " max_iter " << k);
            const Closed at = closed_form(beta, efron);
            beta += at.u / at.i;
            const Fit f = fit(d, options(efron, k));
            expect_ok(f);
            EXPECT_EQ(HAZKIT_COX_MAXITER, f.code());
            EXPECT_EQ(k, f.iter());
            EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[0]);
            EXPECT_LE(rel_diff(f.coef[0], beta), 1e-14) << f.coef[0] << " vs " << beta;
            EXPECT_LE(rel_diff(f.at(HAZKIT_COX_INFO_LOGLIK), closed_form(beta, efron).l), 64 * DBL_EPSILON);
            EXPECT_LE(rel_diff(f.var[0], 1 / closed_form(beta, efron).i), 1e-14);
        }
    }
}

// From a distant start (where a full Newton step may overshoot and be halved)
// the fit reaches the maximum found from 0.
TEST(CoxEdge, DistantStartReachesTheSameMaximum) {
    const CoxData d = untied(22, 60, 2);
    for (bool efron : {false, true}) {
        const Fit near = fit(d, options(efron));
        expect_ok(near);
        for (const std::vector<double>& init : {std::vector<double>{4.0, -3.0}, std::vector<double>{-6.0, 0.0}}) {
            SCOPED_TRACE(testing::Message() << (efron ? "efron" : "breslow") << " init " << init[0] << ", " << init[1]);
            const Fit far = fit(d, options(efron), init);
            expect_ok(far);
            EXPECT_EQ(HAZKIT_COX_CONVERGED, far.code());
            for (size_t a = 0; a < 2; ++a) EXPECT_LE(rel_diff(far.coef[a], near.coef[a]), kSameFit) << a;
            EXPECT_LE(rel_diff(far.at(HAZKIT_COX_INFO_LOGLIK), near.at(HAZKIT_COX_INFO_LOGLIK)), 1e-12);
            EXPECT_GT(far.iter(), near.iter());
        }
    }
}

// No options (nopts 0) are the defaults {Efron, 20, 1e-9, 2^-39, sqrt(1e-9)}.
TEST(CoxEdge, DefaultOptions) {
    std::vector<double> beta;
    const CoxData d = generate(23, {.n = 80, .p = 3, .strata = 2, .weights = true}, beta);
    const Fit none = fit(d, {});
    const Fit given = fit(d, {1, 20, 1e-9, 0x1p-39, std::sqrt(1e-9)});
    expect_ok(none);
    expect_ok(given);
    EXPECT_ARRAY_BITS_EQ(given.coef.data(), none.coef.data(), 3);
    EXPECT_ARRAY_BITS_EQ(given.var.data(), none.var.data(), 9);
    EXPECT_ARRAY_BITS_EQ(given.info.data(), none.info.data(), given.info.size());
}

// The input order is the caller's business: the fit of shuffled rows is the
// fit (to rounding: the means are summed in the caller's order).
TEST(CoxEdge, RowOrderDoesNotChangeTheFit) {
    const CoxData d = untied(16, 80, 3);
    CoxData r = d;
    std::vector<size_t> perm(80);
    std::iota(perm.begin(), perm.end(), size_t{0});
    std::reverse(perm.begin(), perm.end());
    for (size_t j = 0; j < 80; ++j) {
        r.time[j] = d.time[perm[j]];
        r.status[j] = d.status[perm[j]];
        for (size_t c = 0; c < 3; ++c) r.x[j * 3 + c] = d.x[perm[j] * 3 + c];
    }
    for (bool efron : {false, true}) {
        const Fit a = fit(d, options(efron)), b = fit(r, options(efron));
        expect_ok(a);
        expect_ok(b);
        expect_same_fit(a, b);
        for (size_t j = 0; j < 80; ++j) EXPECT_LE(rel_diff(b.lp[j], a.lp[perm[j]], 1.0), 1e-12) << j;
    }
}

// Only the order of the times matters: times (and starts) moved by an
// increasing map (t -> 8t - 1000) give the same sorted rows and so the same
// bits, for right-censored and (start, stop] data.
TEST(CoxEdge, OnlyTheOrderOfTimesMatters) {
    for (bool counting : {false, true}) {
        std::vector<double> beta;
        const CoxData d = generate(19, {.n = 120, .p = 3, .strata = 2, .counting = counting, .weights = true}, beta);
        CoxData m = d;
        for (double& t : m.time) t = 8 * t - 1000;
        for (double& t : m.start) t = 8 * t - 1000;
        for (bool efron : {false, true}) {
            SCOPED_TRACE(testing::Message() << (counting ? "(start, stop] " : "") << (efron ? "efron" : "breslow"));
            const Fit a = fit(d, options(efron)), b = fit(m, options(efron));
            expect_ok(a);
            expect_ok(b);
            EXPECT_ARRAY_BITS_EQ(a.coef.data(), b.coef.data(), 3);
            EXPECT_ARRAY_BITS_EQ(a.var.data(), b.var.data(), 9);
            EXPECT_ARRAY_BITS_EQ(a.lp.data(), b.lp.data(), a.lp.size());
            EXPECT_ARRAY_BITS_EQ(a.info.data(), b.info.data(), a.info.size());
        }
    }
}

// Strata are ranked by value: values 7.5, -2, 3.25 in place of the codes
// 3, 1, 2 give the same fit (to rounding: the totals add up the strata in
// another order).
TEST(CoxEdge, StrataRankedByValue) {
    std::vector<double> beta;
    const CoxData d = generate(20, {.n = 150, .p = 2, .strata = 3, .weights = true}, beta);
    CoxData v = d;
    static const double kValue[] = {-2.0, 3.25, 7.5};
    for (double& s : v.strata) s = kValue[static_cast<size_t>(s) - 1];
    for (bool efron : {false, true}) {
        const Fit a = fit(d, options(efron)), b = fit(v, options(efron));
        expect_ok(a);
        expect_ok(b);
        EXPECT_EQ(3, b.at(HAZKIT_COX_INFO_STRATA));
        expect_same_fit(a, b);
    }
}

// Separation in one column of two: x1 = 1 exactly for the earliest events,
// x2 unrelated.  The fit names x1 (TENDS_TO_INFINITY) and no other, and
// does not claim convergence (code INFINITE).
TEST(CoxEdge, SeparationNamesItsColumn) {
    CoxData d = untied(21, 40, 2);
    // The rows in time order; the 10 earliest events get x1 = 1, every other
    // row x1 = 0: at every event time with x1 = 1 the event has the largest
    // risk, and beyond them x1 is constant.
    std::vector<size_t> order(40);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d.time[a] < d.time[b]; });
    int marked = 0;
    for (size_t j : order) {
        const bool mark = d.status[j] == 1.0 && marked < 10;
        marked += mark ? 1 : 0;
        d.x[2 * j] = mark ? 1.0 : 0.0;
    }
    for (bool efron : {false, true}) {
        SCOPED_TRACE(efron ? "efron" : "breslow");
        const Fit f = fit(d, options(efron));
        expect_ok(f);
        EXPECT_EQ(HAZKIT_COX_INFINITE, f.code());
        EXPECT_EQ(HAZKIT_COX_TENDS_TO_INFINITY, f.flags[0]);
        EXPECT_EQ(HAZKIT_COX_FITTED, f.flags[1]);
        EXPECT_GT(f.coef[0], 10.0);
        EXPECT_TRUE(std::isfinite(f.coef[1]));
    }
}

// coxstep without a centre (ncentre 0) centres at 0: the same bits as with
// an explicit centre of zeros.
TEST(CoxEdge, StepWithoutCentreCentresAtZero) {
    std::vector<double> beta;
    const CoxData d = generate(17, {.n = 40, .p = 3, .weights = true}, beta);
    for (bool efron : {false, true}) {
        const Step with = step_all(d, beta, {0.0, 0.0, 0.0}, efron);
        const Step without = step_all(d, beta, {}, efron);
        ASSERT_EQ(HAZKIT_COX_OK, with.status[0]);
        ASSERT_EQ(HAZKIT_COX_OK, without.status[0]);
        EXPECT_BITS_EQ(with.loglik, without.loglik);
        EXPECT_ARRAY_BITS_EQ(with.score.data(), without.score.data(), 3);
        EXPECT_ARRAY_BITS_EQ(with.imat.data(), without.imat.data(), 9);
    }
}

// (start, stop] rows: a row of risk e^36 at risk only in (3, 4] leaves the
// risk sets before t = 2; what remains must be the sums of the rows still
// at risk (beta = 1, centre 0):
//   B (0, 5] x = 0.1 event, C (0, 2] x = -0.3 event, D (0, 1] x = 0.2 event,
//   A (3, 4] x = 36 censored:
//   l = (0.1 - log e^0.1) + (-0.3 - log(e^0.1 + e^-0.3))
//       + (0.2 - log(e^0.1 + e^-0.3 + e^0.2)).
// Subtracting e^36 from e^36 + e^0.1 leaves e^0.1 rounded to a multiple of
// 0.5, unless the sums are rebuilt.
TEST(CoxEdge, RowLeavingTheRiskSetLeavesNothingBehind) {
    CoxData d;
    d.n = 4;
    d.p = 1;
    d.time = {5, 2, 1, 4};
    d.start = {0, 0, 0, 3};
    d.status = {1, 1, 1, 0};
    d.x = {0.1, -0.3, 0.2, 36};
    const double e1 = std::exp(0.1), e3 = std::exp(-0.3), e2 = std::exp(0.2);
    const double want = (0.1 - std::log(e1)) + (-0.3 - std::log(e1 + e3)) + (0.2 - std::log(e1 + e3 + e2));
    const double want_u = (0.1 - 0.1) + (-0.3 - (0.1 * e1 - 0.3 * e3) / (e1 + e3)) +
                          (0.2 - (0.1 * e1 - 0.3 * e3 + 0.2 * e2) / (e1 + e3 + e2));
    const double beta = 1.0, centre = 0.0;
    for (bool efron : {false, true}) {
        // The closed form is the plain pass's (its sums rebuilt at each time).
        const PlainTotals plain = plain_pass(d, &beta, &centre, nullptr, efron);
        ASSERT_LE(rel_diff(plain.loglik, want), 1e-15);
        ASSERT_LE(rel_diff(plain.u[0], want_u, 1.0), 1e-15);
        const Step s = step_all(d, {beta}, {centre}, efron);
        ASSERT_EQ(HAZKIT_COX_OK, s.status[0]);
        EXPECT_LE(rel_diff(s.loglik, want), 1e-12) << s.loglik << " vs " << want;
        EXPECT_LE(rel_diff(s.score[0], want_u, 1.0), 1e-12) << s.score[0] << " vs " << want_u;
    }
}

}  // namespace
