// Linear predictor kernels.
//
// The row-by-row predictor has a second variant for CPUs with AVX2
// (frame/dispatch.hpp picks one): it forms four rows at once, each lane
// receiving exactly the scalar loop's products and additions in covariate
// order (a multiply, then an add, no fma), so both variants give the same
// bits.
#include "frame/linear_predictor.hpp"

#include "frame/dispatch.hpp"
#include "frame/exponential.hpp"

#if HAZKIT_AVX2_VARIANTS
#include <immintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// Eight rows at once: eight independent addition chains, each still in
// covariate order, so the 22 dependent additions of one row overlap with those
// of its neighbours.
constexpr int kRows = 8;

// Rows per sub-block of relative_risk_stream (which prefetches one of its
// caller's blocks ahead), below and above kCachedRows rows of x.
// On a stream from memory, small sub-blocks keep the exponentials and the
// prefetches of the next block close to the loads of this one (n = 1e7: 4
// rows 1.5x against 16); with x in the last-level cache, 16 rows let the
// predictor keep four vectors of rows in flight.
constexpr int32_t kSubStream = 4;
constexpr int32_t kSubCached = 16;
// How far ahead clin's own stream prefetches.
constexpr int32_t kPrefetchRows = 64;

// `ahead`, when not null, points to n rows that the caller will need next:
// their lines are prefetched a few at a time along the way, so that the
// memory traffic is spread over the arithmetic instead of coming in bursts
// that overflow the outstanding-miss buffers.
//
// `span` (AVX2 kernel): each step of 4k rows prefetches the lines of span
// such steps from its rows at `ahead` on, so that with span 1 every line is
// asked for once and with kSpanRepeat again by each of the next three steps,
// each time nearer its use (a prefetch never faults: lines past the end of x
// cost nothing but the slot).  Streams from memory or the last-level cache
// take the repeats; with fewer rows they are load slots lost, and clin takes
// span 1 up to kOnceRows (clin at n = 1e3 to 3e4: 1.2x).  The portable
// kernel, whose loads run through the rows in order, asks for each line once.
constexpr int kSpanOnce = 1;
constexpr int kSpanRepeat = 4;
constexpr int32_t kOnceRows = 1 << 16;  // 11.5 MB of x

inline void prefetch_lines(const double* ahead, int64_t first_line, int64_t lines) noexcept {
#if defined(__GNUC__)
    const char* p = reinterpret_cast<const char*>(ahead) + first_line * 64;
    for (int64_t l = 0; l < lines; ++l) __builtin_prefetch(p + l * 64, 0, 3);
#else
    (void)ahead;
    (void)first_line;
    (void)lines;
#endif
}

void linear_predictor_portable(const double* x, const double* beta, double* eta, int32_t n,
                               const double* ahead, int) noexcept {
    int32_t j = 0;
    for (; j + kRows <= n; j += kRows) {
        const double* r = x + static_cast<int64_t>(j) * NCOV;
        if (ahead != nullptr) prefetch_lines(ahead + static_cast<int64_t>(j) * NCOV, 0, kRows * NCOV / 8);
        double acc[kRows];
        for (int i = 0; i < kRows; ++i) acc[i] = 0.0;
        for (int c = 0; c < NCOV; ++c) {
            const double b = beta[c];
            for (int i = 0; i < kRows; ++i) acc[i] = b * r[i * NCOV + c] + acc[i];
        }
        for (int i = 0; i < kRows; ++i) eta[j + i] = acc[i];
    }
    for (; j < n; ++j) {
        const double* r = x + static_cast<int64_t>(j) * NCOV;
        double acc = 0.0;
        for (int c = 0; c < NCOV; ++c) acc = beta[c] * r[c] + acc;
        eta[j] = acc;
    }
}

#if HAZKIT_AVX2_VARIANTS
// Rows r0..r3 of covariates
// c, c+1 are loaded as pairs and transposed: (r0, r2) and (r1, r3) in the two
// halves, then unpacklo gives covariate c of r0..r3 and unpackhi covariate
// c+1.  NCOV is even, so the pairs cover every covariate.
static_assert(NCOV % 2 == 0, "covariates are taken in pairs");

[[gnu::always_inline]] inline __attribute__((target("avx2"))) void pair_columns(
    const double* r, int c, __m256d& col0, __m256d& col1) noexcept {
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r + c)),
                                           _mm_loadu_pd(r + 2 * NCOV + c), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r + NCOV + c)),
                                           _mm_loadu_pd(r + 3 * NCOV + c), 1);
    col0 = _mm256_unpacklo_pd(a, b);
    col1 = _mm256_unpackhi_pd(a, b);
}

