// The three steps that the risk-set routines and the estimators share:
// scatter-add by time slot, reverse cumulation and forward cumulation.
// Every sum is stored as a double at each step; the order of additions below
// is part of every result built on them.
#pragma once

#include "frame/frame.hpp"

namespace hazkit::kernels {

// Scatter-add by time slot.
//   a[slot(j)] = v[j] + a[slot(j)],  j = 0 .. n-1 in subject order.
// a[0 .. m-1] must be cleared by the caller.  Within a run of subjects that
// share a slot the running sum is kept in a register: the additions and their
// stored roundings are exactly those of the one-by-one loop (a double held in
// an SSE register is the stored double).
// Returns false, leaving a partly filled, as soon as a slot lies outside
// 0 .. m-1; nothing outside a[0 .. m-1] is touched.
inline bool scatter_add(double* a, int32_t m, const double* idx, const double* v,
                        int32_t n) noexcept {
    int32_t j = 0;
    while (j < n) {
        const int32_t k = slot_of(idx[j]);
        if (!slot_in_range(k, m)) return false;
        double acc = a[k];
        acc = v[j] + acc;
        ++j;
        while (j < n && idx[j] == idx[j - 1]) {  // same index, same slot
            acc = v[j] + acc;
            ++j;
        }
        a[k] = acc;
    }
    return true;
}

// Scatter-add of the constant 1: counts the subjects of each slot.
inline bool scatter_count(double* a, int32_t m, const double* idx, int32_t n) noexcept {
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = slot_of(idx[j]);
        if (!slot_in_range(k, m)) return false;
        a[k] = a[k] + 1.0;
    }
    return true;
}

// Reverse cumulation: a[k] = a[k] + a[k+1], k = m-2 down to 0.  Runs
// backwards so that a[k+1] is already the sum over slots k+1 .. m-1; afterwards
// a[k] covers every subject still at risk at slot k.  A count below 2 (a bad
// one reads as INT32_MIN, where m - 2 would overflow) leaves a alone.
// The cumulated neighbour is carried in a register (it is the stored double),
// so that the chain of additions does not wait on a store and a reload.
inline void reverse_cumulate(double* a, int32_t m) noexcept {
    if (m < 2) return;
    double next = a[m - 1];
    for (int32_t k = m - 2; k >= 0; --k) {
        next = a[k] + next;
        a[k] = next;
    }
}

// Forward cumulation: a[k] = a[k] + a[k-1], k = 1 .. m-1 (running sums).
inline void forward_cumulate(double* a, int32_t m) noexcept {
    if (m < 2) return;
    double prev = a[0];
    for (int32_t k = 1; k < m; ++k) {
        prev = a[k] + prev;
        a[k] = prev;
    }
}

inline void clear(double* a, int64_t count) noexcept {
    for (int64_t i = 0; i < count; ++i) a[i] = 0.0;
}

}  // namespace hazkit::kernels
