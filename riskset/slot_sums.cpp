// Each slot's own sum over a scanned chunk of subjects in time order, in lanes
// (run_sums of riskset/slot_sums.hpp).
//
// For each slot k of the chunk, a[k - base] = ((+0 + v_a) + v_a+1) + ... + v_b
// over its run a .. b, in subject order (the run that goes on from the chunk
// before goes on from carry.sum).  The additions inside a run are one chain
// by definition; the runs are not, so several runs are summed at once.
//
// The AVX2 variant cuts the chunk at run starts near its eighths into eight
// lanes and advances them together in two vectors of four, one step per
// subject of each lane: sum = v + (sum and keep), where keep is all bits set
// when the subject continues its predecessor's run and clear when it starts
// one.  Each vector element therefore makes the scalar chain's additions in
// the scalar chain's order, and the bits are those of sorted_scatter_add.
// Every step's sums are kept in a small table, and one pass over the chunk's
// run ends (the scan's bits) stores each run's total.  A lane shorter than
// the longest goes on past its end into the next lane's subjects (whose
// first one starts a run, so it only repeats that lane's sums) or past the
// chunk, into what the caller says v holds there or else into a copy of the
// chunk's tail padded with zeros; its sums there are never read.
//
// The lanes are cut at the run start nearest each eighth, not the next one:
// the longest lane, which sets the number of steps, is then shorter.
#include <bit>
#include <cstdint>

#include "frame/dispatch.hpp"
#include "riskset/slot_sums.hpp"

#if HAZKIT_AVX2_VARIANTS
#include <immintrin.h>
#endif

namespace hazkit::kernels {

void run_sums_portable(const ChunkScan& cs, const double* v, int32_t cnt, int32_t,
                       Carry& carry, double* a, int32_t base) noexcept {
    sorted_scatter_add(cs.sl, v, cnt, carry, a, base);
}

#if HAZKIT_AVX2_VARIANTS
namespace {

constexpr int32_t kLanes = 8;
// Longest lane taken (a run of about kChunk / 8 + 100 subjects at a cut);
// longer ones go to sorted_scatter_add.
constexpr int32_t kMaxSteps = 128;
static_assert(kMaxSteps <= kRunSumsReach);
// Bit strings of the chunk with room for a 64-bit window at any position.
constexpr int32_t kBitWords = kChunkWords + 3;

// Bits p .. p+63 of s.
inline uint64_t bits_at(const uint64_t* s, int32_t p) noexcept {
    const int32_t w = p >> 6, r = p & 63;
    return r == 0 ? s[w] : (s[w] >> r) | (s[w + 1] << (64 - r));
}

// The first run start at p or later (p >= 1): one past the first run end at
// p-1 or later, or cnt where no run starts after p-1 (the scan sets no end
// bit from cnt-1 on).
inline int32_t run_start_from(const uint64_t* ends, int32_t p, int32_t cnt) noexcept {
    if (p >= cnt) return cnt;
    int32_t w = (p - 1) >> 6;
    uint64_t b = ends[w] & (~uint64_t{0} << ((p - 1) & 63));
    while (b == 0) {
        if (++w == kChunkWords) return cnt;
        b = ends[w];
    }
    return (w << 6) + std::countr_zero(b) + 1;
}

// The run start nearest to p (1 <= p < cnt) other than subject 0: the
// longest lane, which sets the number of steps, is then shorter than with
// the next start after p.
inline int32_t nearest_run_start(const uint64_t* ends, int32_t p, int32_t cnt) noexcept {
    const int32_t after = run_start_from(ends, p, cnt);
    // The last end at p-2 or earlier, from the word of p-2 down.
    int32_t before = 0;
    for (int32_t w = (p - 2) >> 6, r = (p - 2) & 63; w >= 0 && p >= 2; --w, r = 63) {
        const uint64_t b = ends[w] & (~uint64_t{0} >> (63 - r));
        if (b != 0) {
            before = (w << 6) + 63 - std::countl_zero(b) + 1;
            break;
        }
    }
    return before >= 1 && p - before < after - p ? before : after;
}

__attribute__((target("avx2"), always_inline)) inline void transpose4(__m256d& r0, __m256d& r1,
                                                                      __m256d& r2,
                                                                      __m256d& r3) noexcept {
    const __m256d a = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
    const __m256d b = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
    const __m256d c = _mm256_unpacklo_pd(r2, r3);
    const __m256d d = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(a, c, 0x20);  // element 0 of each
    r1 = _mm256_permute2f128_pd(b, d, 0x20);
    r2 = _mm256_permute2f128_pd(a, c, 0x31);
    r3 = _mm256_permute2f128_pd(b, d, 0x31);
}

// One step of the eight lanes, subject t of each (x_lo: lanes 0 .. 3,
// x_hi: lanes 4 .. 7):  sum = x + (sum and keep), keep all bits set unless the
// lane's window has `bit` set (a run starts); then bit moves on and both
// vectors of sums are stored at out (eight doubles).
__attribute__((target("avx2"), always_inline)) inline void lane_step(
    __m256d x_lo, __m256d x_hi, __m256i win_lo, __m256i win_hi, __m256i& bit, __m256d& lanes_lo,
    __m256d& lanes_hi, double* out) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256d keep_lo =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(win_lo, bit), zero));
    const __m256d keep_hi =
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(win_hi, bit), zero));
    bit = _mm256_add_epi64(bit, bit);
    lanes_lo = _mm256_add_pd(x_lo, _mm256_and_pd(lanes_lo, keep_lo));
    lanes_hi = _mm256_add_pd(x_hi, _mm256_and_pd(lanes_hi, keep_hi));
    _mm256_store_pd(out, lanes_lo);
    _mm256_store_pd(out + 4, lanes_hi);
}

}  // namespace

