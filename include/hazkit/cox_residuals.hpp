// cox_residuals.hpp: residuals and the robust variance of a Cox fit in C++20,
// over the C entry points coxresid and coxrobust of hazkit_cox
// (hazkit_cox.h).  Header-only; link against hazkit_cox.
//
// residuals_cox() and robust_cox() take the data of the fit (cox_data) and
// the fit itself (fit_cox's result: its coefficients, NaN where aliased, and
// its model-based cov), check them and throw std::invalid_argument naming the
// argument; on valid input they return what the C routines compute, bit for
// bit.  The quantities are R's survival's (residuals.coxph with its
// defaults; fit$var of a fit with cluster(); see hazkit_cox.h for the
// formulas).
#ifndef HAZKIT_COX_RESIDUALS_HPP
#define HAZKIT_COX_RESIDUALS_HPP

#include "hazkit/cox.hpp"

#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace hazkit {

// Which residuals to compute: a combination of these bits.
enum cox_residual_kind : unsigned {
    cox_martingale = 1u << 0,
    cox_deviance = 1u << 1,
    cox_score = 1u << 2,
    cox_dfbeta = 1u << 3,
    cox_dfbetas = 1u << 4,
    cox_schoenfeld = 1u << 5,
    cox_scaled_schoenfeld = 1u << 6,
    cox_all_residuals = (1u << 7) - 1
};

// Arrays of kinds not asked for stay empty.  Per-row arrays are in the
// data's row order (n, or n x p row-major); the event arrays have one entry
// (or row of p) per row with status 1, by stratum, time ascending, row.
struct cox_residuals {
    std::vector<double> martingale;          // n
    std::vector<double> deviance;            // n
    std::vector<double> score;               // n x p, unweighted
    std::vector<double> dfbeta;              // n x p, weighted: w_i U_i cov
    std::vector<double> dfbetas;             // n x p, dfbeta over the standard errors
    std::vector<double> schoenfeld;          // d x p
    std::vector<double> scaled_schoenfeld;   // d x p: schoenfeld cov d + coef
    std::vector<double> event_time;          // d
    std::vector<std::size_t> event_stratum;  // d: 0-based, strata ranked by value
    std::vector<std::size_t> event_row;      // d: 0-based row of the data
};

struct cox_robust_variance {
    std::vector<double> cov;  // p x p, row-major: the sandwich V G V
    std::vector<double> se;   // sqrt of its diagonal
    double score_test = 0.0;  // R's robust score test, at coefficients 0
};

namespace detail {

// Names of coxresid's arguments after the data (14 on), for messages.
inline std::string cox_post_argument(int arg, const char* const* names, int count) {
    if (arg >= 1 && arg <= 13) return coxfit_argument(arg);
    if (arg >= 14 && arg < 14 + count) return names[arg - 14];
    return "argument";
}

[[noreturn]] inline void fail_status(const char* fn, const double* status, const std::string& where0) {
    static const char* const faults[] = {"", "is not a valid count", "has the wrong length",
                                         "is not finite", "is out of range",
                                         "could not be given memory"};
    const int code = static_cast<int>(status[0]);
    std::string where = where0;
    if (status[2] > 0) where += " at element " + num(status[2] - 1.0);
    if (code == HAZKIT_COX_NO_MEMORY) where = "scratch memory";
    fail(fn, where + " " + (code >= 1 && code <= 5 ? faults[code] : "is invalid"));
}

inline void check_post_fit(const char* fn, const cox_data& data, const cox_fit& fit,
                           bool need_cov) {
    const std::size_t p = data.x.cols();
    check_cox_data(fn, data);
    check_size(fn, "fit.coef", fit.coef.size(), p, "one per column of data.x");
    if (need_cov) check_size(fn, "fit.cov", fit.cov.size(), p * p, "p x p");
}

inline const double* data_or(std::span<const double> v, const double& none) {
    return v.empty() ? &none : v.data();
}

}  // namespace detail

