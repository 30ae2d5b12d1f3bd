// cox_zph.hpp: the test of proportional hazards of a fitted Cox model in
// C++20, over the C entry point coxzph of hazkit_cox (hazkit_cox.h).
// Header-only; link against hazkit_cox.
//
// cox_zph() checks its arguments and throws std::invalid_argument naming the
// argument, the row and the fault; on valid input it returns what coxzph
// computes, bit for bit.
#ifndef HAZKIT_COX_ZPH_HPP
#define HAZKIT_COX_ZPH_HPP

#include "cox.hpp"
#include "cox_survival.hpp"  // detail::fail_status

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hazkit {

// g(t): 1 - the Kaplan-Meier estimate just before t, the rank of t, t.
enum class zph_transform { km, rank, identity };

// p + 1 entries each: the covariates in order, then the global test.  An
// aliased covariate (NaN coefficient) has NaN chisq and p and df 0.
struct cox_zph_test {
    std::vector<double> chisq, df, p;
};

namespace detail {

inline const char* coxzph_argument(int arg) {
    static const char* const names[] = {
        "",        "n",      "p",         "data.time", "data.status", "data.start",
        "data.start's length", "data.strata", "data.strata's length", "data.weights",
        "data.weights' length", "data.offset", "data.offset's length", "data.x", "coef",
        "options", "options' length", "transform"};
    return arg >= 1 && arg <= 17 ? names[arg] : "argument";
}

}  // namespace detail

// The test at a fit's coefficients (p, NaN: aliased) with the fit's ties.
inline cox_zph_test cox_zph(const cox_data& data, std::span<const double> coef,
                            zph_transform transform = zph_transform::km,
                            cox_ties ties = cox_ties::efron) {
    constexpr const char* fn = "cox_zph";
    const std::size_t n = data.time.size();
    const std::size_t p = data.x.cols();
    detail::check_cox_data(fn, data);
    detail::check_size(fn, "coef", coef.size(), p, "one per column of data.x");

    const double none = 0.0;
    auto ptr = [&](std::span<const double> v) { return v.empty() ? &none : v.data(); };
    auto len = [](std::span<const double> v) { return static_cast<double>(v.size()); };
    const double nn = static_cast<double>(n), pp = static_cast<double>(p);
    const double nstart = len(data.start), nstrata = len(data.strata),
                 nweights = len(data.weights), noffset = len(data.offset);
    const double opts[1] = {ties == cox_ties::efron ? 1.0 : 0.0};
    const double nopts = 1;
    const double tr = transform == zph_transform::km     ? HAZKIT_COX_ZPH_KM
                      : transform == zph_transform::rank ? HAZKIT_COX_ZPH_RANK
                                                         : HAZKIT_COX_ZPH_IDENTITY;
    cox_zph_test t;
    t.chisq.resize(p + 1);
    t.df.resize(p + 1);
    t.p.resize(p + 1);
    double status[3];
    coxzph(&nn, &pp, data.time.data(), data.status.data(), ptr(data.start), &nstart,
           ptr(data.strata), &nstrata, ptr(data.weights), &nweights, ptr(data.offset), &noffset,
           p > 0 ? data.x.data().data() : &none, p > 0 ? coef.data() : &none, opts, &nopts, &tr,
           t.chisq.data(), t.df.data(), t.p.data(), status);
    if (status[0] != HAZKIT_COX_OK) detail::fail_status(fn, status, detail::coxzph_argument);
    return t;
}

}  // namespace hazkit

#endif  // HAZKIT_COX_ZPH_HPP
