// The risk-set pass for subjects in time order, run from the last slot to the
// first, so that each slot's cumulated sums are ready while its own subjects
// are still in cache.
//
// For each slot k = m-1 down to 0, with run [a, b) its subjects (a == b for an
// empty slot):
//   T0    = ((+0 + w_a) + w_a+1) + ...            own sum, subject order
//   T1[c] = ((+0 + w_a*x[a][c]) + ...)            likewise, per covariate
//   S0[k] = T0 + S0[k+1]   (S0[m-1] = T0)         reverse cumulation
//   S1[k][c] = T1[c] + S1[k+1][c]
// exactly the additions of the scatter-add and the reverse cumulation (an
// empty slot's own sum is the cleared +0).  The visitor (RiskSetVisitor
// below) sees each slot and then its run's subjects, so that per-subject
// results (lik, resid, s0b) are written while the run's
// rows are in cache, and x is read once.
//
// Subjects are taken in blocks of up to kBlock from the end (kLongBlock once x
// streams from memory); a block starts at a run boundary, so every run is
// summed whole, from its first subject.  A run longer than a block is summed
// in a forward pass of its own and its subjects visited in a second (their
// rows are then read twice).
//
// Returns false, having written nothing for the offending subjects, when the
// slots are not non-decreasing or one lies outside 0 .. m-1; the caller then
// runs the scatter-add pass (risk_set_pass of riskset/risk_set_sums.hpp).
//
// The per-covariate sums T1, S1 are NCOV addition chains, one per covariate,
// each in subject order (Cols below):
//   first(w, r):  v[c] = (w * r[c]) + 0        the cleared +0, then a product
//   more(w, r):   v[c] = (w * r[c]) + v[c]
//   cumulate(o):  v[c] = o[c] + v[c]           own sums plus the slots above
// each element stored as a double at every step.  ColumnSums keeps them in
// an array (any compiler, any CPU); ColumnVectors in five vectors of four
// doubles and one of two, which compiled for AVX2 stay in twelve YMM
// registers (soms1 with ties at n = 1e5: 1.3x).  Each lane is one covariate
// and makes exactly the array's product and sum (no fma), so both give the
// same bits.
#pragma once

#include <concepts>
#include <cstdint>

#include "frame/dispatch.hpp"
#include "frame/frame.hpp"
#include "frame/linear_predictor.hpp"
#include "riskset/time_order.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

struct ColumnSums {
    double v[NCOV];

    void first(double w, const double* r) noexcept {
        for (int c = 0; c < NCOV; ++c) v[c] = (w * r[c]) + 0.0;
    }
    void more(double w, const double* r) noexcept {
        for (int c = 0; c < NCOV; ++c) v[c] = (w * r[c]) + v[c];
    }
    void cumulate(const ColumnSums& own) noexcept {
        for (int c = 0; c < NCOV; ++c) v[c] = own.v[c] + v[c];
    }
    void clear() noexcept {
        for (int c = 0; c < NCOV; ++c) v[c] = 0.0;
    }
    // The sums as stored doubles: the array itself.
    const double* stored(double*) const noexcept { return v; }
};

#if HAZKIT_AVX2_VARIANTS
struct ColumnVectors {
    static_assert(NCOV == 22, "five vectors of four covariates and one of two");
    typedef double V4 __attribute__((vector_size(32)));
    typedef double V2 __attribute__((vector_size(16)));
    V4 a, b, c, d, e;
    V2 f;

    // acc = (w * r[0 .. lanes-1]) + onto, lane by lane.  (References, not
    // vector values, cross these helpers: no vector argument or return.)
    template <class T>
    [[gnu::always_inline]] static void product_onto(T& acc, double w, const double* r,
                                                    const T& onto) noexcept {
        T t;
        __builtin_memcpy(&t, r, sizeof t);
        acc = (w * t) + onto;
    }

