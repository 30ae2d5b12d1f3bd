// The engine's own natural logarithm, so that the log partial likelihood has
// the same bits on every platform (the platforms' log functions differ in
// their last bits).
//
// Method (the classical one of Sun's fdlibm): x = 2^k (1 + f) with
// sqrt(2)/2 <= 1 + f < sqrt(2), and with s = f / (2 + f),
//   log(1 + f) = 2 atanh(s) = 2s + 2s^3/3 + 2s^5/5 + ... = f - s (f - R)
// written as f - (hf - s (hf + R)), hf = f^2/2, where R = s^2 (Lg1 + Lg2 s^2
// + ... + Lg7 s^12) approximates 2s^2/3 + 2s^4/5 + ... on |s| <= 0.1716 with
// an error below 2^-58.45;
//   log(x) = k ln2_hi - ((hf - (s (hf + R) + k ln2_lo)) - f)
// with ln2_hi of 32 significant bits, so that k ln2_hi is exact for every k.
// Every step is one IEEE double operation (no fma: contraction is off), so
// the result is the same bits in any build on any platform.
// Error: below 1 ulp (tests/cox compares it with long double over sweeps).
// log(+-0) = -inf, log(x < 0) = NaN, log(+inf) = +inf, log(NaN) = NaN;
// subnormal x is scaled by 2^54 first.
#pragma once

#include <bit>
#include <cstdint>

namespace hazkit::cox {

inline double log_own(double x) noexcept {
    constexpr double kLn2Hi = 0x1.62e42feep-1;
    constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
    constexpr double kLg1 = 0x1.5555555555593p-1, kLg2 = 0x1.999999997fa04p-2,
                     kLg3 = 0x1.2492494229359p-2, kLg4 = 0x1.c71c51d8e78afp-3,
                     kLg5 = 0x1.7466496cb03dep-3, kLg6 = 0x1.39a09d078c69fp-3,
                     kLg7 = 0x1.2f112df3e5244p-3;
    uint64_t b = std::bit_cast<uint64_t>(x);
    int32_t k = 0;
    // Outside the positive normal and subnormal numbers: the special values.
    if (!(x > 0.0) || b >= 0x7ff0000000000000ull) {
        if (x == 0.0) return -__builtin_inf();
        if (x < 0.0 || x != x) return (x - x) / (x - x);  // NaN
        return x;                                        // +inf
    }
    if (b < 0x0010000000000000ull) {  // subnormal
        x = x * 0x1p54;
        b = std::bit_cast<uint64_t>(x);
        k = -54;
    }
    // 1 + f = x 2^-k in [sqrt(2)/2, sqrt(2)): the mantissa with exponent 0 or -1.
    k += static_cast<int32_t>(b >> 52) - 1023;
    uint64_t mant = b & 0x000fffffffffffffull;
    if (mant > 0x6a09e667f3bcdull) {  // mantissa above sqrt(2) - 1: halve
        mant |= 0x3fe0000000000000ull;
        k += 1;
    } else {
        mant |= 0x3ff0000000000000ull;
    }
    const double f = std::bit_cast<double>(mant) - 1.0;  // exact
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const double r = t2 + t1;
    const double hf = 0.5 * f * f;
    if (k == 0) return f - (hf - s * (hf + r));
    const double dk = static_cast<double>(k);
    return dk * kLn2Hi - ((hf - (s * (hf + r) + dk * kLn2Lo)) - f);
}

}  // namespace hazkit::cox
