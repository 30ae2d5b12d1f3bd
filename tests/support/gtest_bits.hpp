// GoogleTest assertions that compare doubles by their bits, with a message
// that names the element and shows both values in hex and decimal.
//
//   EXPECT_BITS_EQ(expected, actual);
//   EXPECT_ARRAY_BITS_EQ(expected_ptr, actual_ptr, count);
//   EXPECT_WITHIN_ULP(expected, actual, max_ulp);
//   EXPECT_ARRAY_WITHIN_ULP(expected_ptr, actual_ptr, count, max_ulp);
//   EXPECT_ALL_NAN(ptr, count);
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/bits.hpp"

namespace hzt {

// Predicate-formatters for GoogleTest, with the macros at the end that plug them in. GoogleTest
// evaluates each macro argument once and calls the formatter with the source texts of the
// arguments first, then their values in the same order. The formatter compares the values and
// returns success, or a failure whose message is built only on a mismatch from those texts and
// describe(). The array forms take a bare pointer and a count, so the caller must guarantee that
// many readable elements.
inline ::testing::AssertionResult BitsEqual(const char* e_expr, const char* a_expr, double e,
                                            double a) {
    if (bits_equal(e, a)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a_expr << " = " << describe(a) << "\n  expected "
                                         << e_expr << " = " << describe(e);
}

// The unnamed parameter receives the source text of count; it has to stay, because GoogleTest
// passes one text per value. A count of 0 succeeds without dereferencing either pointer.
inline ::testing::AssertionResult ArrayBitsEqual(const char* e_expr, const char* a_expr,
                                                 const char*, const double* e, const double* a,
                                                 size_t count) {
    // first == count means no mismatch yet. With count 4 and differences at 1 and 3, first stays 1
    // and bad ends at 2, reported as "2 of 4".
    size_t bad = 0, first = count;
    for (size_t i = 0; i < count; ++i)
        if (!bits_equal(e[i], a[i])) {
            if (first == count) first = i;
            ++bad;
        }
    // Must come before the message: with no mismatch first is still count, and a[first] would read
    // past the end.
    if (bad == 0) return ::testing::AssertionSuccess();
    auto f = ::testing::AssertionFailure();
    f << bad << " of " << count << " elements differ in their bits; first at [" << first
      << "]:\n  " << a_expr << "[" << first << "] = " << describe(a[first]) << "\n  " << e_expr
      << "[" << first << "] = " << describe(e[first]);
    return f;
}

// The limit is inclusive. It is converted to uint64_t, so a negative argument would turn into a
// huge limit.
inline ::testing::AssertionResult WithinUlp(const char* e_expr, const char* a_expr,
                                            const char*, double e, double a, uint64_t max_ulp) {
    const uint64_t d = ulp_distance(e, a);
    if (d <= max_ulp) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a_expr << " = " << describe(a) << "\n  expected "
                                         << e_expr << " = " << describe(e) << " within "
                                         << max_ulp << " ulp; distance " << d;
}

// Stops at the first element over the limit, so unlike ArrayBitsEqual it does not say how many
// others fail.
inline ::testing::AssertionResult ArrayWithinUlp(const char* e_expr, const char* a_expr,
                                                 const char*, const char*, const double* e,
                                                 const double* a, size_t count,
                                                 uint64_t max_ulp) {
    for (size_t i = 0; i < count; ++i) {
        const uint64_t d = ulp_distance(e[i], a[i]);
        // With max_ulp 2 and distances 0, 2, 3, the failure names element 2.
        if (d > max_ulp)
            return ::testing::AssertionFailure()
                   << a_expr << "[" << i << "] = " << describe(a[i]) << "\n  " << e_expr << "["
                   << i << "] = " << describe(e[i]) << "\n  " << d << " ulp apart, allowed "
                   << max_ulp;
    }
    return ::testing::AssertionSuccess();
}

// Accepts a NaN of any sign or payload, and passes when count is 0.
inline ::testing::AssertionResult AllNaN(const char* a_expr, const char*, const double* a,
                                         size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isnan(a[i]))
            return ::testing::AssertionFailure() << a_expr << "[" << i << "] = " << describe(a[i])
                                                 << ", expected NaN (" << count
                                                 << " elements checked)";
    return ::testing::AssertionSuccess();
}

}  // namespace hzt

#define EXPECT_BITS_EQ(expected, actual) EXPECT_PRED_FORMAT2(::hzt::BitsEqual, expected, actual)
// The ASSERT form returns from the enclosing function on failure, so that function must return
// void.
#define ASSERT_BITS_EQ(expected, actual) ASSERT_PRED_FORMAT2(::hzt::BitsEqual, expected, actual)
#define EXPECT_ARRAY_BITS_EQ(expected, actual, count) \
    EXPECT_PRED_FORMAT3(::hzt::ArrayBitsEqual, expected, actual, count)
#define ASSERT_ARRAY_BITS_EQ(expected, actual, count) \
    ASSERT_PRED_FORMAT3(::hzt::ArrayBitsEqual, expected, actual, count)
#define EXPECT_WITHIN_ULP(expected, actual, max_ulp) \
    EXPECT_PRED_FORMAT3(::hzt::WithinUlp, expected, actual, max_ulp)
// The 4 counts values, not texts; the formatter takes eight parameters.
#define EXPECT_ARRAY_WITHIN_ULP(expected, actual, count, max_ulp) \
    EXPECT_PRED_FORMAT4(::hzt::ArrayWithinUlp, expected, actual, count, max_ulp)
#define EXPECT_ALL_NAN(actual, count) EXPECT_PRED_FORMAT2(::hzt::AllNaN, actual, count)
