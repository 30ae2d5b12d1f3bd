// Kaplan-Meier product-limit estimate with Greenwood's variance.
//   surv[k] = (1 - d[k]/r[k]) * surv[k-1],          surv[-1] = 1 (first term 1 - d/r)
//   G[k]    = d[k] / ((r[k] - d[k]) * r[k]) + G[k-1],   first to last
//   hvar[k] = (surv[k] * G[k]) * surv[k]
// r and d (number at risk, events) come from somdsom.  They are formed in the
// outputs themselves (r in surv, d in hvar) and replaced slot by slot: step k
// reads only r[k], d[k] and the finished slot k-1.
#include "estimators/estimators.hpp"
#include "riskset/event_counts.hpp"

namespace hazkit {

namespace {

void survival_pass(double* surv, const double* nevent, int32_t m) noexcept {
    surv[0] = 1.0 - nevent[0] / surv[0];
    for (int32_t k = 1; k < m; ++k) surv[k] = (1.0 - nevent[k] / surv[k]) * surv[k - 1];
}

}  // namespace

void kaplan_meier(const double* idx, int32_t n, int32_t m, const double* status,
                  double* surv, double* hvar) noexcept {
    if (hvar == nullptr) {  // survival alone: d needs a vector of its own
        Scratch nevent(m);
        if (!nevent.ok() || !at_risk_and_events(idx, status, n, m, surv, nevent.get())) {
            fill_nan(surv, m);
            return;
        }
        survival_pass(surv, nevent.get(), m);
        return;
    }
    if (!at_risk_and_events(idx, status, n, m, surv, hvar)) return;  // both NaN
    // Greenwood's sum, cumulated first to last, beside the survival step.
    for (int32_t k = 0; k < m; ++k) {
        const double r = surv[k];
        const double d = hvar[k];
        const double term = d / ((r - d) * r);  // Greenwood
        if (k == 0) {
            surv[0] = 1.0 - d / r;
            hvar[0] = term;
        } else {
            surv[k] = (1.0 - d / r) * surv[k - 1];
            hvar[k] = term + hvar[k - 1];
        }
    }
    for (int32_t k = 0; k < m; ++k) hvar[k] = (surv[k] * hvar[k]) * surv[k];
}

}  // namespace hazkit
