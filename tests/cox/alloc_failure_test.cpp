// Scratch memory refused: each allocation request of a coxfit or coxstep call
// fails in turn (tests/robust/failing_malloc.hpp).  The call then reports
// NO_MEMORY with every result NaN, and releases whatever it had obtained;
// once the count passes the call's requests it succeeds with the results of
// an unhindered call, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cox_calls.hpp"
#include "robust/failing_malloc.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

// Counting data in two strata, with weights and an offset: every allocation
// the engine makes (the sorted copy, by_start, the pass's scratch).
CoxData data() {
    std::vector<double> beta;
    return generate(31, {.n = 300, .p = 4, .strata = 2, .counting = true, .weights = true, .offset = true}, beta);
}

// Buffers filled before the window opens, so that only the call allocates.
struct Buffers {
    std::vector<std::vector<double>> out;
    explicit Buffers(const std::vector<size_t>& sizes) {
        for (size_t s : sizes) out.emplace_back(s, kUntouched);
    }
    double* operator[](size_t k) { return out[k].data(); }
};

template <class Call>
void refuse_each_request(const std::vector<size_t>& sizes, Call&& call) {
    Buffers clean(sizes);
    call(clean);
    ASSERT_EQ(HAZKIT_COX_OK, clean.out.back()[0]);
    for (int fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(testing::Message() << "request " << fail_at << " refused");
        ASSERT_LT(fail_at, 100) << "no end to the call's requests";
        Buffers b(sizes);
        robust::open_window(fail_at);
        call(b);
        const robust::WindowTally t = robust::close_window();
        EXPECT_EQ(0, t.live) << "blocks not released";
        if (t.failed == 0) {  // past the last request: an unhindered call
            for (size_t k = 0; k < sizes.size(); ++k)
                EXPECT_ARRAY_BITS_EQ(clean.out[k].data(), b.out[k].data(), sizes[k]) << "result " << k;
            EXPECT_GT(fail_at, 1) << "the call allocates nothing";
            return;
        }
        EXPECT_EQ(HAZKIT_COX_NO_MEMORY, b.out.back()[0]);
        EXPECT_EQ(0, b.out.back()[1]);
        EXPECT_EQ(0, b.out.back()[2]);
        for (size_t k = 0; k + 1 < sizes.size(); ++k)
            EXPECT_ALL_NAN(b.out[k].data(), sizes[k]) << "result " << k;
    }
}

TEST(CoxAllocFailure, Coxfit) {
    const CoxData d = data();
    const Args a = fit_args(d, {}, options(true));
    const size_t p = 4, n = static_cast<size_t>(d.n);
    refuse_each_request({p, p * p, p, p, n, HAZKIT_COX_NINFO, 3}, [&](Buffers& o) {
        coxfit(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(),
               a[6].data(), a[7].data(), a[8].data(), a[9].data(), a[10].data(), a[11].data(),
               a[12].data(), a[13].data(), a[14].data(), a[15].data(), a[16].data(), o[0], o[1],
               o[2], o[3], o[4], o[5], o[6]);
    });
}

TEST(CoxAllocFailure, Coxstep) {
    const CoxData d = data();
    const size_t ncarry = 2 * static_cast<size_t>(carry_block(4));
    const Args a = step_args(d, {0.1, -0.2, 0.3, 0.0}, {0, 0, 0, 0}, -kInf, kInf, {1},
                             std::vector<double>(ncarry, 0.0));
    refuse_each_request({1, 4, 16, ncarry, 3}, [&](Buffers& o) {
        coxstep(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(),
                a[6].data(), a[7].data(), a[8].data(), a[9].data(), a[10].data(), a[11].data(),
                a[12].data(), a[13].data(), a[14].data(), a[15].data(), a[16].data(),
                a[17].data(), a[18].data(), a[19].data(), a[20].data(), o[0], o[1], o[2], o[3],
                o[4]);
    });
}

}  // namespace
