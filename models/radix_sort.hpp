// Stable sort of row positions by 64-bit keys, least significant digit first:
// passes of 11 bits, a pass skipped when every key has the same digit there
// (time keys of a few thousand distinct values need two or three passes).
// Linear in the number of keys; equal keys keep their order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace hazkit::cox {

// The key of a double that orders like the double (-0 and +0 alike; the
// caller has ruled out NaN): ascending by value.
inline uint64_t ascending_key(double v) noexcept {
    const uint64_t b = std::bit_cast<uint64_t>(v + 0.0);  // -0 -> +0
    return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}
inline uint64_t descending_key(double v) noexcept { return ~ascending_key(v); }

inline constexpr int kRadixBits = 11;
inline constexpr int kRadixBuckets = 1 << kRadixBits;

// Sorts idx[0 .. n-1] by key[idx[i]], stably.  tmp: n scratch positions,
// count: kRadixBuckets scratch counters.  The sorted positions end in idx.
inline void radix_sort(const uint64_t* key, int64_t* idx, int64_t* tmp, int64_t n,
                       int64_t* count) noexcept {
    if (n < 2) return;
    uint64_t all_or = 0, all_and = ~uint64_t{0};
    for (int64_t i = 0; i < n; ++i) {
        all_or |= key[i];
        all_and &= key[i];
    }
    const uint64_t varying = all_or ^ all_and;  // bits that differ between keys
    int64_t* from = idx;
    int64_t* to = tmp;
    for (int shift = 0; shift < 64; shift += kRadixBits) {
        const uint64_t mask = uint64_t{kRadixBuckets - 1} << shift;
        if ((varying & mask) == 0) continue;
        std::memset(count, 0, sizeof(int64_t) * kRadixBuckets);
        for (int64_t i = 0; i < n; ++i) ++count[(key[from[i]] >> shift) & (kRadixBuckets - 1)];
        int64_t sum = 0;
        for (int b = 0; b < kRadixBuckets; ++b) {
            const int64_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t r = from[i];
            to[count[(key[r] >> shift) & (kRadixBuckets - 1)]++] = r;
        }
        int64_t* t = from;
        from = to;
        to = t;
    }
    if (from != idx) std::memcpy(idx, from, sizeof(int64_t) * static_cast<size_t>(n));
}

// The positions 0 .. n-1 of rows held by stratum ascending (stratum[i] the
// 0-based stratum of position i, `strata` of them), ordered by stratum
// ascending, start descending, stably: into by_start.  keys: n scratch keys;
// tmp, count as radix_sort's.
inline void order_by_start(const double* start, const int64_t* stratum, int32_t strata, int64_t n,
                           int64_t* by_start, uint64_t* keys, int64_t* tmp,
                           int64_t* count) noexcept {
    for (int64_t i = 0; i < n; ++i) {
        by_start[i] = i;
        keys[i] = descending_key(start[i]);
    }
    radix_sort(keys, by_start, tmp, n, count);
    if (strata > 1) {
        for (int64_t i = 0; i < n; ++i) keys[i] = static_cast<uint64_t>(stratum[i]);
        radix_sort(keys, by_start, tmp, n, count);
    }
}

}  // namespace hazkit::cox
