// coxstep over ranges of times: the times split into 1, 2 and 5 ranges, run
// from the last to the first, each with the carry of the one after it, add up
// to the step over all times (within kRangeTol relative: only the grouping of
// the totals' additions differs; for a total that cancels to below 1e-3 of
// the sum of its terms' magnitudes, relative to that 1e-3) and end
// with the same carry, bit for bit (the risk-set sums are formed in the same
// order).  A range given only its own rows gives the bits it gives with all
// rows.  And the step at a fit's coefficients, centred at its means, gives
// the fit's log-likelihood, a vanishing score and the inverse of its variance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cox_calls.hpp"
#include "cox_plain.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

constexpr double kRangeTol = 1e-13;
constexpr double kFitTol = 1e-12;

const Shape kShapes[] = {
    {.n = 150, .p = 3, .strata = 3, .weights = true, .zero_weights = true, .offset = true},
    {.n = 100, .p = 1, .strata = 2, .distinct = 0.1},
    {.n = 80, .p = 22, .strata = 2, .weights = true, .offset = true},
    {.n = 60, .p = 0, .strata = 2, .offset = true},
};

// Range bounds -inf = b_0 < b_1 < ... < b_R = inf, the inner ones at distinct
// times spread over the data; a bound b_k at a time puts that time's rows in
// the range (b_k-1, b_k] that it closes, and (whole-numbered starts) makes
// some rows leave exactly at it.
std::vector<double> bounds(const CoxData& d, int ranges) {
    std::vector<double> t = d.time;
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    std::vector<double> b = {-kInf};
    for (int k = 1; k < ranges; ++k) {
        const double at = t[static_cast<size_t>(k) * t.size() / static_cast<size_t>(ranges)];
        if (at > b.back()) b.push_back(at);
    }
    b.push_back(kInf);
    return b;
}

int32_t strata_of(const CoxData& d) {
    return d.strata.empty() ? 1 : static_cast<int32_t>(*std::max_element(d.strata.begin(), d.strata.end()));
}

template <class F>
void for_each_data(F&& f) {
    uint64_t seed = 7000;
    for (const Shape& base : kShapes)
        for (bool counting : {false, true})
            for (int rep = 0; rep < 2; ++rep) {
                Shape s = base;
                s.counting = counting;
                CoxData d;
                std::vector<double> beta;
                for (int tries = 0; tries < 20; ++tries) {
                    d = generate(++seed, s, beta);
                    const std::vector<double> zero(static_cast<size_t>(s.p), 0.0);
                    if (std::isfinite(plain_pass(d, beta.data(), zero.data(), nullptr, true).loglik))
                        break;
                }
                f(d, beta, describe(s) + " seed " + std::to_string(seed));
            }
}

