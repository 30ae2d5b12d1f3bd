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
// empty slot's own sum is the cleared +0).  The visitor then sees
//   v.slot(k, a, b, S0[k], S1[k])       every slot, in descending order;
//   v.subjects(j0, j1, w, S0[k], S1[k]) the run's subjects, w[i] the relative
//                                       risk of subject j0 + i (only when
//                                       V::kSubjects).
// so that per-subject results (lik, resid, s0b) are written while the run's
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
// runs the scatter-add pass.
#pragma once

#include "frame/frame.hpp"
#include "frame/linear_predictor.hpp"
#include "riskset/column_sums.hpp"
#include "riskset/sorted_runs.hpp"

namespace hazkit {

// Blocks of the backward pass over more than kCachedRows rows.  Taken from
// the last to the first, blocks of 256 rows read x, idx and the per-subject
// outputs in 45 KB and 2 KB pieces against the direction of the pass, which
// this machine's prefetchers follow poorly (a plain sum of three arrays of
// 1e7 doubles in 256-element blocks from the end ran at half the speed of a
// forward one, in 4096-element blocks at about the same).  With 1024 rows,
// at n = 1e7 comlik, comlik1, soms0b, soms1 and hazc ran 1.02 to 1.15 times
// as fast, at 1e6 0.95 to 1.11; with x in the last-level cache (n = 1e5)
// the larger blocks were no faster.
inline constexpr int32_t kLongBlock = 1024;

// A run's own sums, or the cumulated sums of the slots visited: s0 and, with
// first moments, the per-covariate sums in Cols (riskset/column_sums.hpp).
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
template <class Cols, class V>
[[gnu::always_inline]] inline bool backward_risk_set_pass(const double* x, const double* idx,
                                                          int32_t n, const double* beta,
                                                          int32_t m, V& v) noexcept {
    static_assert(V::kSubjects || !V::kNeedW, "relative risks go with the subjects' visit");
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

// HAZKIT_MOMENTS_PASS(name, V) defines, in the including file's own
// namespace,
//   bool name(const double* x, const double* idx, int32_t n, const double* beta,
//             int32_t m, V& v)
// the pass with first moments for visitor V.  On x86-64 ELF it is built
// twice: with ColumnSums for the baseline CPU and with ColumnVectors compiled
// for AVX2, and the loader picks one once (an ifunc); both give the same bits.
// Measured at n = 1e5 with ties, soms1 1.3 times as fast with the vectors
// (1.2 at 1e7).
#if HAZKIT_X86_IFUNC
#define HAZKIT_MOMENTS_PASS(name, V)                                                          \
    bool name##_portable(const double* x, const double* idx, int32_t n, const double* beta,   \
                         int32_t m, V& v) noexcept {                                          \
        return backward_risk_set_pass<ColumnSums>(x, idx, n, beta, m, v);                    \
    }                                                                                         \
    __attribute__((target("avx2"))) bool name##_avx2(const double* x, const double* idx,     \
                                                     int32_t n, const double* beta,           \
                                                     int32_t m, V& v) noexcept {              \
        return backward_risk_set_pass<ColumnVectors>(x, idx, n, beta, m, v);                 \
    }                                                                                         \
    /* Run once by the loader: no sanitizer instrumentation (see cpu_has_avx2). */           \
    extern "C" __attribute__((no_sanitize("address", "undefined", "thread")))                \
    decltype(&name##_portable) hazkit_resolve_##name() {                                     \
        return cpu_has_avx2() ? name##_avx2 : name##_portable;                                \
    }                                                                                         \
    extern "C" bool name(const double*, const double*, int32_t, const double*, int32_t,       \
                         V&) noexcept __attribute__((ifunc("hazkit_resolve_" #name)));
#else
#define HAZKIT_MOMENTS_PASS(name, V)                                                          \
    bool name(const double* x, const double* idx, int32_t n, const double* beta, int32_t m,   \
              V& v) noexcept {                                                                \
        return backward_risk_set_pass<ColumnSums>(x, idx, n, beta, m, v);                    \
    }
#endif

}  // namespace hazkit
