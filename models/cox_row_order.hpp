// The order of the rows that the post-fit passes (survival curves, the test
// of proportional hazards) walk: by stratum, then time descending, with
// sorted copies of the per-row scalars but not of the covariates (each pass
// reads those as it needs them).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

// Rows sorted by stratum (ascending by value), then time (descending), ties
// in the caller's order; sorted copies of the per-row scalars.
struct RowOrder {
    int64_t n = 0;
    int32_t strata = 0;             // K
    bool counting = false;          // (start, stop] data
    int64_t* order = nullptr;       // n: sorted position -> caller row
    int64_t* stratum_end = nullptr; // K: end position of each stratum
    int64_t* by_start = nullptr;    // n (counting): positions by stratum, start descending
    double* time = nullptr;         // n, sorted
    double* status = nullptr;       // n
    double* weight = nullptr;       // n (1 when absent)
    double* offset = nullptr;       // n (0 when absent)
    double* start = nullptr;        // n (counting)
    void* block = nullptr;          // the one allocation behind the arrays

    RowOrder() = default;
    RowOrder(const RowOrder&) = delete;
    RowOrder& operator=(const RowOrder&) = delete;
    ~RowOrder();
};

// The centre of R's coxph and survfit.coxph, in the caller's row order: each column's
// weighted mean (unit weights when absent or all 0), except that a column
// whose values all lie in {-1, 0, 1} is centred at 0; and the offset's
// weighted mean (0 when absent).  mean: p.
void r_centre(const Input& in, double* mean, double& offset_mean) noexcept;

// Sorts the rows of in.  False when memory cannot be obtained.
bool build_row_order(const Input& in, RowOrder& r) noexcept;

}  // namespace hazkit::cox
