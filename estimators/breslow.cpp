// Breslow's cumulative baseline hazard.
//   haz[k]     = sum_{i<=k} d[i] / s0[i]
//   hvar[k]    = sum_{i<=k} d[i] / (s0[i] * s0[i])
//   dhaz[k][c] = sum_{i<=k} (s1[i][c] * d[i]) / (s0[i] * s0[i])   (= -d haz / d beta)
// per-slot increments first, then forward cumulation (first slot to last) of
// haz, hvar and each column of dhaz.  d = events per slot (ds), s0 and s1 the
// risk-set sums and first moments.
#include "estimators/estimators.hpp"
#include "frame/cumulation.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/risk_set_sums.hpp"

namespace hazkit {

void breslow_hazard(const double* x, const double* idx, const double* status, int32_t n,
                    const double* beta, int32_t m, double* haz, double* dhaz,
                    double* hvar) noexcept {
    if (m < 1) return;  // no output element; a subject's slot cannot be valid
    // The outputs hold the aggregates until the increments replace them:
    // d in haz, s0 in hvar, s1 in the rows of dhaz.
    const bool ok = events_per_slot(idx, status, n, m, haz) &&
                    risk_set_pass(x, idx, n, beta, m, hvar, Rows{nullptr, dhaz}, nullptr);
    if (!ok) {
        fill_nan(haz, m);
        fill_nan(hvar, m);
        fill_nan(dhaz, static_cast<int64_t>(m) * NCOV);
        return;
    }
    for (int32_t k = 0; k < m; ++k) {
        const double d = haz[k];
        const double s0 = hvar[k];
        haz[k] = d / s0;               // Breslow increment
        hvar[k] = d / (s0 * s0);       // its variance term
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        for (int c = 0; c < NCOV; ++c) row[c] = (row[c] * d) / (s0 * s0);
    }
    for (int32_t k = 1; k < m; ++k) {
        haz[k] = haz[k] + haz[k - 1];
        hvar[k] = hvar[k] + hvar[k - 1];
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        const double* prev = row - NCOV;
        for (int c = 0; c < NCOV; ++c) row[c] = row[c] + prev[c];
    }
}

void breslow_hazard_weighted(const double* w, const double* idx, const double* status,
                             int32_t n, double last, double* haz) noexcept {
    // The loops run while k < last (a real); for a fractional last index that is
    // one slot beyond trunc(last).  That slot holds no subject: its s0 is 0, its
    // event count 0, and its increment 0/0.
    const int32_t runs = real_count_runs(last);
    if (runs == 0) return;
    const int32_t m = read_count(last);  // soms0c's m: trunc(idx[n-1])
    Scratch s0(runs);
    if (!s0.ok()) {
        fill_nan(haz, runs);
        return;
    }
    double* s = s0.get();
    if (!events_per_slot(idx, status, n, runs, haz) ||
        !weighted_risk_set_sums(w, idx, n, m, s)) {
        fill_nan(haz, runs);
        return;
    }
    clear(s + m, runs - m);
    for (int32_t k = 0; k < runs; ++k) haz[k] = haz[k] / s[k];  // Breslow increment
    forward_cumulate(haz, runs);
}

}  // namespace hazkit
