// The full build's own exponential: exp(x) for every double x, with a
// branch-free main path that vectorises and a separate path for the rest.
//
// Method (table-driven, after Tang): with N = 2^kTableBits,
//   x = k ln2/N + r,  k = round(x N/ln2),  |r| <= ln2/(2N) (1 + 2^-20),
//   exp(x) = 2^e 2^(i/N) exp(r),  e = floor(k/N), i = k mod N,
//   2^(i/N) = H (1 + t) from the table, exp(r) = 1 + p(r),
//   exp(x) ~= S + S tmp,  S = 2^e H,  tmp = r + (q + t),
// where q = r^2 (C2 + C3 r) + r^4 (C4 + C5 r), so that 1 + r + q ~= exp(r).
// Every step is a plain double operation (no fma, no wider intermediate), so
// the result is the same bits in a vector lane, in a scalar loop and on any
// IEEE-754 double platform.
//
// Error (compiled as the library is, -ffp-contract=off, no fma): the final
// addition S + S tmp rounds once, 0.5 ulp.  Before it, relative to the
// result: r rounds by 2^-63.5, r + (q + t) by 2^-63.5, S tmp by 2^-62.4, the
// omitted t p is below 2^-62.4 and the polynomial's error 2^-69.6; together
// at most about 0.005 ulp (an ulp being 2^-53..2^-52 of the result).
// Measured against MPFR (tests/exp): at most 0.5030 ulp over 1e8 arguments
// across the whole range, with 0.037% of results not correctly rounded; the
// test fails above 0.51 ulp.
//
// Ranges:
//   |x| < kMainBound (700)      main path, result normal and finite;
//   700 <= x < 746              overflow path: scaled by 2^-1000, then back;
//                               +inf from x > 0x1.62e42fefa39efp+9 (709.78);
//   -746 < x <= -700            subnormal path: one rounding onto the
//                               subnormal grid below about -708.40; 0 below
//                               about -745.13;
//   x >= 746, +inf -> +inf;  x <= -746, -inf -> +0;  NaN -> NaN (quieted).
// exp(+-0) = 1 exactly (r = +-0, tmp = 0, S = 1).
#pragma once

#include <bit>
#include <cstdint>

#include "frame/exp_own_data.hpp"

