// Linear predictor and relative risk of a block of subjects.
#pragma once

#include "frame/frame.hpp"

namespace hazkit::kernels {

// Linear predictor, row by row.
//   eta[j] = ((...((0 + beta[0]*x[j][0]) + beta[1]*x[j][1]) + ...) + beta[21]*x[j][21])
// Each element starts at +0 and receives its NCOV products in covariate order,
// every partial sum rounded to a double: the same values as the covariate-outer
// loop (clear eta, then for c, for j: eta[j] = beta[c]*x[j][c] + eta[j]), with
// one pass over x instead of NCOV strided passes.
// x: n rows of NCOV; beta: NCOV; eta: n.  eta must not overlap x or beta.
void linear_predictor(const double* x, const double* beta, double* eta, int32_t n) noexcept;

// Relative risks of a block: eta = x * beta as above, then w = exp(eta).
// Bit for bit the pair clin then expo on the same rows.
void relative_risk(const double* x, const double* beta, double* eta, double* w,
                   int32_t n) noexcept;

// Relative risks of rows j0 .. j0+nb-1 of x (n rows in all) into eta[0 .. nb-1]
// and w[0 .. nb-1], the same values as relative_risk on those rows.  Formed in
// sub-blocks of a few rows, each followed by its exponentials, while the rows
// that a pass running in direction `dir` (+1 forward, -1 backward over the
// subjects) in blocks of `block` rows needs one block later are prefetched:
// the memory traffic of the next block overlaps the arithmetic of this one.
void relative_risk_stream(const double* x, int32_t n, int32_t j0, int32_t nb, int dir,
                          int32_t block, const double* beta, double* eta, double* w) noexcept;

// Rows of x up to which it is taken to stay in the last-level cache (23 MB);
// passes over more rows stream it from memory.
inline constexpr int32_t kCachedRows = 1 << 17;

}  // namespace hazkit::kernels
