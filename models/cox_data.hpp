// The data of a Cox model: the caller's arrays, checked, and the sorted,
// centred and scaled copy that the likelihood passes read.
#pragma once

#include <cstdint>

namespace hazkit::cox {

// A status: code (HAZKIT_COX_*), 1-based argument and row (0: none).
struct Status {
    int code = 0;
    int arg = 0;
    int64_t row = 0;
    bool ok() const noexcept { return code == 0; }
};

// Argument positions of the data in coxfit and coxstep.
enum DataArg : int {
    kArgN = 1, kArgP, kArgTime, kArgStatus, kArgStart, kArgNStart, kArgStrata, kArgNStrata,
    kArgWeights, kArgNWeights, kArgOffset, kArgNOffset, kArgX
};

// The caller's arrays; absent optional arrays are null.
struct Input {
    int64_t n = 0;
    int32_t p = 0;
    const double* time = nullptr;
    const double* status = nullptr;
    const double* start = nullptr;
    const double* strata = nullptr;
    const double* weights = nullptr;
    const double* offset = nullptr;
    const double* x = nullptr;
};

// Reads a count cell holding a whole number in [lo, hi]; false otherwise.
bool read_whole(const double* cell, int64_t lo, int64_t hi, int64_t& out) noexcept;

// Reads the data arguments of coxfit and coxstep (count cells, length cells,
// values) into in.  Every value is checked before anything else happens.
Status read_input(const double* n, const double* p, const double* time, const double* status,
                  const double* start, const double* nstart, const double* strata,
                  const double* nstrata, const double* weights, const double* nweights,
                  const double* offset, const double* noffset, const double* x,
                  Input& in) noexcept;

// Rows sorted by stratum (ascending), then time (descending), ties in the
// caller's order; covariates centred at their weighted means and scaled by
// the reciprocal of their weighted mean absolute deviation, so that every
// column is of order 1 whatever its units:
//   mean[c]  = (sum_j w_j x[j][c]) / (sum_j w_j),           caller's row order
//   scale[c] = (sum_j w_j) / (sum_j w_j |x[j][c] - mean[c]|), 1 when that sum is 0
//   z[i][c]  = (x[order[i]][c] - mean[c]) * scale[c]
// (an unweighted fit takes w = 1; a fit whose weights are all 0 takes w = 1
// for the means and scales alike).
struct Sorted {
    int64_t n = 0;
    int32_t p = 0;
    int32_t strata = 0;          // K
    bool counting = false;       // (start, stop] data
    int64_t* order = nullptr;    // n: sorted position -> caller row
    int64_t* stratum_end = nullptr;  // K: end position of each stratum
    int64_t* by_start = nullptr; // n (counting): positions by stratum, start descending
    double* start_by = nullptr;  // n (counting): start[by_start[k]], read in that order
    double* z = nullptr;         // n*p
    double* time = nullptr;      // n
    double* status = nullptr;    // n
    double* weight = nullptr;    // n
    double* offset = nullptr;    // n
    double* start = nullptr;     // n (counting)
    double* mean = nullptr;      // p
    double* scale = nullptr;     // p
    void* block = nullptr;       // the one allocation behind the arrays

    Sorted() = default;
    Sorted(const Sorted&) = delete;
    Sorted& operator=(const Sorted&) = delete;
    ~Sorted();
};

// Builds the sorted copy.  With `centre` (p values) the covariates are centred
// there and not scaled; with `codes`, the strata are whole numbers 1 .. K
// taken as given (coxstep) instead of ranked by value.  False when memory
// cannot be obtained.
bool build_sorted(const Input& in, const double* centre, int32_t codes, Sorted& s) noexcept;

}  // namespace hazkit::cox
