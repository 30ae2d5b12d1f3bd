// hazkit/routines.hpp: the checked C++ wrappers of the routines of
// hazkit/hazkit.h.  Every function checks lengths, counts and time indices
// before it calls the C routine and throws std::invalid_argument naming the
// function, the argument and the fault; on valid input its results are the C
// routine's, bit for bit.  The functions marked "full build" call routines
// that only libhazkit_tarn exports; they are inline and reference their
// routine only when a program uses them.
#ifndef HAZKIT_ROUTINES_HPP_
#define HAZKIT_ROUTINES_HPP_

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

}  // namespace hazkit

#endif  // HAZKIT_ROUTINES_HPP_
