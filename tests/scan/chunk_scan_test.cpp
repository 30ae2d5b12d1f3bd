// The chunk scan against a literal scalar version of its definition
// (riskset/time_order.hpp), for both variants: the portable one always, the
// AVX2 one where the CPU has AVX2.  Chunks of every length class (the 8- and
// 4-subject steps, their tails, the 64-subject words, a full chunk), with
// ties, gaps and fractional indices, a bad slot or an odd status planted at
// every kind of position.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/dispatch.hpp"
#include "riskset/time_order.hpp"
#include "support/generators.hpp"

namespace {

using hazkit::kernels::ChunkScan;
using hazkit::kernels::kChunk;
using hazkit::kernels::kChunkWords;

// The expected outcome, filled only as far as the flags vouch for it: with a bad slot flags stays
// 0 and sl holds just cnt entries, and P stays empty unless each status is exactly 0 or 1.
struct Want {
    int flags = 0;
    std::vector<int32_t> sl;
    uint64_t ends[kChunkWords] = {};
    std::vector<int32_t> P;
};

int32_t literal_slot(double idx) {
    const double t = idx - 1.0;
    if (!(t > -2147483649.0 && t < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// Needs cnt >= 1, since the padding reads the last slot. A slot is good when it is no lower than
// the one before it (prev for the first subject) and below m.
Want literal_scan(const double* idx, const double* status, int32_t cnt, int32_t prev, int32_t m) {
    Want w;
    bool good = true;
    int32_t p = prev;
    for (int32_t i = 0; i < cnt; ++i) {
        const int32_t k = literal_slot(idx[i]);
        if (k < p || k >= m) good = false;
        w.sl.push_back(k);
        p = k;
    }
    if (!good) return w;
    w.flags = hazkit::kernels::kSlotsGood;
    for (int t = 0; t < 4; ++t) w.sl.push_back(w.sl[static_cast<size_t>(cnt - 1)]);
    // Bit i marks subject i as the last of its run. The chunk's last subject gets no bit, having
    // no successor here to compare with. Slots 0, 0, 1, 3 set bits 1 and 2, so ends[0] is 6.
    for (int32_t i = 0; i + 1 < cnt; ++i)
        if (w.sl[static_cast<size_t>(i)] != w.sl[static_cast<size_t>(i + 1)])
            w.ends[i / 64] |= uint64_t{1} << (i % 64);
    if (status == nullptr) return w;
    int32_t ones = 0;
    for (int32_t i = 0; i < cnt; ++i) {
        // Bits are compared because -0.0 == 0.0 holds, yet -0.0 must not count as a zero status.
        // One odd status empties P but leaves kSlotsGood set.
        const uint64_t bits = std::bit_cast<uint64_t>(status[i]);
        if (bits != 0 && bits != std::bit_cast<uint64_t>(1.0)) {
            w.P.clear();
            return w;
        }
        // P is a running count that includes the subject itself: statuses 1, 0, 1 give 1, 1, 2.
        ones += bits != 0;
        w.P.push_back(ones);
    }
    w.flags |= hazkit::kernels::kStatusCounts;
    return w;
}

using ScanFn = int (*)(const double*, const double*, int32_t, int32_t, int32_t,
                       ChunkScan&) noexcept;

struct Variant {
    const char* name;
    ScanFn fn;
};

// The AVX2 entry needs both the build switch and the CPU check, as its instructions would fault on
// a CPU without them. The dispatched entry tests the routine that callers get.
std::vector<Variant> variants() {
    std::vector<Variant> v{{"portable", hazkit::kernels::scan_chunk_portable}};
#if HAZKIT_AVX2_VARIANTS
    if (hazkit::kernels::cpu_has_avx2()) v.push_back({"avx2", hazkit::kernels::scan_chunk_avx2});
#endif
    v.push_back({"dispatched", hazkit::kernels::scan_chunk});
    return v;
}

// Compares a variant with the literal scan on one chunk (idx and status of
// exactly cnt elements, so that a read past them would show under ASan).
void expect_scan(const std::vector<double>& idx, const std::vector<double>* status,
                 int32_t prev, int32_t m) {
    const auto cnt = static_cast<int32_t>(idx.size());
    const double* s = status != nullptr ? status->data() : nullptr;
    const Want want = literal_scan(idx.data(), s, cnt, prev, m);
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        ChunkScan got;
        // A non-zero fill exposes entries the scan forgot to write, notably the ends words past a
        // short chunk, which must come back as zero.
        std::memset(&got, 0x5a, sizeof got);
        const int flags = v.fn(idx.data(), s, cnt, prev, m, got);
        // A mismatch leaves the function here, so the loops below index want only as far as the
        // agreed flags say it is filled.
        ASSERT_EQ(want.flags, flags);
        if ((flags & hazkit::kernels::kSlotsGood) == 0) continue;
        for (int32_t i = 0; i < cnt + 4; ++i) EXPECT_EQ(want.sl[static_cast<size_t>(i)], got.sl[i]) << i;
        for (int w = 0; w < kChunkWords; ++w) EXPECT_EQ(want.ends[w], got.ends[w]) << "word " << w;
        if ((flags & hazkit::kernels::kStatusCounts) == 0) continue;
        for (int32_t i = 0; i < cnt; ++i) EXPECT_EQ(want.P[static_cast<size_t>(i)], got.P[i]) << i;
    }
}

// With 64 subjects bit 63 of ends[0] stays clear; with 65 it can be set while ends[1] is still
// zero.
const int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 63, 64, 65,
                            100, 127, 128, 129, 191, 200, 255, 256};

// Sorted indices for a chunk whose predecessor's slot is prev: ties, gaps and
// fractions that keep each subject in its slot.
std::vector<double> chunk_idx(hzt::Rng& rng, int32_t cnt, int32_t prev, double tie) {
    std::vector<double> idx(static_cast<size_t>(cnt));
    int32_t slot = prev + (rng.chance(0.5) ? 0 : rng.between(1, 3));
    for (auto& v : idx) {
        // The first subject may step too, so the chunk can start beyond prev even when slot began
        // equal to it. A tie of 1.0 never steps and gives a single run.
        if (!rng.chance(tie)) slot += rng.chance(0.2) ? rng.between(2, 4) : 1;
        v = slot + 1 + (rng.chance(0.3) ? rng.uniform(0.0, 0.99) : 0.0);
    }
    return idx;
}

TEST(ChunkScan, GoodChunksMatchTheLiteralScan) {
    hzt::Rng rng(11);
    for (int32_t cnt : kLengths)
        for (double tie : {0.0, 0.5, 0.9, 1.0})
            for (int rep = 0; rep < 4; ++rep) {
                SCOPED_TRACE("cnt " + std::to_string(cnt) + " tie " + std::to_string(tie));
                const int32_t prev = rng.between(0, 5);
                const auto idx = chunk_idx(rng, cnt, prev, tie);
                // m is at least one above the last slot, the smallest bound that accepts the
                // chunk, with up to two empty slots beyond.
                const int32_t m = literal_slot(idx.back()) + 1 + rng.between(0, 2);
                // The first two repetitions give all zeros and all ones, so P is flat at 0 or
                // climbs as i + 1.
                const auto status = hzt::status01(rng, cnt, rep == 0 ? 0.0 : rep == 1 ? 1.0 : 0.5);
                expect_scan(idx, &status, prev, m);
                expect_scan(idx, nullptr, prev, m);
            }
}

TEST(ChunkScan, BadSlotsAnywhereAreFound) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    hzt::Rng rng(12);
    for (int32_t cnt : kLengths)
        for (int kind = 0; kind < 7; ++kind)
            for (int rep = 0; rep < 3; ++rep) {
                const int32_t prev = 2;
                auto idx = chunk_idx(rng, cnt, prev, 0.5);
                // The tightest m, so that slot m in kind 4 misses by one. Planted on the last
                // subject, only the upper bound can catch it.
                const int32_t m = literal_slot(idx.back()) + 1;
                const auto at = static_cast<size_t>(rep == 0 ? 0 : rep == 1 ? cnt - 1 : rng.below(cnt));
                SCOPED_TRACE("cnt " + std::to_string(cnt) + " kind " + std::to_string(kind) +
                             " at " + std::to_string(at));
                switch (kind) {
                    case 0: idx[at] = kNaN; break;
                    case 1: idx[at] = kInf; break;
                    case 2: idx[at] = -kInf; break;
                    case 3: idx[at] = 0.0; break;                     // slot -1
                    case 4: idx[at] = static_cast<double>(m) + 1.0; break;  // slot m
                    case 5: idx[at] = 1e12; break;                    // beyond int32
                    // prev is 2, so the index 2.0 means slot 1, lower than any slot that can come
                    // before it.
                    case 6: idx[at] = static_cast<double>(prev);      // below prev / its predecessor
                        break;
                }
                const auto status = hzt::status01(rng, cnt);
                expect_scan(idx, &status, prev, m);
            }
}

TEST(ChunkScan, StatusesOtherThanZeroAndOneAreNotCounts) {
    // Several sit one bit from an accepted value: -0.0 and the smallest subnormal next to +0, and
    // the neighbours of 1.0.
    const double odd[] = {-0.0, 0.5, 2.0, std::numeric_limits<double>::quiet_NaN(),
                          std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0),
                          std::numeric_limits<double>::denorm_min(), -1.0,
                          std::numeric_limits<double>::infinity()};
    hzt::Rng rng(13);
    for (int32_t cnt : kLengths)
        for (double v : odd)
            for (int rep = 0; rep < 3; ++rep) {
                const auto idx = chunk_idx(rng, cnt, 0, 0.7);
                const int32_t m = literal_slot(idx.back()) + 1;
                auto status = hzt::status01(rng, cnt);
                const auto at = static_cast<size_t>(rep == 0 ? 0 : rep == 1 ? cnt - 1 : rng.below(cnt));
                status[at] = v;
                // std::to_string prints six decimals, so both neighbours of 1.0 appear as 1.000000
                // in the trace.
                SCOPED_TRACE("cnt " + std::to_string(cnt) + " value " + std::to_string(v) + " at " +
                             std::to_string(at));
                expect_scan(idx, &status, 0, m);
            }
}

}  // namespace
