// Bit-for-bit reproducibility of the full build's exponential.
//
// The reference is the literal loop, w[i] = exp_own(eta[i]) (frame/exp_own.hpp
// compiled here with the library's floating-point flags).  Against it:
//   - the exported expo of libhazkit_tarn, for every length up to past two
//     chunks, every start alignment, in place and not, with special arguments
//     at chunk edges, element by element with n = 1, and leaving everything
//     outside w[0 .. n-1] alone;
//   - both variants of the vector kernel (portable and AVX2), called directly,
//     on every table slot and on random bit patterns;
// and the reduced build's expo against the platform's exp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frame/exp_own.hpp"
#include "frame/exp_own_vector.hpp"
#include "hazkit.h"
#include "support/gtest_bits.hpp"
#include "support/library.hpp"

namespace {

using hazkit::kernels::exp_own;
using hazkit::kernels::kExpChunk;
using hzt::from_bits;

std::vector<double> literal(const std::vector<double>& x) {
    std::vector<double> w(x.size());
    for (size_t i = 0; i < x.size(); ++i) w[i] = exp_own(x[i]);
    return w;
}

// Arguments of every kind: mostly ordinary linear predictors, with the
// special ones mixed in at random positions.
std::vector<double> mixed_arguments(size_t count, uint64_t seed, double special_share) {
    static const double kSpecial[] = {
        0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""), 700.0, -700.0,
        709.782712893384, 709.79, -708.4, -720.0, -745.13, -745.14, 1000.0, -1000.0,
        0x1p-1074, 0x1.fffffffffffffp+1023};
    std::mt19937_64 g(seed);
    std::normal_distribution<double> normal(0.0, 3.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<size_t> pick(0, std::size(kSpecial) - 1);
    std::vector<double> x(count);
    for (double& v : x) v = unit(g) < special_share ? kSpecial[pick(g)] : normal(g);
    return x;
}

// One buffer with guards on both sides: expo may write w[0 .. n-1] only.
constexpr double kGuard = -12345.5;

TEST(ExpIdentity, EveryLengthAndAlignmentMatchesTheLiteralLoop) {
    const std::vector<int32_t> lengths = [] {
        std::vector<int32_t> l;
        for (int32_t n = 0; n <= 67; ++n) l.push_back(n);
        for (int32_t n : {kExpChunk - 1, kExpChunk, kExpChunk + 1, 2 * kExpChunk + 3})
            l.push_back(n);
        return l;
    }();
    const std::vector<double> pool = mixed_arguments(2 * kExpChunk + 3 + 8, 11, 0.02);
    for (int32_t n : lengths) {
        for (int32_t offset = 0; offset < 4; ++offset) {  // 8-byte steps across 32 bytes
            SCOPED_TRACE(testing::Message() << "n = " << n << ", offset = " << offset);
            const std::vector<double> x(pool.begin() + offset, pool.begin() + offset + n);
            const std::vector<double> want = literal(x);
            const double cell = n;

            // Separate output, guarded.
            std::vector<double> in(static_cast<size_t>(n) + 8), out(static_cast<size_t>(n) + 8,
                                                                    kGuard);
            std::copy(x.begin(), x.end(), in.begin() + offset);
            expo(in.data() + offset, &cell, out.data() + offset);
            EXPECT_ARRAY_BITS_EQ(want.data(), out.data() + offset, static_cast<size_t>(n));
            for (int32_t i = 0; i < offset; ++i) EXPECT_BITS_EQ(kGuard, out[i]);
            for (size_t i = static_cast<size_t>(offset + n); i < out.size(); ++i)
                EXPECT_BITS_EQ(kGuard, out[i]);
            // The input is read only.
            EXPECT_ARRAY_BITS_EQ(x.data(), in.data() + offset, static_cast<size_t>(n));

            // In place.
            expo(in.data() + offset, &cell, in.data() + offset);
            EXPECT_ARRAY_BITS_EQ(want.data(), in.data() + offset, static_cast<size_t>(n));
        }
    }
}

TEST(ExpIdentity, OneElementAtATimeEqualsOneLongCall) {
    const std::vector<double> x = mixed_arguments(3 * kExpChunk + 17, 12, 0.01);
    std::vector<double> whole(x.size());
    const double n = static_cast<double>(x.size()), one = 1.0;
    expo(x.data(), &n, whole.data());
    for (size_t i = 0; i < x.size(); ++i) {
        double w = kGuard;
        expo(&x[i], &one, &w);
        ASSERT_TRUE(hzt::bits_equal(whole[i], w)) << "element " << i << ", x = "
                                                  << hzt::describe(x[i]);
    }
}

// One special argument at each place a chunk can hold it: only that element
// takes the other path, its neighbours keep the main path's bits.
TEST(ExpIdentity, SpecialArgumentAtChunkEdges) {
    const int32_t n = 2 * kExpChunk + 5;
    const std::vector<double> base = mixed_arguments(static_cast<size_t>(n), 13, 0.0);
    for (int32_t pos : {0, 1, 3, 4, kExpChunk - 1, kExpChunk, kExpChunk + 1, n - 1}) {
        for (double special : {std::nan(""), HUGE_VAL, -720.0, 705.0}) {
            SCOPED_TRACE(testing::Message() << "special " << special << " at " << pos);
            std::vector<double> x = base;
            x[static_cast<size_t>(pos)] = special;
            const std::vector<double> want = literal(x);
            std::vector<double> w(x.size(), kGuard);
            const double cell = n;
            expo(x.data(), &cell, w.data());
            EXPECT_ARRAY_BITS_EQ(want.data(), w.data(), w.size());
            expo(x.data(), &cell, x.data());
            EXPECT_ARRAY_BITS_EQ(want.data(), x.data(), x.size());
        }
    }
}

// Arguments that hit every table slot i = k mod 256, with r across its whole
// interval, plus random bit patterns (every path, NaNs of every payload).
std::vector<double> kernel_arguments() {
    std::vector<double> x;
    std::mt19937_64 g(14);
    std::uniform_real_distribution<double> r(-0.5, 0.5);
    for (int k = -2 * 256; k < 2 * 256; ++k)
        for (int j = 0; j < 8; ++j)
            for (double scale : {1.0, 300.0})
                x.push_back((k * scale + r(g)) * 0x1.62e42fefa39efp-9);
    for (int i = 0; i < 200000; ++i) x.push_back(from_bits(g()));
    std::uniform_real_distribution<double> range(-750.0, 750.0);
    for (int i = 0; i < 200000; ++i) x.push_back(range(g));
    return x;
}

TEST(ExpIdentity, BothKernelVariantsMatchTheLiteralLoop) {
    const std::vector<double> x = kernel_arguments();
    const std::vector<double> want = literal(x);
    const auto n = static_cast<int32_t>(x.size());

    std::vector<double> w(x.size(), kGuard);
    hazkit::kernels::exp_vector_portable(x.data(), w.data(), n);
    EXPECT_ARRAY_BITS_EQ(want.data(), w.data(), w.size()) << "portable";

    // The library, whichever variant frame/dispatch.hpp picked.
    std::fill(w.begin(), w.end(), kGuard);
    const double cell = n;
    expo(x.data(), &cell, w.data());
    EXPECT_ARRAY_BITS_EQ(want.data(), w.data(), w.size()) << "expo";

#if HAZKIT_AVX2_VARIANTS
    if (!hazkit::kernels::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    std::fill(w.begin(), w.end(), kGuard);
    hazkit::kernels::exp_vector_avx2(x.data(), w.data(), n);
    EXPECT_ARRAY_BITS_EQ(want.data(), w.data(), w.size()) << "avx2";
#endif
}

#if HAZKIT_AVX2_VARIANTS
// The CPUID decoding agrees with the compiler's own view of the CPU.
TEST(ExpIdentity, Avx2DetectionAgreesWithTheCompiler) {
    __builtin_cpu_init();
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, hazkit::kernels::cpu_has_avx2());
}
#endif

// The reduced build keeps the platform's exp, bit for bit.
TEST(ExpIdentity, ReducedBuildIsThePlatformExp) {
    hzt::SharedLibrary lib(HAZKIT_REDUCED_FILE);
    ASSERT_TRUE(lib.ok()) << lib.error();
    using ExpoFn = void (*)(const double*, const double*, double*);
    const auto reduced_expo = reinterpret_cast<ExpoFn>(lib.symbol("expo"));
    ASSERT_NE(reduced_expo, nullptr);
    const std::vector<double> x = mixed_arguments(5000, 15, 0.05);
    std::vector<double> w(x.size()), want(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = std::exp(x[i]);
    const double n = static_cast<double>(x.size());
    reduced_expo(x.data(), &n, w.data());
    EXPECT_ARRAY_BITS_EQ(want.data(), w.data(), w.size());
}

}  // namespace
