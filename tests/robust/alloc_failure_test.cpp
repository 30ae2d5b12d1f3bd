// Allocation failure: every allocation a routine makes, refused in turn.
//
// For each routine of each build, a call with nothing refused counts the
// requests the call makes (k of them) and must give the literal versions'
// bits.  Then, for i = 1 .. k, a call whose i-th request is refused must
// return with every element of every output NaN, or with those same bits
// where the routine can finish without the scratch (a slower path that needs
// none), release everything it obtained, and write nothing outside its
// outputs (each output sits between canaries).  In the asan build
// LeakSanitizer checks the whole process at exit as well.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <cstdio>
#include <string>
#include <vector>

#include "calls.hpp"
#include "failing_malloc.hpp"
#include "support/gtest_bits.hpp"
#include "support/guarded.hpp"

namespace {

using robust::Fixture;
using robust::Routine;

constexpr double kMarker = 1234.5;  // what every output holds before a call

// Outputs between canaries, prefilled with the marker.
struct Padded {
    std::vector<hzt::PaddedArray> blocks;
    std::vector<double*> rows;
    Padded(const std::array<size_t, 3>& lengths, bool row_table) {
        for (size_t len : lengths) blocks.emplace_back(len);
        for (auto& b : blocks) b.fill(kMarker);
        if (row_table)
            for (size_t k = 0; k < lengths[0] / robust::NCOV; ++k)
                rows.push_back(blocks[0].data() + k * robust::NCOV);
    }
    robust::Out view() {
        return {{blocks[0].data(), blocks[1].data(), blocks[2].data()}, rows.data()};
    }
};

// One call of `r` with the `fail_at`-th request refused (0: none); only the
// call itself runs inside the window.
robust::WindowTally call_failing(const robust::Build& b, const Routine& r, const Fixture& f,
                                 Padded& out, int fail_at) {
    const robust::Out o = out.view();
    robust::open_window(fail_at);
    r.call(b.api, f, o);
    return robust::close_window();
}

// Data sets of more than two 256-subject blocks: one with gaps (m > n), one
// with ties (m <= n, where comlik's forward pass takes m doubles of scratch).
std::vector<Fixture> fixtures() {
    std::vector<Fixture> fs;
    for (const hzt::Shape shape : {hzt::Shape::Gaps, hzt::Shape::Ties}) {
        for (uint64_t seed = 1;; ++seed) {
            Fixture f = robust::make_fixture(seed, shape, 7.5, 3.0);
            const bool m_fits = (f.times() <= f.subjects()) == (shape == hzt::Shape::Ties);
            if (f.subjects() > 2 * 256 && f.times() >= 100 && m_fits) {
                fs.push_back(f);
                break;
            }
        }
    }
    // The same subjects out of time order (the last keeps the largest index):
    // valid input that the routines cannot take in one sorted pass.
    {
        Fixture f = fs[0];
        const size_t n = f.idx.size();
        for (size_t j = 0; j + 1 < n; j += 2) {
            const size_t i = n - 2 - j;
            if (i <= j) break;
            std::swap(f.idx[j], f.idx[i]);
            std::swap(f.status[j], f.status[i]);
            std::swap(f.w[j], f.w[i]);
            for (size_t c = 0; c < robust::NCOV; ++c)
                std::swap(f.x[j * robust::NCOV + c], f.x[i * robust::NCOV + c]);
        }
        fs.push_back(f);
    }
    // A hand-sized one as well: 5 subjects, ties and an empty slot.
    Fixture small;
    small.idx = {1, 1, 2, 4, 4};
    small.status = {1, 0, 1, 0, 1};
    small.x.assign(5 * robust::NCOV, 0.25);
    small.beta.assign(robust::NCOV, 0.1);
    small.w = {1, 2, 3, 4, 5};
    small.eta = {-1, 0, 1, 2, 3};
    small.n = 5;
    small.m = 4;
    small.len = 3;
    small.step = 2;
    fs.push_back(small);
    return fs;
}

class AllocationFailure : public ::testing::TestWithParam<bool> {};

TEST_P(AllocationFailure, EveryRequestRefusedInTurnGivesNaNAndLeaksNothing) {
    const robust::Build& b = robust::build(GetParam());
    ASSERT_TRUE(robust::loaded(GetParam())) << "cannot load " << b.name;
    plain::set_expo(b.api.expo);
    int total_requests = 0;
    for (const Fixture& f : fixtures()) {
        for (const Routine& r : robust::routines()) {
            if (r.full_only && !b.full) continue;
            SCOPED_TRACE(std::string(b.name) + " " + r.name + " n=" +
                         std::to_string(f.subjects()) + " m=" + std::to_string(f.times()));
            const auto lengths = r.lengths(f);

            // Nothing refused: the literal versions' bits.
            Padded ok(lengths, r.row_table);
            const robust::WindowTally t = call_failing(b, r, f, ok, 0);
            ASSERT_FALSE(t.overflow);
            EXPECT_EQ(t.live, 0) << "blocks not released";
            robust::Outputs want(lengths, r.row_table);
            r.plain(f, want.view());
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_ARRAY_BITS_EQ(want.block(i).data(), ok.blocks[i].data(), lengths[i]);
                EXPECT_TRUE(ok.blocks[i].canaries_intact());
            }
            total_requests += t.requests;
            std::printf("  %-12s %-8s n=%-5d m=%-4d %d allocation(s)\n", b.name, r.name,
                        f.subjects(), f.times(), t.requests);

            // Each request refused in turn.
            for (int k = 1; k <= t.requests; ++k) {
                SCOPED_TRACE("request " + std::to_string(k) + " of " +
                             std::to_string(t.requests) + " refused");
                Padded bad(lengths, r.row_table);
                const robust::WindowTally ft = call_failing(b, r, f, bad, k);
                ASSERT_FALSE(ft.overflow);
                EXPECT_EQ(ft.failed, 1);
                EXPECT_EQ(ft.live, 0) << "blocks obtained before the refusal not released";
                bool finished = true;  // every output as with nothing refused
                for (size_t i = 0; i < 3; ++i)
                    for (size_t e = 0; e < lengths[i]; ++e)
                        finished = finished && hzt::bits_equal(want.block(i).data()[e],
                                                               bad.blocks[i].data()[e]);
                for (size_t i = 0; i < 3; ++i) {
                    if (!finished) {
                        EXPECT_ALL_NAN(bad.blocks[i].data(), lengths[i]);
                    }
                    EXPECT_TRUE(bad.blocks[i].canaries_intact());
                }
            }
        }
    }
    // The interposer must see the library's requests at all, or the test
    // above would pass without refusing anything.
    EXPECT_GT(total_requests, 0) << "no allocation by " << b.name
                                 << " reached the interposed malloc";
}

INSTANTIATE_TEST_SUITE_P(Builds, AllocationFailure, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "tarn" : "reduced");
                         });

// The interposer itself: the chosen request returns null, the others are
// served, and a block counts as live until it is released.  The calls go
// through volatile pointers so that the compiler cannot elide them.
void* (*volatile g_malloc)(size_t) = std::malloc;
void* (*volatile g_calloc)(size_t, size_t) = std::calloc;
void (*volatile g_free)(void*) = std::free;

TEST(FailingMalloc, RefusesTheChosenRequestAndTracksLiveBlocks) {
    robust::open_window(2);
    void* a = g_malloc(64);
    void* b = g_malloc(64);
    void* c = g_calloc(4, 16);
    g_free(a);
    const robust::WindowTally t = robust::close_window();
    g_free(c);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(t.requests, 3);
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.live, 1);
}

}  // namespace
