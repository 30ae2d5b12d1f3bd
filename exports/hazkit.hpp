// hazkit.hpp: a checked C++20 interface over the C routines of hazkit.h.
//
// Header-only; nothing of it is compiled into the libraries.  Link against
// either build (hazkit::hazkit or hazkit::hazkit_tarn).  The functions marked
// "full build" call routines that only libhazkit_tarn exports; they are inline
// and reference their routine only when a program uses them.
//
// Every function checks lengths, counts and time indices before it calls the
// C routine and throws std::invalid_argument naming the function, the argument
// and the fault; on valid input its results are the C routine's, bit for bit.
// The C routines themselves validate nothing they cannot report.
//
// Layout: subjects sorted by time; idx[j] is the 1-based index of subject j's
// distinct time, a whole number, non-decreasing, and m = idx.back().  The
// covariate matrix of the routines is n rows of ncov = 22 doubles, row-major.
// prepare() builds all of this from raw data in any order.
//
// The Cox model (fit_cox) is in hazkit/cox.hpp, over the library hazkit_cox.
#ifndef HAZKIT_HPP
#define HAZKIT_HPP

#if !(defined(_MSVC_LANG) ? _MSVC_LANG >= 202002L : __cplusplus >= 202002L)
#error "hazkit.hpp needs C++20 (std::span)"
#endif

#include "hazkit.h"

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

// Kaplan-Meier survival and Greenwood's variance, per distinct time.
struct survival_curve {
    std::vector<double> surv;
    std::vector<double> var;
};

// Nelson-Aalen cumulative hazard and its variance, per distinct time.
struct cumulative_hazard {
    std::vector<double> cumhaz;
    std::vector<double> var;
};

// Number at risk and events per distinct time.
struct risk_counts {
    std::vector<double> nrisk;
    std::vector<double> nevent;
};

// Breslow cumulative baseline hazard per distinct time: haz (m), dhaz (m rows
// of ncov, row-major: minus the derivative of haz by beta) and hvar (m).
struct breslow_hazard_result {
    std::vector<double> haz;
    std::vector<double> dhaz;
    std::vector<double> hvar;
};

namespace detail {

inline void check_x(const char* fn, const matrix_view& x, std::size_t n) {
    if (x.rows() != n)
        fail(fn, "x has " + num(x.rows()) + " rows, expected " + num(n) + " (one per subject)");
    if (x.cols() != ncov)
        fail(fn, "x has " + num(x.cols()) + " columns, expected " + num(ncov));
}

inline void check_beta(const char* fn, std::span<const double> beta) {
    check_size(fn, "beta", beta.size(), ncov, "one per covariate");
}

}  // namespace detail

// Linear predictor eta[j] = sum_c beta[c] * x[j][c] (clin). x: n rows of ncov.
inline std::vector<double> linear_predictor(const matrix_view& x, std::span<const double> beta) {
    constexpr const char* fn = "linear_predictor";
    detail::check_count(fn, "the number of subjects", x.rows());
    detail::check_x(fn, x, x.rows());
    detail::check_beta(fn, beta);
    std::vector<double> eta(x.rows());
    const double n = static_cast<double>(x.rows());
    if (!eta.empty()) ::clin(x.data().data(), &n, beta.data(), eta.data());
    return eta;
}

// Element-wise exponential w[i] = exp(eta[i]) (expo).
inline std::vector<double> relative_risk(std::span<const double> eta) {
    detail::check_count("relative_risk", "eta.size()", eta.size());
    std::vector<double> w(eta.size());
    const double n = static_cast<double>(eta.size());
    if (!w.empty()) ::expo(eta.data(), &n, w.data());
    return w;
}

// Risk-set sums s0[k] = sum of exp(eta_j) over slot(j) >= k, per time (soms0).
inline std::vector<double> risk_set_sums(const matrix_view& x, std::span<const double> idx,
                                         std::span<const double> beta) {
    constexpr const char* fn = "risk_set_sums";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_beta(fn, beta);
    std::vector<double> s0(m);
    const double n = static_cast<double>(idx.size());
    ::soms0(x.data().data(), idx.data(), &n, beta.data(), s0.data());
    return s0;
}

