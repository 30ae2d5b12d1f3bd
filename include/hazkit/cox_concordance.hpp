// cox_concordance.hpp: Harrell's concordance of a Cox model's linear
// predictor in C++20, over the C entry point coxconc of hazkit_cox
// (hazkit_cox.h).  Header-only; link against hazkit_cox (hazkit::hazkit_cox).
//
// concordance_cox() checks its arguments and throws std::invalid_argument
// naming the argument, the row and the fault; on valid data it returns what
// coxconc computes, bit for bit.  The data are a cox_data (cox.hpp) whose x
// is not read; the predictor is one value per row, e.g. a fit's
// linear_predictors (which hold the offset; data.offset is not used).
#ifndef HAZKIT_COX_CONCORDANCE_HPP
#define HAZKIT_COX_CONCORDANCE_HPP

#include "cox.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace hazkit {

// As R's concordance() reports it for a Cox fit: pairs within strata, each
// of weight w_i w_j; a larger predictor is a higher hazard (hazkit_cox.h,
// coxconc, states every count and the variance).
struct cox_concordance_result {
    double concordance = 0.0;  // (concordant + tied_x / 2) / (concordant + discordant + tied_x)
    double std_err = 0.0;      // sqrt(var)
    double var = 0.0;          // infinitesimal jackknife (by cluster when clusters are given)
    double concordant = 0.0, discordant = 0.0, tied_x = 0.0, tied_y = 0.0, tied_xy = 0.0;
    // Per stratum (distinct values of data.strata, ascending; one without
    // strata): concordant, discordant, tied_x, tied_y, tied_xy.
    std::vector<std::array<double, 5>> by_stratum;
};

namespace detail {

// The names of coxconc's arguments, by position (1-based), for messages.
inline const char* coxconc_argument(int arg) {
    static const char* const names[] = {
        "",        "n",               "p",       "data.time", "data.status", "data.start",
        "data.start's length", "data.strata", "data.strata's length", "data.weights",
        "data.weights' length", "data.offset", "data.offset's length", "lp", "cluster",
        "cluster's length", "result", "by_stratum", "by_stratum's length"};
    return arg >= 1 && arg <= 18 ? names[arg] : "argument";
}

}  // namespace detail

// The concordance of lp (one per row of data) with data's survival times;
// clusters (empty, or one per row) group the rows of the variance.
inline cox_concordance_result concordance_cox(const cox_data& data, std::span<const double> lp,
                                              std::span<const double> cluster = {}) {
    constexpr const char* fn = "concordance_cox";
    const std::size_t n = data.time.size();
    if (n == 0) detail::fail(fn, "data.time is empty: at least one row is needed");
    detail::check_size(fn, "data.status", data.status.size(), n, "one per row");
    detail::check_size(fn, "lp", lp.size(), n, "one per row");
    detail::check_column(fn, "data.start", data.start, n);
    detail::check_column(fn, "data.strata", data.strata, n);
    detail::check_column(fn, "data.weights", data.weights, n);
    detail::check_column(fn, "data.offset", data.offset, n);
    detail::check_column(fn, "cluster", cluster, n);

    // The strata's count K, for the per-stratum counts.
    std::size_t k = 1;
    if (!data.strata.empty()) {
        for (std::size_t j = 0; j < n; ++j)
            if (!std::isfinite(data.strata[j]))
                detail::fail(fn, "data.strata at row " + detail::num(j) + " is not finite");
        std::vector<double> v(data.strata.begin(), data.strata.end());
        std::sort(v.begin(), v.end());
        k = static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
    }
    const double nn = static_cast<double>(n), pp = 0.0;
    auto len = [](std::span<const double> v) { return static_cast<double>(v.size()); };
    const double nstart = len(data.start), nstrata = len(data.strata), nweights = len(data.weights),
                 noffset = len(data.offset), ncluster = len(cluster);
    const double nper = static_cast<double>(5 * k);
    const double none = 0.0;
    auto ptr = [&](std::span<const double> v) { return v.empty() ? &none : v.data(); };
    std::array<double, HAZKIT_COX_NCONC> r{};
    std::vector<double> per(5 * k);
    double status[3];
    coxconc(&nn, &pp, data.time.data(), data.status.data(), ptr(data.start), &nstart,
            ptr(data.strata), &nstrata, ptr(data.weights), &nweights, ptr(data.offset), &noffset,
            lp.data(), ptr(cluster), &ncluster, r.data(), per.data(), &nper, status);
    if (status[0] != HAZKIT_COX_OK) {
        static const char* const faults[] = {"", "is not a valid count", "has the wrong length",
                                             "is not finite", "is out of range",
                                             "could not be given memory"};
        const int code = static_cast<int>(status[0]);
        std::string where = detail::coxconc_argument(static_cast<int>(status[1]));
        if (status[2] > 0) where += " at row " + detail::num(status[2] - 1.0);
        if (code == HAZKIT_COX_NO_MEMORY) where = "scratch memory";
        detail::fail(fn, where + " " + (code >= 1 && code <= 5 ? faults[code] : "is invalid"));
    }
    cox_concordance_result c;
    c.concordance = r[HAZKIT_COX_CONC_CONCORDANCE];
    c.std_err = r[HAZKIT_COX_CONC_STD];
    c.var = r[HAZKIT_COX_CONC_VAR];
    c.concordant = r[HAZKIT_COX_CONC_CONCORDANT];
    c.discordant = r[HAZKIT_COX_CONC_DISCORDANT];
    c.tied_x = r[HAZKIT_COX_CONC_TIED_X];
    c.tied_y = r[HAZKIT_COX_CONC_TIED_Y];
    c.tied_xy = r[HAZKIT_COX_CONC_TIED_XY];
    c.by_stratum.resize(k);
    for (std::size_t q = 0; q < k; ++q)
        for (std::size_t a = 0; a < 5; ++a) c.by_stratum[q][a] = per[5 * q + a];
    return c;
}

// The same for a fit of the data (fit_cox): its linear predictors.
inline cox_concordance_result concordance_cox(const cox_data& data, const cox_fit& fit,
                                              std::span<const double> cluster = {}) {
    return concordance_cox(data, fit.linear_predictors, cluster);
}

}  // namespace hazkit

#endif  // HAZKIT_COX_CONCORDANCE_HPP
