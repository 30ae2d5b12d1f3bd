// Events and numbers at risk per distinct time.
//   nevent[k] = sum of status[j] over subjects with slot(j) == k, subject order
//   nrisk[k]  = number of subjects with slot(j) >= k
// One of riskset's two public headers (with riskset/risk_set_sums.hpp): the
// routines, and for the estimators the counts of one chunk of subjects in
// time order.
#pragma once

#include "frame/frame.hpp"
#include "riskset/slot_sums.hpp"
#include "riskset/time_order.hpp"

namespace hazkit::kernels {

// ds: clears nevent[0 .. runs-1] and scatter-adds status.  `runs` is the
// number of slots that the real-valued m clears (real_count_runs).
// Returns false (nevent NaN) on a slot outside 0 .. runs-1.
bool events_per_slot(const double* idx, const double* status, int32_t n, int32_t runs,
                     double* nevent) noexcept;

// somdsom: nrisk and nevent (m each) in one pass over the subjects; only
// nrisk is reverse-cumulated.  Returns false (both NaN) on a bad slot.
bool at_risk_and_events(const double* idx, const double* status, int32_t n, int32_t m,
                        double* nrisk, double* nevent) noexcept;

// nbriskb: nrisk (m).  Returns false (nrisk NaN) on a bad slot.
bool at_risk(const double* idx, int32_t n, int32_t m, double* nrisk) noexcept;

// nbrisk: the number at risk at slots 0, step, 2*step, ... for the grid
// points, then zeros.  len is the cell's real value (truncated and used as a
// real), step the truncated stride.  Writes real_count_runs(len) elements.
void at_risk_on_grid(const double* idx, int32_t n, int32_t m, double len, int32_t step,
                     double* grid) noexcept;

// ----- one chunk of subjects in time order (riskset/time_order.hpp)

// Number at risk of a chunk of subjects in time order, first subject j0 of n:
// r[k - base] = n - (first subject whose slot is k or later).  The counts are
// whole numbers below 2^31, so this is exactly what the scatter-add of 1 and
// the reverse cumulation give.  Runs backwards, so that the last store to a
// slot is that of its first subject; a run that began in an earlier chunk
// keeps the count stored then.  Skipped slots get the count of the next run.
inline void sorted_at_risk(const int32_t* sl, int32_t cnt, int32_t j0, int32_t n, int32_t prev,
                           double* r, int32_t base) noexcept {
    if (cnt == 0) return;
    const double keep = prev >= 0 && sl[0] == prev ? r[prev - base] : 0.0;
    const int32_t top = n - j0;  // subjects from the chunk's first on
    // Subject i's count is top - i, a whole number: formed as a double from
    // that of i+4 (+4.0 each step, exact) plus 1, 2, 3, with no int-to-double
    // conversion in the loop (its merge into the old register would chain
    // one subject to the next).
    auto put = [&](int32_t i, double count) {
        const int32_t k = sl[i];
        r[k - base] = count;
        if (k > sl[i - 1] + 1) [[unlikely]]
            for (int32_t e = sl[i - 1] + 1; e < k; ++e) r[e - base] = count;
    };
    int32_t i = cnt - 1;
    double c = static_cast<double>(top - i);
    for (; i >= 4; i -= 4) {
        put(i, c);
        put(i - 1, c + 1.0);
        put(i - 2, c + 2.0);
        put(i - 3, c + 3.0);
        c = c + 4.0;
    }
    for (; i > 0; --i) {
        put(i, c);
        c = c + 1.0;
    }
    const double count = static_cast<double>(top);
    r[sl[0] - base] = count;
    for (int32_t e = prev + 1; e < sl[0]; ++e) r[e - base] = count;
    if (prev >= 0 && sl[0] == prev) r[prev - base] = keep;
}

// The runs of a chunk counted instead of summed.
//
// When every status of the chunk is +0 or 1 (a 0/1 event indicator, the usual
// case), the one-by-one sum from +0 over a slot's subjects is the number of
// ones among them: every partial sum is a whole number far below 2^53, so
// each addition is exact in every rounding mode, and +0 + +0 is +0 in every
// rounding mode as well.  (-0 is left to the summing kernel: under downward
// rounding +0 + -0 is -0.)  The sums are then formed run by run instead of
// subject by subject, from the chunk's scan (riskset/time_order.hpp):
//   d[k]  = P[end of k's run] - P[end of the run before], + the carried count
//   r[k]  = n - (first subject of k's run), as sorted_at_risk gives it
// one step per run end (a bit of the scan's ends), none per subject.
// Skipped slots get r of the next run and d = +0, as the other kernels give.
// The chunk's last run may go on in the next chunk: its count is carried, and
// its d rewritten there.
//
// kRisk writes r (slot k at r[k]), kEvents writes d (slot k at d[k - base]).
// Returns false, having written nothing, when kEvents and the chunk's
// statuses are not all +0 or 1, or its first run goes on from a sum that was
// not counted.
template <bool kRisk, bool kEvents>
inline bool sorted_counts(const ChunkScan& cs, int flags, int32_t cnt, int32_t j0, int32_t n,
                          Carry& carry, double* r, double* d, int32_t base) noexcept {
    if (cnt <= 0) return true;
    const int32_t* sl = cs.sl;
    const int32_t* P = cs.P;
    const uint64_t* ends = cs.ends;
    int32_t carried = 0;  // ones of the run that goes on from the chunk before
    if constexpr (kEvents) {
        if ((flags & kStatusCounts) == 0) return false;
        if (sl[0] == carry.slot) {
            if (!carry.counted) return false;
            carried = static_cast<int32_t>(carry.sum);
        }
    }
    // A run that starts here: its slot k, the slots skipped before it (from
    // `from`), and its number at risk.
    auto start = [&](int32_t from, int32_t k, double at_risk) {
        if constexpr (kRisk) r[k] = at_risk;
        if (k > from) [[unlikely]] {
            for (int32_t e = from; e < k; ++e) {
                if constexpr (kRisk) r[e] = at_risk;
                if constexpr (kEvents) d[e - base] = 0.0;
            }
        }
    };
    if (sl[0] != carry.slot) start(carry.slot + 1, sl[0], static_cast<double>(n - j0));
    if (consecutive_slots(cs, cnt)) {
        // Every subject from the second on has a slot of its own, the one
        // after its predecessor's (distinct times, the usual case without
        // ties): each of those runs is one subject, its count a difference
        // of neighbours, and the steps are independent of each other.
        const int32_t k0 = sl[0];
        if constexpr (kEvents) d[k0 - base] = static_cast<double>(P[0] + carried);
        for (int32_t i = 1; i < cnt; ++i) {
            if constexpr (kRisk) r[k0 + i] = static_cast<double>(n - (j0 + i));
            if constexpr (kEvents) d[k0 + i - base] = static_cast<double>(P[i] - P[i - 1]);
        }
        carry.slot = sl[cnt - 1];
        carry.sum = kEvents ? d[carry.slot - base] : 0.0;
        carry.counted = true;
        return true;
    }
    int32_t before = -carried;  // P at the end of the run before, less the carry
    for (int32_t w = 0; w < kChunkWords; ++w) {
        for (uint64_t b = ends[w]; b != 0; b &= b - 1) {
            const int32_t i = (w << 6) + lowest_bit(b);
            const int32_t k = sl[i];
            if constexpr (kEvents) {
                d[k - base] = static_cast<double>(P[i] - before);
                before = P[i];
            }
            start(k + 1, sl[i + 1], static_cast<double>(n - (j0 + i + 1)));
        }
    }
    const int32_t k = sl[cnt - 1];
    if constexpr (kEvents) {
        const double ones = static_cast<double>(P[cnt - 1] - before);
        d[k - base] = ones;
        carry.sum = ones;
    } else {
        carry.sum = 0.0;
    }
    carry.slot = k;
    carry.counted = true;
    return true;
}

// At risk and events of a chunk: counted where sorted_counts can, else at
// risk by sorted_at_risk and the events summed by sorted_scatter_add; both
// give the same bits (r and d null: not wanted).
inline void chunk_risk_and_events(const ChunkScan& cs, int flags, const double* s, int32_t cnt,
                                  int32_t j0, int32_t n, int32_t prev, Carry& carry, double* r,
                                  double* d, int32_t base) noexcept {
    if (r != nullptr && d != nullptr) {
        if (sorted_counts<true, true>(cs, flags, cnt, j0, n, carry, r, d, base)) return;
        sorted_at_risk(cs.sl, cnt, j0, n, prev, r, 0);
        chunk_scatter_add(cs, s, cnt, n - j0, carry, d, base);
    } else if (d != nullptr) {
        if (sorted_counts<false, true>(cs, flags, cnt, j0, n, carry, nullptr, d, base)) return;
        chunk_scatter_add(cs, s, cnt, n - j0, carry, d, base);
    } else {
        sorted_counts<true, false>(cs, flags, cnt, j0, n, carry, r, nullptr, base);
    }
}

}  // namespace hazkit::kernels
