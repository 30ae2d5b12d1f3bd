// The per-covariate sums of the risk-set pass: NCOV addition chains, one per
// covariate, each in subject order,
//   first(w, r):  v[c] = (w * r[c]) + 0        the cleared +0, then a product
//   more(w, r):   v[c] = (w * r[c]) + v[c]
//   cumulate(o):  v[c] = o[c] + v[c]           own sums plus the slots above
// each element stored as a double at every step.
//
// ColumnSums keeps them in an array (any compiler, any CPU).  ColumnVectors
// keeps them in five vectors of four doubles and one of two (GCC and Clang
// vector types): compiled for AVX2, a run's own sums and the cumulated sums
// fit in twelve YMM registers instead of going through the stack, as an
// array of 22 does with sixteen SSE registers.  Each lane is one covariate
// and does exactly the array's product and sum (no fma: contraction is off),
// so both give the same bits.
#pragma once

#include <cstdint>

#include "frame/cpu_features.hpp"
#include "frame/frame.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit {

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

#if HAZKIT_X86_IFUNC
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
// on; soms1's per-time rows from kStreamSlots (46 MB, beyond the last-level
// cache: with m = 1e5 rows, 17.6 MB, soms1 ran 0.91 times as fast streamed,
// the rows no longer left in cache between calls; with m = 1e6 and 1e7, 1.2
// to 1.3 times as fast).  hazc reads its rows back at once and keeps normal
// stores (streamed: 0.97 with ties, 1.10 with m = n, at n = 1e7).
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

}  // namespace hazkit