TEST(StepRanges, RangesFromLastToFirstAddUpToTheWhole) {
    for_each_data([](const CoxData& d, const std::vector<double>& beta, const std::string& label) {
        const size_t p = static_cast<size_t>(d.p);
        const int32_t strata = strata_of(d);
        const std::vector<double> centre(p, 0.25);
        const std::vector<double> zeros(static_cast<size_t>(strata * carry_block(d.p)), 0.0);
        for (bool efron : {false, true}) {
            const Step whole = step(d, beta, centre, -kInf, kInf, efron, zeros);
            ASSERT_EQ(HAZKIT_COX_OK, whole.status[0]);
            const PlainTotals mag = plain_pass(d, beta.data(), centre.data(), nullptr, efron);
            for (int ranges : {1, 2, 5}) {
                const std::vector<double> b = bounds(d, ranges);
                SCOPED_TRACE(testing::Message() << label << (efron ? " efron " : " breslow ")
                                                << b.size() - 1 << " ranges");
                double loglik = 0.0;
                std::vector<double> u(p, 0.0), imat(p * p, 0.0), carry = zeros;
                for (size_t k = b.size() - 1; k-- > 0;) {
                    const Step s = step(d, beta, centre, b[k], b[k + 1], efron, carry);
                    ASSERT_TRUE(s.no_fault);
                    ASSERT_EQ(HAZKIT_COX_OK, s.status[0]);
                    loglik += s.loglik;
                    for (size_t a = 0; a < p; ++a) u[a] += s.score[a];
                    for (size_t ab = 0; ab < p * p; ++ab) imat[ab] += s.imat[ab];
                    carry = s.carry;
                }
                EXPECT_LE(rel_diff(loglik, whole.loglik, 1e-3 * mag.loglik_mag), kRangeTol)
                    << loglik << " vs " << whole.loglik;
                for (size_t a = 0; a < p; ++a)
                    EXPECT_LE(rel_diff(u[a], whole.score[a], 1e-3 * mag.u_mag[a]), kRangeTol) << "u " << a;
                for (size_t ab = 0; ab < p * p; ++ab)
                    EXPECT_LE(rel_diff(imat[ab], whole.imat[ab], 1e-3 * mag.imat_mag[ab]), kRangeTol)
                        << "imat " << ab;
                EXPECT_ARRAY_BITS_EQ(whole.carry.data(), carry.data(), carry.size());
            }
        }
    });
}

// A range needs only the rows that enter it (time in (lo, hi]) and, for
// (start, stop] data, the rows that leave it (start in [lo, hi)).
TEST(StepRanges, ARangeGivenOnlyItsRowsGivesTheSameBits) {
    for_each_data([](const CoxData& d, const std::vector<double>& beta, const std::string& label) {
        const int32_t strata = strata_of(d);
        const std::vector<double> centre(static_cast<size_t>(d.p), -0.5);
        const std::vector<double> b = bounds(d, 5);
        std::vector<double> carry(static_cast<size_t>(strata * carry_block(d.p)), 0.0);
        for (size_t k = b.size() - 1; k-- > 0;) {
            SCOPED_TRACE(testing::Message() << label << " range " << k);
            const double lo = b[k], hi = b[k + 1];
            const CoxData own = subset(d, [&](size_t j) {
                return (d.time[j] > lo && d.time[j] <= hi) ||
                       (!d.start.empty() && d.start[j] >= lo && d.start[j] < hi);
            });
            const Step all = step(d, beta, centre, lo, hi, true, carry);
            ASSERT_EQ(HAZKIT_COX_OK, all.status[0]);
            if (own.n > 0) {
                const Step part = step(own, beta, centre, lo, hi, true, carry);
                ASSERT_EQ(HAZKIT_COX_OK, part.status[0]);
                EXPECT_BITS_EQ(all.loglik, part.loglik);
                EXPECT_ARRAY_BITS_EQ(all.score.data(), part.score.data(), all.score.size());
                EXPECT_ARRAY_BITS_EQ(all.imat.data(), part.imat.data(), all.imat.size());
                EXPECT_ARRAY_BITS_EQ(all.carry.data(), part.carry.data(), all.carry.size());
            }
            carry = all.carry;
        }
    });
}

