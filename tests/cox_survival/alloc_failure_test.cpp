// coxsurv and coxzph with each of their allocation requests refused in turn
// (tests/robust/failing_malloc.hpp interposes the allocator): status
// HAZKIT_COX_NO_MEMORY, every result NaN, no block left behind; with nothing
// refused, the results of an ordinary call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../robust/failing_malloc.hpp"
#include "hazkit/hazkit_cox.h"

namespace {

// Counting-process rows in two strata, with ties, weights and an offset.
struct Data {
    // Scalars are members because the C functions take them by address. The one len serves start,
    // strata, w and off, which all have n = 8 values; x is 8 rows of 2 and var is 2 by 2.
    double n = 8, p = 2, len = 8, zero = 0;
    std::vector<double> time = {2, 3, 3, 5, 6, 6, 7, 9}, status = {1, 0, 1, 1, 1, 0, 1, 1},
                        start = {0, 0, 1, 2, 0, 3, 1, 4}, strata = {1, 2, 1, 2, 1, 2, 1, 2},
                        w = {1, 2, 1, 1, 1.5, 1, 1, 2}, off = {0, 0.1, 0, 0, -0.1, 0, 0, 0},
                        x = {0, 1, 1, 0, 2, 1, 3, 0, 1, 1, 0, 2, 1, 0, 2, 2},
                        coef = {0.2, -0.3}, var = {0.1, 0.02, 0.02, 0.3}, opts = {1};
    double nopts = 1;
};

struct SurvOut {
    double ntimes = 0, st[3] = {0, 0, 0};
    // One block for all the curve arrays: four of 8 values, then six of 8 times 2 for the two new
    // rows, 128 in all. The offsets in call_surv follow this layout, so both must change together.
    std::vector<double> v = std::vector<double>(4 * 8 + 6 * 16, 0.0);
};

void call_surv(const Data& d, SurvOut& o) {
    // Two new covariate rows, (0, 0) and (1, 1). The counts nk and ncopts are 0, with none as
    // their pointer, and cap = 8 matches the blocks of v.
    const double k = 2, newx[4] = {0, 0, 1, 1}, none = 0, nk = 0, ncopts = 0, cap = 8;
    double* b = o.v.data();
    coxsurv(&d.n, &d.p, d.time.data(), d.status.data(), d.start.data(), &d.len, d.strata.data(),
            &d.len, d.w.data(), &d.len, d.off.data(), &d.len, d.x.data(), d.coef.data(),
            d.var.data(), d.opts.data(), &d.nopts, &k, newx, &none, &nk, &none, &ncopts, &cap,
            &o.ntimes, b, b + 8, b + 16, b + 24, b + 32, b + 48, b + 64, b + 80, b + 96, b + 112,
            o.st);
}

// res must hold nine doubles, which are split into three outputs of three values each.
void call_zph(const Data& d, double tr, double* res, double* st) {
    coxzph(&d.n, &d.p, d.time.data(), d.status.data(), d.start.data(), &d.len, d.strata.data(),
           &d.len, d.w.data(), &d.len, d.off.data(), &d.len, d.x.data(), d.coef.data(),
           d.opts.data(), &d.nopts, &tr, res, res + 3, res + 6, st);
}

TEST(CoxPostfitAllocation, CurvesWithEachRequestRefused) {
    const Data d;
    SurvOut clean;
    // Window 0 refuses nothing and only counts; the count is the upper bound of the loop below.
    robust::open_window(0);
    call_surv(d, clean);
    const robust::WindowTally t = robust::close_window();
    ASSERT_EQ(clean.st[0], HAZKIT_COX_OK);
    ASSERT_GT(t.requests, 0);
    EXPECT_EQ(t.live, 0);
    for (int i = 1; i <= t.requests; ++i) {
        SCOPED_TRACE(i);
        SurvOut o;
        // Opened after SurvOut has allocated its vector and closed before the checks, so that only
        // requests made by coxsurv are counted or refused.
        robust::open_window(i);
        call_surv(d, o);
        const robust::WindowTally f = robust::close_window();
        EXPECT_EQ(f.failed, 1);
        EXPECT_EQ(f.live, 0);
        EXPECT_EQ(o.st[0], HAZKIT_COX_NO_MEMORY);
        EXPECT_TRUE(std::isnan(o.ntimes));
        // Goes over all 128 values, which started at 0, so each NaN was written by the failing
        // call.
        for (double e : o.v) EXPECT_TRUE(std::isnan(e));
    }
    SurvOut again;
    // Run after all the refusals, this shows that a failed call leaves nothing behind that changes
    // a later one.
    call_surv(d, again);
    EXPECT_EQ(std::memcmp(again.v.data(), clean.v.data(), clean.v.size() * sizeof(double)), 0);
}

TEST(CoxPostfitAllocation, ZphWithEachRequestRefused) {
    const Data d;
    // Requests are counted anew for each transform, since the number may differ between them.
    for (double tr : {HAZKIT_COX_ZPH_KM, HAZKIT_COX_ZPH_RANK, HAZKIT_COX_ZPH_IDENTITY}) {
        SCOPED_TRACE(tr);
        double clean[9], st[3];
        robust::open_window(0);
        call_zph(d, tr, clean, st);
        const robust::WindowTally t = robust::close_window();
        ASSERT_EQ(st[0], HAZKIT_COX_OK);
        ASSERT_GT(t.requests, 0);
        EXPECT_EQ(t.live, 0);
        for (int i = 1; i <= t.requests; ++i) {
            SCOPED_TRACE(i);
            double res[9];
            robust::open_window(i);
            call_zph(d, tr, res, st);
            const robust::WindowTally f = robust::close_window();
            EXPECT_EQ(f.failed, 1);
            EXPECT_EQ(f.live, 0);
            EXPECT_EQ(st[0], HAZKIT_COX_NO_MEMORY);
            for (double e : res) EXPECT_TRUE(std::isnan(e));
        }
        double again[9];
        call_zph(d, tr, again, st);
        // The comparison is by bytes, so even the sign of a zero must agree.
        EXPECT_EQ(std::memcmp(again, clean, sizeof clean), 0);
    }
}

}  // namespace
