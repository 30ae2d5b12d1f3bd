// cox.hpp: the Cox proportional-hazards model in C++20, over the C entry
// point coxfit of hazkit_cox (hazkit_cox.h).  Header-only; link against
// hazkit_cox (hazkit::hazkit_cox).
//
// fit_cox() checks its data and options and throws std::invalid_argument
// naming the argument, the row and the fault; on valid data it returns what
// coxfit computes, bit for bit.  A fit that does not converge is not an
// error: converged is false and message says why (the iteration limit, or
// coefficients that tend to infinity, named in `infinite`).  Columns aliased
// by the others (or constant) get no coefficient: NaN, named in `aliased`.
#ifndef HAZKIT_COX_HPP
#define HAZKIT_COX_HPP

#include "hazkit/hazkit_cox.h"
#include "hazkit/layout.hpp"
#include "hazkit/prepare.hpp"
#include "hazkit/routines.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hazkit {

enum class cox_ties { breslow, efron };

// The stopping rule and defaults of R's coxph: converged when the relative
// change of the log partial likelihood is at most `tolerance`, at most
// `max_iterations` Newton-Raphson steps.
struct cox_options {
    cox_ties ties = cox_ties::efron;
    int max_iterations = 20;
    double tolerance = 1e-9;
    double cholesky_tolerance = 0x1p-39;  // pivots below this times the largest: aliased
    // A coefficient tends to infinity when the step still due exceeds both the
    // tolerance and this times |coefficient|; NaN: sqrt(tolerance), as in R.
    double infinity_tolerance = std::numeric_limits<double>::quiet_NaN();
};

// The data, one row per observation, in any order.  time is the event or
// censoring time (the stop time of (start, stop] data); status 0 or 1; x has
// one row per observation and p columns (p = 0: the null model).  The
// optional columns are empty or one per row.
struct cox_data {
    std::span<const double> time;
    std::span<const double> status;
    matrix_view x;
    std::span<const double> start = {};
    std::span<const double> strata = {};
    std::span<const double> weights = {};
    std::span<const double> offset = {};
};

struct cox_fit {
    std::vector<double> coef;   // p; NaN where aliased
    std::vector<double> se;     // standard errors, sqrt of the diagonal of cov
    std::vector<double> cov;    // p x p, row-major: the inverse information
    std::vector<double> means;  // the weighted covariate means the fit is centred at
    std::vector<double> linear_predictors;  // per row, caller's order, centred at means
    double loglik = 0.0;        // at coef
    double loglik_null = 0.0;   // at the initial values (0 by default)
    double score_test = 0.0, wald_test = 0.0, lr_test = 0.0;
    std::size_t df = 0;         // coefficients not aliased
    int iterations = 0;
    double events = 0.0;
    std::size_t strata = 1;
    bool converged = false;
    std::vector<std::size_t> aliased;   // columns without a coefficient
    std::vector<std::size_t> infinite;  // columns whose coefficient tends to infinity
    std::string message;        // "converged", or what stopped the fit
};

