// Breslow's cumulative baseline hazard.
//   haz[k]     = sum_{i<=k} d[i] / s0[i]
//   hvar[k]    = sum_{i<=k} d[i] / (s0[i] * s0[i])
//   dhaz[k][c] = sum_{i<=k} (s1[i][c] * d[i]) / (s0[i] * s0[i])   (= -d haz / d beta)
// per-slot increments first, then forward cumulation (first slot to last) of
// haz, hvar and each column of dhaz.  d = events per slot (ds), s0 and s1 the
// risk-set sums and first moments.
#include "estimators/breslow.hpp"
#include "estimators/estimators.hpp"
#include "frame/cumulation.hpp"
#include "frame/dispatch.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/time_order.hpp"
#include "riskset/risk_set_sums.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// Events of the slot whose run is subjects [a, b), from +0 in subject order
// (ds).
inline double run_events(const double* status, int32_t a, int32_t b) noexcept {
    double d = 0.0;
    for (int32_t j = a; j < b; ++j) d = status[j] + d;
    return d;
}

// Subjects in time order: each slot's aggregates as soon as its cumulated
// sums are ready, d[k] from the slot's own run: d in haz, s0 in hvar, s1 in
// the row of dhaz, as the general path leaves them.  With `stream` the rows
// go straight to memory (many slots: the rows would not stay in cache until
// the forward pass reads them back), without being read in first.
// The outputs of both visitors below, which see the slots only.
struct SlotOutputs {
    static constexpr bool kSubjects = false;
    static constexpr bool kNeedW = false;
    const double* status;
    double* haz;
    double* dhaz;
    double* hvar;
    void subjects(int32_t, int32_t, const double*, double, const double*) noexcept {}
};

struct AggregatesOut : SlotOutputs {
    bool stream;
    void slot(int32_t k, int32_t a, int32_t b, double s0, const double* s1) noexcept {
        haz[k] = run_events(status, a, b);
        hvar[k] = s0;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        put_row(row, s1, stream && aligned16(row));
    }
};

// The same with the subjects in cache, each slot's increments formed at once
// from its aggregates (slot_increments): the divisions then overlap the
// pass's predictor and sums instead of waiting on one another in the forward
// pass, which is left with the cumulation.  Taken up to kCachedRows subjects,
// where it is the faster form (bench/RESULTS.md, decisions log).
struct IncrementsOut : SlotOutputs {
    void slot(int32_t k, int32_t a, int32_t b, double s0, const double* s1) noexcept {
        slot_increments(run_events(status, a, b), s0, s1, haz[k], hvar[k],
                        dhaz + static_cast<int64_t>(k) * NCOV);
    }
};

inline void finish_outputs(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    dispatch<finish_portable, finish_avx2>(haz, dhaz, hvar, m);
}

inline void cumulate_outputs(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    dispatch<cumulate_portable, cumulate_avx2>(haz, dhaz, hvar, m);
}

// ahazc for subjects in time order, without per-time scratch: the runs from
// the last to the first, each slot's own sums (weights and events, from +0 in
// subject order) followed at once by the reverse cumulation step and the
// increment d / s0, stored in haz; then the forward cumulation.  A whole last
// index only (runs == m; the extra slot of a fractional one is left to the
// general path).  False, before any forward cumulation, when out of order.
#if HAZKIT_FULL  // ahazc: the full build only

// The reverse cumulation from the last slot down, shared by the two forms of
// the pass below: for each slot k from m-1 to 0, with own sums t0 (weights)
// and d (events), the empty slots' own sums being +0,
//   cum    = t0                 (k = m-1)
//          = t0 + cum           (below)
//   haz[k] = d / cum            Breslow increment
struct HazardChain {
    double* haz;
    int32_t m;
    double cum = 0.0;  // s0 of the lowest slot done, once one is
    int32_t kp;        // lowest slot done (m: none)

    // Empty slots kp-1 down to k+1.
    void empties_above(int32_t k) noexcept {
        for (int32_t e = kp - 1; e > k; --e) {
            cum = e == m - 1 ? 0.0 : 0.0 + cum;
            haz[e] = breslow_increment(0.0, cum);
        }
    }
    void slot(int32_t k, double t0, double d) noexcept {
        empties_above(k);
        cum = k == m - 1 ? t0 : t0 + cum;
        haz[k] = breslow_increment(d, cum);
        kp = k;
    }
};

