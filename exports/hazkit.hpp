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
// fit_cox() fits the Cox model with Breslow ties by a quasi-Newton method on
// the log partial likelihood and reports non-convergence in its result.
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

// ---------------------------------------------------------------------------
// The Cox model, Breslow ties.

struct cox_options {
    // Quasi-Newton steps allowed.
    int max_iterations = 100;
    // Converged when the Newton decrement sqrt(g' H^-1 g), the distance to the
    // maximum in units of the standard errors, is below this.
    double tolerance = 1e-9;
};

struct cox_fit {
    std::vector<double> coef;  // p coefficients
    std::vector<double> se;    // standard errors, sqrt of the diagonal of cov
    std::vector<double> cov;   // p x p, row-major: inverse of the observed information
    double loglik = 0.0;       // log partial likelihood at coef
    double loglik_null = 0.0;  // at coef = 0
    int iterations = 0;        // quasi-Newton steps taken
    bool converged = false;
    std::string message;       // what stopped the iteration
};

namespace detail {

// The negative log partial likelihood and its gradient in the first p
// coefficients, from comlik and comlik1 on covariates centred at their means
// (the partial likelihood does not change when every linear predictor moves by
// the same amount; centring keeps exp() in range).
class cox_objective {
public:
    explicit cox_objective(const prepared& d) : d_(d), xc_(d.x), beta_(ncov, 0.0) {
        const std::size_t n = d.n();
        center_.assign(d.p, 0.0);
        scale_.assign(d.p, 0.0);
        for (std::size_t c = 0; c < d.p; ++c) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j) s += d.x[j * ncov + c];
            const double mean = s / static_cast<double>(n);
            double ss = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                xc_[j * ncov + c] = d.x[j * ncov + c] - mean;
                ss += xc_[j * ncov + c] * xc_[j * ncov + c];
            }
            center_[c] = mean;
            scale_[c] = std::sqrt(ss / static_cast<double>(n));
        }
        n_ = static_cast<double>(n);
    }

    // -log L(theta); +inf where it cannot be formed.
    double value(std::span<const double> theta) {
        set(theta);
        lik_.resize(d_.n());
        ::comlik(xc_.data(), d_.idx.data(), &n_, beta_.data(), lik_.data());
        double ll = 0.0;
        for (std::size_t j = 0; j < d_.n(); ++j)
            if (d_.status[j] == 1.0) ll += std::log(lik_[j]);
        return std::isnan(ll) ? std::numeric_limits<double>::infinity() : -ll;
    }

    // Gradient of -log L: minus the sum of the event rows of comlik1.
    std::vector<double> gradient(std::span<const double> theta) {
        set(theta);
        resid_.resize(d_.n() * ncov);
        ::comlik1(xc_.data(), d_.idx.data(), &n_, beta_.data(), resid_.data());
        std::vector<double> g(d_.p, 0.0);
        for (std::size_t j = 0; j < d_.n(); ++j)
            if (d_.status[j] == 1.0)
                for (std::size_t c = 0; c < d_.p; ++c) g[c] -= resid_[j * ncov + c];
        return g;
    }

    // Observed information (Hessian of -log L) by central differences of the
    // gradient, step 1e-4 / sd(x_c) in coefficient c (a change of about 1e-4 in
    // the linear predictor), symmetrised.
    std::vector<double> information(std::span<const double> theta) {
        const std::size_t p = d_.p;
        std::vector<double> h(p * p), t(theta.begin(), theta.end());
        for (std::size_t c = 0; c < p; ++c) {
            const double step = 1e-4 / scale_[c];
            t[c] = theta[c] + step;
            const std::vector<double> up = gradient(t);
            t[c] = theta[c] - step;
            const std::vector<double> down = gradient(t);
            t[c] = theta[c];
            for (std::size_t r = 0; r < p; ++r) h[r * p + c] = (up[r] - down[r]) / (2.0 * step);
        }
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t c = r + 1; c < p; ++c) {
                const double v = 0.5 * (h[r * p + c] + h[c * p + r]);
                h[r * p + c] = v;
                h[c * p + r] = v;
            }
        return h;
    }

    const std::vector<double>& centered_x() const noexcept { return xc_; }
    const std::vector<double>& center() const noexcept { return center_; }
    const std::vector<double>& scale() const noexcept { return scale_; }

