// Nelson-Aalen cumulative hazard with its variance.
//   cumhaz[k] = d[k] / r[k] + cumhaz[k-1]
//   hvar[k]   = ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k]) + hvar[k-1]
// both cumulated first to last.  r and d are formed in the outputs (r in
// cumhaz, d in hvar) and replaced slot by slot.
#include "estimators/estimators.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/sorted_runs.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit {

namespace {

// Subjects in time order: r in cumhaz and d in hvar, chunk by chunk, each
// slot finished once its run is complete.  False when out of order.
bool nelson_aalen_sorted(const double* idx, int32_t n, int32_t m, const double* status,
                         double* cumhaz, double* hvar) noexcept {
    int32_t done = 0;
    auto finish = [&](int32_t upto) {
        // The increments first, independent of one another (two at a time with
        // SSE2), then the two running sums.
        int32_t k = done;
#if defined(__SSE2__) || defined(_M_X64)
        for (; k + 2 <= upto; k += 2) {
            const __m128d r = _mm_loadu_pd(cumhaz + k);
            const __m128d d = _mm_loadu_pd(hvar + k);
            _mm_storeu_pd(cumhaz + k, _mm_div_pd(d, r));
            _mm_storeu_pd(hvar + k, _mm_div_pd(_mm_mul_pd(_mm_sub_pd(r, d), d),
                                               _mm_mul_pd(_mm_mul_pd(r, r), r)));
        }
#endif
        for (; k < upto; ++k) {
            const double r = cumhaz[k];
            const double d = hvar[k];
            cumhaz[k] = d / r;                          // Nelson-Aalen increment
            hvar[k] = ((r - d) * d) / ((r * r) * r);    // its variance
        }
        // The running sums in registers: cumhaz[k-1] and hvar[k-1] as stored.
        double h = done > 0 ? cumhaz[done - 1] : 0.0;
        double v = done > 0 ? hvar[done - 1] : 0.0;
        for (k = done; k < upto; ++k) {
            const double inc = cumhaz[k];
            const double var = hvar[k];
            if (k == 0) {
                h = inc;
                v = var;
            } else {
                h = inc + h;
                v = var + v;
            }
            cumhaz[k] = h;
            hvar[k] = v;
        }
        if (upto > done) done = upto;
    };
    Carry c;
    const int32_t last = for_sorted_chunks(idx, n, m, [&](const int32_t* sl, int32_t cnt,
                                                          int32_t j0, int32_t prev) {
        sorted_at_risk(sl, cnt, j0, n, prev, cumhaz, 0);
        sorted_scatter_add(sl, status + j0, cnt, c, hvar, 0);
        finish(sl[cnt - 1]);
    }, status);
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