// Subjects [stop, hi) run by run from the last (stop starts a run: 0, or
// slot(stop-1) != slot(stop)), each run's sums in one scalar loop.  False
// when a slot lies outside 0 .. m-1 or not below the slots done.
bool hazard_runs_scalar(const double* w, const double* idx, const double* status,
                        int32_t stop, int32_t hi, HazardChain& ch) noexcept {
    int32_t b = hi;
    int32_t k = b > stop ? slot_of(idx[b - 1]) : 0;
    while (b > stop) {
        if (!slot_in_range(k, ch.m) || k >= ch.kp) return false;
        int32_t a = b - 1;
        int32_t below = a > stop ? slot_of(idx[a - 1]) : -1;
        while (a > stop && below == k) {
            --a;
            below = a > stop ? slot_of(idx[a - 1]) : -1;
        }
        double t0 = 0.0, d = 0.0;
        for (int32_t j = a; j < b; ++j) {
            t0 = w[j] + t0;
            d = status[j] + d;
        }
        ch.slot(k, t0, d);
        b = a;
        k = below;
    }
    return true;
}

// The same pass in blocks of kHazardBlock subjects from the end, each block
// read forward in chunks: the chunk scan, the lanes of run_sums for the
// weights' own sums (stored straight into haz) and the scan's counts (or the
// scatter-add) for the events' own sums, in a buffer for the block's slots.
// A block starts at a run start, so every run is summed whole and from its
// first subject; the block's slots then take the cumulation step from the
// highest down, and the divisions follow two at a time.  The additions are
// those of hazard_runs_scalar, in its order.  A run that covers a whole
// block, and a block that spans more slots than the buffer holds (slots left
// empty), go to hazard_runs_scalar.  Taken up to kHazardBlockedRows subjects
// (ahazc with ties at n = 1e5: 1.7x against the scalar loop alone); larger
// cohorts, from memory, keep the scalar loop.
constexpr int32_t kHazardBlock = 2048;
constexpr int32_t kHazardBlockedRows = 1 << 17;

bool hazard_runs_blocked(const double* w, const double* idx, const double* status, int32_t n,
                         HazardChain& ch) noexcept {
    double D[kHazardBlock];  // events' own sums of slots base .. base+kHazardBlock-1
    ChunkScan scan;
    double* haz = ch.haz;
    int32_t hi = n;
    while (hi > 0) {
        const int32_t lo = hi > kHazardBlock ? hi - kHazardBlock : 0;
        // The block's first run start r: the subjects from lo on that share
        // the slot below lo belong to the run of the block below.
        int32_t r = lo;
        int32_t before = -1;
        if (lo > 0) {
            before = slot_of(idx[lo - 1]);
            while (r < hi && slot_of(idx[r]) == before) ++r;
        }
        if (r == hi) {  // one run covers the block and goes on below it
            int32_t a = lo;
            while (a > 0 && slot_of(idx[a - 1]) == before) --a;
            if (!hazard_runs_scalar(w, idx, status, a, hi, ch)) return false;
            hi = a;
            continue;
        }
        const int32_t base = slot_of(idx[r]);
        if (!slot_in_range(base, ch.m) || base >= ch.kp) return false;
        Carry cw, cd;  // both start at the block's first slot
        cw.slot = cd.slot = base - 1;
        int32_t prev = base;
        bool fits = true;
        for (int32_t j0 = r; j0 < hi; j0 += kChunk) {
            const int32_t cnt = hi - j0 < kChunk ? hi - j0 : kChunk;
            const int flags = scan_chunk(idx + j0, status + j0, cnt, prev, ch.m, scan);
            if ((flags & kSlotsGood) == 0) return false;
            if (scan.sl[cnt - 1] - base >= kHazardBlock) {
                fits = false;
                break;
            }
            chunk_scatter_add(scan, w + j0, cnt, n - j0, cw, haz, 0);
            chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, cd, nullptr, D,
                                  base);
            prev = scan.sl[cnt - 1];
        }
        if (!fits) {
            // haz of the slots summed so far is overwritten by the scalar pass.
            if (!hazard_runs_scalar(w, idx, status, r, hi, ch)) return false;
            hi = r;
            continue;
        }
        const int32_t top = prev;  // the block's last slot
        if (top >= ch.kp) return false;
        ch.empties_above(top);
        double cum = ch.cum;
        for (int32_t e = top; e >= base; --e) {  // haz[e] holds slot e's own t0
            cum = e == ch.m - 1 ? haz[e] : haz[e] + cum;
            haz[e] = cum;
        }
        ch.cum = cum;
        ch.kp = base;
        int32_t e = base;
#if defined(__SSE2__) || defined(_M_X64)
        for (; e + 2 <= top + 1; e += 2)
            _mm_storeu_pd(haz + e,
                          breslow_increment(_mm_loadu_pd(D + (e - base)), _mm_loadu_pd(haz + e)));
#endif
        for (; e <= top; ++e) haz[e] = breslow_increment(D[e - base], haz[e]);
        hi = r;
    }
    return true;
}

