// Nelson-Aalen cumulative hazard with its variance.
//   cumhaz[k] = d[k] / r[k] + cumhaz[k-1]
//   hvar[k]   = ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k]) + hvar[k-1]
// both cumulated first to last.  r and d are formed in the outputs (r in
// cumhaz, d in hvar) and replaced slot by slot.
#include "estimators/estimators.hpp"
#include "riskset/event_counts.hpp"

namespace hazkit {

void nelson_aalen(const double* idx, int32_t n, int32_t m, const double* status,
                  double* cumhaz, double* hvar) noexcept {
    if (!at_risk_and_events(idx, status, n, m, cumhaz, hvar)) return;  // both NaN
    for (int32_t k = 0; k < m; ++k) {
        const double r = cumhaz[k];
        const double d = hvar[k];
        const double inc = d / r;                              // Nelson-Aalen increment
        const double var = ((r - d) * d) / ((r * r) * r);      // its variance
        if (k == 0) {
            cumhaz[0] = inc;
            hvar[0] = var;
        } else {
            cumhaz[k] = inc + cumhaz[k - 1];
            hvar[k] = var + hvar[k - 1];
        }
    }
}

}  // namespace hazkit