// Four rows per vector and four vectors per step: sixteen rows whose 22
// dependent additions are in flight together.
template <int kVectors, int kSpan>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void rows_avx2(
    const double* r, const double* beta, double* eta, const double* ahead) noexcept {
    // 4*kVectors rows of 22 doubles are 11*kVectors lines: kSpan*kVectors
    // lines per pair of covariates cover kSpan steps.
    __m256d acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_setzero_pd();  // from +0
    for (int c = 0; c < NCOV; c += 2) {
        if (ahead != nullptr) prefetch_lines(ahead, (c / 2) * kSpan * kVectors, kSpan * kVectors);
        const __m256d b0 = _mm256_set1_pd(beta[c]);
        const __m256d b1 = _mm256_set1_pd(beta[c + 1]);
        for (int v = 0; v < kVectors; ++v) {
            __m256d x0, x1;
            pair_columns(r + 4 * v * NCOV, c, x0, x1);
            acc[v] = _mm256_add_pd(_mm256_mul_pd(b0, x0), acc[v]);
            acc[v] = _mm256_add_pd(_mm256_mul_pd(b1, x1), acc[v]);
        }
    }
    for (int v = 0; v < kVectors; ++v) _mm256_storeu_pd(eta + 4 * v, acc[v]);
}

// The span a template argument: constant prefetch counts, unrolled.
template <int kSpan>
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void predictor_avx2(
    const double* x, const double* beta, double* eta, int32_t n, const double* ahead) noexcept {
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const int64_t at = static_cast<int64_t>(j) * NCOV;
        rows_avx2<4, kSpan>(x + at, beta, eta + j, ahead != nullptr ? ahead + at : nullptr);
    }
    if (j + 8 <= n) {
        const int64_t at = static_cast<int64_t>(j) * NCOV;
        rows_avx2<2, kSpan>(x + at, beta, eta + j, ahead != nullptr ? ahead + at : nullptr);
        j += 8;
    }
    if (j + 4 <= n) {
        const int64_t at = static_cast<int64_t>(j) * NCOV;
        rows_avx2<1, kSpan>(x + at, beta, eta + j, ahead != nullptr ? ahead + at : nullptr);
        j += 4;
    }
    if (j < n) {
        const int64_t at = static_cast<int64_t>(j) * NCOV;
        linear_predictor_portable(x + at, beta, eta + j, n - j,
                                  ahead != nullptr ? ahead + at : nullptr, kSpan);
    }
}

__attribute__((target("avx2"))) void linear_predictor_avx2(const double* x, const double* beta,
                                                           double* eta, int32_t n,
                                                           const double* ahead,
                                                           int span) noexcept {
    if (span == kSpanOnce)
        predictor_avx2<kSpanOnce>(x, beta, eta, n, ahead);
    else
        predictor_avx2<kSpanRepeat>(x, beta, eta, n, ahead);
}
#else
void linear_predictor_avx2(const double* x, const double* beta, double* eta, int32_t n,
                           const double* ahead, int span) noexcept;
#endif

}  // namespace

inline void lp_kernel(const double* x, const double* beta, double* eta, int32_t n,
                      const double* ahead, int span = kSpanRepeat) noexcept {
    dispatch<linear_predictor_portable, linear_predictor_avx2>(x, beta, eta, n, ahead, span);
}

namespace {

// A long run of rows streams from memory: each step prefetches the rows
// kPrefetchRows further on (the column-pair order of the loads touches a
// step's lines out of order, which the hardware prefetchers follow poorly).
void predictor_rows(const double* x, const double* beta, double* eta, int32_t n,
                    int span) noexcept {
    if (n > kPrefetchRows) {
        const int32_t head = n - kPrefetchRows;
        lp_kernel(x, beta, eta, head, x + static_cast<int64_t>(kPrefetchRows) * NCOV, span);
        const int64_t at = static_cast<int64_t>(head) * NCOV;
        lp_kernel(x + at, beta, eta + head, kPrefetchRows, nullptr);
    } else {
        lp_kernel(x, beta, eta, n, nullptr);
    }
}

}  // namespace

void linear_predictor(const double* x, const double* beta, double* eta, int32_t n) noexcept {
    predictor_rows(x, beta, eta, n, n > kOnceRows ? kSpanRepeat : kSpanOnce);
}

// A block of a longer stream (the scatter-add pass): the repeated prefetches.
void relative_risk(const double* x, const double* beta, double* eta, double* w,
                   int32_t n) noexcept {
    predictor_rows(x, beta, eta, n, kSpanRepeat);
    exp_vector(eta, w, n);
}

void relative_risk_stream(const double* x, int32_t n, int32_t j0, int32_t nb, int dir,
                          int32_t block, const double* beta, double* eta, double* w) noexcept {
    const int32_t sub = n > kCachedRows ? kSubStream : kSubCached;
    for (int32_t s = 0; s < nb; s += sub) {
        const int32_t cnt = nb - s < sub ? nb - s : sub;
        // The rows one block ahead in the direction of the pass, when all of
        // them lie within 0 .. n-1.
        const int32_t first = j0 + s + (dir >= 0 ? block : -block);
        const double* ahead = first >= 0 && first + cnt <= n
                                  ? x + static_cast<int64_t>(first) * NCOV
                                  : nullptr;
        lp_kernel(x + static_cast<int64_t>(j0 + s) * NCOV, beta, eta + s, cnt, ahead);
        exp_vector(eta + s, w + s, cnt);
    }
}

}  // namespace hazkit::kernels