private:
    void set(std::span<const double> theta) {
        std::copy(theta.begin(), theta.end(), beta_.begin());
    }

    const prepared& d_;
    std::vector<double> xc_, beta_, center_, scale_, lik_, resid_;
    double n_ = 0.0;
};

// Inverse of a symmetric positive-definite p x p matrix by Cholesky; false
// when it is not positive definite, or so near singular that a pivot falls
// below 1e-8 of its diagonal element: the finite-difference information is
// good to about 1e-9, so a smaller pivot is noise (a collinear design).
inline bool spd_inverse(std::vector<double> a, std::size_t p, std::vector<double>& inv) {
    // a = L L' in place (lower triangle).
    for (std::size_t j = 0; j < p; ++j) {
        double d = a[j * p + j];
        const double diag = d;
        for (std::size_t k = 0; k < j; ++k) d -= a[j * p + k] * a[j * p + k];
        if (!(d > 1e-8 * diag) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        a[j * p + j] = l;
        for (std::size_t i = j + 1; i < p; ++i) {
            double s = a[i * p + j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i * p + k] * a[j * p + k];
            a[i * p + j] = s / l;
        }
    }
    // Columns of the inverse: solve L L' z = e_c.
    inv.assign(p * p, 0.0);
    std::vector<double> z(p);
    for (std::size_t c = 0; c < p; ++c) {
        for (std::size_t i = 0; i < p; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k) s -= a[i * p + k] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = p; i-- > 0;) {
            double s = z[i];
            for (std::size_t k = i + 1; k < p; ++k) s -= a[k * p + i] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = 0; i < p; ++i) inv[i * p + c] = z[i];
    }
    // The solves leave the two triangles a rounding apart: make it symmetric.
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = r + 1; c < p; ++c) {
            const double v = 0.5 * (inv[r * p + c] + inv[c * p + r]);
            inv[r * p + c] = v;
            inv[c * p + r] = v;
        }
    return true;
}

inline void check_prepared(const char* fn, const prepared& d) {
    check_idx(fn, d.idx);
    check_size(fn, "data.status", d.status.size(), d.n(), "one per subject");
    check_size(fn, "data.x", d.x.size(), rows_of_ncov(fn, "data.x", d.n()), "n rows of ncov");
    if (d.p > ncov) fail(fn, "data.p = " + num(d.p) + " exceeds ncov = " + num(ncov));
    if (d.times.size() != static_cast<std::size_t>(d.idx.back()))
        fail(fn, "data.times has " + num(d.times.size()) + " elements, expected idx.back() = " +
                     num(d.idx.back()));
    for (std::size_t j = 0; j < d.n(); ++j) {
        if (!(d.status[j] == 0.0 || d.status[j] == 1.0))
            fail(fn, "data.status[" + num(j) + "] = " + num(d.status[j]) +
                         " is neither 0 nor 1");
        for (std::size_t c = 0; c < ncov; ++c) {
            const double v = d.x[j * ncov + c];
            if (!std::isfinite(v))
                fail(fn, "data.x(" + num(j) + ", " + num(c) + ") = " + num(v) + " is not finite");
            if (c >= d.p && v != 0.0)
                fail(fn, "data.x(" + num(j) + ", " + num(c) + ") = " + num(v) +
                             " is not 0, but column " + num(c) + " is beyond data.p");
        }
    }
}

}  // namespace detail

