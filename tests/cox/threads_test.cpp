// coxfit and coxstep hold no state: many threads at once, each on data of its
// own, get the bits of the same calls made one at a time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cox_calls.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

// All results of one fit and one step over all times, concatenated.
std::vector<double> results(const CoxData& d, const std::vector<double>& beta) {
    const Args a = fit_args(d, {}, options(true));
    const size_t p = static_cast<size_t>(d.p), n = static_cast<size_t>(d.n);
    // One buffer holds the seven outputs end to end, so a single comparison covers them all. With
    // p = 5 and n = 400 the last two blocks start at 440 and 440 + HAZKIT_COX_NINFO; a changed
    // size here must be matched in the offsets below.
    std::vector<double> fo(p + p * p + p + p + n + HAZKIT_COX_NINFO + 3, kUntouched);
    double* o = fo.data();
    coxfit(a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(),
           a[6].data(), a[7].data(), a[8].data(), a[9].data(), a[10].data(), a[11].data(),
           a[12].data(), a[13].data(), a[14].data(), a[15].data(), a[16].data(), o, o + p,
           o + p + p * p, o + 2 * p + p * p, o + 3 * p + p * p, o + 3 * p + p * p + n,
           o + 3 * p + p * p + n + HAZKIT_COX_NINFO);
    // One carry block per stratum, for the three strata the test generates.
    const size_t ncarry = 3 * static_cast<size_t>(carry_block(d.p));
    // A single range over all times has no later range, hence the zero carry.
    const Args s = step_args(d, beta, std::vector<double>(p, 0.0), -kInf, kInf, {0},
                             std::vector<double>(ncarry, 0.0));
    // Log-likelihood, score, imat, carry and status; for p = 5 they start at 0, 1, 6, 31 and 31 +
    // ncarry.
    std::vector<double> so(1 + p + p * p + ncarry + 3, kUntouched);
    double* q = so.data();
    coxstep(s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(), s[5].data(),
            s[6].data(), s[7].data(), s[8].data(), s[9].data(), s[10].data(), s[11].data(),
            s[12].data(), s[13].data(), s[14].data(), s[15].data(), s[16].data(), s[17].data(),
            s[18].data(), s[19].data(), s[20].data(), q, q + 1, q + 1 + p, q + 1 + p + p * p,
            q + 1 + p + p * p + ncarry);
    fo.insert(fo.end(), so.begin(), so.end());
    return fo;
}

TEST(CoxConcurrency, CallsOnManyThreadsGiveTheSerialBits) {
    constexpr int kThreads = 8;
    std::vector<CoxData> data;
    std::vector<std::vector<double>> betas(kThreads), serial;
    for (int t = 0; t < kThreads; ++t) {
        // Odd t gives (start, stop] data, even t data without start times.
        const Shape s{.n = 400, .p = 5, .strata = 3, .counting = t % 2 == 1, .weights = true, .offset = true};
        data.push_back(generate(500 + static_cast<uint64_t>(t), s, betas[static_cast<size_t>(t)]));
        // The serial results are complete before the first thread starts.
        serial.push_back(results(data.back(), betas[static_cast<size_t>(t)]));
    }
    // Sized beforehand, so each thread assigns only its own element and needs no lock.
    std::vector<std::vector<double>> got(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            // t is captured by value because the loop changes it while threads run.
            const size_t k = static_cast<size_t>(t);
            for (int rep = 0; rep < 4; ++rep) got[k] = results(data[k], betas[k]);
        });
    // Joining must precede reading got.
    for (auto& th : pool) th.join();
    for (size_t k = 0; k < kThreads; ++k) {
        ASSERT_EQ(serial[k].size(), got[k].size());
        EXPECT_ARRAY_BITS_EQ(serial[k].data(), got[k].data(), serial[k].size()) << "thread " << k;
    }
}

}  // namespace
