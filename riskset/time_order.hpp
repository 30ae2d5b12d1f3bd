// Subjects in time order, chunk by chunk: their time slots checked, and each
// slot's own sums and counts.
//
// The callers sort their subjects by time, so the subjects of one slot form
// one run of consecutive subjects and the slots of the runs increase.  For
// such input every slot's own sum is the sum over its run, in subject order,
// known as soon as the run ends: the kernels of riskset/ form each slot's
// sums straight from the runs, with no per-time accumulator to clear, scatter
// into and read back.  Each sum still starts at +0 and takes its terms one at
// a time in subject order, and each cumulation still adds a slot's own sum to
// the cumulated neighbour, so the results are those of the scatter-add and
// the cumulations of frame/cumulation.hpp, bit for bit.
//
// Input out of order (or a slot outside 0 .. m-1) is detected by the checks
// here before anything is written for it; the routines then fall back to the
// scatter-add kernels, which overwrite every output.
//
// The chunk scan.  For subjects i = 0 .. cnt-1 of a chunk (cnt <= kChunk):
//   sl[i]  = slot of idx[i] (trunc(idx[i] - 1)), and sl[cnt .. cnt+3] = sl[cnt-1]
//   ends   = bit i set when sl[i+1] != sl[i], for i < cnt-1: the last subject
//            of a run that ends inside the chunk
//   P[i]   = number of statuses equal to 1 among subjects 0 .. i
// The slots are good when every one lies in prev .. m-1 and none is below
// its predecessor (prev >= 0: the slot of the subject before the chunk).  The
// statuses are counts when every one is +0 or 1 (bit for bit: not -0).
// Integer results only, so the variants (portable, and AVX2 through
// frame/dispatch.hpp) give the same answer for every input.
#pragma once

#include <bit>
#include <cstdint>

#include "frame/dispatch.hpp"
#include "frame/frame.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

// Subjects per chunk of the forward kernels: the chunk's slots (1 KB) and its
// idx and status stay in L1 between the scan and the sums, and the prefetch
// of the next chunk (64 lines) stays within what the core keeps in flight
// (ds, somdsom and kaplan at n = 1e7: 1.3x against chunks of 1024).
inline constexpr int32_t kChunk = 256;
inline constexpr int32_t kChunkWords = (kChunk + 63) / 64;

struct ChunkScan {
    int32_t sl[kChunk + 4];
    int32_t P[kChunk];
    uint64_t ends[kChunkWords];
};

// Bits of the answer of scan_chunk.
inline constexpr int kSlotsGood = 1;
inline constexpr int kStatusCounts = 2;

// Scans cnt >= 1 subjects.  Without status (null) only the slots and ends are
// formed and kStatusCounts is clear; P is formed only when the statuses are
// counts.  sl and ends are formed only when the slots are good.
int scan_chunk(const double* idx, const double* status, int32_t cnt, int32_t prev, int32_t m,
               ChunkScan& out) noexcept;

int scan_chunk_portable(const double* idx, const double* status, int32_t cnt, int32_t prev,
                        int32_t m, ChunkScan& out) noexcept;
int scan_chunk_avx2(const double* idx, const double* status, int32_t cnt, int32_t prev,
                    int32_t m, ChunkScan& out) noexcept;


// Truncation toward zero of a double to int32 with a defined answer for
// every input: INT32_MIN for NaN and for values outside the int32 range (what
// the x86 conversion gives); slot_of's value everywhere else.
inline int32_t trunc_or_min(double t) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvttsd_si32(_mm_set_sd(t));
#else
    return t > -2147483649.0 && t < 2147483648.0 ? static_cast<int32_t>(t) : kBadCount;
#endif
}

