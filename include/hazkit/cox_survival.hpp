// cox_survival.hpp: survival curves of a fitted Cox model for covariate
// profiles in C++20, over the C entry point coxsurv of hazkit_cox
// (hazkit_cox.h).  Header-only; link against hazkit_cox.
//
// cox_survival() checks its arguments and throws std::invalid_argument naming
// the argument, the row and the fault; on valid input it returns what coxsurv
// computes, bit for bit.
#ifndef HAZKIT_COX_SURVIVAL_HPP
#define HAZKIT_COX_SURVIVAL_HPP

#include "cox.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hazkit {

struct cox_curve_options {
    cox_ties ties = cox_ties::efron;  // the fit's ties
    double level = 0.95;              // of the log-scale bands, in (0, 1)
    std::optional<cox_ties> hazard;   // the increments; by default the fit's ties
};

// The curves of every stratum for each profile: `times` rows (the distinct
// times of each stratum, ascending, stratum after stratum) by `profiles`
// columns, row-major (profile j at row t in element t * profiles + j).
struct cox_curves {
    std::size_t times = 0, profiles = 0;
    std::vector<double> time, stratum, n_risk, n_event;     // times each
    std::vector<double> surv, std_err, cumhaz, std_chaz, lower, upper;  // times * profiles
};

namespace detail {

inline const char* coxsurv_argument(int arg) {
    static const char* const names[] = {
        "",       "n",        "p",       "data.time", "data.status", "data.start",
        "data.start's length", "data.strata", "data.strata's length", "data.weights",
        "data.weights' length", "data.offset", "data.offset's length", "data.x", "coef", "var",
        "options", "options' length", "profiles' rows", "profiles", "profile_offset",
        "profile_offset's length", "options.level or options.hazard", "curve options' length",
        "capacity"};
    return arg >= 1 && arg <= 24 ? names[arg] : "argument";
}

[[noreturn]] inline void fail_status(const char* fn, const double* status,
                                     const char* (*argument)(int)) {
    static const char* const faults[] = {"", "is not a valid count", "has the wrong length",
                                         "is not finite", "is out of range",
                                         "could not be given memory"};
    const int code = static_cast<int>(status[0]);
    std::string where = argument(static_cast<int>(status[1]));
    if (status[2] > 0) where += " at element " + num(status[2] - 1.0);
    if (code == HAZKIT_COX_NO_MEMORY) where = "scratch memory";
    fail(fn, where + " " + (code >= 1 && code <= 5 ? faults[code] : "is invalid"));
}

}  // namespace detail

// Curves for the rows of `profiles` (k x p, in data.x's columns), with
// optional offsets (empty, or one per profile), from a fit's coefficients
// (NaN: aliased) and their variance (p x p, row-major).
inline cox_curves cox_survival(const cox_data& data, std::span<const double> coef,
                               std::span<const double> var, const matrix_view& profiles,
                               std::span<const double> profile_offset = {},
                               const cox_curve_options& opt = {}) {
    constexpr const char* fn = "cox_survival";
    const std::size_t n = data.time.size();
    const std::size_t p = data.x.cols();
    const std::size_t k = profiles.rows();
    detail::check_cox_data(fn, data);
    detail::check_size(fn, "coef", coef.size(), p, "one per column of data.x");
    detail::check_size(fn, "var", var.size(), p * p, "p x p");
    if (k == 0) detail::fail(fn, "profiles has no rows: at least one profile is needed");
    if (profiles.cols() != p)
        detail::fail(fn, "profiles has " + detail::num(profiles.cols()) + " columns, expected " +
                             detail::num(p) + " (data.x's)");
    if (!profile_offset.empty() && profile_offset.size() != k)
        detail::fail(fn, "profile_offset has " + detail::num(profile_offset.size()) +
                             " elements, expected 0 or " + detail::num(k));
    if (!(opt.level > 0.0 && opt.level < 1.0))
        detail::fail(fn, "options.level = " + detail::num(opt.level) + " is not in (0, 1)");

    const double none = 0.0;
    auto ptr = [&](std::span<const double> v) { return v.empty() ? &none : v.data(); };
    auto len = [](std::span<const double> v) { return static_cast<double>(v.size()); };
    const double nn = static_cast<double>(n), pp = static_cast<double>(p),
                 kk = static_cast<double>(k);
    const double nstart = len(data.start), nstrata = len(data.strata),
                 nweights = len(data.weights), noffset = len(data.offset),
                 nnewoffset = len(profile_offset);
    const double opts[1] = {opt.ties == cox_ties::efron ? 1.0 : 0.0};
    const double nopts = 1;
    const double copts[HAZKIT_COX_SURV_NOPTS] = {
        opt.level, opt.hazard.value_or(opt.ties) == cox_ties::efron ? 1.0 : 0.0};
    const double ncopts = HAZKIT_COX_SURV_NOPTS;

    cox_curves r;
    r.profiles = k;
    double status[3];
    double ntimes = 0.0;
    auto call = [&](double capacity) {
        const auto cap = static_cast<std::size_t>(capacity);
        for (auto* v : {&r.time, &r.stratum, &r.n_risk, &r.n_event}) v->assign(cap, 0.0);
        for (auto* v : {&r.surv, &r.std_err, &r.cumhaz, &r.std_chaz, &r.lower, &r.upper})
            v->assign(cap * k, 0.0);
        auto out = [&](std::vector<double>& v) { return v.empty() ? nullptr : v.data(); };
        double scratch = 0.0;  // where an empty result points
        auto o = [&](std::vector<double>& v) { return out(v) != nullptr ? out(v) : &scratch; };
        coxsurv(&nn, &pp, data.time.data(), data.status.data(), ptr(data.start), &nstart,
                ptr(data.strata), &nstrata, ptr(data.weights), &nweights, ptr(data.offset),
                &noffset, p > 0 ? data.x.data().data() : &none, p > 0 ? coef.data() : &none,
                p > 0 ? var.data() : &none, opts, &nopts, &kk,
                p > 0 ? profiles.data().data() : &none, ptr(profile_offset), &nnewoffset, copts,
                &ncopts, &capacity, &ntimes, o(r.time), o(r.stratum), o(r.n_risk), o(r.n_event),
                o(r.surv), o(r.std_err), o(r.cumhaz), o(r.std_chaz), o(r.lower), o(r.upper),
                status);
    };
    // The number of times is at most n; a large call asks for it first.
    const bool small = n * k <= (std::size_t{1} << 20);
    call(small ? nn : 0.0);
    if (!small && status[0] == HAZKIT_COX_BAD_LENGTH && status[1] == 24) call(ntimes);
    if (status[0] != HAZKIT_COX_OK) detail::fail_status(fn, status, detail::coxsurv_argument);
    r.times = static_cast<std::size_t>(ntimes);
    for (auto* v : {&r.time, &r.stratum, &r.n_risk, &r.n_event}) v->resize(r.times);
    for (auto* v : {&r.surv, &r.std_err, &r.cumhaz, &r.std_chaz, &r.lower, &r.upper})
        v->resize(r.times * k);
    return r;
}

}  // namespace hazkit

#endif  // HAZKIT_COX_SURVIVAL_HPP