namespace hazkit::kernels {

namespace exp_detail {

using namespace exp_data;

// Below this magnitude the result, the scale S = 2^e H and the product S tmp
// are all normal and finite: e >= -1011, so S tmp >= 2^-1011 |tmp| rounds with
// a relative error (for the smallest tmp its absolute error, at most 2^-1075,
// is still below 2^-11 ulp of the result).  Near -708 the product would be
// subnormal and lose up to a quarter of an ulp.
inline constexpr double kMainBound = 0x1.5e00000000000p+9;  // 700
// From here on exp(x) > 2^1076: +inf.  From minus this, exp(x) < 2^-1076: +0.
inline constexpr double kSaturateBound = 0x1.7500000000000p+9;  // 746

// Bit 63 of outside_bits(x) is set exactly when x does not take the main
// path: |x| >= 700, +-inf or NaN.  The magnitude bits a = bits(|x|) order like
// |x| (NaN above inf), a < 2^63, and a + (2^63 - bits(700)) reaches 2^63
// exactly when a >= bits(700), without wrapping.  Integer add and OR only, so
// a scan of many arguments vectorises on every x86 (no unordered compares).
inline constexpr uint64_t kMagnitudeMask = 0x7fffffffffffffffull;
inline constexpr uint64_t kOutsideBias =
    0x8000000000000000ull - std::bit_cast<uint64_t>(kMainBound);
inline uint64_t outside_bits(double x) noexcept {
    return (std::bit_cast<uint64_t>(x) & kMagnitudeMask) + kOutsideBias;
}

// True when x takes the main path: |x| < 700 (false for NaN).
inline bool in_main_range(double x) noexcept { return (outside_bits(x) >> 63) == 0; }

// The reduction shared by every path: returns tmp with exp(x) ~= 2^e H (1 +
// tmp), the table slot i in *slot and the raw bits holding k in *kbits.
// Valid for |x| < 746: |k| < 746 N/ln2, so k kLn2HiN and x - k kLn2HiN are
// exact (see kLn2HiN).
inline double reduce(double x, uint64_t* kbits, uint64_t* slot) noexcept {
    // z = x N/ln2 + 1.5 2^52 rounds x N/ln2 to the integer k held in the low
    // bits of z; kd = z - 1.5 2^52 = k exactly.
    const double z = x * kInvLn2N + kShift;
    const uint64_t ki = std::bit_cast<uint64_t>(z);
    const double kd = z - kShift;
    // r = x - k ln2/N: the first difference is exact, the second rounds once
    // (|r| < 2^-9.5, so by at most 2^-63.5).
    const double r = (x - kd * kLn2HiN) - kd * kLn2LoN;
    const uint64_t i = ki & (kTableSize - 1);
    const double t = kTable[2 * i + 1];
    const double r2 = r * r;
    // exp(r) - 1 - r, degree 5 (its error is quoted with the coefficients).
    const double q = r2 * (kC2 + r * kC3) + (r2 * r2) * (kC4 + r * kC5);
    // (1 + t)(1 + p) - 1 = r + (q + t) + t p.  The product t p, below
    // 2^-53 2^-9.4, is left out (at most 2^-62.4 relative, a few thousandths
    // of an ulp).  q + t is below 2^-19 and rounds by at most 2^-72; adding r
    // rounds once, by at most 2^-63.5.
    *kbits = ki;
    *slot = i;
    return r + (q + t);
}

// Main path, |x| < kMainBound: no branch, nothing but double and 64-bit
// integer operations and one table load pair, so the loop over it vectorises.
inline double exp_main(double x) noexcept {
    uint64_t ki, i;
    const double tmp = reduce(x, &ki, &i);
    // S = 2^e H: e = k >> kTableBits sits in bits kTableBits.. of ki; shifted
    // into the exponent field it adds e to the exponent of H (H in [1, 2)).
    // The bits of kShift above bit 51 leave by the left shift.
    const uint64_t sbits =
        std::bit_cast<uint64_t>(kTable[2 * i]) + ((ki >> kTableBits) << 52);
    const double s = std::bit_cast<double>(sbits);
    return s + s * tmp;
}

// Everything the main path does not take: NaN, +-inf, |x| >= 700.
[[gnu::noinline]] inline double exp_special(double x) noexcept {
    if (x != x) return x + x;  // NaN, quieted
    if (x >= kSaturateBound) return __builtin_inf();
    if (x <= -kSaturateBound) return 0.0;
    uint64_t ki, i;
    const double tmp = reduce(x, &ki, &i);
    // e = floor(k/N) as a signed integer: bits kTableBits..kTableBits+11 of ki.
    const int64_t e = static_cast<int64_t>(ki << (52 - kTableBits)) >> 52;
    const uint64_t hbits = std::bit_cast<uint64_t>(kTable[2 * i]);
    if (e > 0) {
        // Overflow side: S 2^-1000 is normal; the product by 2^1000 rounds
        // once, to +inf when the result exceeds the largest double.
        const double s = std::bit_cast<double>(hbits + (static_cast<uint64_t>(e - 1000) << 52));
        return (s + s * tmp) * 0x1p1000;
    }
    // Subnormal side: y = S' + S' tmp with S' = 2^(e+1022) H is the result
    // times 2^1022.  When y >= 1 the result is normal and the scaling exact.
    // When y < 1 it must be rounded once, onto the multiples of 2^-52 that
    // map to the subnormals: 1 + y has exactly that spacing.  The sum
    // 1 + S' is split exactly (S' < 1, so Fast2Sum applies) and S' tmp is
    // added to its low part before the one rounding.
    const double s = std::bit_cast<double>(hbits + (static_cast<uint64_t>(e + 1022) << 52));
    const double st = s * tmp;
    const double y = s + st;
    if (!(y < 1.0)) return y * 0x1p-1022;
    const double hi = 1.0 + s;
    const double lo = (1.0 - hi) + s;
    const double rounded = hi + (lo + st);  // the one rounding, on the 2^-52 grid
    return (rounded - 1.0) * 0x1p-1022;     // both exact
}

}  // namespace exp_detail

// exp(x), every double x: the main path or the special one.
inline double exp_own(double x) noexcept {
    if (exp_detail::in_main_range(x)) return exp_detail::exp_main(x);
    return exp_detail::exp_special(x);
}

}  // namespace hazkit::kernels
