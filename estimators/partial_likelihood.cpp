// Cox partial-likelihood terms, Breslow ties.
//   lik[j]      = w_j / s0[slot(j)]
//   resid[j][c] = x[j][c] - (s1[slot(j)][c] / s0[slot(j)])   (quotient first)
// with s0, s1 the risk-set sums and first moments of the relative risks.
// The relative risks are formed once, in the fused risk-set pass; they are the
// same doubles that clin then expo (inside soms0, soms1) would give.
#include "estimators/estimators.hpp"
#include "riskset/risk_set_sums.hpp"

namespace hazkit {

void partial_likelihood_ratios(const double* x, const double* idx, int32_t n,
                               const double* beta, int32_t m, double* lik) noexcept {
    // w_j goes into lik[j] first and is divided in place afterwards.
    Scratch s0(m);
    if (!s0.ok() || !risk_set_pass(x, idx, n, beta, m, s0.get(), Rows{}, lik)) {
        fill_nan(lik, n);
        return;
    }
    const double* s = s0.get();
    for (int32_t j = 0; j < n; ++j) lik[j] = lik[j] / s[slot_of(idx[j])];
}

void partial_likelihood_residuals(const double* x, const double* idx, int32_t n,
                                  const double* beta, int32_t m, double* resid) noexcept {
    // One block: s0 (m doubles), then the m rows of s1.
    Scratch sums(static_cast<int64_t>(m) * (NCOV + 1));
    const int64_t cells = static_cast<int64_t>(n) * NCOV;
    if (!sums.ok()) {
        fill_nan(resid, cells);
        return;
    }
    double* s0 = sums.get();
    double* s1 = s0 + m;
    if (!risk_set_pass(x, idx, n, beta, m, s0, Rows{nullptr, s1}, nullptr)) {
        fill_nan(resid, cells);
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = slot_of(idx[j]);
        const double* xr = x + static_cast<int64_t>(j) * NCOV;
        const double* mr = s1 + static_cast<int64_t>(k) * NCOV;
        double* out = resid + static_cast<int64_t>(j) * NCOV;
        for (int c = 0; c < NCOV; ++c) out[c] = xr[c] - (mr[c] / s0[k]);
    }
}

}  // namespace hazkit
