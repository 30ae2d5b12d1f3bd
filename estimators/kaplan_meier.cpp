// Kaplan-Meier product-limit estimate with Greenwood's variance.
//   surv[k] = (1 - d[k]/r[k]) * surv[k-1],          surv[-1] = 1 (first term 1 - d/r)
//   G[k]    = d[k] / ((r[k] - d[k]) * r[k]) + G[k-1],   first to last
//   hvar[k] = (surv[k] * G[k]) * surv[k]
// r and d (number at risk, events) come from somdsom.  They are formed in the
// outputs themselves (r in surv, d in hvar) and replaced slot by slot: step k
// reads only r[k], d[k] and the finished slot k-1.
#include "estimators/estimators.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/time_order.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::kernels {

namespace {

// The terms of slot k, with r its number at risk and d its events; T a double
// or a vector of doubles (each lane the same IEEE operations):
//   q = d / r                          the fraction that fails
//   Greenwood term  d / ((r - d) * r)
// and, from q, the product-limit step and the variance:
//   surv[k] = 1 - q                    (k = 0)
//           = (1 - q) * surv[k-1]
//   hvar[k] = (surv[k] * G[k]) * surv[k]
template <class T>
[[gnu::always_inline]] inline T failing_fraction(T d, T r) noexcept {
    return d / r;
}
template <class T>
[[gnu::always_inline]] inline T greenwood_term(T d, T r) noexcept {
    return d / ((r - d) * r);
}
[[gnu::always_inline]] inline double product_limit_first(double q) noexcept { return 1.0 - q; }
[[gnu::always_inline]] inline double product_limit_step(double q, double before) noexcept {
    return (1.0 - q) * before;
}
[[gnu::always_inline]] inline double greenwood_variance(double surv, double g) noexcept {
    return (surv * g) * surv;
}

// Product-limit step and Greenwood's sum, slot by slot from the first.
struct KaplanMeierChain {
    double surv = 1.0;  // surv[k-1]
    double g = 0.0;     // Greenwood's sum to k-1
    bool first = true;

    // The product-limit step alone, from the quotient q = d / r.
    double survival_from(double q) noexcept {
        if (first) {
            surv = product_limit_first(q);
            first = false;
        } else {
            surv = product_limit_step(q, surv);
        }
        return surv;
    }
    // The same step from q = d / r and Greenwood's term; g becomes
    // Greenwood's sum to k.  Returns surv[k].
    double step_from(double q, double term) noexcept {
        if (first) {
            surv = product_limit_first(q);
            g = term;
            first = false;
        } else {
            surv = product_limit_step(q, surv);
            g = term + g;
        }
        return surv;
    }
    double step(double r, double d) noexcept {
        return step_from(failing_fraction(d, r), greenwood_term(d, r));
    }
};

// Subjects in time order: r and d of each slot are formed in the outputs (r
// in surv, d in hvar) chunk by chunk, and each slot is finished as soon as its
// run is complete, while the chunk is in cache.  Returns false when the
// subjects are not in order (outputs then partly written).
bool kaplan_meier_sorted(const double* idx, int32_t n, int32_t m, const double* status,
                         double* surv, double* hvar) noexcept {
    KaplanMeierChain chain;
    int32_t done = 0;  // slots 0 .. done-1 finished
    auto finish = [&](int32_t upto) {
        // One pass over the finished slots, two at a time: the two slots'
        // divisions (d/r and Greenwood's term, with SSE2 in one instruction
        // each) do not depend on the chains, so those of the next pair are
        // under way while the product and the sum of this pair advance.
        KaplanMeierChain local = chain;  // in registers: no store and reload per slot
        int32_t k = done;
#if defined(__SSE2__) || defined(_M_X64)
        for (; k + 2 <= upto; k += 2) {
            const __m128d r = _mm_loadu_pd(surv + k);
            const __m128d d = _mm_loadu_pd(hvar + k);
            const __m128d q = failing_fraction(d, r);
            const __m128d t = greenwood_term(d, r);
            const double s0 = local.step_from(_mm_cvtsd_f64(q), _mm_cvtsd_f64(t));
            const double h0 = greenwood_variance(s0, local.g);
            const double s1 = local.step_from(_mm_cvtsd_f64(_mm_unpackhi_pd(q, q)),
                                              _mm_cvtsd_f64(_mm_unpackhi_pd(t, t)));
            const double h1 = greenwood_variance(s1, local.g);
            _mm_storeu_pd(surv + k, _mm_set_pd(s1, s0));
            _mm_storeu_pd(hvar + k, _mm_set_pd(h1, h0));
        }
#endif
        for (; k < upto; ++k) {
            const double r = surv[k];
            const double d = hvar[k];
            const double sk = local.step(r, d);
            surv[k] = sk;
            hvar[k] = greenwood_variance(sk, local.g);
        }
        chain = local;
        if (upto > done) done = upto;
    };
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        const int32_t* sl = scan.sl;
        chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, c, surv, hvar, 0);
        finish(sl[cnt - 1]);  // the last run may go on in the next chunk
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk, status, status);
    if (last == -2) return false;
    for (int32_t k = last + 1; k < m; ++k) {
        surv[k] = 0.0;
        hvar[k] = 0.0;
    }
    finish(m);
    return true;
}

