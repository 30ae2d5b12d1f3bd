// Allocation failure: every allocation coxresid and coxrobust make, refused
// in turn (tests/robust/failing_malloc.hpp).  A call with nothing refused
// counts the requests (k); then for i = 1 .. k the call whose i-th request is
// refused must report HAZKIT_COX_NO_MEMORY, leave NaN in every result and
// release everything it obtained.
#include <hazkit/hazkit_cox.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "robust/failing_malloc.hpp"

namespace {

// (start, stop] data in two strata with clusters: every scratch block of both
// routines is asked for.
struct Data {
    double n = 8, p = 2, len = 8, zero = 0;
    std::vector<double> time{1, 2, 2, 3, 4, 5, 6, 6}, status{1, 1, 0, 1, 1, 0, 1, 1},
        start{0, 0, 1, 0, 2, 0, 1, 0}, strata{1, 2, 1, 2, 1, 2, 1, 2},
        x{0, 1, 1, 0, 0.5, 2, 1, 1, 2, 0, 0, 3, 1, -1, 2, 2}, coef{0.2, -0.3},
        var{0.5, 0.1, 0.1, 0.4}, cluster{3, 1, 3, 2, 1, 2, 3, 1};
};

struct Call {
    const char* name;
    int outputs;  // doubles of results
    std::function<void(Data&, double*, double*)> run;  // (data, results, status)
};

const Call kCalls[] = {
    {"coxresid", 8 + 8 + 3 * 16 + 2 * 12 + 3 * 6,
     [](Data& d, double* out, double* st) {
         const double lens[10] = {8, 8, 16, 16, 16, 12, 12, 6, 6, 6};
         const double opts = 1, nopts = 1, nvar = 4;
         double* o[10];
         double* at = out;
         for (int k = 0; k < 10; ++k) {
             o[k] = at;
             at += static_cast<int>(lens[k]);
         }
         coxresid(&d.n, &d.p, d.time.data(), d.status.data(), d.start.data(), &d.len,
                  d.strata.data(), &d.len, &d.zero, &d.zero, &d.zero, &d.zero, d.x.data(),
                  d.coef.data(), d.var.data(), &nvar, &opts, &nopts, o[0], &lens[0], o[1],
                  &lens[1], o[2], &lens[2], o[3], &lens[3], o[4], &lens[4], o[5], &lens[5], o[6],
                  &lens[6], o[7], &lens[7], o[8], &lens[8], o[9], &lens[9], st);
     }},
    {"coxrobust", 4 + 1,
     [](Data& d, double* out, double* st) {
         const double opts = 1, nopts = 1;
         coxrobust(&d.n, &d.p, d.time.data(), d.status.data(), d.start.data(), &d.len,
                   d.strata.data(), &d.len, &d.zero, &d.zero, &d.zero, &d.zero, d.x.data(),
                   d.coef.data(), d.var.data(), &opts, &nopts, d.cluster.data(), &d.len, out,
                   out + 4, st);
     }},
};

TEST(CoxResidualsAllocFailure, EveryRequestRefusedInTurn) {
    for (const Call& c : kCalls) {
        SCOPED_TRACE(c.name);
        Data d;
        std::vector<double> out(c.outputs, -1.0);
        double st[3] = {-1, -1, -1};
        robust::open_window(0);
        c.run(d, out.data(), st);
        const robust::WindowTally all = robust::close_window();
        ASSERT_EQ(st[0], 0.0);
        ASSERT_GE(all.requests, 1);
        EXPECT_EQ(all.live, 0);
        for (int i = 1; i <= all.requests; ++i) {
            SCOPED_TRACE("request " + std::to_string(i) + " of " + std::to_string(all.requests));
            std::vector<double> got(c.outputs, -1.0);
            robust::open_window(i);
            c.run(d, got.data(), st);
            const robust::WindowTally t = robust::close_window();
            EXPECT_EQ(t.failed, 1);
            EXPECT_EQ(t.live, 0);
            EXPECT_EQ(st[0], HAZKIT_COX_NO_MEMORY);
            for (double v : got) EXPECT_TRUE(std::isnan(v));
        }
    }
}

}  // namespace
