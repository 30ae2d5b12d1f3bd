// The kernels of riskset/time_order.hpp with an AVX2 variant: the chunk scan,
// and each slot's own sums of a scanned chunk in lanes.
#include "riskset/time_order.hpp"

#include <bit>

#include "frame/dispatch.hpp"

#if HAZKIT_AVX2_VARIANTS
#include <immintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// ends[w], bit i: sl[64w + i] != sl[64w + i + 1] (sl padded past cnt-1 with
// its last slot, so the chunk's last subject never ends a run here).  Each
// word is formed in a register and stored once: or-ing into ends[] group by
// group would chain every group to the one before through memory.
void run_end_mask(const int32_t* sl, int32_t cnt, uint64_t* ends) noexcept {
    for (int32_t w = 0; w < kChunkWords; ++w) {
        const int32_t lo = w << 6;
        const int32_t hi = cnt - lo < 64 ? cnt : lo + 64;
        uint64_t bits = 0;
#if defined(__SSE2__) || defined(_M_X64)
        for (int32_t i = lo; i < hi; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sl + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sl + i + 1));
            const auto same = static_cast<uint64_t>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))));
            bits |= (~same & 0xFu) << (i - lo);
        }
#else
        for (int32_t i = lo; i < hi; ++i)
            if (sl[i] != sl[i + 1]) bits |= uint64_t{1} << (i - lo);
#endif
        ends[w] = bits;
    }
}

// A status that counts: +0 or 1, bit for bit.
inline bool counts_as_event(double v) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return bits == 0 || bits == std::bit_cast<uint64_t>(1.0);
}

// P[i] = ones among s[0 .. i]; false when a status is not +0 or 1.
bool event_prefix(const double* s, int32_t cnt, int32_t* P) noexcept {
    int32_t i = 0;
    int32_t run = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d one = _mm_set1_pd(1.0);
    __m128d odd = _mm_setzero_pd();  // bits of statuses other than +0 and 1
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= cnt; i += 4) {
        const __m128d a = _mm_loadu_pd(s + i);
        const __m128d b = _mm_loadu_pd(s + i + 2);
        const __m128d ea = _mm_cmpeq_pd(a, one);
        const __m128d eb = _mm_cmpeq_pd(b, one);
        // +0 and 1 leave no bits: s ^ (s == 1 ? 1 : +0).
        odd = _mm_or_pd(odd, _mm_xor_pd(a, _mm_and_pd(ea, one)));
        odd = _mm_or_pd(odd, _mm_xor_pd(b, _mm_and_pd(eb, one)));
        // The four masks as int32 -1 / 0, subject order, and their prefix.
        __m128i v = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(ea), _mm_castpd_ps(eb), _MM_SHUFFLE(2, 0, 2, 0)));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi32(v, acc);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(P + i), _mm_sub_epi32(_mm_setzero_si128(), v));
        acc = _mm_shuffle_epi32(v, 0xFF);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castpd_si128(odd), _mm_setzero_si128())) != 0xFFFF)
        return false;
    run = -_mm_cvtsi128_si32(acc);
#endif
    for (; i < cnt; ++i) {
        if (!counts_as_event(s[i])) return false;
        run += s[i] == 1.0;
        P[i] = run;
    }
    return true;
}

void pad_slots(int32_t* sl, int32_t cnt) noexcept {
    for (int32_t p = cnt; p < cnt + 4; ++p) sl[p] = sl[cnt - 1];
}

}  // namespace

int scan_chunk_portable(const double* idx, const double* status, int32_t cnt, int32_t prev,
                        int32_t m, ChunkScan& out) noexcept {
    if (!sorted_slots(idx, cnt, prev, m, out.sl)) return 0;
    pad_slots(out.sl, cnt);
    run_end_mask(out.sl, cnt, out.ends);
    if (status != nullptr && event_prefix(status, cnt, out.P)) return kSlotsGood | kStatusCounts;
    return kSlotsGood;
}

#if HAZKIT_AVX2_VARIANTS
// counts[b][j] = set bits among bits 0 .. j of the nibble b: the prefix
// counts of four subjects whose ones form b.
struct NibblePrefix {
    alignas(16) int32_t counts[16][4];
};
constexpr NibblePrefix nibble_prefix() noexcept {
    NibblePrefix t{};
    for (int b = 0; b < 16; ++b) {
        int32_t c = 0;
        for (int j = 0; j < 4; ++j) {
            c += (b >> j) & 1;
            t.counts[b][j] = c;
        }
    }
    return t;
}
constexpr NibblePrefix kNibblePrefix = nibble_prefix();

