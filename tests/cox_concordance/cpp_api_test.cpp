// concordance_cox (include/hazkit/cox_concordance.hpp): the same bits as
// coxconc, its per-stratum counts, and every argument check naming the
// argument.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "hazkit/cox_concordance.hpp"
#include "support/bits.hpp"

namespace {

// Twelve rows: two strata, ties in time and in lp, one censoring tied with
// an event, weights in halves.
struct Data {
    std::vector<double> time{4, 2, 2, 7, 3, 3, 5, 1, 6, 6, 3, 8};
    // Row 2 is censored at time 2, when row 1 of the same stratum has its event, so row 2 outlives
    // row 1 and the pair is comparable, not tied in time.
    std::vector<double> status{1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0};
    std::vector<double> strata{2, 1, 1, 2, 2, 1, 1, 2, 1, 2, 2, 1};
    // Products of these weights are multiples of 0.25, which a double holds exactly, so sums of
    // them come out equal in whatever order they are added.
    std::vector<double> weights{1, 0.5, 2, 1, 1.5, 1, 1, 2, 0.5, 1, 1, 1};
    std::vector<double> lp{0.2, -0.4, 0.2, 0.0, 0.2, 1.1, -0.4, 0.3, 0.0, 0.2, -1.0, 0.5};
    std::vector<double> cluster{1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 4, 4};
    std::vector<double> x;  // no covariates: concordance_cox reads no x
    // Neither lp nor cluster goes in here: the tests pass them to concordance_cox separately.
    // Change a field before calling view(), as the checks below do.
    hazkit::cox_data view() const {
        hazkit::cox_data d{time, status, hazkit::matrix_view(x, 12, 0)};
        d.strata = strata;
        d.weights = weights;
        return d;
    }
};

TEST(ConcordanceCpp, SameBitsAsTheEntryPoint) {
    const Data d;
    const hazkit::cox_concordance_result c = hazkit::concordance_cox(d.view(), d.lp, d.cluster);
    // nper is the length of per: 2 strata times 5 counts. The scalars are named variables because
    // coxconc takes every argument by pointer.
    const double n = 12, p = 0, n12 = 12, zero = 0, nper = 10;
    double r[HAZKIT_COX_NCONC], per[10], st[3];
    coxconc(&n, &p, d.time.data(), d.status.data(), &zero, &zero, d.strata.data(), &n12,
            d.weights.data(), &n12, &zero, &zero, d.lp.data(), d.cluster.data(), &n12, r, per,
            &nper, st);
    // Stops the test here if the call failed, since r and per would then hold nothing worth
    // comparing.
    ASSERT_EQ(st[0], HAZKIT_COX_OK);
    // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal.
    EXPECT_EQ(hzt::bits_of(c.concordance), hzt::bits_of(r[HAZKIT_COX_CONC_CONCORDANCE]));
    EXPECT_EQ(hzt::bits_of(c.std_err), hzt::bits_of(r[HAZKIT_COX_CONC_STD]));
    EXPECT_EQ(hzt::bits_of(c.var), hzt::bits_of(r[HAZKIT_COX_CONC_VAR]));
    EXPECT_EQ(c.concordant, r[HAZKIT_COX_CONC_CONCORDANT]);
    EXPECT_EQ(c.discordant, r[HAZKIT_COX_CONC_DISCORDANT]);
    EXPECT_EQ(c.tied_x, r[HAZKIT_COX_CONC_TIED_X]);
    EXPECT_EQ(c.tied_y, r[HAZKIT_COX_CONC_TIED_Y]);
    EXPECT_EQ(c.tied_xy, r[HAZKIT_COX_CONC_TIED_XY]);
    // Must hold before the loop below indexes by_stratum; the second stratum's counts start at
    // per[5].
    ASSERT_EQ(c.by_stratum.size(), 2u);
    for (std::size_t q = 0; q < 2; ++q)
        for (std::size_t a = 0; a < 5; ++a) EXPECT_EQ(c.by_stratum[q][a], per[5 * q + a]);
    // The strata's counts add up to the totals.
    EXPECT_EQ(c.by_stratum[0][0] + c.by_stratum[1][0], c.concordant);
    // Rows 4 and 10 are both events at time 3 in stratum 2, a pair of weight 1.5 * 1 = 1.5.
    EXPECT_GT(c.tied_y, 0.0);
    // Rows 0 and 9, for example, share stratum 2 and lp 0.2 but have their events at times 4 and
    // 6.
    EXPECT_GT(c.tied_x, 0.0);
}

// The overload taking a fit must agree to the bit with passing that fit's linear predictors by
// hand.
TEST(ConcordanceCpp, FromAFit) {
    Data d;
    std::vector<double> x{1, 0, 2, 1, 0, 1, 2, 0, 1, 1, 2, 0};
    hazkit::cox_data cd{d.time, d.status, hazkit::matrix_view(x, 12, 1)};
    const hazkit::cox_fit fit = hazkit::fit_cox(cd);
    const hazkit::cox_concordance_result a = hazkit::concordance_cox(cd, fit);
    const hazkit::cox_concordance_result b = hazkit::concordance_cox(cd, fit.linear_predictors);
    EXPECT_EQ(hzt::bits_of(a.concordance), hzt::bits_of(b.concordance));
    EXPECT_EQ(hzt::bits_of(a.var), hzt::bits_of(b.var));
    // cd sets no strata, so all twelve rows count as one stratum.
    ASSERT_EQ(a.by_stratum.size(), 1u);
}

TEST(ConcordanceCpp, ChecksNameTheArgument) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Data&);
        const char* message;
    };
    // Rows in the messages count from 0: changing lp[4] is reported as row 4.
    const Case cases[] = {
        {"lp short", [](Data& d) { d.lp.pop_back(); }, "lp has 11 elements, expected 12"},
        {"cluster short", [](Data& d) { d.cluster.resize(3); }, "cluster has 3 elements"},
        {"status short", [](Data& d) { d.status.pop_back(); }, "data.status has 11 elements"},
        {"lp NaN", [](Data& d) { d.lp[4] = std::numeric_limits<double>::quiet_NaN(); },
         "lp at row 4 is not finite"},
        {"strata NaN", [](Data& d) { d.strata[2] = std::numeric_limits<double>::quiet_NaN(); },
         "data.strata at row 2 is not finite"},
        {"status 3", [](Data& d) { d.status[7] = 3; }, "data.status at row 7 is out of range"},
        {"weight negative", [](Data& d) { d.weights[0] = -1; },
         "data.weights at row 0 is out of range"},
        {"cluster infinite", [](Data& d) { d.cluster[11] = INFINITY; },
         "cluster at row 11 is not finite"},
    };
    for (const Case& c : cases) {
        // A fresh Data for each case keeps one case's damage out of the next.
        Data d;
        c.change(d);
        try {
            (void)hazkit::concordance_cox(d.view(), d.lp, d.cluster);
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("hazkit::concordance_cox: "), std::string::npos) << m;
            // A substring search lets a case give only part of the message, as "cluster has 3
            // elements" does.
            EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
        }
    }
}

}  // namespace