    [[gnu::always_inline]] void first(double w, const double* r) noexcept {
        const V4 z4 = {0.0, 0.0, 0.0, 0.0};
        const V2 z2 = {0.0, 0.0};
        product_onto(a, w, r, z4);
        product_onto(b, w, r + 4, z4);
        product_onto(c, w, r + 8, z4);
        product_onto(d, w, r + 12, z4);
        product_onto(e, w, r + 16, z4);
        product_onto(f, w, r + 20, z2);
    }
    [[gnu::always_inline]] void more(double w, const double* r) noexcept {
        product_onto(a, w, r, a);
        product_onto(b, w, r + 4, b);
        product_onto(c, w, r + 8, c);
        product_onto(d, w, r + 12, d);
        product_onto(e, w, r + 16, e);
        product_onto(f, w, r + 20, f);
    }
    [[gnu::always_inline]] void cumulate(const ColumnVectors& own) noexcept {
        a = own.a + a;
        b = own.b + b;
        c = own.c + c;
        d = own.d + d;
        e = own.e + e;
        f = own.f + f;
    }
    [[gnu::always_inline]] void clear() noexcept {
        a = b = c = d = e = V4{0.0, 0.0, 0.0, 0.0};
        f = V2{0.0, 0.0};
    }
    // The sums as stored doubles, in buf (NCOV doubles).
    [[gnu::always_inline]] const double* stored(double* buf) const noexcept {
        __builtin_memcpy(buf, &a, sizeof a);
        __builtin_memcpy(buf + 4, &b, sizeof b);
        __builtin_memcpy(buf + 8, &c, sizeof c);
        __builtin_memcpy(buf + 12, &d, sizeof d);
        __builtin_memcpy(buf + 16, &e, sizeof e);
        __builtin_memcpy(buf + 20, &f, sizeof f);
        return buf;
    }
};
#endif

// Outputs of many rows of NCOV are written with non-temporal stores where
// they are 16-byte aligned: an output far larger than the caches is then
// written without its lines being read in first.  The values are the same
// either way.  Per-subject rows (comlik1's resid) from kStreamRows (11 MB)
// on; per-time rows (soms1, hazc's aggregates) from kStreamSlots (46 MB,
// beyond the last-level cache; soms1 with m = 1e6 and 1e7 rows: 1.2x).
inline constexpr int32_t kStreamRows = 1 << 16;
inline constexpr int32_t kStreamSlots = 1 << 18;

// out[c] = row[c], c = 0 .. NCOV-1; with `stream` (out 16-byte aligned) by
// non-temporal stores, which stream_fence() orders before the routine returns.
inline void put_row(double* out, const double* row, bool stream) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    if (stream) {
        static_assert(NCOV % 2 == 0, "rows are written in pairs");
        for (int c = 0; c < NCOV; c += 2) _mm_stream_pd(out + c, _mm_loadu_pd(row + c));
        return;
    }
#endif
    for (int c = 0; c < NCOV; ++c) out[c] = row[c];
}

inline void stream_fence() noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    _mm_sfence();
#endif
}

// Whether p is 16-byte aligned (where non-temporal stores of pairs may go).
inline bool aligned16(const double* p) noexcept {
    return (reinterpret_cast<uintptr_t>(p) & 15u) == 0;
}

// For a pass without first moments.
struct NoColumns {
    void first(double, const double*) noexcept {}
    void more(double, const double*) noexcept {}
    void cumulate(const NoColumns&) noexcept {}
    void clear() noexcept {}
    const double* stored(double*) const noexcept { return nullptr; }
};


// The visitor of the pass.  It sees
//   v.slot(k, a, b, S0[k], S1[k])       every slot, in descending order;
//   v.subjects(j0, j1, w, S0[k], S1[k]) the run's subjects, w[i] the relative
//                                       risk of subject j0 + i
// where S1[k] is null without first moments.  V::kSubjects says whether
// subjects() is wanted at all, V::kNeedW whether it reads w (only with
// kSubjects: a long run's relative risks are formed again for its visit).
template <class V>
concept RiskSetVisitor =
    requires(V& v, int32_t k, int32_t a, int32_t b, double s0, const double* s1, const double* w) {
        { V::kSubjects } -> std::convertible_to<bool>;
        { V::kNeedW } -> std::convertible_to<bool>;
        v.slot(k, a, b, s0, s1);
        v.subjects(a, b, w, s0, s1);
    } && (V::kSubjects || !V::kNeedW);


