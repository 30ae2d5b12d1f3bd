// The scatter-add of a scanned chunk (riskset/time_order.cpp) against a literal
// version of its definition, for every variant: the portable one (the four
// scalar lanes of sorted_scatter_add), the AVX2 one where the CPU has it (the
// eight lanes in two vectors, and its fallbacks for short chunks and long
// runs), and the one frame/dispatch.hpp picks.
//
// For a chunk of subjects in time order, slot k's cell a[k - base] must hold
// the one-by-one sum in subject order, from +0 (or from the carried sum when
// the chunk's first run goes on from the chunk before), of v over the slot's
// subjects; slots skipped between the carried slot and the last one +0; no
// other cell written, and v read only within the elements the caller says it
// holds (v sits against a guard page).  Bits are compared, with values chosen so that the
// order of additions shows: magnitudes from 2^-60 to 2^60, -0, the smallest
// subnormal, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/dispatch.hpp"
#include "riskset/time_order.hpp"
#include "support/bits.hpp"
#include "support/generators.hpp"
#include "support/guarded.hpp"

namespace {

using hazkit::kernels::Carry;
using hazkit::kernels::ChunkScan;
using hazkit::kernels::kChunk;

using RunSumsFn = void (*)(const ChunkScan&, const double*, int32_t, int32_t, Carry&, double*,
                           int32_t) noexcept;

struct Variant {
    const char* name;
    RunSumsFn fn;
};

std::vector<Variant> variants() {
    std::vector<Variant> v{{"portable", hazkit::kernels::run_sums_portable}};
#if HAZKIT_AVX2_VARIANTS
    if (hazkit::kernels::cpu_has_avx2()) v.push_back({"avx2", hazkit::kernels::run_sums_avx2});
#endif
    v.push_back({"dispatched", hazkit::kernels::run_sums});
    return v;
}

// One chunk: its slots, its values and the carry it starts from.
struct Case {
    std::vector<int32_t> slots;  // non-decreasing, >= carry.slot
    std::vector<double> v;
    int32_t carry_slot = -1;
    double carry_sum = 0.0;
    int32_t base = 0;  // <= the lowest cell written
};

// Cells base .. last slot, as the definition fills them; cells that the
// chunk must leave alone hold `untouched`.
std::vector<double> literal(const Case& c, double untouched) {
    const int32_t last = c.slots.back();
    std::vector<double> a(static_cast<size_t>(last - c.base + 1), untouched);
    auto cell = [&](int32_t k) -> double& { return a[static_cast<size_t>(k - c.base)]; };
    for (int32_t k = c.carry_slot + 1; k <= last; ++k) cell(k) = 0.0;
    if (c.slots.front() == c.carry_slot) cell(c.carry_slot) = c.carry_sum;
    for (size_t i = 0; i < c.slots.size(); ++i) cell(c.slots[i]) = c.v[i] + cell(c.slots[i]);
    return a;
}

// The same double, bit for bit; any NaN for a NaN.  Which NaN the sum of two
// NaNs gives (x86: the first operand's) follows the operand order that the
// compiler picks for a commutative addition, not the order of the additions.
bool same(double want, double got) {
    return hzt::bits_equal(want, got) || (std::isnan(want) && std::isnan(got));
}

void expect_run_sums(const Case& c) {
    const auto cnt = static_cast<int32_t>(c.slots.size());
    std::vector<double> idx(c.slots.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = c.slots[i] + 1.0;
    ChunkScan scan;
    const int32_t prev = c.carry_slot < 0 ? 0 : c.carry_slot;
    ASSERT_EQ(hazkit::kernels::scan_chunk_portable(idx.data(), nullptr, cnt, prev,
                                                        c.slots.back() + 1, scan),
              hazkit::kernels::kSlotsGood);
    const double untouched = hzt::from_bits(hzt::PaddedArray::kCanary);
    const std::vector<double> want = literal(c, untouched);
    // v holds the chunk alone (a lane past it must read a copy), or the
    // chunk and as many values after it as the kernel may read, NaN and
    // infinities that must not reach a stored sum.
    for (const int32_t extra : {0, hazkit::kernels::kRunSumsReach}) {
        for (const Variant& var : variants()) {
            SCOPED_TRACE(std::string(var.name) + ", readable past the chunk " + std::to_string(extra));
            hzt::GuardedArray v(c.v.size() + static_cast<size_t>(extra));
            v.assign(c.v);
            for (int32_t i = 0; i < extra; ++i)
                v[c.v.size() + static_cast<size_t>(i)] =
                    i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN()
                               : -std::numeric_limits<double>::infinity();
            hzt::GuardedArray a(want.size());
            a.fill(untouched);
            Carry carry;
            carry.slot = c.carry_slot;
            carry.sum = c.carry_sum;
            ASSERT_TRUE(hzt::runs_without_fault(
                [&] { var.fn(scan, v.data(), cnt, cnt + extra, carry, a.data(), c.base); }))
                << "read or wrote outside v or a";
            size_t bad = 0;
            while (bad < want.size() && same(want[bad], a[bad])) ++bad;
            ASSERT_EQ(bad, want.size()) << "cell " << bad << " (slot " << bad + c.base
                                        << "): want " << hzt::describe(want[bad]) << ", got "
                                        << hzt::describe(a[bad]);
            EXPECT_EQ(carry.slot, c.slots.back());
            EXPECT_TRUE(same(carry.sum, want.back())) << hzt::describe(carry.sum);
        }
    }
}

// Values whose sums depend on the order of the additions.
double value(hzt::Rng& rng, double odd) {
    if (rng.chance(odd)) {
        switch (rng.below(6)) {
            case 0: return -0.0;
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            case 3: return std::numeric_limits<double>::quiet_NaN();
            case 4: return std::numeric_limits<double>::denorm_min();
            default: return 0.0;
        }
    }
    const double mag = std::ldexp(1.0, rng.between(-60, 60));
    return rng.normal() * mag;
}

// Slots of a chunk: a new slot with probability 1 - tie, skipping slots with
// probability gap; long runs planted at random with probability `planted`.
std::vector<int32_t> chunk_slots(hzt::Rng& rng, int32_t cnt, int32_t first, double tie,
                                 double gap, double planted) {
    std::vector<int32_t> s;
    int32_t k = first;
    while (static_cast<int32_t>(s.size()) < cnt) {
        if (!s.empty() && !rng.chance(tie)) k += rng.chance(gap) ? rng.between(2, 5) : 1;
        int32_t len = 1;
        if (rng.chance(planted)) len = rng.between(20, 160);
        for (int32_t r = 0; r < len && static_cast<int32_t>(s.size()) < cnt; ++r) s.push_back(k);
    }
    return s;
}

const int32_t kLengths[] = {1, 2, 3, 7, 8, 16, 31, 32, 33, 40, 63, 64, 65, 100,
                            127, 128, 129, 200, 255, 256};

struct Shape {
    const char* name;
    double tie, gap, planted;
};

// From distinct slots with gaps to one run per chunk; the planted runs make
// lanes longer than the vector kernel takes (its fallback) and runs across
// the cuts near the eighths of the chunk.
const Shape kShapes[] = {
    {"distinct with gaps", 0.0, 0.3, 0.0},
    {"light ties", 0.3, 0.0, 0.0},
    {"ties of ten", 0.9, 0.0, 0.0},
    {"ties of ten, gaps", 0.9, 0.5, 0.0},
    {"ties of thirty", 0.97, 0.1, 0.0},
    {"long runs planted", 0.5, 0.1, 0.05},
    {"one run", 1.0, 0.0, 0.0},
};

TEST(RunSums, EveryVariantMatchesTheLiteralScatterAdd) {
    hzt::Rng rng(21);
    for (const Shape& sh : kShapes)
        for (int32_t cnt : kLengths)
            for (int rep = 0; rep < 6; ++rep) {
                SCOPED_TRACE(std::string(sh.name) + ", cnt " + std::to_string(cnt) + ", rep " +
                             std::to_string(rep));
                Case c;
                // rep 0, 1: the first run goes on from the chunk before; 2, 3:
                // starts after the carried slot; 4, 5: after a gap.
                c.carry_slot = rep < 4 ? rng.between(-1, 6) : rng.between(-1, 2);
                const int32_t first = c.carry_slot < 0    ? rng.between(0, 3)
                                      : rep < 2            ? c.carry_slot
                                      : rep < 4            ? c.carry_slot + 1
                                                           : c.carry_slot + rng.between(2, 4);
                c.slots = chunk_slots(rng, cnt, first, sh.tie, sh.gap, sh.planted);
                c.carry_sum = rep < 2 && first == c.carry_slot ? value(rng, 0.2) : 0.0;
                c.base = rng.chance(0.5) ? 0 : (c.carry_slot < 0 ? 0 : c.carry_slot);
                for (int32_t i = 0; i < cnt; ++i) c.v.push_back(value(rng, rep == 5 ? 0.3 : 0.02));
                expect_run_sums(c);
            }
}

// Runs whose length crosses the vector kernel's limits exactly: a lane of 128
// steps (taken) and of 129 (left to the scalar lanes), a run that ends just
// before or just after a cut, a chunk of two runs.
TEST(RunSums, RunsAtTheLaneLimits) {
    hzt::Rng rng(22);
    const std::vector<std::vector<int32_t>> lengths = {
        {128, 128}, {129, 127}, {1, 128, 127}, {1, 129, 126}, {31, 1, 224},
        {32, 224},  {33, 223},  {255, 1},      {1, 255},      {2, 2, 2, 250},
    };
    for (const auto& runs : lengths) {
        Case c;
        int32_t k = 3;
        for (int32_t len : runs) {
            for (int32_t r = 0; r < len; ++r) c.slots.push_back(k);
            ++k;
        }
        for (size_t i = 0; i < c.slots.size(); ++i) c.v.push_back(value(rng, 0.0));
        for (int32_t carry : {2, 3}) {
            c.carry_slot = carry;
            c.carry_sum = carry == 3 ? 1e17 : 0.0;
            SCOPED_TRACE("first run " + std::to_string(runs[0]) + ", carry " +
                         std::to_string(carry));
            expect_run_sums(c);
        }
    }
}

}  // namespace
