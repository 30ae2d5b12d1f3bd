// A symmetric positive semi-definite matrix factored as L D L' with a
// tolerance: columns are taken in order, and a column whose pivot falls below
// tol times the largest diagonal element (or is not finite) is dropped, its
// pivot and its part of L set to 0.  The dropped columns are the ones that the
// columns before them alias (a constant column, or x3 = x1 + x2: x3).
#pragma once

#include <cstdint>

namespace hazkit::cox {

// Factors a (p x p, row-major, symmetric; only the lower triangle is read and
// written) in place: D on the diagonal, L below it (unit diagonal implied).
// Returns the rank: the number of columns kept.
int32_t ldl_factor(double* a, int32_t p, double tol) noexcept;

// Solves (L D L') y = b in place over the kept columns; y = 0 at the dropped
// ones.
void ldl_solve(const double* a, int32_t p, double* y) noexcept;

// The generalised inverse from the factor: (L D L')^-1 over the kept
// columns, 0 in the rows and columns of the dropped ones; v: p x p, full,
// symmetric by construction.  f: p*p scratch.
void ldl_inverse(const double* a, int32_t p, double* v, double* f) noexcept;

}  // namespace hazkit::cox
