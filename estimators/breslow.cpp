// Breslow's cumulative baseline hazard.
//   haz[k]     = sum_{i<=k} d[i] / s0[i]
//   hvar[k]    = sum_{i<=k} d[i] / (s0[i] * s0[i])
//   dhaz[k][c] = sum_{i<=k} (s1[i][c] * d[i]) / (s0[i] * s0[i])   (= -d haz / d beta)
// per-slot increments first, then forward cumulation (first slot to last) of
// haz, hvar and each column of dhaz.  d = events per slot (ds), s0 and s1 the
// risk-set sums and first moments.
#include "estimators/estimators.hpp"
#include "estimators/hazard_increments.hpp"
#include "frame/cpu_features.hpp"
#include "frame/cumulation.hpp"
#include "riskset/backward_pass.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/risk_set_sums.hpp"

namespace hazkit {

namespace {

// Subjects in time order: each slot's aggregates as soon as its cumulated
// sums are ready, d[k] from the slot's own run: d in haz, s0 in hvar, s1 in
// the row of dhaz, as the general path leaves them.  With `stream` the rows
// go straight to memory (many slots: the rows would not stay in cache until
// the forward pass reads them back), without being read in first.
struct AggregatesOut {
    static constexpr bool kSubjects = false;
    static constexpr bool kNeedW = false;
    const double* status;
    double* haz;
    double* dhaz;
    double* hvar;
    bool stream;
    void slot(int32_t k, int32_t a, int32_t b, double s0, const double* s1) noexcept {
        double d = 0.0;  // events of slot k, subject order (ds)
        for (int32_t j = a; j < b; ++j) d = status[j] + d;
        haz[k] = d;
        hvar[k] = s0;
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        put_row(row, s1, stream && aligned16(row));
    }
    void subjects(int32_t, int32_t, const double*, double, const double*) noexcept {}
};

HAZKIT_MOMENTS_PASS(aggregates_sorted, AggregatesOut)

#if HAZKIT_X86_IFUNC
using FinishFn = void (*)(double*, double*, double*, int32_t) noexcept;

// Run once by the loader while it relocates the library: no sanitizer
// instrumentation (see cpu_has_avx2).
extern "C" __attribute__((no_sanitize("address", "undefined", "thread"))) FinishFn
hazkit_resolve_finish_slots() {
    return cpu_has_avx2() ? hazard_kernels::finish_avx2 : hazard_kernels::finish_portable;
}

extern "C" void hazkit_finish_slots_dispatch(double*, double*, double*, int32_t) noexcept
    __attribute__((ifunc("hazkit_resolve_finish_slots")));

inline void finish_outputs(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    hazkit_finish_slots_dispatch(haz, dhaz, hvar, m);
}
#else
inline void finish_outputs(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    hazard_kernels::finish_portable(haz, dhaz, hvar, m);
}
#endif

// ahazc for subjects in time order, without per-time scratch: the runs from
// the last to the first, each slot's own sums (weights and events, from +0 in
// subject order) followed at once by the reverse cumulation step and the
// increment d / s0, stored in haz; then the forward cumulation.  A whole last
// index only (runs == m; the extra slot of a fractional one is left to the
// general path).  False, before any forward cumulation, when out of order.
#if HAZKIT_FULL  // ahazc: the full build only
bool weighted_hazard_sorted(const double* w, const double* idx, const double* status,
                            int32_t n, int32_t m, int32_t runs, double* haz) noexcept {
    if (m < 1 || n < 1 || runs != m) return false;
    double cum = 0.0;  // s0 of the slot above, once one is done
    int32_t kp = m;    // lowest slot done
    int32_t b = n;
    int32_t k = slot_of(idx[n - 1]);
    while (b > 0) {
        if (!slot_in_range(k, m) || k >= kp) return false;
        int32_t a = b - 1;
        int32_t below = a > 0 ? slot_of(idx[a - 1]) : -1;
        while (a > 0 && below == k) {
            --a;
            below = a > 0 ? slot_of(idx[a - 1]) : -1;
        }
        for (int32_t e = kp - 1; e > k; --e) {  // empty slots
            cum = e == m - 1 ? 0.0 : 0.0 + cum;
            haz[e] = 0.0 / cum;
        }
        double t0 = 0.0, d = 0.0;
        for (int32_t j = a; j < b; ++j) {
            t0 = w[j] + t0;
            d = status[j] + d;
        }
        cum = k == m - 1 ? t0 : t0 + cum;
        haz[k] = d / cum;  // Breslow increment
        kp = k;
        b = a;
        k = below;
    }
    for (int32_t e = kp - 1; e >= 0; --e) {
        cum = 0.0 + cum;
        haz[e] = 0.0 / cum;
    }
    forward_cumulate(haz, runs);
    return true;
}

#endif

}  // namespace

void breslow_hazard(const double* x, const double* idx, const double* status, int32_t n,
                    const double* beta, int32_t m, double* haz, double* dhaz,
                    double* hvar) noexcept {
    if (m < 1) return;  // no output element; a subject's slot cannot be valid
    AggregatesOut out{status, haz, dhaz, hvar, m >= kStreamSlots};
    const bool done = aggregates_sorted(x, idx, n, beta, m, out);
    if (out.stream) stream_fence();
    if (done) {
        finish_outputs(haz, dhaz, hvar, m);
        return;
    }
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
    finish_outputs(haz, dhaz, hvar, m);
}

#if HAZKIT_FULL
void breslow_hazard_weighted(const double* w, const double* idx, const double* status,
                             int32_t n, double last, double* haz) noexcept {
    // The loops run while k < last (a real); for a fractional last index that is
    // one slot beyond trunc(last).  That slot holds no subject: its s0 is 0, its
    // event count 0, and its increment 0/0.
    const int32_t runs = real_count_runs(last);
    if (runs == 0) return;
    const int32_t m = read_count(last);  // soms0c's m: trunc(idx[n-1])
    if (weighted_hazard_sorted(w, idx, status, n, m, runs, haz)) return;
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

#endif

}  // namespace hazkit
