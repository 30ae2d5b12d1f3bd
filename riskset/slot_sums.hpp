// Each slot's own sum over a chunk of subjects in time order:
//   T[k] = ((+0 + v_a) + v_a+1) + ... + v_b      over the slot's run a .. b,
// in subject order (a run that goes on from the chunk before goes on from
// the carried sum).  The additions inside a run are one chain by definition;
// the runs are not, so several runs are summed at once, each lane making the
// scalar chain's additions in the scalar chain's order.
#pragma once

#include <bit>

#include "frame/frame.hpp"
#include "riskset/time_order.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

// Scatter-add of a chunk of subjects in time order: a[k - base] receives the
// one-by-one sum, from +0 in subject order, of v over the slot's subjects.
// Slots skipped between runs (empty) are set to +0, as the cleared
// accumulator holds them.  A run that goes on from the previous chunk goes on
// from carry.sum.  cnt <= kChunk.
//
// Each subject's running sum is stored (the last store of a run leaves its
// total), so the loop has no branch on run ends; the chunk is cut into four
// lanes at run boundaries and the lanes advance together, so that four
// addition chains are in flight at once.  A first pass over the slots forms
// each subject's store offset and a mask that keeps the running sum (all
// bits set) where the subject continues its predecessor's run and clears it
// to +0 (no bit set) where it starts a run, and notes whether any slot is
// skipped: a lane's step is then a load, an and, an add and a store, with
// no compare and no branch.
#if defined(__SSE2__) || defined(_M_X64)
// A lane's running sum in the low half of an SSE register, so that the mask
// and the add take it as it is (a double moved into a register would first
// have its upper half cleared, one more step in the chain).
using LaneSum = __m128d;
inline LaneSum lane_sum(double v) noexcept { return _mm_set_sd(v); }
// One lane's step: acc = v[i] + (acc and keep[i]), stored at a[off[i]].
[[gnu::always_inline]] inline void scatter_step(int32_t& i, LaneSum& acc, const double* v,
                                                const double* keep, const int32_t* off,
                                                double* a) noexcept {
    acc = _mm_add_sd(_mm_load_sd(v + i), _mm_and_pd(acc, _mm_load_sd(keep + i)));
    _mm_store_sd(a + off[i], acc);
    ++i;
}
#else
using LaneSum = double;
inline LaneSum lane_sum(double v) noexcept { return v; }
[[gnu::always_inline]] inline void scatter_step(int32_t& i, LaneSum& acc, const double* v,
                                                const double* keep, const int32_t* off,
                                                double* a) noexcept {
    acc = v[i] + std::bit_cast<double>(std::bit_cast<uint64_t>(acc) &
                                       std::bit_cast<uint64_t>(keep[i]));
    a[off[i]] = acc;
    ++i;
}
#endif

// The store offsets off[i] = sl[i] - base and the masks keep[i] (all bits
// when sl[i] == sl[i-1], else +0) of subjects 1 .. cnt-1; whether any slot is
// skipped between neighbours.
inline bool scatter_masks(const int32_t* sl, int32_t cnt, int32_t base, int32_t* off,
                          double* keep) noexcept {
    int32_t i = 1;
    bool skips = false;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i b = _mm_set1_epi32(base);
    const __m128i one = _mm_set1_epi32(1);
    __m128i gap = _mm_setzero_si128();
    for (; i + 4 <= cnt; i += 4) {
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sl + i));
        const __m128i kp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sl + i - 1));
        const __m128i eq = _mm_cmpeq_epi32(k, kp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keep + i), _mm_unpacklo_epi32(eq, eq));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keep + i + 2), _mm_unpackhi_epi32(eq, eq));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(off + i), _mm_sub_epi32(k, b));
        gap = _mm_or_si128(gap, _mm_cmpgt_epi32(_mm_sub_epi32(k, kp), one));
    }
    skips = _mm_movemask_epi8(gap) != 0;
#endif
    for (; i < cnt; ++i) {
        keep[i] = std::bit_cast<double>(uint64_t{0} - static_cast<uint64_t>(sl[i] == sl[i - 1]));
        off[i] = sl[i] - base;
        skips |= sl[i] - sl[i - 1] > 1;
    }
    return skips;
}