// Fits the Cox proportional-hazards model, Breslow ties, to the first p
// covariates of d, starting from coefficients 0.
//
// BFGS on -log L with a backtracking (Armijo) line search; the inverse Hessian
// starts from the finite-difference information at 0.  The covariance is the
// inverse of the observed information, by central differences of the score,
// at the final coefficients.  Throws std::invalid_argument for data that
// cannot be fitted (no events, no covariates, a constant covariate);
// everything else that stops the fit short is reported by converged = false
// and message: the iteration limit, a line search that cannot improve, an
// information matrix that is not positive definite, or a coefficient that
// runs away (a partial likelihood that keeps increasing along it).
inline cox_fit fit_cox(const prepared& d, const cox_options& opt = {}) {
    constexpr const char* fn = "fit_cox";
    detail::check_prepared(fn, d);
    const std::size_t p = d.p;
    if (p == 0) detail::fail(fn, "data has no covariates (p = 0)");
    double events = 0.0;
    for (double s : d.status) events += s;
    if (events == 0.0) detail::fail(fn, "data.status has no events: nothing to fit");
    detail::cox_objective obj(d);
    for (std::size_t c = 0; c < p; ++c)
        if (!(obj.scale()[c] > 0.0))
            detail::fail(fn, "covariate " + detail::num(c) +
                                 " is constant: its coefficient cannot be estimated");

    cox_fit fit;
    std::vector<double> theta(p, 0.0);
    double f = obj.value(theta);
    std::vector<double> g = obj.gradient(theta);
    fit.loglik_null = -f;

    // Inverse Hessian: from the information at the start, or, where that is
    // not positive definite, from the covariate scales.
    auto fallback = [&] {
        std::vector<double> h(p * p, 0.0);
        for (std::size_t c = 0; c < p; ++c)
            h[c * p + c] = 1.0 / (events * obj.scale()[c] * obj.scale()[c]);
        return h;
    };
    std::vector<double> hinv;
    if (!detail::spd_inverse(obj.information(theta), p, hinv)) hinv = fallback();

    std::vector<double> dir(p), next(p), s(p), y(p), hy(p);
    bool done = false;
    bool restarted = false;
    for (;;) {
        // Newton direction of the model and its decrement.
        double slope = 0.0;
        for (std::size_t r = 0; r < p; ++r) {
            double v = 0.0;
            for (std::size_t c = 0; c < p; ++c) v -= hinv[r * p + c] * g[c];
            dir[r] = v;
            slope += g[r] * v;
        }
        if (!(slope < 0.0)) {
            // Not a descent direction: restart the model (a zero gradient
            // lands here too, and is the maximum).
            bool zero = true;
            for (double v : g) zero = zero && v == 0.0;
            if (zero) {
                done = true;
                break;
            }
            // A fresh model that still gives no descent means the score or
            // the covariate scales are not finite (covariates near the double
            // range): stop there rather than restart for ever.
            if (restarted || !std::isfinite(slope)) {
                fit.message = "no descent direction: the score or the information is not "
                              "finite (slope " + detail::num(slope) + ")";
                break;
            }
            hinv = fallback();
            restarted = true;
            continue;
        }
        restarted = false;
        if (std::sqrt(-slope) <= opt.tolerance) {
            done = true;
            break;
        }
        if (fit.iterations >= opt.max_iterations) {
            fit.message = "no convergence in " + std::to_string(opt.max_iterations) +
                          " iterations (Newton decrement " + detail::num(std::sqrt(-slope)) +
                          ")";
            break;
        }
        // Backtracking line search on the Armijo condition.  Where the
        // predicted decrease -slope / 2 is below the rounding of f itself the
        // condition says nothing: so near the maximum the quadratic model is
        // exact to far better than f can show, and the full step is taken
        // unless f grows by more than its rounding.
        const double noise = 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(f);
        const bool flat = -0.5 * slope < noise;
        double t = 1.0, fn_next = 0.0;
        bool accepted = false;
        for (int k = 0; k < 60; ++k, t *= 0.5) {
            for (std::size_t r = 0; r < p; ++r) next[r] = theta[r] + t * dir[r];
            fn_next = obj.value(next);
            if (flat ? fn_next <= f + noise : fn_next <= f + 1e-4 * t * slope) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            fit.message = "the line search found no improvement (Newton decrement " +
                          detail::num(std::sqrt(-slope)) + ")";
            break;
        }
        const std::vector<double> gn = obj.gradient(next);
        ++fit.iterations;
        // BFGS update of the inverse Hessian:
        //   H+ = (I - rho s y') H (I - rho y s') + rho s s',  rho = 1 / y's.
        double ys = 0.0;
        for (std::size_t r = 0; r < p; ++r) {
            s[r] = next[r] - theta[r];
            y[r] = gn[r] - g[r];
            ys += y[r] * s[r];
        }
        if (ys > 0.0) {
            double yhy = 0.0;
            for (std::size_t r = 0; r < p; ++r) {
                double v = 0.0;
                for (std::size_t c = 0; c < p; ++c) v += hinv[r * p + c] * y[c];
                hy[r] = v;
                yhy += y[r] * v;
            }
            const double rho = 1.0 / ys;
            for (std::size_t r = 0; r < p; ++r)
                for (std::size_t c = 0; c < p; ++c)
                    hinv[r * p + c] += rho * ((1.0 + rho * yhy) * s[r] * s[c] -
                                              hy[r] * s[c] - s[r] * hy[c]);
        }
        theta = next;
        f = fn_next;
        g = gn;
    }

    fit.coef = theta;
    fit.loglik = -f;
    fit.converged = done;
    if (done) fit.message = "converged";

    // A coefficient whose effect across the range of its covariate exceeds
    // exp(25) is the maximum at infinity of a monotone partial likelihood,
    // not a finite estimate.
    if (done) {
        for (std::size_t c = 0; c < p; ++c) {
            double lo = d.x[c], hi = d.x[c];
            for (std::size_t j = 1; j < d.n(); ++j) {
                lo = std::min(lo, d.x[j * ncov + c]);
                hi = std::max(hi, d.x[j * ncov + c]);
            }
            if (std::fabs(theta[c]) * (hi - lo) > 25.0) {
                fit.converged = false;
                fit.message = "the partial likelihood keeps increasing along covariate " +
                              detail::num(c) + ": its coefficient tends to infinity";
                break;
            }
        }
    }

    if (detail::spd_inverse(obj.information(theta), p, fit.cov)) {
        fit.se.resize(p);
        for (std::size_t c = 0; c < p; ++c) fit.se[c] = std::sqrt(fit.cov[c * p + c]);
    } else {
        fit.cov.assign(p * p, std::numeric_limits<double>::quiet_NaN());
        fit.se.assign(p, std::numeric_limits<double>::quiet_NaN());
        if (fit.converged) {
            fit.converged = false;
            fit.message = "the information matrix is singular or not positive definite "
                          "(collinear covariates?)";
        }
    }
    return fit;
}

