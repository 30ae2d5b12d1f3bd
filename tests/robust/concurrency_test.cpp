// Concurrency: every routine of a build called from many threads at once, on
// shared inputs and separate outputs.  Each thread runs the routines in an
// order of its own, several rounds, and every result must hold the bits of
// the single-threaded call.  Built with ThreadSanitizer (the tsan preset) the
// same run proves that no call touches memory another call writes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "calls.hpp"
#include "support/bits.hpp"

namespace {

using robust::Fixture;
using robust::Routine;

constexpr int kThreads = 8;
constexpr int kRounds = 10;

// What one call of one routine gives on one data set.
struct Reference {
    const Routine* routine;
    const Fixture* fixture;
    std::array<size_t, 3> lengths;
    std::array<std::vector<double>, 3> want;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> fs;
    // Valid data of several shapes, one crossing two 256-subject blocks.
    const hzt::Shape shapes[] = {hzt::Shape::Ties, hzt::Shape::Gaps, hzt::Shape::IllCovariates,
                                 hzt::Shape::IllWeights};
    uint64_t seed = 11;
    for (hzt::Shape s : shapes) {
        // The first data set large (several blocks), the others as they come.
        Fixture f = robust::make_fixture(seed++, s, 9.0, 2.0);
        while (fs.empty() && f.subjects() < 500) f = robust::make_fixture(seed++, s, 9.0, 2.0);
        fs.push_back(f);
    }
    // Broken input: a NaN time index in the middle, so that every routine
    // takes its NaN path at the same time as the others compute.
    Fixture bad = fs[0];
    bad.idx[bad.idx.size() / 2] = std::numeric_limits<double>::quiet_NaN();
    fs.push_back(bad);
    return fs;
}

class Concurrency : public ::testing::TestWithParam<bool> {};

TEST_P(Concurrency, ManyThreadsGiveTheSingleThreadedBits) {
    const robust::Build& b = robust::build(GetParam());
    ASSERT_TRUE(robust::loaded(GetParam())) << "cannot load " << b.name;
    const std::vector<Fixture> fs = fixtures();

    // Single-threaded results first.
    std::vector<Reference> refs;
    for (const Fixture& f : fs)
        for (const Routine& r : robust::routines()) {
            if (r.full_only && !b.full) continue;
            Reference ref{&r, &f, r.lengths(f), {}};
            robust::Outputs o(ref.lengths, r.row_table);
            r.call(b.api, f, o.view());
            for (size_t i = 0; i < 3; ++i) ref.want[i] = o.block(i);
            refs.push_back(std::move(ref));
        }

    std::atomic<int> mismatches{0};
    std::vector<std::string> first_mismatch(kThreads);
    std::barrier start(kThreads);
    auto worker = [&](int t) {
        // Outputs of this thread, one set per call, obtained before the start.
        std::vector<robust::Outputs> outs;
        outs.reserve(refs.size());
        for (const Reference& ref : refs) outs.emplace_back(ref.lengths, ref.routine->row_table);
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            for (size_t i = 0; i < refs.size(); ++i) {
                // Thread t starts its walk at its own offset.
                const size_t c = (i + static_cast<size_t>(t) * 7 + static_cast<size_t>(round)) % refs.size();
                const Reference& ref = refs[c];
                outs[c].fill(-1.0);
                ref.routine->call(b.api, *ref.fixture, outs[c].view());
                for (size_t k = 0; k < 3; ++k) {
                    const std::vector<double>& got = outs[c].block(k);
                    const size_t at = hzt::first_mismatch(ref.want[k].data(), got.data(), got.size());
                    if (at != got.size()) {
                        mismatches.fetch_add(1);
                        if (first_mismatch[static_cast<size_t>(t)].empty())
                            first_mismatch[static_cast<size_t>(t)] =
                                std::string(ref.routine->name) + " output " + std::to_string(k) +
                                " element " + std::to_string(at) + ": " +
                                hzt::describe(got[at]) + " instead of " +
                                hzt::describe(ref.want[k][at]);
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();

    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(first_mismatch[static_cast<size_t>(t)].empty())
            << "thread " << t << ": " << first_mismatch[static_cast<size_t>(t)];
    std::printf("  %s: %zu calls on each of %d threads, %d rounds\n", b.name, refs.size(), kThreads,
                kRounds);
}

INSTANTIATE_TEST_SUITE_P(Builds, Concurrency, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "tarn" : "reduced");
                         });

}  // namespace