bool weighted_hazard_sorted(const double* w, const double* idx, const double* status,
                            int32_t n, int32_t m, int32_t runs, double* haz) noexcept {
    if (m < 1 || n < 1 || runs != m) return false;
    HazardChain ch{haz, m, 0.0, m};
    const bool ok = n <= kHazardBlockedRows ? hazard_runs_blocked(w, idx, status, n, ch)
                                           : hazard_runs_scalar(w, idx, status, 0, n, ch);
    if (!ok) return false;
    ch.empties_above(-1);
    forward_cumulate(haz, runs);
    return true;
}

#endif

}  // namespace

void breslow_hazard(const double* x, const double* idx, const double* status, int32_t n,
                    const double* beta, int32_t m, double* haz, double* dhaz,
                    double* hvar) noexcept {
    // hazc is the composition
    //   d = events per slot (ds),  s0, s1 = risk-set sums and moments (soms0, soms1),
    //   increments of each slot (breslow.hpp),  forward cumulation, first slot to last.
    // Subjects in time order take d, s0 and s1 slot by slot from one backward
    // pass (riskset/risk_set_pass.hpp): with the subjects in cache each slot's
    // increments at once and then the cumulation alone, from memory the
    // aggregates and then one finishing pass of increments and cumulation.
    // Other subjects take the three steps one after another, below.  All
    // three forms make the same operations in the same order.
    if (m < 1) return;  // no output element; a subject's slot cannot be valid
    if (n <= kCachedRows) {
        IncrementsOut out{{status, haz, dhaz, hvar}};
        if (moments_pass(x, idx, n, beta, m, out)) {
            cumulate_outputs(haz, dhaz, hvar, m);
            return;
        }
    } else {
        AggregatesOut out{{status, haz, dhaz, hvar}, m >= kStreamSlots};
        const bool done = moments_pass(x, idx, n, beta, m, out);
        if (out.stream) stream_fence();
        if (done) {
            finish_outputs(haz, dhaz, hvar, m);
            return;
        }
    }
    // The outputs hold the aggregates until the increments replace them:
    // d in haz, s0 in hvar, s1 in the rows of dhaz.
    const bool ok = events_per_slot(idx, status, n, m, haz) &&
                    risk_set_pass(x, idx, n, beta, m, hvar, Rows{nullptr, dhaz}, nullptr);
    if (!ok) {
        fill_nan(haz, m);
        fill_nan(hvar, m);
        fill_nan(dhaz, static_cast<int64_t>(m) * NCOV);
        return;
    }
    finish_outputs(haz, dhaz, hvar, m);
}

#if HAZKIT_FULL
void breslow_hazard_weighted(const double* w, const double* idx, const double* status,
                             int32_t n, double last, double* haz) noexcept {
    // The loops run while k < last (a real); for a fractional last index that is
    // one slot beyond trunc(last).  That slot holds no subject: its s0 is 0, its
    // event count 0, and its increment 0/0.
    const int32_t runs = real_count_runs(last);
    if (runs == 0) return;
    const int32_t m = read_count(last);  // soms0c's m: trunc(idx[n-1])
    if (weighted_hazard_sorted(w, idx, status, n, m, runs, haz)) return;
    Scratch s0(runs);
    if (!s0.ok()) {
        fill_nan(haz, runs);
        return;
    }
    double* s = s0.get();
    if (!events_per_slot(idx, status, n, runs, haz) ||
        !weighted_risk_set_sums(w, idx, n, m, s)) {
        fill_nan(haz, runs);
        return;
    }
    clear(s + m, runs - m);
    for (int32_t k = 0; k < runs; ++k) haz[k] = breslow_increment(haz[k], s[k]);
    forward_cumulate(haz, runs);
}

#endif

}  // namespace hazkit::kernels