// Stratum codes without rows (K = 2 more than the data use) and a range
// without rows: their carry blocks pass through unchanged and add nothing.
TEST(StepRanges, StrataAndRangesWithoutRowsCarryThrough) {
    std::vector<double> beta;
    const CoxData d = generate(77, {.n = 90, .p = 2, .strata = 2, .counting = true, .weights = true}, beta);
    const size_t block = static_cast<size_t>(carry_block(2));
    const std::vector<double> centre = {0.1, 0.2};
    const Step two = step_all(d, beta, centre, true, 2);
    const Step four = step_all(d, beta, centre, true, 4);
    ASSERT_EQ(HAZKIT_COX_OK, two.status[0]);
    ASSERT_EQ(HAZKIT_COX_OK, four.status[0]);
    EXPECT_BITS_EQ(two.loglik, four.loglik);
    EXPECT_ARRAY_BITS_EQ(two.score.data(), four.score.data(), 2);
    EXPECT_ARRAY_BITS_EQ(two.imat.data(), four.imat.data(), 4);
    EXPECT_ARRAY_BITS_EQ(two.carry.data(), four.carry.data(), 2 * block);
    for (size_t i = 2 * block; i < 4 * block; ++i) EXPECT_BITS_EQ(0.0, four.carry[i]) << i;
    // Above every time and start: nothing enters or leaves.
    std::vector<double> carry(2 * block);
    for (size_t i = 0; i < carry.size(); ++i) carry[i] = 0.5 + static_cast<double>(i);
    const Step empty = step(d, beta, centre, 1e6, kInf, true, carry);
    ASSERT_EQ(HAZKIT_COX_OK, empty.status[0]);
    EXPECT_BITS_EQ(0.0, empty.loglik);
    EXPECT_ARRAY_BITS_EQ(carry.data(), empty.carry.data(), carry.size());
}

// More stratum codes than rows (K = 40 over 3 rows): the strata's table is
// sized by K, and the result is that of K = 2.
TEST(StepRanges, MoreStrataCodesThanRows) {
    std::vector<double> beta;
    const CoxData d = generate(78, {.n = 3, .p = 2, .strata = 2, .counting = true}, beta);
    const size_t block = static_cast<size_t>(carry_block(2));
    const std::vector<double> centre = {0.1, 0.2};
    const Step two = step_all(d, beta, centre, true, 2);
    const Step many = step_all(d, beta, centre, true, 40);
    ASSERT_EQ(HAZKIT_COX_OK, two.status[0]);
    ASSERT_EQ(HAZKIT_COX_OK, many.status[0]);
    EXPECT_BITS_EQ(two.loglik, many.loglik);
    EXPECT_ARRAY_BITS_EQ(two.carry.data(), many.carry.data(), 2 * block);
    for (size_t i = 2 * block; i < 40 * block; ++i) EXPECT_BITS_EQ(0.0, many.carry[i]) << i;
}

// The fit's loglik from one step at its coefficients and means; there the
// score vanishes (relative to its terms) and imat is the inverse of var.
TEST(StepRanges, StepAtTheFitReproducesTheFit) {
    for_each_data([](const CoxData& d, const std::vector<double>&, const std::string& label) {
        if (d.p == 0) return;
        const size_t p = static_cast<size_t>(d.p);
        for (bool efron : {false, true}) {
            SCOPED_TRACE(label + (efron ? " efron" : " breslow"));
            const Fit f = fit(d, options(efron));
            ASSERT_EQ(HAZKIT_COX_OK, f.status[0]);
            ASSERT_EQ(HAZKIT_COX_CONVERGED, f.code());
            const Step s = step_all(d, f.coef, f.means, efron, strata_of(d));
            ASSERT_EQ(HAZKIT_COX_OK, s.status[0]);
            EXPECT_LE(rel_diff(s.loglik, f.at(HAZKIT_COX_INFO_LOGLIK)), kFitTol)
                << s.loglik << " vs " << f.at(HAZKIT_COX_INFO_LOGLIK);
            const PlainTotals mag = plain_pass(d, f.coef.data(), f.means.data(), nullptr, efron);
            for (size_t a = 0; a < p; ++a) EXPECT_LE(std::fabs(s.score[a]), 1e-9 * mag.u_mag[a]) << a;
            // imat var = identity.
            for (size_t a = 0; a < p; ++a)
                for (size_t c = 0; c < p; ++c) {
                    double v = 0.0;
                    for (size_t b = 0; b < p; ++b) v += s.imat[a * p + b] * f.var[b * p + c];
                    EXPECT_NEAR(a == c ? 1.0 : 0.0, v, 1e-8) << a << "," << c;
                }
        }
    });
}

}  // namespace
