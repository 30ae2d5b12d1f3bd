// The residuals and the robust variance on the hand-solved fixture of
// tests/models/README.md: times 1, 2, 2, 3, 4, 5, status 1, 1, 1, 0, 1, 0,
// x 0, 1, 0, 1, 1, 0, at beta = log 2, so that r = exp(beta x) is 1 or 2.
//
// Risk sets (sum of r; mean of x = sum r x / sum r):
//   t = 1  all six        9    xbar 6/9 = 2/3   one event (x 0)
//   t = 2  rows 2..6      8    xbar 6/8 = 3/4   two events (x 1 and 0: r sum e0 = 3,
//                                               r x sum e1 = 2)
//   t = 4  rows 5, 6      3    xbar 2/3         one event (x 1)
// Breslow: dL = 1/9, 2/8, 1/3; A = cumulative hazard at the row's time.
//   M_i = delta - r A:  8/9, 1 - 2 (13/36), 1 - 13/36, -2 (13/36), 1 - 2 (25/36), -25/36
//   U_i = delta (x - xbar(t_i)) - r sum_{t <= t_i} dL(t) (x - xbar(t)):
//     row 1  -2/3 - (1/9)(-2/3)                     = -16/27
//     row 2  1/4 - 2 (1/27 + 1/16)                  = 11/216
//     row 3  -3/4 - ((1/9)(-2/3) + (1/4)(-3/4))      = -211/432
//     row 4  -2 (1/27 + 1/16)                       = -43/216
//     row 5  1/3 - 2 (1/27 + 1/16 + 1/9)            = -19/216
//     row 6  -((1/9)(-2/3) + (1/4)(-3/4) + (1/3)(-2/3)) = 209/432
//   Schoenfeld x - xbar: -2/3, 1/4, -3/4, 1/3 (their sum -5/6 = the score, as sum U).
// Efron at t = 2, f = 0 and 1/2: q = 8 and 8 - 3/2 = 13/2, dL terms 1/8 and
// 2/13 with means 6/8 and (6 - 1)/(13/2) = 10/13:
//   dL = 1/8 + 2/13 = 29/104 (rows at risk that are not the time's events)
//   dL1 = 1/8 + (1/2)(2/13) = 21/104 (the two events);  xbar = (3/4 + 10/13)/2 = 79/104
//   dX = (1/8)(3/4) + (2/13)(10/13) = 3/32 + 20/169;  dX1 = 3/32 + 10/169
//   M: 8/9, 1 - 2 (1/9 + 21/104), 1 - (1/9 + 21/104), -2 (1/9 + 29/104),
//      1 - 2 (1/9 + 29/104 + 1/3), -(1/9 + 29/104 + 1/3)
//   U, with B = sum dL xbar:  U = delta (x - xbar) - r (x A - B) (see kEfronScore)
// With V = 1/2: dfbeta = U/2, dfbetas = (U/2)/sqrt(1/2), scaled = sch (1/2) 4 + beta.
// Robust (Breslow, no clusters): rvar = V^2 sum U_i^2; clusters {1, 2}, {3, 4},
// {5, 6}: V^2 sum_g (U sums)^2.  Score test at beta = 0 (r = 1; risk sums 6, 5,
// 2, means 1/2, 3/5, 1/2, dL 1/6, 2/5, 1/2): U(0) = (-125, 47, -83, -73, 2, 172)/300,
// u = -60/300, so u^2 / sum U^2 = 3600 / 59640 = 30/497; by clusters the sums
// (-78, -156, 174)/300 give 3600 / 60696 = 50/843.
#include "common.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using resid_test::Case;

Case fixture(bool efron) {
    Case c;
    c.name = efron ? "hand_efron" : "hand_breslow";
    c.efron = efron;
    c.n = 6;
    c.p = 1;
    c.time = {1, 2, 2, 3, 4, 5};
    c.status = {1, 1, 1, 0, 1, 0};
    c.x = {0, 1, 0, 1, 1, 0};
    return c;
}

const double kLog2 = std::log(2.0);
constexpr double kTol = 1e-13;  // relative: the closed forms against the pass in doubles

struct Row {
    double breslow, efron;
};

// Per row: martingale, score; per event row: Schoenfeld.
const Row kMartingale[6] = {
    {8.0 / 9, 8.0 / 9},
    {5.0 / 18, 1 - 2 * (1.0 / 9 + 21.0 / 104)},
    {23.0 / 36, 1 - (1.0 / 9 + 21.0 / 104)},
    {-13.0 / 18, -2 * (1.0 / 9 + 29.0 / 104)},
    {-7.0 / 18, 1 - 2 * (1.0 / 9 + 29.0 / 104 + 1.0 / 3)},
    {-25.0 / 36, -(1.0 / 9 + 29.0 / 104 + 1.0 / 3)}};
const Row kScore[6] = {
    {-16.0 / 27, -16.0 / 27},
    {11.0 / 216, 25.0 / 104 - 2 * (1.0 / 27 + 21.0 / 104 - 3.0 / 32 - 10.0 / 169)},
    {-211.0 / 432, -79.0 / 104 + 2.0 / 27 + 3.0 / 32 + 10.0 / 169},
    {-43.0 / 216, -2 * (1.0 / 27 + 29.0 / 104 - 3.0 / 32 - 20.0 / 169)},
    {-19.0 / 216, 1.0 / 3 - 2 * (1.0 / 27 + 29.0 / 104 - 3.0 / 32 - 20.0 / 169 + 1.0 / 9)},
    {209.0 / 432, 2.0 / 27 + 3.0 / 32 + 20.0 / 169 + 2.0 / 9}};