// The risk-set sum at each subject's own time, per subject (soms0b).
inline std::vector<double> risk_set_sums_per_subject(const matrix_view& x,
                                                     std::span<const double> idx,
                                                     std::span<const double> beta) {
    constexpr const char* fn = "risk_set_sums_per_subject";
    detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_beta(fn, beta);
    std::vector<double> s0b(idx.size());
    const double n = static_cast<double>(idx.size());
    ::soms0b(x.data().data(), idx.data(), &n, beta.data(), s0b.data());
    return s0b;
}

// Risk-set sums of caller weights w, per time (soms0c; full build).
inline std::vector<double> weighted_risk_set_sums(std::span<const double> w,
                                                  std::span<const double> idx) {
    constexpr const char* fn = "weighted_risk_set_sums";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "w", w.size(), idx.size(), "one per subject");
    std::vector<double> s0(m);
    const double n = static_cast<double>(idx.size());
    ::soms0c(w.data(), idx.data(), &n, s0.data());
    return s0;
}

// Risk-set first moments s1[k][c], m rows of ncov, row-major (soms1).
inline std::vector<double> risk_set_moments(const matrix_view& x, std::span<const double> idx,
                                            std::span<const double> beta) {
    constexpr const char* fn = "risk_set_moments";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_beta(fn, beta);
    std::vector<double> s1(detail::rows_of_ncov(fn, "the output", m));
    std::vector<double*> rows(m);
    for (std::size_t k = 0; k < m; ++k) rows[k] = s1.data() + k * ncov;
    const double n = static_cast<double>(idx.size());
    ::soms1(x.data().data(), idx.data(), &n, beta.data(), rows.data());
    return s1;
}

// Events per distinct time (ds; full build).
inline std::vector<double> events_per_time(std::span<const double> idx,
                                           std::span<const double> status) {
    constexpr const char* fn = "events_per_time";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    std::vector<double> nevent(m);
    const double n = static_cast<double>(idx.size());
    const double mm = static_cast<double>(m);
    ::ds(idx.data(), status.data(), &n, &mm, nevent.data());
    return nevent;
}

// Number at risk and events per distinct time (somdsom; full build).
inline risk_counts at_risk_and_events(std::span<const double> idx,
                                      std::span<const double> status) {
    constexpr const char* fn = "at_risk_and_events";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    risk_counts r{std::vector<double>(m), std::vector<double>(m)};
    const double n = static_cast<double>(idx.size());
    const double mm = static_cast<double>(m);
    ::somdsom(idx.data(), status.data(), &n, &mm, r.nrisk.data(), r.nevent.data());
    return r;
}

// Number at risk per distinct time (nbriskb).
inline std::vector<double> at_risk(std::span<const double> idx) {
    const std::size_t m = detail::check_idx("at_risk", idx);
    std::vector<double> nrisk(m);
    const double n = static_cast<double>(idx.size());
    const double unused = 0.0;
    ::nbriskb(idx.data(), &n, &unused, &unused, nrisk.data());
    return nrisk;
}

// Number at risk at distinct times 1, 1 + step, 1 + 2 step, ..., len points,
// zeros past the last time (nbrisk).
inline std::vector<double> at_risk_on_grid(std::span<const double> idx, std::size_t len,
                                           std::size_t step) {
    constexpr const char* fn = "at_risk_on_grid";
    detail::check_idx(fn, idx);
    detail::check_count(fn, "len", len);
    detail::check_count(fn, "step", step);
    std::vector<double> grid(len);
    if (len == 0) return grid;
    const double n = static_cast<double>(idx.size());
    const double l = static_cast<double>(len);
    const double s = static_cast<double>(step);
    ::nbrisk(idx.data(), &n, &l, &s, grid.data());
    return grid;
}

