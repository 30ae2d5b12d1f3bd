// prepare(): raw data in any order to sorted arrays, 1-based distinct-time
// indices, the permutation and the distinct times.
#include "common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

using hazkit::matrix_view;
using hazkit::ncov;

// time (5, 2, 5, 1, 2, 0.5): sorted 0.5, 1, 2, 2, 5, 5 with ties kept in input
// order (rows 1 before 4, 0 before 2).
TEST(Prepare, SortsStablyAndNumbersDistinctTimes) {
    const std::vector<double> time = {5, 2, 5, 1, 2, 0.5};
    const std::vector<double> status = {1, 0, 0, 1, 1, 1};
    const std::vector<double> z = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61};
    const hazkit::prepared d = hazkit::prepare(time, status, matrix_view(z, 6, 2));

    EXPECT_EQ(d.order, (std::vector<std::size_t>{5, 3, 1, 4, 0, 2}));
    EXPECT_EQ(d.idx, (std::vector<double>{1, 2, 3, 3, 4, 4}));
    EXPECT_EQ(d.times, (std::vector<double>{0.5, 1, 2, 5}));
    EXPECT_EQ(d.status, (std::vector<double>{1, 1, 0, 1, 1, 0}));
    EXPECT_EQ(d.p, 2u);
    EXPECT_EQ(d.n(), 6u);
    EXPECT_EQ(d.m(), 4u);
    ASSERT_EQ(d.x.size(), 6 * ncov);
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(d.x[j * ncov + 0], z[d.order[j] * 2 + 0]);
        EXPECT_EQ(d.x[j * ncov + 1], z[d.order[j] * 2 + 1]);
        for (std::size_t c = 2; c < ncov; ++c) EXPECT_EQ(d.x[j * ncov + c], 0.0);
        // The permutation leads back to each subject's own time.
        EXPECT_EQ(d.times[static_cast<std::size_t>(d.idx[j]) - 1], time[d.order[j]]);
    }
    EXPECT_EQ(d.covariates().rows(), 6u);
    EXPECT_EQ(d.covariates().cols(), ncov);
}

TEST(Prepare, OrderOfTheInputDoesNotChangeTheEstimators) {
    // A shuffled copy of the same subjects gives the same curves (the counts
    // are whole numbers, so the bits agree).
    cpp_api_test::lcg rng(11);
    std::vector<double> time, status;
    for (int j = 0; j < 50; ++j) {
        time.push_back(static_cast<double>(static_cast<int>(rng.between(0, 20))));
        status.push_back(rng.uniform() < 0.7 ? 1 : 0);
    }
    std::vector<std::size_t> perm(time.size());
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    std::reverse(perm.begin(), perm.end());
    std::rotate(perm.begin(), perm.begin() + 17, perm.end());
    std::vector<double> time2, status2;
    for (std::size_t k : perm) {
        time2.push_back(time[k]);
        status2.push_back(status[k]);
    }
    const hazkit::prepared a = hazkit::prepare(time, status);
    const hazkit::prepared b = hazkit::prepare(time2, status2);
    EXPECT_EQ(a.times, b.times);
    EXPECT_EQ(a.idx, b.idx);
    const hazkit::survival_curve ka = hazkit::kaplan_meier(a.idx, a.status);
    const hazkit::survival_curve kb = hazkit::kaplan_meier(b.idx, b.status);
    EXPECT_TRUE(cpp_api_test::same_bits(ka.surv, kb.surv));
    EXPECT_TRUE(cpp_api_test::same_bits(ka.var, kb.var));
    EXPECT_EQ(hazkit::at_risk(a.idx), hazkit::at_risk(b.idx));
}

TEST(Prepare, SingleSubjectAndNegativeZero) {
    const hazkit::prepared one = hazkit::prepare(std::vector<double>{7}, std::vector<double>{1});
    EXPECT_EQ(one.idx, (std::vector<double>{1}));
    EXPECT_EQ(one.p, 0u);
    // -0 and +0 are the same time.
    const hazkit::prepared zeros =
        hazkit::prepare(std::vector<double>{0.0, -0.0, 1}, std::vector<double>{1, 1, 0});
    EXPECT_EQ(zeros.idx, (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(zeros.m(), 2u);
}

}  // namespace