const Row kSchoenfeld[4] = {{-2.0 / 3, -2.0 / 3}, {1.0 / 4, 25.0 / 104},
                            {-3.0 / 4, -79.0 / 104}, {1.0 / 3, 1.0 / 3}};

void expect_rel(double got, double want, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), kTol * std::fabs(want)) << what << ": " << got << " vs " << want;
}

TEST(CoxResidualsFixture, ClosedFormsForBothTies) {
    for (bool efron : {false, true}) {
        const Case c = fixture(efron);
        SCOPED_TRACE(c.name);
        const resid_test::Results r = resid_test::call_coxresid(c, {kLog2}, {0.5});
        ASSERT_EQ(r.status[0], 0.0);
        for (size_t i = 0; i < 6; ++i) {
            const double m = efron ? kMartingale[i].efron : kMartingale[i].breslow;
            const double u = efron ? kScore[i].efron : kScore[i].breslow;
            const std::string row = " row " + std::to_string(i + 1);
            expect_rel(r.out[0][i], m, "martingale" + row);
            // deviance: sign(M) sqrt(-2 (M + delta log(delta - M)))
            const double inside = -2 * (m + (c.status[i] == 1 ? std::log(1 - m) : 0.0));
            expect_rel(r.out[1][i], std::copysign(std::sqrt(inside), m), "deviance" + row);
            expect_rel(r.out[2][i], u, "score" + row);
            expect_rel(r.out[3][i], u / 2, "dfbeta" + row);
            expect_rel(r.out[4][i], (u / 2) / std::sqrt(0.5), "dfbetas" + row);
        }
        const double rows[4] = {1, 2, 3, 5}, times[4] = {1, 2, 2, 4};
        for (size_t e = 0; e < 4; ++e) {
            const double sch = efron ? kSchoenfeld[e].efron : kSchoenfeld[e].breslow;
            expect_rel(r.out[5][e], sch, "schoenfeld " + std::to_string(e));
            expect_rel(r.out[6][e], sch * 0.5 * 4 + kLog2, "scaled " + std::to_string(e));
            EXPECT_EQ(r.out[7][e], times[e]);
            EXPECT_EQ(r.out[8][e], 1.0);
            EXPECT_EQ(r.out[9][e], rows[e]);
        }
    }
}

// The rows in another order: the per-row results follow the rows, the event
// rows keep R's order (time, then row).
TEST(CoxResidualsFixture, RowsInAnyOrder) {
    const size_t perm[6] = {5, 2, 4, 0, 3, 1};  // new row k is old row perm[k]
    Case c = fixture(false);
    Case d = c;
    for (size_t k = 0; k < 6; ++k) {
        d.time[k] = c.time[perm[k]];
        d.status[k] = c.status[perm[k]];
        d.x[k] = c.x[perm[k]];
    }
    const resid_test::Results r = resid_test::call_coxresid(d, {kLog2}, {0.5});
    ASSERT_EQ(r.status[0], 0.0);
    for (size_t k = 0; k < 6; ++k) {
        expect_rel(r.out[0][k], kMartingale[perm[k]].breslow, "martingale");
        expect_rel(r.out[2][k], kScore[perm[k]].breslow, "score");
    }
    // Events: old rows 1, 2, 3, 5 are new rows 4, 6, 2, 3; at t = 2 new row 2 (old 3) first.
    const double rows[4] = {4, 2, 6, 3};
    const double sch[4] = {kSchoenfeld[0].breslow, kSchoenfeld[2].breslow,
                           kSchoenfeld[1].breslow, kSchoenfeld[3].breslow};
    for (size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(r.out[9][e], rows[e]);
        expect_rel(r.out[5][e], sch[e], "schoenfeld");
    }
}

TEST(CoxResidualsFixture, RobustVarianceAndScoreTest) {
    struct Grouping {
        const char* name;
        std::vector<double> cluster;
        double sum_sq;  // sum over clusters of the squared score sums
        double test;
    };
    double rows = 0;
    for (const Row& u : kScore) rows += u.breslow * u.breslow;
    const double g1 = kScore[0].breslow + kScore[1].breslow, g2 = kScore[2].breslow + kScore[3].breslow,
                 g3 = kScore[4].breslow + kScore[5].breslow;
    const Grouping table[] = {
        {"each row its own", {}, rows, 30.0 / 497},
        {"three pairs, ids any finite values", {7.5, 7.5, -1, -1, 3e300, 3e300},
         g1 * g1 + g2 * g2 + g3 * g3, 50.0 / 843}};
    const Case c = fixture(false);
    for (const Grouping& g : table) {
        SCOPED_TRACE(g.name);
        const double none = 0, zero = 0, ncl = static_cast<double>(g.cluster.size());
        const double coef = kLog2, var = 0.5, opts = 0.0, nopts = 1.0;
        double rvar = -1, test = -1, status[3] = {-1, -1, -1};
        coxrobust(&c.n, &c.p, c.time.data(), c.status.data(), &none, &zero, &none, &zero, &none,
                  &zero, &none, &zero, c.x.data(), &coef, &var, &opts, &nopts,
                  g.cluster.empty() ? &none : g.cluster.data(), &ncl, &rvar, &test, status);
        ASSERT_EQ(status[0], 0.0);
        expect_rel(rvar, 0.25 * g.sum_sq, "robust variance");
        expect_rel(test, g.test, "robust score test");
    }
}

}  // namespace