// Kaplan-Meier survival with Greenwood's variance, m = idx.back() (kaplan).
inline survival_curve kaplan_meier(std::span<const double> idx, std::span<const double> status) {
    constexpr const char* fn = "kaplan_meier";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    survival_curve r{std::vector<double>(m), std::vector<double>(m)};
    const double n = static_cast<double>(idx.size());
    const double mm = static_cast<double>(m);
    ::kaplan(idx.data(), &n, &mm, status.data(), r.surv.data(), r.var.data());
    return r;
}

// Kaplan-Meier survival alone (akaplan; full build).
inline std::vector<double> kaplan_meier_survival(std::span<const double> idx,
                                                 std::span<const double> status) {
    constexpr const char* fn = "kaplan_meier_survival";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    std::vector<double> surv(m);
    const double n = static_cast<double>(idx.size());
    const double mm = static_cast<double>(m);
    ::akaplan(idx.data(), &n, &mm, status.data(), surv.data());
    return surv;
}

// Nelson-Aalen cumulative hazard and its variance, m = idx.back() (nelson).
inline cumulative_hazard nelson_aalen(std::span<const double> idx,
                                      std::span<const double> status) {
    constexpr const char* fn = "nelson_aalen";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    cumulative_hazard r{std::vector<double>(m), std::vector<double>(m)};
    const double n = static_cast<double>(idx.size());
    const double mm = static_cast<double>(m);
    ::nelson(idx.data(), &n, &mm, status.data(), r.cumhaz.data(), r.var.data());
    return r;
}

// Partial-likelihood ratios lik[j] = w_j / s0[slot(j)], per subject (comlik).
inline std::vector<double> partial_likelihood_ratios(const matrix_view& x,
                                                     std::span<const double> idx,
                                                     std::span<const double> beta) {
    constexpr const char* fn = "partial_likelihood_ratios";
    detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_beta(fn, beta);
    std::vector<double> lik(idx.size());
    const double n = static_cast<double>(idx.size());
    ::comlik(x.data().data(), idx.data(), &n, beta.data(), lik.data());
    return lik;
}

// Covariate minus risk-set mean, n rows of ncov, row-major (comlik1).
inline std::vector<double> covariate_residuals(const matrix_view& x, std::span<const double> idx,
                                               std::span<const double> beta) {
    constexpr const char* fn = "covariate_residuals";
    detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_beta(fn, beta);
    std::vector<double> resid(idx.size() * ncov);
    const double n = static_cast<double>(idx.size());
    ::comlik1(x.data().data(), idx.data(), &n, beta.data(), resid.data());
    return resid;
}

// Breslow cumulative baseline hazard with dhaz and hvar (hazc).
inline breslow_hazard_result breslow_hazard(const matrix_view& x, std::span<const double> idx,
                                            std::span<const double> status,
                                            std::span<const double> beta) {
    constexpr const char* fn = "breslow_hazard";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_x(fn, x, idx.size());
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    detail::check_beta(fn, beta);
    breslow_hazard_result r{std::vector<double>(m),
                            std::vector<double>(detail::rows_of_ncov(fn, "dhaz", m)),
                            std::vector<double>(m)};
    const double n = static_cast<double>(idx.size());
    ::hazc(x.data().data(), idx.data(), status.data(), &n, beta.data(), r.haz.data(),
           r.dhaz.data(), r.hvar.data());
    return r;
}

// Breslow cumulative baseline hazard from caller weights (ahazc; full build).
inline std::vector<double> breslow_hazard_weighted(std::span<const double> w,
                                                   std::span<const double> idx,
                                                   std::span<const double> status) {
    constexpr const char* fn = "breslow_hazard_weighted";
    const std::size_t m = detail::check_idx(fn, idx);
    detail::check_size(fn, "w", w.size(), idx.size(), "one per subject");
    detail::check_size(fn, "status", status.size(), idx.size(), "one per subject");
    std::vector<double> haz(m);
    const double n = static_cast<double>(idx.size());
    ::ahazc(w.data(), idx.data(), status.data(), &n, haz.data());
    return haz;
}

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

#endif  // HAZKIT_HPP
