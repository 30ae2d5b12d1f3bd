// The Cox model fitted by Newton-Raphson on the sorted, centred and scaled
// data (models/cox_data.hpp), each iteration one likelihood pass
// (models/cox_likelihood.hpp).
#pragma once

#include <cstdint>

#include "models/cox_data.hpp"

namespace hazkit::cox {

struct Options {
    bool efron = true;
    int32_t max_iter = 20;
    double eps = 1e-9;
    double tol_chol = 0x1p-39;  // 1.82e-12
    double tol_inf = 3.1622776601683795e-05;  // sqrt(eps) unless given
};

// Reads opts[0 .. nopts-1] over the defaults; the status names argument
// `arg` (opts) and the 1-based element.
Status read_options(const double* opts, const double* nopts, int arg_opts, int arg_nopts,
                    Options& o) noexcept;

// Results, in the caller's units and row order (see hazkit_cox.h).
struct FitOut {
    double* coef;   // p
    double* var;    // p*p
    double* means;  // p
    double* flags;  // p
    double* lp;     // n
    double* info;   // HAZKIT_COX_NINFO
};

// Fits from init (p values in the caller's units, or null: zeros).  False
// when scratch memory cannot be obtained (nothing written then).
bool fit(const Sorted& s, const double* init, const Options& o, const FitOut& out) noexcept;

}  // namespace hazkit::cox