// Breslow cumulative hazard at the fitted coefficients for a subject at the
// covariate means, with its variance var[k] = hvar[k] + dhaz[k]' V dhaz[k]
// (V = fit.cov; the second term carries the uncertainty of the coefficients).
struct baseline_hazard {
    std::vector<double> time;    // the distinct times
    std::vector<double> haz;
    std::vector<double> var;
    std::vector<double> center;  // the covariate means (p)
};

inline baseline_hazard breslow_at_means(const prepared& d, const cox_fit& fit) {
    constexpr const char* fn = "breslow_at_means";
    detail::check_prepared(fn, d);
    const std::size_t p = d.p;
    detail::check_size(fn, "fit.coef", fit.coef.size(), p, "one per covariate of data");
    detail::check_size(fn, "fit.cov", fit.cov.size(), p * p, "p x p");
    detail::cox_objective obj(d);
    std::vector<double> beta(ncov, 0.0);
    std::copy(fit.coef.begin(), fit.coef.end(), beta.begin());
    const breslow_hazard_result b = breslow_hazard(
        matrix_view(obj.centered_x(), d.n(), ncov), d.idx, d.status, beta);
    baseline_hazard r;
    r.time = d.times;
    r.haz = b.haz;
    r.var.resize(d.m());
    for (std::size_t k = 0; k < d.m(); ++k) {
        const double* dk = b.dhaz.data() + k * ncov;
        double q = 0.0;
        for (std::size_t i = 0; i < p; ++i) {
            double v = 0.0;
            for (std::size_t c = 0; c < p; ++c) v += fit.cov[i * p + c] * dk[c];
            q += dk[i] * v;
        }
        r.var[k] = b.hvar[k] + q;
    }
    r.center = obj.center();
    return r;
}

}  // namespace hazkit

#endif  // HAZKIT_HPP