namespace detail {

// The names of coxfit's arguments, by position (1-based), for messages.
inline const char* coxfit_argument(int arg) {
    static const char* const names[] = {
        "",        "n",     "p",           "time",   "status", "start",  "start's length",
        "strata",  "strata's length", "weights", "weights' length", "offset", "offset's length",
        "x",       "init",  "init's length", "options", "options' length"};
    return arg >= 1 && arg <= 17 ? names[arg] : "argument";
}

inline void check_column(const char* fn, const char* what, std::span<const double> v,
                         std::size_t n) {
    if (!v.empty() && v.size() != n)
        fail(fn, std::string(what) + " has " + num(v.size()) + " elements, expected 0 or " +
                     num(n) + " (one per row)");
}

// The lengths of a data set: at least one row, n = data.time.size(), a
// status and a row of x per row, the optional columns empty or of n.
inline void check_cox_data(const char* fn, const cox_data& data) {
    const std::size_t n = data.time.size();
    if (n == 0) fail(fn, "data.time is empty: at least one row is needed");
    check_size(fn, "data.status", data.status.size(), n, "one per row");
    if (data.x.rows() != n)
        fail(fn, "data.x has " + num(data.x.rows()) + " rows, expected " + num(n) +
                     " (one per row)");
    check_column(fn, "data.start", data.start, n);
    check_column(fn, "data.strata", data.strata, n);
    check_column(fn, "data.weights", data.weights, n);
    check_column(fn, "data.offset", data.offset, n);
}

// Checks a prepared data set (whose fields a caller may have changed).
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

// Fits the model from `init` (p values; empty: zeros).
inline cox_fit fit_cox(const cox_data& data, const cox_options& opt = {},
                       std::span<const double> init = {}) {
    constexpr const char* fn = "fit_cox";
    const std::size_t n = data.time.size();
    const std::size_t p = data.x.cols();
    detail::check_cox_data(fn, data);
    if (!init.empty() && init.size() != p)
        detail::fail(fn, "init has " + detail::num(init.size()) + " elements, expected 0 or " +
                             detail::num(p));
    if (opt.max_iterations < 0)
        detail::fail(fn, "options.max_iterations = " + detail::num(double(opt.max_iterations)) +
                             " is negative");
    auto in_unit = [&](const char* what, double v) {
        if (!(v > 0.0 && v < 1.0))
            detail::fail(fn, std::string("options.") + what + " = " + detail::num(v) +
                                 " is not in (0, 1)");
    };
    in_unit("tolerance", opt.tolerance);
    in_unit("cholesky_tolerance", opt.cholesky_tolerance);
    const bool own_infinity = !std::isnan(opt.infinity_tolerance);
    if (own_infinity && !(opt.infinity_tolerance > 0.0 && std::isfinite(opt.infinity_tolerance)))
        detail::fail(fn, "options.infinity_tolerance = " + detail::num(opt.infinity_tolerance) +
                             " is not a positive finite number");

    const double nn = static_cast<double>(n), pp = static_cast<double>(p);
    auto len = [&](std::span<const double> v) { return static_cast<double>(v.size()); };
    const double nstart = len(data.start), nstrata = len(data.strata), nweights = len(data.weights),
                 noffset = len(data.offset), ninit = len(init);
    const double opts[HAZKIT_COX_NOPTS] = {opt.ties == cox_ties::efron ? 1.0 : 0.0,
                                           static_cast<double>(opt.max_iterations), opt.tolerance,
                                           opt.cholesky_tolerance, opt.infinity_tolerance};
    const double nopts = own_infinity ? HAZKIT_COX_NOPTS : HAZKIT_COX_OPT_TOLINF;
    const double none = 0.0;
    auto ptr = [&](std::span<const double> v) { return v.empty() ? &none : v.data(); };

    cox_fit f;
    f.coef.resize(p);
    f.cov.resize(p * p);
    f.means.resize(p);
    f.linear_predictors.resize(n);
    std::vector<double> flags(p);
    double info[HAZKIT_COX_NINFO];
    double status[3];
    coxfit(&nn, &pp, data.time.data(), data.status.data(), ptr(data.start), &nstart,
           ptr(data.strata), &nstrata, ptr(data.weights), &nweights, ptr(data.offset), &noffset,
           p > 0 ? data.x.data().data() : &none, ptr(init), &ninit, opts, &nopts, f.coef.data(),
           f.cov.data(), f.means.data(), flags.data(), f.linear_predictors.data(), info, status);
    if (status[0] != HAZKIT_COX_OK) {
        static const char* const faults[] = {"", "is not a valid count", "has the wrong length",
                                             "is not finite", "is out of range",
                                             "could not be given memory"};
        const int code = static_cast<int>(status[0]);
        std::string where = detail::coxfit_argument(static_cast<int>(status[1]));
        if (status[2] > 0) where += " at row " + detail::num(status[2] - 1.0);
        if (code == HAZKIT_COX_NO_MEMORY) where = "scratch memory";
        detail::fail(fn, where + " " + (code >= 1 && code <= 5 ? faults[code] : "is invalid"));
    }
    f.se.resize(p);
    for (std::size_t a = 0; a < p; ++a) {
        f.se[a] = std::sqrt(f.cov[a * p + a]);
        if (flags[a] == HAZKIT_COX_ALIASED) {
            f.aliased.push_back(a);
            f.se[a] = std::numeric_limits<double>::quiet_NaN();
        }
        if (flags[a] == HAZKIT_COX_TENDS_TO_INFINITY) f.infinite.push_back(a);
    }
    f.loglik_null = info[HAZKIT_COX_INFO_LOGLIK0];
    f.loglik = info[HAZKIT_COX_INFO_LOGLIK];
    f.score_test = info[HAZKIT_COX_INFO_SCORE];
    f.wald_test = info[HAZKIT_COX_INFO_WALD];
    f.lr_test = info[HAZKIT_COX_INFO_LR];
    f.df = static_cast<std::size_t>(info[HAZKIT_COX_INFO_DF]);
    f.iterations = static_cast<int>(info[HAZKIT_COX_INFO_ITER]);
    f.events = info[HAZKIT_COX_INFO_EVENTS];
    f.strata = static_cast<std::size_t>(info[HAZKIT_COX_INFO_STRATA]);
    const int code = static_cast<int>(info[HAZKIT_COX_INFO_CODE]);
    f.converged = code == HAZKIT_COX_CONVERGED;
    if (code == HAZKIT_COX_CONVERGED) {
        f.message = "converged";
    } else if (code == HAZKIT_COX_MAXITER) {
        f.message = "did not converge in " + std::to_string(f.iterations) + " iterations";
    } else {
        f.message = "the log-likelihood converged while the coefficient of column";
        f.message += f.infinite.size() > 1 ? "s" : "";
        for (std::size_t i = 0; i < f.infinite.size(); ++i)
            f.message += (i == 0 ? " " : ", ") + std::to_string(f.infinite[i]);
        f.message += " tends to infinity";
    }
    return f;
}

// The same on data prepared for the routines (the first d.p columns of x).
inline cox_fit fit_cox(const prepared& d, const cox_options& opt = {}) {
    constexpr const char* fn = "fit_cox";
    detail::check_prepared(fn, d);
    const std::size_t n = d.n();
    std::vector<double> time(n), x(n * d.p);
    for (std::size_t j = 0; j < n; ++j) {
        time[j] = d.times[static_cast<std::size_t>(d.idx[j]) - 1];
        for (std::size_t c = 0; c < d.p; ++c) x[j * d.p + c] = d.x[j * ncov + c];
    }
    cox_data cd{time, d.status, matrix_view(x, n, d.p)};
    return fit_cox(cd, opt);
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
    detail::check_size(fn, "fit.means", fit.means.size(), p, "one per covariate of data");
    std::vector<double> centred(d.x);
    std::vector<double> beta(ncov, 0.0);
    for (std::size_t c = 0; c < p; ++c) beta[c] = std::isnan(fit.coef[c]) ? 0.0 : fit.coef[c];
    for (std::size_t j = 0; j < d.n(); ++j)
        for (std::size_t c = 0; c < p; ++c) centred[j * ncov + c] -= fit.means[c];
    const breslow_hazard_result b =
        breslow_hazard(matrix_view(centred, d.n(), ncov), d.idx, d.status, beta);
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
    r.center = fit.means;
    return r;
}

}  // namespace hazkit

#endif  // HAZKIT_COX_HPP
