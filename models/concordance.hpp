// Harrell's concordance of a linear predictor with survival times, its
// pair counts and its infinitesimal-jackknife variance, on the sorted data
// (models/cox_data.hpp), in O(n log n).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

// Pair counts, in this order (HAZKIT_COX_CONC_CONCORDANT ..).
inline constexpr int kPairKinds = 5;

// Results (see hazkit_cox.h, coxconc): result[0 .. 7] and, when per_stratum
// is not null, 5 counts per stratum in stratum order.
struct ConcordanceOut {
    double* result;
    double* per_stratum;
};

// Computes the statistic for lp (the caller's row order) on s (built with
// p = 0) and, when cluster is not null (the caller's row order), the variance
// of its cluster sums.  False when scratch memory cannot be obtained
// (nothing written then).
bool concordance(const Sorted& s, const double* lp, const double* cluster,
                 const ConcordanceOut& out) noexcept;

}  // namespace hazkit::cox