// The residuals of `fit` on `data` (the data it was fitted on), with the
// ties of `opt`; `which` a combination of cox_residual_kind.
inline cox_residuals residuals_cox(const cox_data& data, const cox_fit& fit,
                                   const cox_options& opt = {},
                                   unsigned which = cox_all_residuals) {
    constexpr const char* fn = "residuals_cox";
    const bool need_cov = (which & (cox_dfbeta | cox_dfbetas | cox_scaled_schoenfeld)) != 0;
    detail::check_post_fit(fn, data, fit, need_cov);
    const std::size_t n = data.time.size();
    const std::size_t p = data.x.cols();
    std::size_t d = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!(data.status[j] == 0.0 || data.status[j] == 1.0))
            detail::fail(fn, "data.status at row " + detail::num(j) + " = " +
                                 detail::num(data.status[j]) + " is neither 0 nor 1");
        d += data.status[j] == 1.0;
    }
    const bool events = (which & (cox_schoenfeld | cox_scaled_schoenfeld)) != 0;

    cox_residuals r;
    auto want = [&](unsigned kind, std::vector<double>& v, std::size_t len) {
        if ((which & kind) != 0) v.resize(len);
    };
    want(cox_martingale, r.martingale, n);
    want(cox_deviance, r.deviance, n);
    want(cox_score, r.score, n * p);
    want(cox_dfbeta, r.dfbeta, n * p);
    want(cox_dfbetas, r.dfbetas, n * p);
    want(cox_schoenfeld, r.schoenfeld, d * p);
    want(cox_scaled_schoenfeld, r.scaled_schoenfeld, d * p);
    std::vector<double> stratum(events ? d : 0), row(events ? d : 0);
    if (events) r.event_time.resize(d);

    const double none = 0.0;
    double scratch = 0.0;  // where an empty result points: never written
    auto out = [&](std::vector<double>& v) { return v.empty() ? &scratch : v.data(); };
    auto len = [](std::size_t k) { return static_cast<double>(k); };
    const double nn = len(n), pp = len(p), nstart = len(data.start.size()),
                 nstrata = len(data.strata.size()), nweights = len(data.weights.size()),
                 noffset = len(data.offset.size()), nvar = need_cov ? len(p * p) : 0.0;
    const double opts[1] = {opt.ties == cox_ties::efron ? 1.0 : 0.0};
    const double nopts = 1.0;
    const double lengths[10] = {len(r.martingale.size()), len(r.deviance.size()),
                                len(r.score.size()),      len(r.dfbeta.size()),
                                len(r.dfbetas.size()),    len(r.schoenfeld.size()),
                                len(r.scaled_schoenfeld.size()), len(r.event_time.size()),
                                len(stratum.size()),      len(row.size())};
    double status[3];
    coxresid(&nn, &pp, data.time.data(), data.status.data(), detail::data_or(data.start, none),
             &nstart, detail::data_or(data.strata, none), &nstrata,
             detail::data_or(data.weights, none), &nweights, detail::data_or(data.offset, none),
             &noffset, p > 0 ? data.x.data().data() : &none, p > 0 ? fit.coef.data() : &none,
             need_cov && p > 0 ? fit.cov.data() : &none, &nvar, opts, &nopts,
             out(r.martingale), &lengths[0], out(r.deviance), &lengths[1], out(r.score),
             &lengths[2], out(r.dfbeta), &lengths[3], out(r.dfbetas), &lengths[4],
             out(r.schoenfeld), &lengths[5], out(r.scaled_schoenfeld), &lengths[6],
             out(r.event_time), &lengths[7], out(stratum), &lengths[8], out(row), &lengths[9],
             status);
    if (status[0] != HAZKIT_COX_OK) {
        static const char* const names[] = {"fit.coef", "fit.cov", "fit.cov's length",
                                            "options", "options' length"};
        detail::fail_status(fn, status,
                            detail::cox_post_argument(static_cast<int>(status[1]), names, 5));
    }
    r.event_stratum.resize(stratum.size());
    r.event_row.resize(row.size());
    for (std::size_t e = 0; e < stratum.size(); ++e) {
        r.event_stratum[e] = static_cast<std::size_t>(stratum[e]) - 1;
        r.event_row[e] = static_cast<std::size_t>(row[e]) - 1;
    }
    return r;
}

// The robust variance of `fit` on `data`, rows with equal values of
// `cluster` (one per row, any finite values; empty: every row its own
// cluster) forming a cluster; ties and the Cholesky tolerance of `opt`.
inline cox_robust_variance robust_cox(const cox_data& data, const cox_fit& fit,
                                      std::span<const double> cluster = {},
                                      const cox_options& opt = {}) {
    constexpr const char* fn = "robust_cox";
    detail::check_post_fit(fn, data, fit, true);
    const std::size_t n = data.time.size();
    const std::size_t p = data.x.cols();
    detail::check_column(fn, "cluster", cluster, n);
    if (!(opt.cholesky_tolerance > 0.0 && opt.cholesky_tolerance < 1.0))
        detail::fail(fn, "options.cholesky_tolerance = " + detail::num(opt.cholesky_tolerance) +
                             " is not in (0, 1)");

    cox_robust_variance r;
    r.cov.resize(p * p);
    const double none = 0.0;
    auto len = [](std::size_t k) { return static_cast<double>(k); };
    const double nn = len(n), pp = len(p), nstart = len(data.start.size()),
                 nstrata = len(data.strata.size()), nweights = len(data.weights.size()),
                 noffset = len(data.offset.size()), ncluster = len(cluster.size());
    // ties, and the defaults up to the Cholesky tolerance
    const double opts[4] = {opt.ties == cox_ties::efron ? 1.0 : 0.0,
                            static_cast<double>(opt.max_iterations), opt.tolerance,
                            opt.cholesky_tolerance};
    const double nopts = 4.0;
    double scratch = 0.0;
    double status[3];
    coxrobust(&nn, &pp, data.time.data(), data.status.data(), detail::data_or(data.start, none),
              &nstart, detail::data_or(data.strata, none), &nstrata,
              detail::data_or(data.weights, none), &nweights, detail::data_or(data.offset, none),
              &noffset, p > 0 ? data.x.data().data() : &none, p > 0 ? fit.coef.data() : &none,
              p > 0 ? fit.cov.data() : &none, opts, &nopts, detail::data_or(cluster, none),
              &ncluster, p > 0 ? r.cov.data() : &scratch, &r.score_test, status);
    if (status[0] != HAZKIT_COX_OK) {
        static const char* const names[] = {"fit.coef", "fit.cov", "options", "options' length",
                                            "cluster", "cluster's length"};
        detail::fail_status(fn, status,
                            detail::cox_post_argument(static_cast<int>(status[1]), names, 6));
    }
    r.se.resize(p);
    for (std::size_t a = 0; a < p; ++a) r.se[a] = std::sqrt(r.cov[a * p + a]);
    return r;
}

}  // namespace hazkit

#endif  // HAZKIT_COX_RESIDUALS_HPP