// Slots of cnt subjects into slots[0 .. cnt-1], checked: every slot lies in
// 0 .. m-1 and none is below its predecessor, the first not below `prev`
// (prev >= 0).  A bad index reads as INT32_MIN or a slot >= m, which the
// two comparisons catch.  Branch-free; with SSE2 four subjects at a time
// (cvttpd2dq gives the same INT32_MIN for bad values as the scalar
// conversion), the same slots and the same answer.
inline bool sorted_slots(const double* idx, int32_t cnt, int32_t prev, int32_t m,
                         int32_t* slots) noexcept {
    int32_t i = 0;
    bool ok = true;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128i top = _mm_set1_epi32(m);
    __m128i bad = _mm_setzero_si128();
    __m128i last = _mm_set1_epi32(prev);  // lane 3: the slot before the group
    for (; i + 4 <= cnt; i += 4) {
        const __m128i lo = _mm_cvttpd_epi32(_mm_sub_pd(_mm_loadu_pd(idx + i), one));
        const __m128i hi = _mm_cvttpd_epi32(_mm_sub_pd(_mm_loadu_pd(idx + i + 2), one));
        const __m128i k = _mm_unpacklo_epi64(lo, hi);
        // Predecessors: (last[3], k0, k1, k2).
        const __m128i before = _mm_or_si128(_mm_slli_si128(k, 4), _mm_srli_si128(last, 12));
        bad = _mm_or_si128(bad, _mm_cmpgt_epi32(before, k));  // below its predecessor
        bad = _mm_or_si128(bad, _mm_cmpgt_epi32(k, _mm_sub_epi32(top, _mm_set1_epi32(1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + i), k);
        last = k;
    }
    ok = _mm_movemask_epi8(bad) == 0;
    if (i > 0) prev = slots[i - 1];
#endif
    for (; i < cnt; ++i) {
        const int32_t k = trunc_or_min(idx[i] - 1.0);
        ok = ok & (k >= prev) & (k < m);
        slots[i] = k;
        prev = k;
    }
    return ok;
}

// State carried from one chunk to the next: the slot of the last subject seen
// (-1 before the first) and, for the scatter-add, its running sum.
struct Carry {
    int32_t slot = -1;
    double sum = 0.0;
    bool counted = true;  // sum is a count of 1s from +0 (see sorted_counts)
};

// Index of the lowest set bit of b (b != 0).  On 32-bit targets a 64-bit
// count would be a call into the compiler's runtime library: two halves.
inline int lowest_bit(uint64_t b) noexcept {
#if UINTPTR_MAX > 0xFFFFFFFFu
    return std::countr_zero(b);
#else
    const auto lo = static_cast<uint32_t>(b);
    return lo != 0 ? std::countr_zero(lo) : 32 + std::countr_zero(static_cast<uint32_t>(b >> 32));
#endif
}

// Bits 0 .. cnt-2 of the run ends all set: no two neighbours share a slot.
inline bool every_subject_ends_a_run(const uint64_t* ends, int32_t cnt) noexcept {
    const int32_t bits = cnt - 1;
    for (int32_t w = 0; w < kChunkWords; ++w) {
        const int32_t in_word = bits - (w << 6);
        if (in_word <= 0) break;
        const uint64_t want = in_word >= 64 ? ~uint64_t{0} : (uint64_t{1} << in_word) - 1;
        if (ends[w] != want) return false;
    }
    return true;
}

// Whether the chunk's slots are distinct and consecutive: no ties and, over
// cnt - 1 steps of at least one slot spanning cnt - 1 slots, no gaps.
inline bool consecutive_slots(const ChunkScan& cs, int32_t cnt) noexcept {
    return cs.sl[cnt - 1] - cs.sl[0] == cnt - 1 && every_subject_ends_a_run(cs.ends, cnt);
}

// The forward chunk loop of the count kernels: for each chunk of up to kChunk
// subjects, scan_chunk forms and checks its slots (m >= 1, in 0 .. m-1,
// non-decreasing across chunks too) and, with `status` (or null), the event
// counts of the scan above; f(scan, flags, cnt, j0, prev) then works
// on the chunk, prev being the last slot of the chunk before (-1 for the
// first).  Returns the last subject's slot (-1 for n <= 0), or -2 when the
// check failed; chunks before the failing one have been handed on.
//
// The next chunk of idx, and of `also` (the per-subject values that f reads,
// or null), is prefetched while this one is worked on.
inline void prefetch_span(const double* p, int32_t count) noexcept {
#if defined(__GNUC__)
    for (int32_t i = 0; i < count; i += 8) __builtin_prefetch(p + i, 0, 3);
#else
    (void)p;
    (void)count;
#endif
}

template <class F>
int32_t for_sorted_chunks(const double* idx, int32_t n, int32_t m, F&& f,
                          const double* also = nullptr,
                          const double* status = nullptr) noexcept {
    if (m < 1) return -2;
    ChunkScan scan;
    int32_t prev = -1;
    for (int32_t j0 = 0; j0 < n; j0 += kChunk) {
        const int32_t cnt = n - j0 < kChunk ? n - j0 : kChunk;
        if (j0 + cnt < n) {
            const int32_t ahead = n - (j0 + cnt) < kChunk ? n - (j0 + cnt) : kChunk;
            prefetch_span(idx + j0 + cnt, ahead);
            if (also != nullptr) prefetch_span(also + j0 + cnt, ahead);
        }
        const int flags = scan_chunk(idx + j0, status != nullptr ? status + j0 : nullptr, cnt,
                                     prev < 0 ? 0 : prev, m, scan);
        if ((flags & kSlotsGood) == 0) return -2;
        f(static_cast<const ChunkScan&>(scan), flags, cnt, j0, prev);
        prev = scan.sl[cnt - 1];
    }
    return prev;
}

// ----------------------------------------------------------------------------
// Each slot's own sum over a chunk:
//   T[k] = ((+0 + v_a) + v_a+1) + ... + v_b      over the slot's run a .. b,
// in subject order (a run that goes on from the chunk before goes on from
// the carried sum).  The additions inside a run are one chain by definition;
// the runs are not, so several runs are summed at once, each lane making the
// scalar chain's additions in the scalar chain's order.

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
// chunk's run ends only (riskset/time_order.cpp): on CPUs with AVX2 in eight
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

// ----------------------------------------------------------------------------
// Each slot's number at risk and events over a chunk.

// Number at risk of a chunk of subjects in time order, first subject j0 of n:
// r[k - base] = n - (first subject whose slot is k or later).  The counts are
// whole numbers below 2^31, so this is exactly what the scatter-add of 1 and
// the reverse cumulation give.  Runs backwards, so that the last store to a
// slot is that of its first subject; a run that began in an earlier chunk
// keeps the count stored then.  Skipped slots get the count of the next run.
inline void sorted_at_risk(const int32_t* sl, int32_t cnt, int32_t j0, int32_t n, int32_t prev,
                           double* r, int32_t base) noexcept {
    if (cnt == 0) return;
    const double keep = prev >= 0 && sl[0] == prev ? r[prev - base] : 0.0;
    const int32_t top = n - j0;  // subjects from the chunk's first on
    // Subject i's count is top - i, a whole number: formed as a double from
    // that of i+4 (+4.0 each step, exact) plus 1, 2, 3, with no int-to-double
    // conversion in the loop (its merge into the old register would chain
    // one subject to the next).
    auto put = [&](int32_t i, double count) {
        const int32_t k = sl[i];
        r[k - base] = count;
        if (k > sl[i - 1] + 1) [[unlikely]]
            for (int32_t e = sl[i - 1] + 1; e < k; ++e) r[e - base] = count;
    };
    int32_t i = cnt - 1;
    double c = static_cast<double>(top - i);
    for (; i >= 4; i -= 4) {
        put(i, c);
        put(i - 1, c + 1.0);
        put(i - 2, c + 2.0);
        put(i - 3, c + 3.0);
        c = c + 4.0;
    }
    for (; i > 0; --i) {
        put(i, c);
        c = c + 1.0;
    }
    const double count = static_cast<double>(top);
    r[sl[0] - base] = count;
    for (int32_t e = prev + 1; e < sl[0]; ++e) r[e - base] = count;
    if (prev >= 0 && sl[0] == prev) r[prev - base] = keep;
}

// The runs of a chunk counted instead of summed.
//
// When every status of the chunk is +0 or 1 (a 0/1 event indicator, the usual
// case), the one-by-one sum from +0 over a slot's subjects is the number of
// ones among them: every partial sum is a whole number far below 2^53, so
// each addition is exact in every rounding mode, and +0 + +0 is +0 in every
// rounding mode as well.  (-0 is left to the summing kernel: under downward
// rounding +0 + -0 is -0.)  The sums are then formed run by run instead of
// subject by subject, from the chunk's scan (riskset/time_order.hpp):
//   d[k]  = P[end of k's run] - P[end of the run before], + the carried count
//   r[k]  = n - (first subject of k's run), as sorted_at_risk gives it
// one step per run end (a bit of the scan's ends), none per subject.
// Skipped slots get r of the next run and d = +0, as the other kernels give.
// The chunk's last run may go on in the next chunk: its count is carried, and
// its d rewritten there.
//
// kRisk writes r (slot k at r[k]), kEvents writes d (slot k at d[k - base]).
// Returns false, having written nothing, when kEvents and the chunk's
// statuses are not all +0 or 1, or its first run goes on from a sum that was
// not counted.
template <bool kRisk, bool kEvents>
inline bool sorted_counts(const ChunkScan& cs, int flags, int32_t cnt, int32_t j0, int32_t n,
                          Carry& carry, double* r, double* d, int32_t base) noexcept {
    if (cnt <= 0) return true;
    const int32_t* sl = cs.sl;
    const int32_t* P = cs.P;
    const uint64_t* ends = cs.ends;
    int32_t carried = 0;  // ones of the run that goes on from the chunk before
    if constexpr (kEvents) {
        if ((flags & kStatusCounts) == 0) return false;
        if (sl[0] == carry.slot) {
            if (!carry.counted) return false;
            carried = static_cast<int32_t>(carry.sum);
        }
    }
    // A run that starts here: its slot k, the slots skipped before it (from
    // `from`), and its number at risk.
    auto start = [&](int32_t from, int32_t k, double at_risk) {
        if constexpr (kRisk) r[k] = at_risk;
        if (k > from) [[unlikely]] {
            for (int32_t e = from; e < k; ++e) {
                if constexpr (kRisk) r[e] = at_risk;
                if constexpr (kEvents) d[e - base] = 0.0;
            }
        }
    };
    if (sl[0] != carry.slot) start(carry.slot + 1, sl[0], static_cast<double>(n - j0));
    if (consecutive_slots(cs, cnt)) {
        // Every subject from the second on has a slot of its own, the one
        // after its predecessor's (distinct times, the usual case without
        // ties): each of those runs is one subject, its count a difference
        // of neighbours, and the steps are independent of each other.
        const int32_t k0 = sl[0];
        if constexpr (kEvents) d[k0 - base] = static_cast<double>(P[0] + carried);
        for (int32_t i = 1; i < cnt; ++i) {
            if constexpr (kRisk) r[k0 + i] = static_cast<double>(n - (j0 + i));
            if constexpr (kEvents) d[k0 + i - base] = static_cast<double>(P[i] - P[i - 1]);
        }
        carry.slot = sl[cnt - 1];
        carry.sum = kEvents ? d[carry.slot - base] : 0.0;
        carry.counted = true;
        return true;
    }
    int32_t before = -carried;  // P at the end of the run before, less the carry
    for (int32_t w = 0; w < kChunkWords; ++w) {
        for (uint64_t b = ends[w]; b != 0; b &= b - 1) {
            const int32_t i = (w << 6) + lowest_bit(b);
            const int32_t k = sl[i];
            if constexpr (kEvents) {
                d[k - base] = static_cast<double>(P[i] - before);
                before = P[i];
            }
            start(k + 1, sl[i + 1], static_cast<double>(n - (j0 + i + 1)));
        }
    }
    const int32_t k = sl[cnt - 1];
    if constexpr (kEvents) {
        const double ones = static_cast<double>(P[cnt - 1] - before);
        d[k - base] = ones;
        carry.sum = ones;
    } else {
        carry.sum = 0.0;
    }
    carry.slot = k;
    carry.counted = true;
    return true;
}

// At risk and events of a chunk: counted where sorted_counts can, else at
// risk by sorted_at_risk and the events summed by sorted_scatter_add; both
// give the same bits (r and d null: not wanted).
inline void chunk_risk_and_events(const ChunkScan& cs, int flags, const double* s, int32_t cnt,
                                  int32_t j0, int32_t n, int32_t prev, Carry& carry, double* r,
                                  double* d, int32_t base) noexcept {
    if (r != nullptr && d != nullptr) {
        if (sorted_counts<true, true>(cs, flags, cnt, j0, n, carry, r, d, base)) return;
        sorted_at_risk(cs.sl, cnt, j0, n, prev, r, 0);
        chunk_scatter_add(cs, s, cnt, n - j0, carry, d, base);
    } else if (d != nullptr) {
        if (sorted_counts<false, true>(cs, flags, cnt, j0, n, carry, nullptr, d, base)) return;
        chunk_scatter_add(cs, s, cnt, n - j0, carry, d, base);
    } else {
        sorted_counts<true, false>(cs, flags, cnt, j0, n, carry, r, nullptr, base);
    }
}

}  // namespace hazkit::kernels