#if HAZKIT_FULL  // akaplan, survival alone: the full build only

// akaplan for subjects in time order, without per-time scratch: r goes into
// surv and each chunk's d into a buffer of its own slots.  Returns false when
// the subjects are not in order or a chunk spans more slots than the buffer.
bool survival_sorted(const double* idx, int32_t n, int32_t m, const double* status,
                     double* surv) noexcept {
    constexpr int32_t kSpan = 2 * kChunk;
    double d[kSpan];
    KaplanMeierChain chain;
    int32_t done = 0;
    bool fits = true;
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        const int32_t* sl = scan.sl;
        if (!fits) return;
        const int32_t base = prev < 0 ? 0 : prev;  // first slot this chunk touches
        if (sl[cnt - 1] - base >= kSpan) {
            fits = false;
            return;
        }
        d[0] = c.sum;  // slot prev's events, whole or to be continued
        chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, c, surv, d, base);
        // The finished slots in one pass, two at a time: the pair's divisions
        // d/r (one SSE2 instruction) do not wait on the product chain, so the
        // next pair's are under way while this pair's two products are
        // formed; no Greenwood term here.
        const int32_t upto = sl[cnt - 1];
        KaplanMeierChain local = chain;
        int32_t k = done;  // d[k - base] holds slot k's events
#if defined(__SSE2__) || defined(_M_X64)
        for (; k + 2 <= upto; k += 2) {
            const __m128d q = failing_fraction(_mm_loadu_pd(d + (k - base)), _mm_loadu_pd(surv + k));
            const double s0 = local.survival_from(_mm_cvtsd_f64(q));
            const double s1 = local.survival_from(_mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
            _mm_storeu_pd(surv + k, _mm_set_pd(s1, s0));
        }
#endif
        for (; k < upto; ++k) surv[k] = local.survival_from(failing_fraction(d[k - base], surv[k]));
        chain = local;
        if (upto > done) done = upto;
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk, status, status);
    if (last == -2 || !fits) return false;
    for (int32_t k = done; k < m; ++k) {
        const double r = k <= last ? surv[k] : 0.0;
        surv[k] = chain.step(r, k == last ? c.sum : 0.0);
    }
    return true;
}

void survival_pass(double* surv, const double* nevent, int32_t m) noexcept {
    KaplanMeierChain chain;
    for (int32_t k = 0; k < m; ++k) surv[k] = chain.survival_from(failing_fraction(nevent[k], surv[k]));
}

#endif

}  // namespace

void kaplan_meier(const double* idx, int32_t n, int32_t m, const double* status,
                  double* surv, double* hvar) noexcept {
#if HAZKIT_FULL
    if (hvar == nullptr) {  // survival alone (akaplan)
        if (survival_sorted(idx, n, m, status, surv)) return;
        // Out of time order: d needs a vector of its own.
        Scratch nevent(m);
        if (!nevent.ok() || !at_risk_and_events(idx, status, n, m, surv, nevent.get())) {
            fill_nan(surv, m);
            return;
        }
        survival_pass(surv, nevent.get(), m);
        return;
    }
#endif
    if (kaplan_meier_sorted(idx, n, m, status, surv, hvar)) return;
    if (!at_risk_and_events(idx, status, n, m, surv, hvar)) return;  // both NaN
    // Greenwood's sum, cumulated first to last, beside the survival step.
    KaplanMeierChain chain;
    for (int32_t k = 0; k < m; ++k) {
        surv[k] = chain.step(surv[k], hvar[k]);
        hvar[k] = greenwood_variance(surv[k], chain.g);
    }
}

}  // namespace hazkit::kernels
