// Cox partial-likelihood terms, Breslow ties.
//   lik[j]      = w_j / s0[slot(j)]
//   resid[j][c] = x[j][c] - (s1[slot(j)][c] / s0[slot(j)])   (quotient first)
// with s0, s1 the risk-set sums and first moments of the relative risks.
// The relative risks are formed once, in the fused risk-set pass; they are the
// same doubles that clin then expo (inside soms0, soms1) would give.
#include "estimators/estimators.hpp"
#include "riskset/risk_set_sums.hpp"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// Subjects in time order: each slot's sums are ready when its subjects are
// visited (riskset/risk_set_pass.hpp), so lik and resid are written in the same
// pass that reads x, and no per-time scratch is needed (comlik with x in the
// last-level cache takes a forward pass with scratch instead, see below).
struct RatiosOut {
    static constexpr bool kSubjects = true;
    static constexpr bool kNeedW = true;
    double* lik;
    void slot(int32_t, int32_t, int32_t, double, const double*) noexcept {}
    void subjects(int32_t j0, int32_t j1, const double* w, double s0, const double*) noexcept {
        for (int32_t j = j0; j < j1; ++j) lik[j] = w[j - j0] / s0;
    }
};

// With `stream`, the rows of resid go straight to memory (non-temporal
// stores, SSE2): an output far larger than the caches is then written without
// being read in first.  The values are the same either way.
struct ResidualsOut {
    static constexpr bool kSubjects = true;
    static constexpr bool kNeedW = false;
    const double* x;
    double* resid;
    bool stream;
    double mean[NCOV];  // s1[k][c] / s0[k] of the slot being visited
    void slot(int32_t, int32_t, int32_t, double s0, const double* s1) noexcept {
        for (int c = 0; c < NCOV; ++c) mean[c] = s1[c] / s0;
    }
    void subjects(int32_t j0, int32_t j1, const double*, double, const double*) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
        if (stream) {
            static_assert(NCOV % 2 == 0, "rows are written in pairs");
            for (int32_t j = j0; j < j1; ++j) {
                const double* xr = x + static_cast<int64_t>(j) * NCOV;
                double* out = resid + static_cast<int64_t>(j) * NCOV;
                for (int c = 0; c < NCOV; c += 2)
                    _mm_stream_pd(out + c, _mm_sub_pd(_mm_loadu_pd(xr + c), _mm_loadu_pd(mean + c)));
            }
            return;
        }
#endif
        for (int32_t j = j0; j < j1; ++j) {
            const double* xr = x + static_cast<int64_t>(j) * NCOV;
            double* out = resid + static_cast<int64_t>(j) * NCOV;
            for (int c = 0; c < NCOV; ++c) out[c] = xr[c] - mean[c];
        }
    }
};

}  // namespace

void partial_likelihood_ratios(const double* x, const double* idx, int32_t n,
                               const double* beta, int32_t m, double* lik) noexcept {
    // With x in the last-level cache, soms0's forward pass, its relative risks
    // kept in lik, then lik[j] / s0[slot(j)]: x read forward, at the price of
    // m doubles of scratch (at most 1 MB here, m <= n; at n = 1e5 1.2x to 1.3x
    // the backward pass, which needs none and serves the larger cohorts, and
    // any subjects once the scratch is refused).
    if (n <= kCachedRows && m >= 1 && m <= n) {
        Scratch s0(m);
        if (s0.ok() && forward_risk_set_sums(x, idx, n, beta, m, s0.get(), lik)) {
            const double* s = s0.get();
            for (int32_t j = 0; j < n; ++j) lik[j] = lik[j] / s[slot_of(idx[j])];
            return;
        }
    }
    RatiosOut out{lik};
    if (backward_risk_set_pass<NoColumns>(x, idx, n, beta, m, out)) return;
    // Out of time order: w_j goes into lik[j] first and is divided in place
    // afterwards.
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
    // Outputs of at least kStreamRows subjects' rows are streamed.  Streaming
    // needs 16-byte aligned rows: NCOV is even, so an aligned resid gives
    // aligned rows.
    const bool stream = n >= kStreamRows && aligned16(resid);
    ResidualsOut out{x, resid, stream, {}};
    const bool done = moments_pass(x, idx, n, beta, m, out);
    if (stream) stream_fence();  // the streamed rows are visible before the return
    if (done) return;
    // Out of time order.  One block: s0 (m doubles), then the m rows of s1.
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

}  // namespace hazkit::kernels
