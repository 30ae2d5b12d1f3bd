// Shared by the unit tests.  Every test executable is built twice, once
// against each library; HAZKIT_TEST_FULL says which (1: hazkit_tarn with all
// 17 routines, 0: hazkit with 12 exported).  Tests of routines that the
// reduced build does not export are skipped there.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "hazkit.h"
#include "plain/plain.hpp"
#include "support/bits.hpp"
#include "support/generators.hpp"
#include "support/gtest_bits.hpp"
#include "support/guarded.hpp"

#ifndef HAZKIT_TEST_FULL
#error "HAZKIT_TEST_FULL must be defined by the build"
#endif

#if HAZKIT_TEST_FULL
#define REQUIRE_FULL_BUILD() (void)0
#else
#define REQUIRE_FULL_BUILD() GTEST_SKIP() << "not exported by the reduced build"
#endif

namespace hzu {

inline constexpr int NCOV = HAZKIT_NCOV;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kEps = std::numeric_limits<double>::epsilon();

// Tolerances in ulp for values whose closed form is evaluated in another
// order than the library's: a handful of roundings apart.
inline constexpr uint64_t kFewUlp = 4;
inline constexpr uint64_t kSomeUlp = 16;

// A marker that no routine computes: the prefill of "must stay untouched".
inline const double kUntouched = hzt::from_bits(0x7ff8dead0000beefull);

inline bool untouched(double v) { return hzt::bits_equal(v, kUntouched); }

// The plain reference takes its exponential from the library under test.
struct PlainUsesLibraryExp : ::testing::Environment {
    void SetUp() override { plain::set_expo(&::expo); }
};

// Covariate matrix of n rows, all zero except the given column.
inline std::vector<double> one_column(const std::vector<double>& z, int c = 0) {
    std::vector<double> x(z.size() * NCOV, 0.0);
    for (size_t j = 0; j < z.size(); ++j) x[j * NCOV + static_cast<size_t>(c)] = z[j];
    return x;
}

inline std::vector<double> beta_one(double b, int c = 0) {
    std::vector<double> beta(NCOV, 0.0);
    beta[static_cast<size_t>(c)] = b;
    return beta;
}

}  // namespace hzu