// Eight subjects per step.  Slots: the same conversion as the portable
// kernel (vcvttpd2dq gives INT32_MIN for NaN and out-of-range values, as
// cvttsd2si does), the predecessors (prev or the last slot of the step
// before, then the step's own seven) by one lane rotation; the run starts
// (slot differs from the predecessor's) as a movemask, and ends[i] = start
// of i+1.  Statuses: each compare with 1 gives four bits of ones (a
// movemask), which pick their prefix counts from a table of 16 rows (256
// bytes, small enough to stay in L1 beside the outputs' stream), added to the
// ones before them.
__attribute__((target("avx2"))) int scan_chunk_avx2(const double* idx, const double* status,
                                                    int32_t cnt, int32_t prev, int32_t m,
                                                    ChunkScan& out) noexcept {
    int32_t* sl = out.sl;
    uint64_t starts[kChunkWords + 1] = {};
    int32_t i = 0;
    {
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256i top = _mm256_set1_epi32(m - 1);
        const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
        const __m256i lane7 = _mm256_set1_epi32(7);
        __m256i bad = _mm256_setzero_si256();
        __m256i last = _mm256_set1_epi32(prev);
        uint64_t word = 0;
        for (; i + 8 <= cnt; i += 8) {
            const __m128i ka =
                _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_loadu_pd(idx + i), one));
            const __m128i kb =
                _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_loadu_pd(idx + i + 4), one));
            const __m256i k = _mm256_inserti128_si256(_mm256_castsi128_si256(ka), kb, 1);
            const __m256i before =
                _mm256_blend_epi32(_mm256_permutevar8x32_epi32(k, rotate), last, 1);
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(before, k));
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(k, top));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sl + i), k);
            const auto same = static_cast<uint64_t>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(before, k))));
            word |= (~same & 0xFFu) << (i & 63);
            if ((i & 63) == 56) {
                starts[i >> 6] = word;
                word = 0;
            }
            last = _mm256_permutevar8x32_epi32(k, lane7);
        }
        if ((i & 63) != 0) starts[i >> 6] = word;
        if (!_mm256_testz_si256(bad, bad)) return 0;
    }
    int32_t p = i > 0 ? sl[i - 1] : prev;
    bool ok = true;
    for (; i < cnt; ++i) {
        const int32_t k = trunc_or_min(idx[i] - 1.0);
        ok = ok & (k >= p) & (k < m);
        starts[i >> 6] |= static_cast<uint64_t>(k != p) << (i & 63);
        sl[i] = k;
        p = k;
    }
    if (!ok) return 0;
    pad_slots(sl, cnt);
    for (int32_t w = 0; w < kChunkWords; ++w)
        out.ends[w] = (starts[w] >> 1) | (starts[w + 1] << 63);
    if (status == nullptr) return kSlotsGood;

    int32_t* P = out.P;
    i = 0;
    int32_t run = 0;  // ones so far
    {
        const __m256d one = _mm256_set1_pd(1.0);
        __m256d odd = _mm256_setzero_pd();
        for (; i + 8 <= cnt; i += 8) {
            const __m256d a = _mm256_loadu_pd(status + i);
            const __m256d b = _mm256_loadu_pd(status + i + 4);
            const __m256d ea = _mm256_cmp_pd(a, one, _CMP_EQ_OQ);
            const __m256d eb = _mm256_cmp_pd(b, one, _CMP_EQ_OQ);
            odd = _mm256_or_pd(odd, _mm256_xor_pd(a, _mm256_and_pd(ea, one)));
            odd = _mm256_or_pd(odd, _mm256_xor_pd(b, _mm256_and_pd(eb, one)));
            // Each four subjects' ones as a nibble, bit j for the j-th of them;
            // their prefix counts from the table, on top of the ones before.
            const int lo = _mm256_movemask_pd(ea), hi = _mm256_movemask_pd(eb);
            const int32_t c_lo = kNibblePrefix.counts[lo][3];
            const __m128i plo = _mm_add_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(kNibblePrefix.counts[lo])),
                _mm_set1_epi32(run));
            const __m128i phi = _mm_add_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(kNibblePrefix.counts[hi])),
                _mm_set1_epi32(run + c_lo));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(P + i), plo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(P + i + 4), phi);
            run += c_lo + kNibblePrefix.counts[hi][3];
        }
        if (!_mm256_testz_si256(_mm256_castpd_si256(odd), _mm256_castpd_si256(odd)))
            return kSlotsGood;
    }
    for (; i < cnt; ++i) {
        if (!counts_as_event(status[i])) return kSlotsGood;
        run += status[i] == 1.0;
        P[i] = run;
    }
    return kSlotsGood | kStatusCounts;
}
#endif

int scan_chunk(const double* idx, const double* status, int32_t cnt, int32_t prev, int32_t m,
               ChunkScan& out) noexcept {
    return dispatch<scan_chunk_portable, scan_chunk_avx2>(idx, status, cnt, prev, m, out);
}

// ----------------------------------------------------------------------------
// Each slot's own sum over a scanned chunk of subjects in time order, in lanes
// (run_sums of riskset/time_order.hpp).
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
