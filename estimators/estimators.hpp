// Kernels of the estimators.  Counts arrive already read by the entry points.
#pragma once

#include "frame/frame.hpp"

namespace hazkit::kernels {

// Kaplan-Meier with Greenwood's variance (hvar may be null: survival alone).
// n is the subject count as somdsom reads it, m >= 1.
void kaplan_meier(const double* idx, int32_t n, int32_t m, const double* status,
                  double* surv, double* hvar) noexcept;

// Nelson-Aalen cumulative hazard and its variance; m >= 1.
void nelson_aalen(const double* idx, int32_t n, int32_t m, const double* status,
                  double* cumhaz, double* hvar) noexcept;

// lik[j] = w_j / s0[slot(j)]; n >= 1.
void partial_likelihood_ratios(const double* x, const double* idx, int32_t n,
                               const double* beta, int32_t m, double* lik) noexcept;

// resid[j][c] = x[j][c] - s1[slot(j)][c] / s0[slot(j)]; n >= 1.
void partial_likelihood_residuals(const double* x, const double* idx, int32_t n,
                                  const double* beta, int32_t m, double* resid) noexcept;

// Breslow cumulative baseline hazard, its variance term and gradient; n >= 1.
void breslow_hazard(const double* x, const double* idx, const double* status, int32_t n,
                    const double* beta, int32_t m, double* haz, double* dhaz,
                    double* hvar) noexcept;

// Breslow hazard from caller weights; last = idx[n-1] as a real; n >= 1.
void breslow_hazard_weighted(const double* w, const double* idx, const double* status,
                             int32_t n, double last, double* haz) noexcept;

}  // namespace hazkit::kernels
