// Subjects in time order, chunk by chunk, with their time slots checked.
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

}  // namespace hazkit::kernels
