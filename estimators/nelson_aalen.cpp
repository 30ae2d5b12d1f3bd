// Nelson-Aalen cumulative hazard with its variance.
//   cumhaz[k] = d[k] / r[k] + cumhaz[k-1]
//   hvar[k]   = ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k]) + hvar[k-1]
// both cumulated first to last.  r and d are formed in the outputs (r in
// cumhaz, d in hvar) and replaced slot by slot.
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
//   Nelson-Aalen increment   d / r
//   its variance term        ((r - d) * d) / ((r * r) * r)
template <class T>
[[gnu::always_inline]] inline T nelson_aalen_increment(T d, T r) noexcept {
    return d / r;
}
template <class T>
[[gnu::always_inline]] inline T nelson_aalen_variance_term(T d, T r) noexcept {
    return ((r - d) * d) / ((r * r) * r);
}

// Subjects in time order: r in cumhaz and d in hvar, chunk by chunk, each
// slot finished once its run is complete.  False when out of order.
bool nelson_aalen_sorted(const double* idx, int32_t n, int32_t m, const double* status,
                         double* cumhaz, double* hvar) noexcept {
    int32_t done = 0;
    auto finish = [&](int32_t upto) {
        // One pass over the finished slots, two at a time: the increments
        // (with SSE2 two slots per division) do not depend on the running
        // sums, so those of the next pair are under way while this pair's
        // two additions are made.  The running sums are cumhaz[k-1] and
        // hvar[k-1] as stored; slot 0 starts them.
        double h = done > 0 ? cumhaz[done - 1] : 0.0;
        double v = done > 0 ? hvar[done - 1] : 0.0;
        auto add = [&](int32_t k, double inc, double var) {
            if (k == 0) {
                h = inc;
                v = var;
            } else {
                h = inc + h;
                v = var + v;
            }
        };
        int32_t k = done;
#if defined(__SSE2__) || defined(_M_X64)
        for (; k + 2 <= upto; k += 2) {
            const __m128d r = _mm_loadu_pd(cumhaz + k);
            const __m128d d = _mm_loadu_pd(hvar + k);
            const __m128d inc = nelson_aalen_increment(d, r);
            const __m128d var = nelson_aalen_variance_term(d, r);
            add(k, _mm_cvtsd_f64(inc), _mm_cvtsd_f64(var));
            const double h0 = h, v0 = v;
            add(k + 1, _mm_cvtsd_f64(_mm_unpackhi_pd(inc, inc)),
                _mm_cvtsd_f64(_mm_unpackhi_pd(var, var)));
            _mm_storeu_pd(cumhaz + k, _mm_set_pd(h, h0));
            _mm_storeu_pd(hvar + k, _mm_set_pd(v, v0));
        }
#endif
        for (; k < upto; ++k) {
            const double r = cumhaz[k];
            const double d = hvar[k];
            add(k, nelson_aalen_increment(d, r), nelson_aalen_variance_term(d, r));
            cumhaz[k] = h;
            hvar[k] = v;
        }
        if (upto > done) done = upto;
    };
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        const int32_t* sl = scan.sl;
        chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, c, cumhaz, hvar, 0);
        finish(sl[cnt - 1]);
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk, status, status);
    if (last == -2) return false;
    for (int32_t k = last + 1; k < m; ++k) {
        cumhaz[k] = 0.0;
        hvar[k] = 0.0;
    }
    finish(m);
    return true;
}

}  // namespace

void nelson_aalen(const double* idx, int32_t n, int32_t m, const double* status,
                  double* cumhaz, double* hvar) noexcept {
    if (nelson_aalen_sorted(idx, n, m, status, cumhaz, hvar)) return;
    if (!at_risk_and_events(idx, status, n, m, cumhaz, hvar)) return;  // both NaN
    for (int32_t k = 0; k < m; ++k) {
        const double r = cumhaz[k];
        const double d = hvar[k];
        const double inc = nelson_aalen_increment(d, r);
        const double var = nelson_aalen_variance_term(d, r);
        if (k == 0) {
            cumhaz[0] = inc;
            hvar[0] = var;
        } else {
            cumhaz[k] = inc + cumhaz[k - 1];
            hvar[k] = var + hvar[k - 1];
        }
    }
}

}  // namespace hazkit::kernels
