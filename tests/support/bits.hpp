// Comparing doubles by their bits.
//
// Where the order of every operation is fixed, two results must be the same
// double, not merely ==: +0 and -0 differ, and a NaN must match a NaN of the
// same payload.  These helpers need nothing but the standard library.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hzt {

inline uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }
inline double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

inline bool bits_equal(double a, double b) { return bits_of(a) == bits_of(b); }

// "0x3ff0000000000000 (1)" with the value printed to 17 significant digits.
inline std::string describe(double v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "0x%016llx (%.17g)",
                  static_cast<unsigned long long>(bits_of(v)), v);
    return buf;
}

// Index of the first element whose bits differ, or count when all agree.
inline size_t first_mismatch(const double* a, const double* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!bits_equal(a[i], b[i])) return i;
    return count;
}

// Distance in units in the last place between two finite doubles of the same
// sign (monotone integer mapping of the bit patterns).  Equal NaNs, and equal
// infinities, are 0 apart; anything else involving a non-finite value is
// UINT64_MAX.
inline uint64_t ulp_distance(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    if (std::isinf(a) || std::isinf(b)) return a == b ? 0 : UINT64_MAX;
    // Negative doubles map below 2^63, positive ones above it; -0 and +0 meet.
    auto key = [](double v) {
        const uint64_t u = bits_of(v);
        const uint64_t sign = uint64_t{1} << 63;
        return (u & sign) ? sign - (u & ~sign) : sign + u;
    };
    const uint64_t ka = key(a), kb = key(b);
    return ka > kb ? ka - kb : kb - ka;
}

}  // namespace hzt
