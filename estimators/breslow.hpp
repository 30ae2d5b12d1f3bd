// Breslow's terms, and the hazard from the per-slot aggregates: the
// increments of each slot and their forward cumulation, in one pass from the
// first slot to the last; or the increments of one slot on their own and,
// once every slot has them, the forward cumulation alone.  Two variants of
// each pass, portable and AVX2 (frame/dispatch.hpp picks one); all give the
// same bits.
#pragma once

#include "frame/dispatch.hpp"
#include "frame/frame.hpp"

#if HAZKIT_AVX2_VARIANTS
#include <immintrin.h>
#endif

namespace hazkit::kernels {

// The terms of slot k, with d its events, s0 its risk-set sum, s0sq = s0 * s0
// and s1 a column of its first moments:
//   Breslow increment      d / s0
//   its variance term      d / s0sq
//   its gradient term      (s1 * d) / s0sq      (= -d increment / d beta)
// T a double, or for the gradient term a vector of doubles (each lane the
// same IEEE operations), taken and given by reference: no vector value
// crosses a call into code built without AVX.
template <class T>
[[gnu::always_inline]] inline T breslow_increment(T d, T s0) noexcept {
    return d / s0;
}
template <class T>
[[gnu::always_inline]] inline T breslow_variance_term(T d, T s0sq) noexcept {
    return d / s0sq;
}
// acc = the gradient term, or (kOnto) the term + acc.
template <bool kOnto, class T>
[[gnu::always_inline]] inline void breslow_gradient_term(T& acc, const T& s1, const T& d,
                                                         const T& s0sq) noexcept {
    const T term = (s1 * d) / s0sq;
    if constexpr (kOnto)
        acc = term + acc;
    else
        acc = term;
}

// Slot k's Breslow increment and variance term, from the aggregates d =
// haz[k] and s0 = hvar[k], taken as the running sums h, v (kFirst) or added
// onto them; d and q = s0 * s0 are left for the gradient terms.
template <bool kFirst>
[[gnu::always_inline]] inline void hazard_terms(const double* haz, const double* hvar, int32_t k,
                                                double& h, double& v, double& d,
                                                double& q) noexcept {
    d = haz[k];
    const double s0 = hvar[k];
    q = s0 * s0;
    const double inc = breslow_increment(d, s0), var = breslow_variance_term(d, q);
    h = kFirst ? inc : inc + h;
    v = kFirst ? var : var + v;
}

// From the aggregates (haz[k] = d, hvar[k] = s0, row k of dhaz = s1) to the
// outputs, first slot to last, in one pass: slot k's increments
//   d / s0,  d / (s0 * s0),  (s1[c] * d) / (s0 * s0)
// each stored as slot 0's value, then the forward cumulation
//   haz[k] = inc + haz[k-1],  hvar[k] = inc + hvar[k-1],
//   dhaz[k][c] = inc[c] + dhaz[k-1][c]   (k = 1 .. m-1)
// with the running sums carried in registers (each is the stored double).
// m >= 1 slots; m < 1 leaves everything alone.
inline void finish_portable(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    if (m < 1) return;
    double h, v;
    double run[NCOV];
    {
        double d, q;
        hazard_terms<true>(haz, hvar, 0, h, v, d, q);
        for (int c = 0; c < NCOV; ++c) breslow_gradient_term<false>(run[c], dhaz[c], d, q);
        haz[0] = h;
        hvar[0] = v;
        for (int c = 0; c < NCOV; ++c) dhaz[c] = run[c];
    }
    for (int32_t k = 1; k < m; ++k) {
        double d, q;
        hazard_terms<false>(haz, hvar, k, h, v, d, q);
        haz[k] = h;
        hvar[k] = v;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        for (int c = 0; c < NCOV; ++c) {
            breslow_gradient_term<true>(run[c], row[c], d, q);
            row[c] = run[c];
        }
    }
}

#if HAZKIT_AVX2_VARIANTS
// The 22 columns of a row from five vectors of four and one of two.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void store_row(
    double* row, __m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d r4,
    __m128d r5) noexcept {
    _mm256_storeu_pd(row + 0, r0);
    _mm256_storeu_pd(row + 4, r1);
    _mm256_storeu_pd(row + 8, r2);
    _mm256_storeu_pd(row + 12, r3);
    _mm256_storeu_pd(row + 16, r4);
    _mm_storeu_pd(row + 20, r5);
}

// The 22 gradient terms (s1[c] * d) / q of a row, into (or, kOnto, onto)
// five vectors of four columns and one of two.
template <bool kOnto>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void row_gradient_terms(
    const double* row, double d, double q, __m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3,
    __m256d& r4, __m128d& r5) noexcept {
    const __m256d vd = _mm256_set1_pd(d), vq = _mm256_set1_pd(q);
    const __m128d vd2 = _mm256_castpd256_pd128(vd), vq2 = _mm256_castpd256_pd128(vq);
    breslow_gradient_term<kOnto>(r0, _mm256_loadu_pd(row + 0), vd, vq);
    breslow_gradient_term<kOnto>(r1, _mm256_loadu_pd(row + 4), vd, vq);
    breslow_gradient_term<kOnto>(r2, _mm256_loadu_pd(row + 8), vd, vq);
    breslow_gradient_term<kOnto>(r3, _mm256_loadu_pd(row + 12), vd, vq);
    breslow_gradient_term<kOnto>(r4, _mm256_loadu_pd(row + 16), vd, vq);
    breslow_gradient_term<kOnto>(r5, _mm_loadu_pd(row + 20), vd2, vq2);
}

