// hazkit/prepare.hpp: from raw data (times, statuses, covariates in any
// order) to the layout of the routines, and the way back.
#ifndef HAZKIT_PREPARE_HPP_
#define HAZKIT_PREPARE_HPP_

#include "hazkit/layout.hpp"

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
// ---------------------------------------------------------------------------
// From raw data to the layout of the routines.

// Subjects sorted by time, with what the routines need and the way back.
struct prepared {
    std::vector<double> x;             // n rows of ncov, row-major; columns p.. are 0
    std::vector<double> idx;           // 1-based distinct-time index, non-decreasing
    std::vector<double> status;        // 0 or 1
    std::vector<std::size_t> order;    // order[j]: input row of sorted subject j
    std::vector<double> times;         // the m distinct times, ascending
    std::size_t p = 0;                 // covariates given (columns 0 .. p-1 of x)

    std::size_t n() const noexcept { return idx.size(); }
    std::size_t m() const noexcept { return times.size(); }
    matrix_view covariates() const { return matrix_view(x, idx.size(), ncov); }
};

// Sorts subjects by time (a stable sort: tied subjects keep their input
// order) and numbers the distinct times from 1.  time and status: one per
// subject; status 0 (censored) or 1 (event); covariates: one row per subject
// of at most ncov columns, which fill the first columns of x.
inline prepared prepare(std::span<const double> time, std::span<const double> status,
                        const matrix_view& covariates) {
    constexpr const char* fn = "prepare";
    const std::size_t n = time.size();
    if (n == 0) detail::fail(fn, "time is empty: at least one subject is needed");
    detail::check_count(fn, "the number of subjects", n);
    detail::check_size(fn, "status", status.size(), n, "one per subject");
    if (covariates.rows() != n)
        detail::fail(fn, "covariates has " + detail::num(covariates.rows()) +
                             " rows, expected " + detail::num(n) + " (one per subject)");
    if (covariates.cols() > ncov)
        detail::fail(fn, "covariates has " + detail::num(covariates.cols()) +
                             " columns, at most " + detail::num(ncov) + " are possible");
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(time[j]))
            detail::fail(fn, "time[" + detail::num(j) + "] = " + detail::num(time[j]) +
                                 " is not finite");
        if (!(status[j] == 0.0 || status[j] == 1.0))
            detail::fail(fn, "status[" + detail::num(j) + "] = " + detail::num(status[j]) +
                                 " is neither 0 nor 1");
        for (std::size_t c = 0; c < covariates.cols(); ++c)
            if (!std::isfinite(covariates(j, c)))
                detail::fail(fn, "covariates(" + detail::num(j) + ", " + detail::num(c) +
                                     ") = " + detail::num(covariates(j, c)) + " is not finite");
    }

    prepared d;
    d.p = covariates.cols();
    d.order.resize(n);
    std::iota(d.order.begin(), d.order.end(), std::size_t{0});
    std::stable_sort(d.order.begin(), d.order.end(),
                     [&](std::size_t a, std::size_t b) { return time[a] < time[b]; });
    d.x.assign(detail::rows_of_ncov(fn, "x", n), 0.0);
    d.idx.resize(n);
    d.status.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t src = d.order[j];
        const double t = time[src];
        if (d.times.empty() || t != d.times.back()) d.times.push_back(t);
        d.idx[j] = static_cast<double>(d.times.size());
        d.status[j] = status[src];
        for (std::size_t c = 0; c < d.p; ++c) d.x[j * ncov + c] = covariates(src, c);
    }
    return d;
}

// The same without covariates (for the estimators that need none).
inline prepared prepare(std::span<const double> time, std::span<const double> status) {
    return prepare(time, status, matrix_view({}, time.size(), 0));
}

}  // namespace hazkit

#endif  // HAZKIT_PREPARE_HPP_
