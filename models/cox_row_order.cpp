/*
 * Computes the weighted centre of the covariates and offset, and a sorted view of the rows.
 * build_row_order sorts row indices rather than rows, then copies the per-row scalars through them
 * into arrays carved from one block. r_centre reads only the caller's input, so the two functions
 * share no state and may run in either order.
 */
#include "models/cox_row_order.hpp"

#include <cstdint>
#include <cstdlib>

#include "models/large_block.hpp"
#include "models/radix_sort.hpp"

namespace hazkit::cox {

// The array pointers all point into block, so this one free ends them all; on a RowOrder never
// built it frees null, which does nothing.
RowOrder::~RowOrder() { std::free(block); }

void r_centre(const Input& in, double* mean, double& offset_mean) noexcept {
    const int64_t n = in.n;
    const int32_t p = in.p;
    double wsum = 0.0;
    if (in.weights != nullptr)
        for (int64_t j = 0; j < n; ++j) wsum = in.weights[j] + wsum;
    // The negated test also sends a NaN weight sum to unit weights.
    const bool unit = in.weights == nullptr || !(wsum > 0.0);
    if (unit) wsum = static_cast<double>(n);
    for (int32_t c = 0; c < p; ++c) mean[c] = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        const double w = unit ? 1.0 : in.weights[j];
        const double* xr = in.x + j * p;
        for (int32_t c = 0; c < p; ++c) mean[c] = w * xr[c] + mean[c];
    }
    for (int32_t c = 0; c < p; ++c) {
        bool in_set = true;  // every value in {-1, 0, 1}
        for (int64_t j = 0; j < n && in_set; ++j) {
            const double v = in.x[j * p + c];
            // A NaN fails all three comparisons, so its column keeps its NaN mean. Values 0, 1, 1
            // give centre 0; values 1, 2, 3 with unit weights give 2.
            in_set = v == 0.0 || v == 1.0 || v == -1.0;
        }
        mean[c] = in_set ? 0.0 : mean[c] / wsum;
    }
    offset_mean = 0.0;
    if (in.offset != nullptr) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j) s = (unit ? 1.0 : in.weights[j]) * in.offset[j] + s;
        offset_mean = s / wsum;
    }
}

bool build_row_order(const Input& in, RowOrder& r) noexcept {
    const int64_t n = in.n;
    r.n = n;
    r.counting = in.start != nullptr;
    const uint64_t un = static_cast<uint64_t>(n);
    // int64: order, tmp, stratum id, by_start, stratum ends (n + 1), counters;
    // uint64 keys; then the doubles.
    const uint64_t ints = 5 * un + 1 + kRadixBuckets;
    const uint64_t reals = (r.counting ? 5 : 4) * un;
    if (ints + un + reals > SIZE_MAX / 8) return false;
    void* block = large_block(static_cast<size_t>(ints + un + reals) * 8);
    if (block == nullptr) return false;
    r.block = block;
    auto* ip = static_cast<int64_t*>(block);
    r.order = ip;
    int64_t* tmp = ip + n;
    int64_t* aux = ip + 2 * n;
    r.by_start = ip + 3 * n;
    r.stratum_end = ip + 4 * n;
    int64_t* count = r.stratum_end + n + 1;
    auto* keys = reinterpret_cast<uint64_t*>(count + kRadixBuckets);
    auto* dp = reinterpret_cast<double*>(keys + n);
    r.time = dp;
    r.status = dp + n;
    r.weight = dp + 2 * n;
    r.offset = dp + 3 * n;
    r.start = r.counting ? dp + 4 * n : nullptr;

    // Time descending, then stratum ascending, both stable.
    for (int64_t j = 0; j < n; ++j) {
        r.order[j] = j;
        keys[j] = descending_key(in.time[j]);
    }
    // The less significant key goes first: the stable stratum sort then keeps the time order
    // within each stratum. Rows 0, 1, 2 with (stratum, time) of (2, 5), (1, 3), (1, 7) become 2,
    // 0, 1 and then 2, 1, 0, with stratum ends 2 and 3.
    radix_sort(keys, r.order, tmp, n, count);
    if (in.strata != nullptr) {
        // Keys are refilled by caller row, not by current sorted position.
        for (int64_t j = 0; j < n; ++j) keys[j] = ascending_key(in.strata[j]);
        radix_sort(keys, r.order, tmp, n, count);
    }
    int32_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = r.order[i];
        if (i > 0 && in.strata != nullptr && in.strata[j] != in.strata[r.order[i - 1]]) {
            r.stratum_end[k] = i;
            ++k;
        }
        aux[i] = k;
        r.time[i] = in.time[j];
        r.status[i] = in.status[j];
        r.weight[i] = in.weights != nullptr ? in.weights[j] : 1.0;
        r.offset[i] = in.offset != nullptr ? in.offset[j] : 0.0;
        if (r.counting) r.start[i] = in.start[j];
    }
    // The last stratum has no following change to close it; with no strata given this is the sole
    // entry.
    r.stratum_end[k] = n;
    r.strata = k + 1;
    if (r.counting) {
        // Runs last because it needs the sorted start copies and the stratum ids in aux; keys, tmp
        // and count are free for reuse by now.
        order_by_start(r.start, aux, r.strata, n, r.by_start, keys, tmp, count);
    }
    return true;
}

}  // namespace hazkit::cox
