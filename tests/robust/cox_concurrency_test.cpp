// Concurrency of hazkit_cox: the good calls of every entry point
// (cox_calls.hpp), fits, steps and the post-fit routines on different data,
// from eight threads at once, each thread in an order of its own for several
// rounds; every result
// must hold the bits of the same call made alone.  Built with
// ThreadSanitizer (the tsan preset) the same run proves that no call touches
// memory that another call writes.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "cox_calls.hpp"
#include "support/bits.hpp"

namespace {

using robust::cox::Call;
using robust::cox::Entry;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

struct Job {
    const Entry* entry;
    Call call;
    std::vector<std::vector<double>> want;
};

std::vector<std::vector<double>> run(const Job& j) {
    std::vector<const double*> in;
    for (const auto& a : j.call.in) in.push_back(a.data());
    std::vector<std::vector<double>> store;
    for (size_t l : j.entry->outputs(j.call)) store.emplace_back(l, 0.0);
    std::vector<double*> out;
    for (auto& s : store) out.push_back(s.data());
    j.entry->call(in.data(), out.data());
    return store;
}

TEST(CoxConcurrency, EightThreadsGiveTheSerialBits) {
    std::vector<Job> jobs;
    for (const Entry& e : robust::cox::entries())
        for (const Call& c : e.calls())
            if (c.valid) jobs.push_back({&e, c, {}});
    ASSERT_GE(jobs.size(), 8u);
    for (Job& j : jobs) {
        j.want = run(j);
        ASSERT_EQ(j.want.back()[0], 0.0) << j.entry->name << " " << j.call.label;
    }

    std::vector<std::string> errors(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r)
                for (size_t k = 0; k < jobs.size(); ++k) {
                    const Job& j = jobs[(k + static_cast<size_t>(t) * 3 + static_cast<size_t>(r)) % jobs.size()];
                    const auto got = run(j);
                    for (size_t o = 0; o < got.size() && errors[t].empty(); ++o)
                        for (size_t i = 0; i < got[o].size(); ++i)
                            if (!hzt::bits_equal(got[o][i], j.want[o][i])) {
                                errors[t] = std::string(j.entry->name) + " " + j.call.label + ": output " +
                                            std::to_string(o) + " element " + std::to_string(i);
                                break;
                            }
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
}

}  // namespace
