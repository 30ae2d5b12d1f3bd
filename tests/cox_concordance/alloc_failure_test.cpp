// coxconc with each of its allocations refused in turn (the interposed
// allocator of tests/robust): status HAZKIT_COX_NO_MEMORY, every result NaN,
// nothing left allocated; with none refused, the same bits as any other call.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../robust/failing_malloc.hpp"
#include "hazkit/hazkit_cox.h"
#include "support/bits.hpp"

namespace {

struct Call {
    std::array<double, HAZKIT_COX_NCONC> result{};
    std::array<double, 10> per{};
    std::array<double, 3> status{};
};

// Twelve rows of (start, stop] data in two strata with weights and clusters,
// so that every path of the call allocates; made before any window opens.
struct Data {
    std::vector<double> time{4, 2, 2, 7, 3, 3, 5, 1, 6, 6, 3, 8},
        status{1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0}, start{0, 0, 1, 2, 0, 1, 0, 0, 3, 2, 1, 0},
        strata{2, 1, 1, 2, 2, 1, 1, 2, 1, 2, 2, 1}, weights{1, 0.5, 2, 1, 1.5, 1, 1, 2, 0.5, 1, 1, 1},
        lp{0.2, -0.4, 0.2, 0.0, 0.2, 1.1, -0.4, 0.3, 0.0, 0.2, -1.0, 0.5},
        cluster{1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 4, 4};
};

Call run(const Data& d) {
    const double n = 12, p = 0, zero = 0, nper = 10;
    Call c;
    coxconc(&n, &p, d.time.data(), d.status.data(), d.start.data(), &n, d.strata.data(), &n,
            d.weights.data(), &n, &zero, &zero, d.lp.data(), d.cluster.data(), &n, c.result.data(),
            c.per.data(), &nper, c.status.data());
    return c;
}

TEST(ConcordanceAllocation, EveryRequestRefusedInTurn) {
    const Data d;
    robust::open_window(0);
    const Call clean = run(d);
    const robust::WindowTally all = robust::close_window();
    ASSERT_EQ(clean.status[0], HAZKIT_COX_OK);
    ASSERT_GE(all.requests, 1);  // the walk's scratch
    EXPECT_EQ(all.live, 0);
    for (int k = 1; k <= all.requests; ++k) {
        robust::open_window(k);
        const Call c = run(d);
        const robust::WindowTally t = robust::close_window();
        EXPECT_EQ(t.failed, 1) << k;
        EXPECT_EQ(t.live, 0) << "request " << k << " refused: blocks left allocated";
        EXPECT_EQ(c.status[0], HAZKIT_COX_NO_MEMORY) << k;
        EXPECT_EQ(c.status[1], 0) << k;
        for (double v : c.result) EXPECT_TRUE(std::isnan(v)) << k;
        for (double v : c.per) EXPECT_TRUE(std::isnan(v)) << k;
    }
    const Call again = run(d);
    for (size_t i = 0; i < again.result.size(); ++i)
        EXPECT_EQ(hzt::bits_of(again.result[i]), hzt::bits_of(clean.result[i])) << i;
}

}  // namespace