// Blocks of the backward pass over more than kCachedRows rows: larger pieces
// of x, idx and the per-subject outputs read against the direction of the
// pass, which hardware prefetchers follow poorly in small ones (comlik,
// comlik1, soms0b, soms1 and hazc at n = 1e7: up to 1.15x against 256).
inline constexpr int32_t kLongBlock = 1024;

// A run's own sums, or the cumulated sums of the slots visited: s0 and, with
// first moments, the per-covariate sums in Cols (above).
template <class Cols>
struct RunTotals {
    // Set by own() or empty() before any use: no zero-filling on construction,
    // which would cost more than a short run's sums.
    double s0;
    Cols s1;

    // Own sums of rows [0, cnt) (cnt >= 1) with relative risks w, from +0, in
    // subject order.
    [[gnu::always_inline]] void own(const double* x, const double* w, int32_t cnt) noexcept {
        double t0 = 0.0;
        for (int32_t i = 0; i < cnt; ++i) t0 = w[i] + t0;
        s0 = t0;
        // The first subject's products go onto the cleared +0 directly
        // (cnt >= 1 here): a zeroing loop would become a memset call.
        s1.first(w[0], x);
        for (int32_t i = 1; i < cnt; ++i) s1.more(w[i], x + static_cast<int64_t>(i) * NCOV);
    }
    // Continues own() with more rows of the same run.
    [[gnu::always_inline]] void more(const double* x, const double* w, int32_t cnt) noexcept {
        double t0 = s0;
        for (int32_t i = 0; i < cnt; ++i) t0 = w[i] + t0;
        s0 = t0;
        for (int32_t i = 0; i < cnt; ++i) s1.more(w[i], x + static_cast<int64_t>(i) * NCOV);
    }
    [[gnu::always_inline]] void empty() noexcept {
        s0 = 0.0;
        s1.clear();
    }
};

