/*
 * Turns the caller's raw arrays into the layout that the likelihood passes read. read_input checks
 * counts, then lengths, then values, and leaves in an Input borrowed pointers to the caller's
 * memory. build_sorted takes that Input on trust, sorts the rows, centres and scales the
 * covariates and writes its own copy into a single block owned by Sorted. It must therefore run
 * after read_input has succeeded, while the caller's arrays are still alive; the copy does not
 * depend on them afterwards.
 */
#include "models/cox_data.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "include/hazkit/hazkit_cox.h"
#include "models/large_block.hpp"
#include "models/radix_sort.hpp"

namespace hazkit::cox {

namespace {

// Largest row count: positions and the products n * p must stay exact in
// doubles and in int64 byte counts.
constexpr int64_t kMaxRows = int64_t{1} << 53;
// Keeps p well inside int32, so the narrowing in read_input loses nothing.
constexpr int64_t kMaxCols = int64_t{1} << 20;

Status fault(int code, int arg, int64_t row = 0) noexcept { return Status{code, arg, row}; }

// An optional array: absent (length 0) or n long.
bool optional_array(const double* arr, const double* len, int64_t n, const double*& out) noexcept {
    int64_t l = 0;
    if (!read_whole(len, 0, kMaxRows, l) || (l != 0 && l != n)) return false;
    // Length 0 means absent whatever arr points to; later code tests only for null.
    out = l == 0 ? nullptr : arr;
    return true;
}

// First row (1-based) of a[0 .. count-1] that is not finite, 0 if none.
int64_t first_not_finite(const double* a, int64_t count) noexcept {
    // The 1-based result lets callers use 0 as false and pass the value straight on as the row of
    // the status.
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(a[i])) return i + 1;
    return 0;
}

}  // namespace

bool read_whole(const double* cell, int64_t lo, int64_t hi, int64_t& out) noexcept {
    const double v = *cell;
    // Written as a negated conjunction so that NaN fails too. The range must be tested before the
    // cast below, since converting a double outside int64 is undefined; out is untouched on
    // failure.
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi))) return false;
    if (v != std::trunc(v)) return false;
    out = static_cast<int64_t>(v);
    return true;
}

Status read_input(const double* n, const double* p, const double* time, const double* status,
                  const double* start, const double* nstart, const double* strata,
                  const double* nstrata, const double* weights, const double* nweights,
                  const double* offset, const double* noffset, const double* x,
                  Input& in) noexcept {
    int64_t nn = 0, pp = 0;
    // Counts and lengths come before the values because nn bounds the loops below. The first fault
    // found is returned, with in possibly filled only in part.
    if (!read_whole(n, 1, kMaxRows - 1, nn)) return fault(HAZKIT_COX_BAD_COUNT, kArgN);
    if (!read_whole(p, 0, kMaxCols, pp)) return fault(HAZKIT_COX_BAD_COUNT, kArgP);
    in.n = nn;
    in.p = static_cast<int32_t>(pp);
    in.time = time;
    in.status = status;
    in.x = x;
    if (!optional_array(start, nstart, nn, in.start)) return fault(HAZKIT_COX_BAD_LENGTH, kArgNStart);
    if (!optional_array(strata, nstrata, nn, in.strata))
        return fault(HAZKIT_COX_BAD_LENGTH, kArgNStrata);
    if (!optional_array(weights, nweights, nn, in.weights))
        return fault(HAZKIT_COX_BAD_LENGTH, kArgNWeights);
    if (!optional_array(offset, noffset, nn, in.offset))
        return fault(HAZKIT_COX_BAD_LENGTH, kArgNOffset);

    if (int64_t r = first_not_finite(time, nn)) return fault(HAZKIT_COX_NOT_FINITE, kArgTime, r);
    for (int64_t j = 0; j < nn; ++j) {
        const double s = status[j];
        if (!std::isfinite(s)) return fault(HAZKIT_COX_NOT_FINITE, kArgStatus, j + 1);
        if (s != 0.0 && s != 1.0) return fault(HAZKIT_COX_BAD_VALUE, kArgStatus, j + 1);
    }
    if (in.start != nullptr) {
        if (int64_t r = first_not_finite(in.start, nn))
            return fault(HAZKIT_COX_NOT_FINITE, kArgStart, r);
        // The inequality is strict: an interval with start equal to time is refused.
        for (int64_t j = 0; j < nn; ++j)
            if (!(in.start[j] < time[j])) return fault(HAZKIT_COX_BAD_VALUE, kArgStart, j + 1);
    }
    if (in.strata != nullptr)
        if (int64_t r = first_not_finite(in.strata, nn))
            return fault(HAZKIT_COX_NOT_FINITE, kArgStrata, r);
    if (in.weights != nullptr) {
        if (int64_t r = first_not_finite(in.weights, nn))
            return fault(HAZKIT_COX_NOT_FINITE, kArgWeights, r);
        // Zero weights pass; build_sorted handles the case where they are all zero.
        for (int64_t j = 0; j < nn; ++j)
            if (in.weights[j] < 0.0) return fault(HAZKIT_COX_BAD_VALUE, kArgWeights, j + 1);
    }
    if (in.offset != nullptr)
        if (int64_t r = first_not_finite(in.offset, nn))
            return fault(HAZKIT_COX_NOT_FINITE, kArgOffset, r);
    // x row by row: the row reported is the subject's.
    for (int64_t j = 0; j < nn; ++j) {
        const double* row = x + j * pp;
        for (int64_t c = 0; c < pp; ++c)
            if (!std::isfinite(row[c])) return fault(HAZKIT_COX_NOT_FINITE, kArgX, j + 1);
    }
    return Status{};
}

