// hazkit/layout.hpp: the layout of the routines' arguments (ncov, a row-major
// matrix view) and the checks that hazkit's C++ headers make of it.  Part of
// the C++ interface; include hazkit/hazkit.hpp for all of it.
#ifndef HAZKIT_LAYOUT_HPP_
#define HAZKIT_LAYOUT_HPP_

#if !(defined(_MSVC_LANG) ? _MSVC_LANG >= 202002L : __cplusplus >= 202002L)
#error "hazkit's C++ headers need C++20 (std::span)"
#endif

#include "hazkit/hazkit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hazkit {

// Covariates per subject in every routine.
inline constexpr std::size_t ncov = HAZKIT_NCOV;

namespace detail {

// The largest count a count cell carries (signed 32-bit).
inline constexpr std::size_t max_count = 2147483647u;

inline std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

inline std::string num(std::size_t v) { return std::to_string(v); }

[[noreturn]] inline void fail(const char* fn, const std::string& what) {
    throw std::invalid_argument(std::string("hazkit::") + fn + ": " + what);
}

inline void check_size(const char* fn, const char* arg, std::size_t got, std::size_t want,
                       const char* unit) {
    if (got != want)
        fail(fn, std::string(arg) + " has " + num(got) + " elements, expected " + num(want) +
                     " (" + unit + ")");
}

inline void check_count(const char* fn, const char* what, std::size_t n) {
    if (n > max_count)
        fail(fn, std::string(what) + " = " + num(n) + " exceeds the largest count, " +
                     num(max_count));
}

// Checks idx (non-empty, whole numbers from 1, non-decreasing, within the
// count range) and returns m = idx.back().
inline std::size_t check_idx(const char* fn, std::span<const double> idx) {
    if (idx.empty()) fail(fn, "idx is empty: at least one subject is needed");
    check_count(fn, "the number of subjects", idx.size());
    double prev = 1.0;
    for (std::size_t j = 0; j < idx.size(); ++j) {
        const double v = idx[j];
        // One test on the fast path (NaN fails both comparisons, and within
        // them the int32 conversion is exact for whole numbers); the message
        // is formed only for a fault.
        const bool good = v >= prev && v <= static_cast<double>(max_count) &&
                          static_cast<double>(static_cast<int32_t>(v)) == v;
        if (!good) {
            const std::string at = "idx[" + num(j) + "] = " + num(v);
            if (!std::isfinite(v)) fail(fn, at + " is not finite");
            if (v != std::trunc(v)) fail(fn, at + " is not a whole number");
            if (v < 1.0) fail(fn, at + " is below 1 (indices are 1-based)");
            if (v > static_cast<double>(max_count)) fail(fn, at + " exceeds the largest count");
            fail(fn, at + " is below idx[" + num(j - 1) + "] = " + num(prev) +
                         ": subjects must be sorted by time");
        }
        prev = v;
    }
    // m counts distinct times among the n subjects' times, so m <= n; the
    // per-time results are sized from it.
    if (idx.back() > static_cast<double>(idx.size()))
        fail(fn, "idx.back() = " + num(idx.back()) + " exceeds the number of subjects, " +
                     num(idx.size()) + ": there are at most n distinct times");
    return static_cast<std::size_t>(idx.back());
}

// Elements of an output of `rows` rows of ncov: m comes from idx.back(), not
// from an array in memory, so the product can leave size_t where it is 32 bits.
inline std::size_t rows_of_ncov(const char* fn, const char* what, std::size_t rows) {
    if (rows > std::numeric_limits<std::size_t>::max() / ncov)
        fail(fn, std::string(what) + " of " + num(rows) + " rows of ncov does not fit in memory");
    return rows * ncov;
}

}  // namespace detail

// A row-major view of rows x cols doubles: element (r, c) at data[r * cols + c].
class matrix_view {
public:
    constexpr matrix_view() noexcept = default;

    // Throws std::invalid_argument unless data holds exactly rows * cols doubles.
    matrix_view(std::span<const double> data, std::size_t rows, std::size_t cols)
        : data_(data), rows_(rows), cols_(cols) {
        if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols)
            detail::fail("matrix_view", "rows * cols overflows");
        if (data.size() != rows * cols)
            detail::fail("matrix_view", "data has " + detail::num(data.size()) +
                                            " elements, rows * cols = " +
                                            detail::num(rows * cols));
    }

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::span<const double> data() const noexcept { return data_; }
    std::span<const double> row(std::size_t r) const { return data_.subspan(r * cols_, cols_); }
    double operator()(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }

private:
    std::span<const double> data_;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
};

}  // namespace hazkit

#endif  // HAZKIT_LAYOUT_HPP_