__attribute__((target("avx2"))) void run_sums_avx2(const ChunkScan& cs, const double* v,
                                                   int32_t cnt, int32_t readable,
                                                   Carry& carry, double* a,
                                                   int32_t base) noexcept {
    if (cnt < 4 * kLanes) {
        sorted_scatter_add(cs.sl, v, cnt, carry, a, base);
        return;
    }
    const int32_t* sl = cs.sl;
    const uint64_t* ends = cs.ends;

    // Lane L covers subjects c[L] .. c[L+1]-1; c[L] starts a run (L >= 1),
    // or is cnt for a lane left empty.
    int32_t c[kLanes + 1];
    c[0] = 0;
    const int32_t q = cnt / kLanes;
    for (int32_t L = 1; L < kLanes; ++L) c[L] = nearest_run_start(ends, L * q, cnt);
    for (int32_t L = 2; L < kLanes; ++L)
        if (c[L] < c[L - 1]) c[L] = c[L - 1];
    c[kLanes] = cnt;
    int32_t longest = 0;
    for (int32_t L = 0; L < kLanes; ++L)
        if (c[L + 1] - c[L] > longest) longest = c[L + 1] - c[L];
    if (longest > kMaxSteps) [[unlikely]] {
        sorted_scatter_add(sl, v, cnt, carry, a, base);
        return;
    }
    const int32_t steps = (longest + 3) & ~3;

    // Slots that no subject has, between the carried slot and the last one:
    // +0, as the cleared accumulator holds them.  The chunk spans
    // sl[cnt-1] - sl[0] slots in popcount(ends) steps of at least one.
    int32_t run_steps = 0;
    for (int32_t w = 0; w < kChunkWords; ++w) run_steps += std::popcount(ends[w]);
    if (sl[0] > carry.slot + 1 || sl[cnt - 1] - sl[0] != run_steps) [[unlikely]] {
        for (int32_t e = carry.slot + 1; e < sl[0]; ++e) a[e - base] = 0.0;
        for (int32_t i = 1; i < cnt; ++i)
            for (int32_t e = sl[i - 1] + 1; e < sl[i]; ++e) a[e - base] = 0.0;
    }

    // Run starts, bit i for subject i; the first subject starts one unless
    // it goes on from the carried run.
    uint64_t starts[kBitWords] = {};
    starts[0] = (ends[0] << 1) | static_cast<uint64_t>(sl[0] != carry.slot);
    for (int32_t w = 1; w < kChunkWords; ++w) starts[w] = (ends[w] << 1) | (ends[w - 1] >> 63);
    starts[kChunkWords] = ends[kChunkWords - 1] >> 63;

    // Lanes from `lo` on would read past what v holds: they read a copy of
    // the chunk's tail followed by zeros.
    alignas(32) double tail[kChunk + kMaxSteps];
    const double* src[kLanes];
    int32_t lo = kLanes;
    while (lo > 0 && c[lo - 1] + steps > readable) --lo;
    if (lo < kLanes) {
        const int32_t from = c[lo], len = cnt - from;
        for (int32_t i = 0; i < len; ++i) tail[i] = v[from + i];
        for (int32_t i = len; i < len + steps; ++i) tail[i] = 0.0;
    }
    for (int32_t L = 0; L < kLanes; ++L) src[L] = L < lo ? v + c[L] : tail + (c[L] - c[lo]);

    // Step t of lane L at sums[8t + L].
    alignas(32) double sums[kMaxSteps * kLanes];
    __m256d lanes_lo = _mm256_setr_pd(carry.sum, 0.0, 0.0, 0.0);  // lanes 0 .. 3
    __m256d lanes_hi = _mm256_setzero_pd();                       // lanes 4 .. 7
    for (int32_t t0 = 0; t0 < steps; t0 += 64) {
        // Each lane's run starts for steps t0 .. t0+63, one bit per step.
        alignas(32) uint64_t window[kLanes];
        for (int32_t L = 0; L < kLanes; ++L) window[L] = bits_at(starts, c[L] + t0);
        const __m256i win_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(window));
        const __m256i win_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(window + 4));
        __m256i bit = _mm256_set1_epi64x(1);
        const int32_t t1 = steps < t0 + 64 ? steps : t0 + 64;
        for (int32_t t = t0; t < t1; t += 4) {
            __m256d l0 = _mm256_loadu_pd(src[0] + t), l1 = _mm256_loadu_pd(src[1] + t),
                    l2 = _mm256_loadu_pd(src[2] + t), l3 = _mm256_loadu_pd(src[3] + t);
            __m256d h0 = _mm256_loadu_pd(src[4] + t), h1 = _mm256_loadu_pd(src[5] + t),
                    h2 = _mm256_loadu_pd(src[6] + t), h3 = _mm256_loadu_pd(src[7] + t);
            transpose4(l0, l1, l2, l3);
            transpose4(h0, h1, h2, h3);
            lane_step(l0, h0, win_lo, win_hi, bit, lanes_lo, lanes_hi, sums + 8 * (t));
            lane_step(l1, h1, win_lo, win_hi, bit, lanes_lo, lanes_hi, sums + 8 * (t + 1));
            lane_step(l2, h2, win_lo, win_hi, bit, lanes_lo, lanes_hi, sums + 8 * (t + 2));
            lane_step(l3, h3, win_lo, win_hi, bit, lanes_lo, lanes_hi, sums + 8 * (t + 3));
        }
    }

    // Each run's total at its last subject: the run ends of the scan and the
    // chunk's last subject, whose run may go on.  Subject i lies in the last
    // lane that starts at or before it (empty lanes start where the next
    // does, or at cnt), the count of cuts c[1 .. 7] <= i, formed for each
    // end on its own so that one end's store does not wait on the last's
    // lane; it is step i - c[L] of lane L, at sums[8i - (8c[L] - L)].
    alignas(32) int32_t cuts[kLanes];
    int32_t lane_key[kLanes];
    for (int32_t L = 0; L < kLanes; ++L) {
        cuts[L] = L + 1 < kLanes ? c[L + 1] : INT32_MAX;
        lane_key[L] = 8 * c[L] - L;
    }
    const __m256i cut_vec = _mm256_load_si256(reinterpret_cast<const __m256i*>(cuts));
    uint64_t last[kChunkWords];
    for (int32_t w = 0; w < kChunkWords; ++w) last[w] = ends[w];
    last[(cnt - 1) >> 6] |= uint64_t{1} << ((cnt - 1) & 63);
    for (int32_t w = 0; w < kChunkWords; ++w) {
        for (uint64_t b = last[w]; b != 0; b &= b - 1) {
            const int32_t i = (w << 6) + std::countr_zero(b);
            const __m256i past = _mm256_cmpgt_epi32(_mm256_set1_epi32(i + 1), cut_vec);
            const int L = std::popcount(
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(past))));
            a[sl[i] - base] = sums[8 * i - lane_key[L]];
        }
    }
    carry.slot = sl[cnt - 1];
    carry.sum = a[carry.slot - base];
    carry.counted = false;
}
#endif

void run_sums(const ChunkScan& cs, const double* v, int32_t cnt, int32_t readable, Carry& carry,
              double* a, int32_t base) noexcept {
    dispatch<run_sums_portable, run_sums_avx2>(cs, v, cnt, readable, carry, a, base);
}

}  // namespace hazkit::kernels