// Copying is deleted, so the block has one owner; free accepts the null of a Sorted that was never
// built.
Sorted::~Sorted() { std::free(block); }

// Expects a fresh s, because s.block is overwritten without freeing an earlier one. False also
// covers sizes beyond the limits below; n, p and counting are already set by then.
bool build_sorted(const Input& in, const double* centre, int32_t codes, Sorted& s) noexcept {
    const int64_t n = in.n;
    const int64_t p = in.p;
    s.n = n;
    s.p = in.p;
    s.counting = in.start != nullptr;
    // One block: the int64 arrays, then the doubles.  Strata: up to n + 1
    // ranked by value, or the K codes given, which may exceed the rows.
    const uint64_t ends = static_cast<uint64_t>(codes > n ? codes : n) + 1;
    // These totals must match the pointer layout below: order, tmp, aux and by_start take 4 n, and
    // time, status, weight, offset, start and start_by take 6 n beside z, mean and scale. Every
    // element is 8 bytes, so the pieces stay aligned back to back.
    const uint64_t ints = 4 * static_cast<uint64_t>(n) + kRadixBuckets + ends;
    const uint64_t reals = static_cast<uint64_t>(n) * static_cast<uint64_t>(p) + 6 * static_cast<uint64_t>(n) +
                           2 * static_cast<uint64_t>(p) + 1;
    // Testing by division avoids overflow in n * p. The unsigned sums above may have wrapped, but
    // they are not used until this has passed.
    if (p > 0 && n > (int64_t{1} << 58) / p) return false;
    const uint64_t keys = static_cast<uint64_t>(n);
    const uint64_t bytes = 8 * (ints + reals + keys);
    if (bytes > (uint64_t{1} << 62)) return false;
    void* block = large_block(static_cast<size_t>(bytes));
    if (block == nullptr) return false;
    s.block = block;
    auto* ip = static_cast<int64_t*>(block);
    s.order = ip;
    int64_t* tmp = ip + n;
    int64_t* aux = ip + 2 * n;  // stratum id per position
    s.by_start = ip + 3 * n;
    int64_t* count = ip + 4 * n;
    s.stratum_end = count + kRadixBuckets;
    auto* keys_at = reinterpret_cast<uint64_t*>(s.stratum_end + ends);
    auto* dp = reinterpret_cast<double*>(keys_at + n);
    s.z = dp;
    s.time = s.z + n * p;
    s.status = s.time + n;
    s.weight = s.status + n;
    s.offset = s.weight + n;
    s.start = s.offset + n;
    s.start_by = s.start + n;
    s.mean = s.start_by + n;
    s.scale = s.mean + p;

    // Time descending, then stratum ascending, both stable.
    for (int64_t j = 0; j < n; ++j) {
        // The less significant key is sorted first. With (stratum, time) rows (2,5), (1,3), (1,7),
        // the time sort gives rows 2, 0, 1 and the stable stratum sort then gives 2, 1, 0.
        s.order[j] = j;
        keys_at[j] = descending_key(in.time[j]);
    }
    radix_sort(keys_at, s.order, tmp, n, count);
    if (in.strata != nullptr) {
        for (int64_t j = 0; j < n; ++j)
            keys_at[j] = codes > 0 ? static_cast<uint64_t>(in.strata[j]) : ascending_key(in.strata[j]);
        radix_sort(keys_at, s.order, tmp, n, count);
    }
    // Strata boundaries and each position's stratum id: ranked by value, or
    // the codes 1 .. K as given (strata without rows then stay in place).
    if (codes > 0) {
        // Sorted codes 1, 1, 3 with K = 3 give ends 2, 2, 3, so stratum 2 is an empty range.
        // Without strata the first code takes all rows. The walk relies on codes being whole
        // numbers in 1 .. K.
        int64_t i = 0;
        for (int32_t k = 0; k < codes; ++k) {
            while (i < n && (in.strata == nullptr || static_cast<int64_t>(in.strata[s.order[i]]) == k + 1)) {
                aux[i] = k;
                ++i;
            }
            s.stratum_end[k] = i;
        }
        s.strata = codes;
    } else {
        // A new stratum begins where the sorted value changes: 2.5, 2.5, 7 gives ends 2, 3 and two
        // strata.
        int32_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (i > 0 && in.strata != nullptr && in.strata[s.order[i]] != in.strata[s.order[i - 1]]) {
                s.stratum_end[k] = i;
                ++k;
            }
            aux[i] = k;
        }
        s.stratum_end[k] = n;
        s.strata = k + 1;
    }

    // Each row's sorted position, so that the copies below read the caller's
    // arrays in their order and write ours (on huge pages) at random.
    int64_t* rank = tmp;
    // Reuses tmp now that the sorts above are done. The rank must stay intact until the copy loop
    // ends, as order_by_start takes tmp as scratch again.
    for (int64_t i = 0; i < n; ++i) rank[s.order[i]] = i;

    // Means and scales in the caller's row order.
    double wsum = 0.0;
    if (in.weights != nullptr)
        for (int64_t j = 0; j < n; ++j) wsum = in.weights[j] + wsum;
    // Weights were checked to be non-negative, so this catches a sum of 0 and avoids dividing by
    // it. Only means and scales switch to 1; s.weight keeps the zeros given.
    const bool unit = in.weights == nullptr || !(wsum > 0.0);
    if (unit) wsum = static_cast<double>(n);
    // Row by row, each column's sum still in row order.
    double* sum = s.scale;  // the sums, then the scales
    for (int64_t c = 0; c < p; ++c) sum[c] = 0.0;
    if (centre == nullptr) {
        for (int64_t j = 0; j < n; ++j) {
            const double w = unit ? 1.0 : in.weights[j];
            const double* xr = in.x + j * p;
            for (int64_t c = 0; c < p; ++c) sum[c] = w * xr[c] + sum[c];
        }
    }
    // The means must be taken here, before the same cells are cleared for the deviations.
    for (int64_t c = 0; c < p; ++c) s.mean[c] = centre != nullptr ? centre[c] : sum[c] / wsum;
    for (int64_t c = 0; c < p; ++c) sum[c] = 0.0;
    if (centre == nullptr) {
        for (int64_t j = 0; j < n; ++j) {
            const double w = unit ? 1.0 : in.weights[j];
            const double* xr = in.x + j * p;
            for (int64_t c = 0; c < p; ++c) sum[c] = w * std::fabs(xr[c] - s.mean[c]) + sum[c];
        }
    }
    for (int64_t c = 0; c < p; ++c) {
        // sum and s.scale are the same memory, so the deviation is read before its cell is
        // overwritten. Unweighted values 1, 2, 6 have mean 3 and deviation sum 6, hence scale 0.5
        // and z = -1, -0.5, 1.5. A constant column keeps scale 1, as does one whose deviation is
        // so small that the quotient overflows.
        const double dev = sum[c];
        s.scale[c] = centre == nullptr && dev > 0.0 && std::isfinite(wsum / dev) ? wsum / dev : 1.0;
    }
    for (int64_t j = 0; j < n; ++j) {
        const int64_t i = rank[j];
        s.time[i] = in.time[j];
        s.status[i] = in.status[j];
        s.weight[i] = in.weights != nullptr ? in.weights[j] : 1.0;
        s.offset[i] = in.offset != nullptr ? in.offset[j] : 0.0;
        s.start[i] = s.counting ? in.start[j] : 0.0;
        const double* xr = in.x + j * p;
        double* zr = s.z + i * p;
        for (int64_t c = 0; c < p; ++c) zr[c] = (xr[c] - s.mean[c]) * s.scale[c];
    }

    if (s.counting) {
        // Each stratum's entries in by_start fill the same index range as its rows in the time
        // order, so stratum_end bounds both. Without start times, by_start and start_by stay unset
        // and must not be read.
        order_by_start(s.start, aux, s.strata, n, s.by_start, keys_at, tmp, count);
        for (int64_t k = 0; k < n; ++k) s.start_by[k] = s.start[s.by_start[k]];
    }
    return true;
}

}  // namespace hazkit::cox