inline void sorted_scatter_add(const int32_t* sl, const double* v, int32_t cnt, Carry& carry,
                               double* a, int32_t base) noexcept {
    if (cnt <= 0) return;
    int32_t off[kChunk];
    double keep[kChunk];
    keep[0] = sl[0] == carry.slot ? std::bit_cast<double>(~uint64_t{0}) : 0.0;
    off[0] = sl[0] - base;
    const bool skips = scatter_masks(sl, cnt, base, off, keep) || sl[0] > carry.slot + 1;
    if (skips) [[unlikely]] {
        for (int32_t e = carry.slot + 1; e < sl[0]; ++e) a[e - base] = 0.0;
        for (int32_t i = 1; i < cnt; ++i)
            for (int32_t e = sl[i - 1] + 1; e < sl[i]; ++e) a[e - base] = 0.0;
    }
    // Lane boundaries at run starts near the quarters of the chunk.
    auto cut = [&](int32_t p, int32_t from) {
        if (p < from) p = from;
        while (p > 0 && p < cnt && sl[p] == sl[p - 1]) ++p;
        return p;
    };
    const int32_t c1 = cut(cnt / 4, 0);
    const int32_t c2 = cut(cnt / 2, c1);
    const int32_t c3 = cut(cnt - cnt / 4, c2);
    // A lane that starts at the chunk's first subject (lane 0, and any lane
    // after an empty one) goes on from the previous chunk's sum; one that
    // starts later starts a run (its mask clears the sum).
    auto sum_before = [&](int32_t p) { return lane_sum(p > 0 ? 0.0 : carry.sum); };
    int32_t i0 = 0, i1 = c1, i2 = c2, i3 = c3;
    LaneSum s0 = lane_sum(carry.sum), s1 = sum_before(c1), s2 = sum_before(c2),
            s3 = sum_before(c3);
    int32_t common = c1;
    if (c2 - c1 < common) common = c2 - c1;
    if (c3 - c2 < common) common = c3 - c2;
    if (cnt - c3 < common) common = cnt - c3;
    for (int32_t t = 0; t < common; ++t) {
        scatter_step(i0, s0, v, keep, off, a);
        scatter_step(i1, s1, v, keep, off, a);
        scatter_step(i2, s2, v, keep, off, a);
        scatter_step(i3, s3, v, keep, off, a);
    }
    while (i0 < c1) scatter_step(i0, s0, v, keep, off, a);
    while (i1 < c2) scatter_step(i1, s1, v, keep, off, a);
    while (i2 < c3) scatter_step(i2, s2, v, keep, off, a);
    while (i3 < cnt) scatter_step(i3, s3, v, keep, off, a);
    carry.slot = sl[cnt - 1];
    carry.sum = a[carry.slot - base];
    carry.counted = false;
}

// sorted_scatter_add of a scanned chunk (cnt >= 1), its sums left at the
// chunk's run ends only (riskset/slot_sums.cpp): on CPUs with AVX2 in eight
// lanes of two vectors, elsewhere sorted_scatter_add itself.  Same bits.
// v[0 .. readable-1] may be read (readable >= cnt): elements past cnt feed
// only lanes whose sums are never stored, and up to kRunSumsReach of them
// spare the kernel a copy of the chunk's tail.
inline constexpr int32_t kRunSumsReach = 128;

void run_sums(const ChunkScan& cs, const double* v, int32_t cnt, int32_t readable, Carry& carry,
              double* a, int32_t base) noexcept;

void run_sums_portable(const ChunkScan& cs, const double* v, int32_t cnt, int32_t readable,
                       Carry& carry, double* a, int32_t base) noexcept;
void run_sums_avx2(const ChunkScan& cs, const double* v, int32_t cnt, int32_t readable,
                   Carry& carry, double* a, int32_t base) noexcept;

// sorted_scatter_add for a scanned chunk.  Where its slots are consecutive
// every subject from the second on starts a run of its own: its sum is
// v + (+0), the first addition of a run from the cleared +0, and the
// subjects' steps are independent (no lanes, no masks).
inline void chunk_scatter_add(const ChunkScan& cs, const double* v, int32_t cnt,
                              int32_t readable, Carry& carry, double* a, int32_t base) noexcept {
    if (cnt <= 0) return;
    if (!consecutive_slots(cs, cnt)) {
        run_sums(cs, v, cnt, readable, carry, a, base);
        return;
    }
    const int32_t k0 = cs.sl[0];
    for (int32_t e = carry.slot + 1; e < k0; ++e) a[e - base] = 0.0;  // skipped slots
    a[k0 - base] = v[0] + (k0 == carry.slot ? carry.sum : 0.0);
    double* out = a + (k0 - base);
    for (int32_t i = 1; i < cnt; ++i) out[i] = v[i] + 0.0;
    carry.slot = cs.sl[cnt - 1];
    carry.sum = a[carry.slot - base];
    carry.counted = false;
}

}  // namespace hazkit::kernels