// finish_portable with the 22 columns in five vectors of four and one of two,
// the running sums in six registers: each lane a column, with the scalar
// loop's product, quotient and sum (a division is correctly rounded at any
// width).
__attribute__((target("avx2"))) inline void finish_avx2(double* haz, double* dhaz,
                                                      double* hvar, int32_t m) noexcept {
    static_assert(NCOV == 22, "five vectors of four columns and one of two");
    if (m < 1) return;
    __m256d r0, r1, r2, r3, r4;
    __m128d r5;
    double h, v;
    {
        double d, q;
        hazard_terms<true>(haz, hvar, 0, h, v, d, q);
        row_gradient_terms<false>(dhaz, d, q, r0, r1, r2, r3, r4, r5);
        haz[0] = h;
        hvar[0] = v;
        store_row(dhaz, r0, r1, r2, r3, r4, r5);
    }
    for (int32_t k = 1; k < m; ++k) {
        double d, q;
        hazard_terms<false>(haz, hvar, k, h, v, d, q);
        haz[k] = h;
        hvar[k] = v;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        row_gradient_terms<true>(row, d, q, r0, r1, r2, r3, r4, r5);
        store_row(row, r0, r1, r2, r3, r4, r5);
    }
}
#else
void finish_avx2(double* haz, double* dhaz, double* hvar, int32_t m) noexcept;
#endif

// One slot's increments from its aggregates, as finish_portable forms them:
//   h = d / s0,  v = d / (s0 * s0),  row[c] = (s1[c] * d) / (s0 * s0)
// Inlined into the risk-set pass, the column loop is vectorised with the
// pass (AVX2 divisions in its AVX2 build, each lane the same product and
// quotient), and the divisions overlap the pass's other work.
[[gnu::always_inline]] inline void slot_increments(double d, double s0, const double* s1,
                                                   double& h, double& v, double* row) noexcept {
    const double q = s0 * s0;
    h = breslow_increment(d, s0);
    v = breslow_variance_term(d, q);
    for (int c = 0; c < NCOV; ++c) breslow_gradient_term<false>(row[c], s1[c], d, q);
}

// The forward cumulation alone, of increments already in the outputs:
//   haz[k] = haz[k] + haz[k-1],  hvar[k] = hvar[k] + hvar[k-1],
//   dhaz[k][c] = dhaz[k][c] + dhaz[k-1][c]      k = 1 .. m-1, in order
// the running sums carried in registers (each is the stored double).
inline void cumulate_portable(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    if (m < 2) return;
    double h = haz[0], v = hvar[0];
    double run[NCOV];
    for (int c = 0; c < NCOV; ++c) run[c] = dhaz[c];
    for (int32_t k = 1; k < m; ++k) {
        h = haz[k] + h;
        v = hvar[k] + v;
        haz[k] = h;
        hvar[k] = v;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        for (int c = 0; c < NCOV; ++c) {
            run[c] = row[c] + run[c];
            row[c] = run[c];
        }
    }
}

#if HAZKIT_AVX2_VARIANTS
// cumulate_portable with the columns' running sums in six registers.
__attribute__((target("avx2"))) inline void cumulate_avx2(double* haz, double* dhaz,
                                                        double* hvar, int32_t m) noexcept {
    if (m < 2) return;
    double h = haz[0], v = hvar[0];
    __m256d r0 = _mm256_loadu_pd(dhaz + 0), r1 = _mm256_loadu_pd(dhaz + 4),
            r2 = _mm256_loadu_pd(dhaz + 8), r3 = _mm256_loadu_pd(dhaz + 12),
            r4 = _mm256_loadu_pd(dhaz + 16);
    __m128d r5 = _mm_loadu_pd(dhaz + 20);
    for (int32_t k = 1; k < m; ++k) {
        h = haz[k] + h;
        v = hvar[k] + v;
        haz[k] = h;
        hvar[k] = v;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        r0 = _mm256_add_pd(_mm256_loadu_pd(row + 0), r0);
        r1 = _mm256_add_pd(_mm256_loadu_pd(row + 4), r1);
        r2 = _mm256_add_pd(_mm256_loadu_pd(row + 8), r2);
        r3 = _mm256_add_pd(_mm256_loadu_pd(row + 12), r3);
        r4 = _mm256_add_pd(_mm256_loadu_pd(row + 16), r4);
        r5 = _mm_add_pd(_mm_loadu_pd(row + 20), r5);
        store_row(row, r0, r1, r2, r3, r4, r5);
    }
}
#else
void cumulate_avx2(double* haz, double* dhaz, double* hvar, int32_t m) noexcept;
#endif

}  // namespace hazkit::kernels
