// The chunk scan of riskset/time_order.hpp: portable, and with AVX2.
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

}  // namespace hazkit::kernels
