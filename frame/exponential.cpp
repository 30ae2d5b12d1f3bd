// expo's kernel: the element-wise exponential over a vector.
//
// Reduced build: the platform's exp, one element at a time.
//
// Full build: the own exponential (frame/exp_own.hpp), chunk by chunk.  The
// main path runs over a whole chunk of kExpChunk elements in one branch-free
// loop that also ORs together the arguments' outside flags; a chunk with an
// argument outside the main range (|x| >= 700, +-inf, NaN) then has just
// those elements recomputed by exp_special.  Every element gets the bits of
// exp_own(eta[i]) either way, so the result does not depend on where a chunk
// starts, on n, or on the alignment.  When w and eta overlap (w == eta, in
// place) each chunk's arguments are first copied to the stack, so that the
// recomputation still sees them.
//
// The whole of this is compiled twice, for the baseline (SSE2) and with an
// AVX2 main loop (frame/dispatch.hpp picks one).  The AVX2 loop performs exactly the operations of exp_main, in the
// same order, on four lanes at once: no fma is enabled anywhere, and each
// operation is the same IEEE double operation, so both variants give the same
// bits.  tests/exp compares them with exp_own on every run.
#include "frame/exponential.hpp"

#if HAZKIT_OWN_EXP
#include "frame/exp_own_vector.hpp"

#if HAZKIT_AVX2_VARIANTS
#include <immintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// The main-path loops: w[i] = exp_main(eta[i]) for i < n, and the OR of
// outside_bits(eta[i]), whose bit 63 is set when some eta[i] is outside the
// main range (those w[i] are then meaningless and get recomputed).

[[gnu::always_inline]] inline uint64_t main_run_portable(const double* eta, double* w,
                                                         int32_t n) noexcept {
    uint64_t outside = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = eta[i];
        outside |= exp_detail::outside_bits(x);
        w[i] = exp_detail::exp_main(x);
    }
    return outside;
}

// True when [a, a+n) and [b, b+n) share an element.
inline bool overlap(const double* a, const double* b, int32_t n) noexcept {
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(double);
    return pa < pb + bytes && pb < pa + bytes;
}

// exp_vector over chunks, with the given main-path loop.
template <uint64_t (*MainRun)(const double*, double*, int32_t) noexcept>
[[gnu::always_inline]] inline void exp_chunks(const double* eta, double* w, int32_t n) noexcept {
    const bool in_place = overlap(eta, w, n);
    alignas(32) double saved[kExpChunk];
    for (int32_t start = 0; start < n; start += kExpChunk) {
        const int32_t len = n - start < kExpChunk ? n - start : kExpChunk;
        const double* e = eta + start;
        double* out = w + start;
        if (in_place) {
            for (int32_t i = 0; i < len; ++i) saved[i] = e[i];
            e = saved;
        }
        if (MainRun(e, out, len) >> 63) {
            for (int32_t i = 0; i < len; ++i) {
                if (!exp_detail::in_main_range(e[i])) out[i] = exp_detail::exp_special(e[i]);
            }
        }
    }
}

