// Accuracy of the full build's exponential against MPFR, through the exported
// expo of libhazkit_tarn: every interval below is swept, each result is
// compared with exp(x) to 160 bits, and the worst error must stay at or below
// 0.51 ulp.  Then directed rows with exact expected bits for the special
// arguments and the edges of the ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "hazkit.h"
#include "mpfr_exp_reference.hpp"
#include "support/gtest_bits.hpp"

namespace {

using hzt::from_bits;

constexpr double kUlpBound = 0.51;

enum class Sweep {
    kUniform,  // count arguments uniform in [lo, hi]
    kDense,    // count arguments evenly spaced from lo to hi
    kUlpSteps, // lo, then each next double up, count of them
    kBits,     // count random 64-bit patterns, NaNs skipped
};

struct Interval {
    const char* what;
    Sweep sweep;
    double lo, hi;
    int32_t count;
};

// The whole range, then the places where the method changes: the edges of the
// main path (|x| = 700), the overflow threshold, the normal/subnormal edge of
// the result, the subnormal results, the flush to 0, tiny |x|.
const Interval kIntervals[] = {
    {"whole range, uniform", Sweep::kUniform, -745.2, 709.8, 1000000},
    {"any double (bit patterns)", Sweep::kBits, 0, 0, 200000},
    {"[-1, 1], dense", Sweep::kDense, -1.0, 1.0, 400000},
    {"[-ln2/512, ln2/512] (k = 0), dense", Sweep::kDense, -0x1.62e42fefa39efp-10,
     0x1.62e42fefa39efp-10, 50000},
    {"around +700 (main/overflow path)", Sweep::kDense, 699.5, 700.5, 50000},
    {"around -700 (main/subnormal path)", Sweep::kDense, -700.5, -699.5, 50000},
    {"[709.7, 709.79], overflow edge", Sweep::kDense, 709.7, 709.79, 100000},
    {"ulp by ulp below the overflow threshold", Sweep::kUlpSteps, 0x1.62e42fefa3000p+9, 0,
     50000},
    {"[-708.5, -708.3], normal/subnormal edge", Sweep::kDense, -708.5, -708.3, 100000},
    {"ulp by ulp across -708.3964 (result 2^-1022)", Sweep::kUlpSteps,
     -0x1.6232bdd7abcd2p+9 - 0x1p-43 * 5000, 0, 10000},
    {"[-745.14, -708.39], subnormal results, dense", Sweep::kDense, -745.14, -708.39, 300000},
    {"ulp by ulp across -745.1332 (flush to 0)", Sweep::kUlpSteps,
     -0x1.74910d52d3051p+9 - 0x1p-43 * 5000, 0, 10000},
    {"tiny |x|, [-2^-20, 2^-20]", Sweep::kUniform, -0x1p-20, 0x1p-20, 50000},
};

std::vector<double> arguments(const Interval& iv, uint64_t seed) {
    std::vector<double> x;
    x.reserve(static_cast<size_t>(iv.count));
    std::mt19937_64 g(seed);
    switch (iv.sweep) {
        case Sweep::kUniform: {
            std::uniform_real_distribution<double> d(iv.lo, iv.hi);
            for (int32_t i = 0; i < iv.count; ++i) x.push_back(d(g));
            break;
        }
        case Sweep::kDense:
            for (int32_t i = 0; i < iv.count; ++i)
                x.push_back(iv.lo + (iv.hi - iv.lo) * (static_cast<double>(i) / (iv.count - 1)));
            break;
        case Sweep::kUlpSteps: {
            double v = iv.lo;
            for (int32_t i = 0; i < iv.count; ++i, v = std::nextafter(v, HUGE_VAL)) x.push_back(v);
            break;
        }
        case Sweep::kBits:
            while (static_cast<int32_t>(x.size()) < iv.count) {
                const double v = from_bits(g());
                if (!std::isnan(v)) x.push_back(v);
            }
            break;
    }
    return x;
}

TEST(ExpUlp, WithinBoundOnEveryInterval) {
    hazkit_test::ExpReference ref;
    uint64_t seed = 0x5eed;
    for (const Interval& iv : kIntervals) {
        SCOPED_TRACE(iv.what);
        const std::vector<double> x = arguments(iv, seed++);
        std::vector<double> y(x.size());
        const double n = static_cast<double>(x.size());
        expo(x.data(), &n, y.data());
        double worst = 0.0, worst_x = 0.0;
        int64_t not_cr = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double e = ref.ulp_error(x[i], y[i]);
            if (!(e <= worst)) {
                worst = e;
                worst_x = x[i];
            }
            if (!hzt::bits_equal(y[i], ref.correctly_rounded(x[i]))) ++not_cr;
        }
        std::printf("  %-48s max %.4f ulp at %a; not correctly rounded %.3g%%\n", iv.what, worst,
                    worst_x, 100.0 * static_cast<double>(not_cr) / static_cast<double>(x.size()));
        EXPECT_LE(worst, kUlpBound) << "at x = " << hzt::describe(worst_x);
    }
}

// Directed rows: argument and result bits.  The expected results are exp(x)
// correctly rounded (MPFR, 200 bits), except one near tie (below) and the
// NaNs, which come back as the same quiet NaN (a signalling one quieted,
// payload and sign kept).
struct Directed {
    uint64_t x, expected;
    const char* why;
};