// Cols: ColumnSums or ColumnVectors with first moments, NoColumns without.
// Always inlined, so that a caller compiled for AVX2 gets the whole pass so.
template <class Cols, RiskSetVisitor V>
[[gnu::always_inline]] inline bool backward_risk_set_pass(const double* x, const double* idx,
                                                          int32_t n, const double* beta,
                                                          int32_t m, V& v) noexcept {
    if (n < 1 || m < 1) return false;
    const int32_t block = n > kCachedRows ? kLongBlock : kBlock;
    double eta[kLongBlock];
    double w[kLongBlock];
    int32_t sl[kLongBlock];
    RunTotals<Cols> cum;  // cumulated sums of the lowest slot visited (once kp < m)
    cum.empty();
    int32_t kp = m;       // lowest slot visited so far (m: none)

    double cum0 = 0.0;  // cum.s0, kept out of memory: the chain of slots runs through it
    double stored[NCOV];
    const double* cum1 = nullptr;  // cum.s1 as stored doubles (null without moments)
    // Finishes slot k from its own totals and hands it to the visitor.
    auto close_slot = [&](int32_t k, int32_t a, int32_t b, RunTotals<Cols>& own) {
        if (kp < m) {
            cum0 = own.s0 + cum0;
            cum.s1.cumulate(own.s1);
        } else {
            cum0 = own.s0;
            cum.s1 = own.s1;
        }
        kp = k;
        cum1 = cum.s1.stored(stored);
        v.slot(k, a, b, cum0, cum1);
    };
    RunTotals<Cols> e;  // an empty slot's own sums: the cleared +0
    e.empty();
    // Empty slots kp-1 down to k+1.
    auto empties_above = [&](int32_t k, int32_t at) {
        for (int32_t s = kp - 1; s > k; --s) {
            RunTotals<Cols> own = e;
            close_slot(s, at, at, own);
        }
    };
    int32_t hi = n;
    while (hi > 0) {
        const int32_t lo = hi > block ? hi - block : 0;
        const int32_t cnt = hi - lo;
        if (!sorted_slots(idx + lo, cnt, 0, m, sl) || sl[cnt - 1] >= kp) return false;
        int32_t r = lo;  // first subject of the whole runs in this block
        if (lo > 0) {
            const int32_t before = slot_of(idx[lo - 1]);
            int32_t i = 0;
            while (i < cnt && sl[i] == before) ++i;
            r = lo + i;
        }
        if (r == hi) {
            // One run covers the block and goes on below it: find its start,
            // sum it forward block by block, then visit its subjects.
            const int32_t k = sl[cnt - 1];
            int32_t a = lo;
            while (a > 0 && slot_of(idx[a - 1]) == k) --a;
            RunTotals<Cols> own;
            own.empty();  // the sums start at +0 and go on block after block
            for (int32_t j0 = a; j0 < hi; j0 += block) {
                const int32_t nb = hi - j0 < block ? hi - j0 : block;
                relative_risk_stream(x, n, j0, nb, +1, block, beta, eta, w);
                own.more(x + static_cast<int64_t>(j0) * NCOV, w, nb);
            }
            empties_above(k, hi);
            close_slot(k, a, hi, own);
            if constexpr (V::kSubjects) {
                for (int32_t j0 = a; j0 < hi; j0 += block) {
                    const int32_t nb = hi - j0 < block ? hi - j0 : block;
                    if constexpr (V::kNeedW)
                        relative_risk_stream(x, n, j0, nb, +1, block, beta, eta, w);
                    v.subjects(j0, j0 + nb, w, cum0, cum1);
                }
            }
            hi = a;
            continue;
        }
        relative_risk_stream(x, n, r, hi - r, -1, block, beta, eta + (r - lo), w + (r - lo));
        int32_t b = hi;
        while (b > r) {
            const int32_t k = sl[b - 1 - lo];
            int32_t a = b - 1;
            while (a > r && sl[a - 1 - lo] == k) --a;
            RunTotals<Cols> own;
            own.own(x + static_cast<int64_t>(a) * NCOV, w + (a - lo), b - a);
            empties_above(k, b);
            close_slot(k, a, b, own);
            if constexpr (V::kSubjects) v.subjects(a, b, w + (a - lo), cum0, cum1);
            b = a;
        }
        hi = r;
    }
    empties_above(-1, 0);
    return true;
}

// The pass with first moments for visitor V: with ColumnSums, or with
// ColumnVectors compiled for AVX2 (frame/dispatch.hpp picks one); both give
// the same bits.
template <RiskSetVisitor V>
bool moments_pass_portable(const double* x, const double* idx, int32_t n, const double* beta,
                           int32_t m, V& v) noexcept {
    return backward_risk_set_pass<ColumnSums>(x, idx, n, beta, m, v);
}

#if HAZKIT_AVX2_VARIANTS
template <RiskSetVisitor V>
__attribute__((target("avx2"))) bool moments_pass_avx2(const double* x, const double* idx,
                                                       int32_t n, const double* beta, int32_t m,
                                                       V& v) noexcept {
    return backward_risk_set_pass<ColumnVectors>(x, idx, n, beta, m, v);
}
#else
template <RiskSetVisitor V>
bool moments_pass_avx2(const double* x, const double* idx, int32_t n, const double* beta,
                       int32_t m, V& v) noexcept;
#endif

template <RiskSetVisitor V>
bool moments_pass(const double* x, const double* idx, int32_t n, const double* beta, int32_t m,
                  V& v) noexcept {
    return dispatch<moments_pass_portable<V>, moments_pass_avx2<V>>(x, idx, n, beta, m, v);
}

}  // namespace hazkit::kernels