#if HAZKIT_AVX2_VARIANTS
// exp_main on four lanes: the same operations in the same order (see
// exp_detail::reduce and exp_detail::exp_main).  The four table slots go
// through memory to scalar registers (an integer AND and an aligned 16-byte
// load of the pair (H, t) each), which leaves the vector units to the
// arithmetic; the pairs are then transposed into H and t.  Leftover elements
// (n mod 4) take exp_main itself.  Returns the OR of the outside flags, as
// main_run_portable does.  Kept out of line: one copy of the loop, called
// once per chunk.
[[gnu::noinline]] __attribute__((target("avx2")))
uint64_t main_run_avx2(const double* eta, double* w, int32_t n) noexcept {
    using namespace exp_data;
    const __m256d inv_ln2_n = _mm256_set1_pd(kInvLn2N);
    const __m256d shift = _mm256_set1_pd(kShift);
    const __m256d ln2_hi = _mm256_set1_pd(kLn2HiN);
    const __m256d ln2_lo = _mm256_set1_pd(kLn2LoN);
    const __m256d c2 = _mm256_set1_pd(kC2), c3 = _mm256_set1_pd(kC3);
    const __m256d c4 = _mm256_set1_pd(kC4), c5 = _mm256_set1_pd(kC5);
    // outside_bits on four lanes.
    const __m256i magnitude = _mm256_set1_epi64x(static_cast<int64_t>(exp_detail::kMagnitudeMask));
    const __m256i bias = _mm256_set1_epi64x(static_cast<int64_t>(exp_detail::kOutsideBias));
    constexpr uint64_t kMask = kTableSize - 1;
    __m256i outside4 = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(eta + i);
        outside4 = _mm256_or_si256(
            outside4, _mm256_add_epi64(_mm256_and_si256(_mm256_castpd_si256(x), magnitude), bias));
        const __m256d z = _mm256_add_pd(_mm256_mul_pd(x, inv_ln2_n), shift);
        const __m256i ki = _mm256_castpd_si256(z);
        const __m256d kd = _mm256_sub_pd(z, shift);
        const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(kd, ln2_hi)),
                                        _mm256_mul_pd(kd, ln2_lo));
        alignas(32) uint64_t slot[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(slot), ki);
        // Keep the slots in memory: without this the compiler moves them out
        // of the vector register one by one, on the vector units.
        __asm__("" : "+m"(slot));
        const __m128d p0 = _mm_load_pd(kTable + 2 * (slot[0] & kMask));
        const __m128d p1 = _mm_load_pd(kTable + 2 * (slot[1] & kMask));
        const __m128d p2 = _mm_load_pd(kTable + 2 * (slot[2] & kMask));
        const __m128d p3 = _mm_load_pd(kTable + 2 * (slot[3] & kMask));
        const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);
        const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);
        const __m256d h = _mm256_unpacklo_pd(p02, p13);  // H0 H1 H2 H3
        const __m256d t = _mm256_unpackhi_pd(p02, p13);  // t0 t1 t2 t3
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d q = _mm256_add_pd(
            _mm256_mul_pd(r2, _mm256_add_pd(c2, _mm256_mul_pd(r, c3))),
            _mm256_mul_pd(_mm256_mul_pd(r2, r2), _mm256_add_pd(c4, _mm256_mul_pd(r, c5))));
        const __m256d tmp = _mm256_add_pd(r, _mm256_add_pd(q, t));
        const __m256i e = _mm256_slli_epi64(_mm256_srli_epi64(ki, kTableBits), 52);
        const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(h), e));
        _mm256_storeu_pd(w + i, _mm256_add_pd(s, _mm256_mul_pd(s, tmp)));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), outside4);
    uint64_t outside = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; i < n; ++i) {
        outside |= exp_detail::outside_bits(eta[i]);
        w[i] = exp_detail::exp_main(eta[i]);
    }
    return outside;
}
#endif

}  // namespace

void exp_vector_portable(const double* eta, double* w, int32_t n) noexcept {
    exp_chunks<main_run_portable>(eta, w, n);
}

#if HAZKIT_AVX2_VARIANTS
__attribute__((target("avx2"))) void exp_vector_avx2(const double* eta, double* w,
                                                      int32_t n) noexcept {
    exp_chunks<main_run_avx2>(eta, w, n);
}
#endif

void exp_vector(const double* eta, double* w, int32_t n) noexcept {
    dispatch<exp_vector_portable, exp_vector_avx2>(eta, w, n);
}

}  // namespace hazkit::kernels

#else  // the platform's exp

namespace hazkit::kernels {

void exp_vector(const double* eta, double* w, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) w[i] = exp_scalar(eta[i]);
}

}  // namespace hazkit::kernels

#endif