const Directed kDirected[] = {
    {0x0000000000000000, 0x3ff0000000000000, "exp(+0) = 1 exactly"},
    {0x8000000000000000, 0x3ff0000000000000, "exp(-0) = 1 exactly"},
    {0x7ff0000000000000, 0x7ff0000000000000, "exp(+inf) = +inf"},
    {0xfff0000000000000, 0x0000000000000000, "exp(-inf) = +0"},
    {0x7ff8000000000000, 0x7ff8000000000000, "quiet NaN passes"},
    {0xfff8000000000000, 0xfff8000000000000, "negative quiet NaN passes"},
    {0x7ff0000000000001, 0x7ff8000000000001, "signalling NaN comes back quiet"},
    {0x7ff8dead0000beef, 0x7ff8dead0000beef, "NaN payload kept"},
    {0x3ff0000000000000, 0x4005bf0a8b145769, "exp(1) = e"},
    {0xbff0000000000000, 0x3fd78b56362cef38, "exp(-1) = 1/e"},
    {0x3fe62e42fefa39ef, 0x4000000000000000, "exp(ln2 rounded) = 2"},
    {0x4024000000000000, 0x40d5829dcf950560, "exp(10)"},
    {0x3c30000000000000, 0x3ff0000000000000, "exp(2^-60) rounds to 1"},
    {0xbc30000000000000, 0x3ff0000000000000, "exp(-2^-60) rounds to 1"},
    // exp(2^-53) = 1 + 2^-53 + 2^-107: 2^-107 above the midpoint of 1 and
    // 1 + 2^-52, too little to survive r + q, so the sum rounds to even:
    // 0.5 + 2^-54 ulp, inside the bound but not correctly rounded.
    {0x3ca0000000000000, 0x3ff0000000000000, "exp(2^-53): a near tie, rounded to 1"},
    {0xbc90000000000000, 0x3ff0000000000000, "exp(-2^-54) = 1 (just above the tie)"},
    {0xbca0000000000000, 0x3fefffffffffffff, "exp(-2^-53) = 1 - 2^-53"},
    {0x0000000000000001, 0x3ff0000000000000, "subnormal argument: 1"},
    {0x8000000000000001, 0x3ff0000000000000, "negative subnormal argument: 1"},
    {0x4085e00000000000, 0x7f0d945df4f8ec8e, "x = 700: first argument off the main path"},
    {0x4085dfffffffffff, 0x7f0d945df4f8e8dc, "last argument below 700 on the main path"},
    {0xc085e00000000000, 0x00d14f2b0fb9307f, "x = -700"},
    {0xc085dfffffffffff, 0x00d14f2b0fb932a9, "last argument above -700"},
    {0x4086280000000000, 0x7fdd422d2be5dc9b, "exp(709)"},
    {0x40862e42fefa39ef, 0x7fefffffffffff2a, "largest argument with a finite result"},
    {0x40862e42fefa39f0, 0x7ff0000000000000, "next one up overflows"},
    {0x4087480000000000, 0x7ff0000000000000, "exp(745) = +inf"},
    {0x408f400000000000, 0x7ff0000000000000, "exp(1000) = +inf"},
    {0x7fefffffffffffff, 0x7ff0000000000000, "exp(DBL_MAX) = +inf"},
    {0xc086200000000000, 0x0017c8ab2288c9ab, "exp(-708): normal"},
    {0xc086232bdd7abcd2, 0x001000000000007c, "last argument with a normal result"},
    {0xc086232bdd7abcd3, 0x000ffffffffffe7c, "first argument with a subnormal result"},
    {0xc0862e42fefa39ef, 0x000400000000001b, "exp(-709.78...) = 2^-1024 and a bit"},
    {0xc087480000000000, 0x0000000000000001, "exp(-745) = 2^-1074"},
    {0xc0874385446d71c3, 0x0000000000000001, "exp(-744.44) rounds to 2^-1074"},
    {0xc0874910d52d3051, 0x0000000000000001, "last argument with a nonzero result"},
    {0xc0874910d52d3052, 0x0000000000000000, "first argument flushed to +0"},
    {0xc08f400000000000, 0x0000000000000000, "exp(-1000) = +0"},
    {0xffefffffffffffff, 0x0000000000000000, "exp(-DBL_MAX) = +0"},
};

TEST(ExpDirected, ExactBits) {
    for (const Directed& row : kDirected) {
        double w = from_bits(0x7ff4444444444444);  // junk that must be overwritten
        const double x = from_bits(row.x), n = 1.0;
        expo(&x, &n, &w);
        EXPECT_BITS_EQ(from_bits(row.expected), w) << row.why << ", x = " << hzt::describe(x);
    }
}

// The same rows in one call, in place: every element takes its own path.
TEST(ExpDirected, SameBitsInOneCallInPlace) {
    std::vector<double> v;
    for (const Directed& row : kDirected) v.push_back(from_bits(row.x));
    const double n = static_cast<double>(v.size());
    expo(v.data(), &n, v.data());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_BITS_EQ(from_bits(kDirected[i].expected), v[i]) << kDirected[i].why;
}

// The table rows agree with MPFR itself (guards against a mistyped row).
TEST(ExpDirected, RowsAreCorrectlyRounded) {
    hazkit_test::ExpReference ref;
    for (const Directed& row : kDirected) {
        const double x = from_bits(row.x);
        if (std::isnan(x) || std::isinf(x)) continue;
        if (row.x == 0x3ca0000000000000) {  // the near tie: 1 ulp below the rounded value
            EXPECT_BITS_EQ(std::nextafter(from_bits(row.expected), 2.0), ref.correctly_rounded(x));
            EXPECT_LE(ref.ulp_error(x, from_bits(row.expected)), kUlpBound);
            continue;
        }
        EXPECT_BITS_EQ(from_bits(row.expected), ref.correctly_rounded(x)) << row.why;
    }
}

}  // namespace
