// Harrell's concordance of a linear predictor with survival times, its
// pair counts and its infinitesimal-jackknife variance, in O(n log n).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

// Pair counts, in this order (HAZKIT_COX_CONC_CONCORDANT ..).
inline constexpr int kPairKinds = 5;

// Results (see hazkit_cox.h, coxconc): result[0 .. 7] and, when per_length
// is not 0, 5 counts per stratum in stratum order in per_stratum, whose
// length must then be 5 K.
struct ConcordanceOut {
    double* result;
    double* per_stratum;
    int64_t per_length;
};

// Computes the statistic for lp on the checked data in (read_input; its x
// and offset are not read) and, when cluster is not null, the variance of
// its cluster sums; lp and cluster in the caller's row order.  Returns
// HAZKIT_COX_OK, HAZKIT_COX_NO_MEMORY when scratch memory cannot be obtained
// or HAZKIT_COX_BAD_LENGTH when per_length is neither 0 nor 5 K (nothing
// written then).
int concordance(const Input& in, const double* lp, const double* cluster,
                const ConcordanceOut& out) noexcept;

}  // namespace hazkit::cox
