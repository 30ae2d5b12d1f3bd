/*
 * Computes the log-likelihood, score and information of a Cox model directly from their
 * definitions, as a reference for tests. plain_pass sorts the rows with plain_order, copies them
 * in that order, and walks the blocks of equal time within each stratum. At each block with events
 * it rebuilds the risk set's Sums from the stratum's first row, then adds the block's Breslow or
 * Efron terms to the totals. plain_centre_scale stands apart: a caller may use it to obtain the
 * mean and scale that plain_pass takes.
 */
#include "cox_plain.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "frame/exp_own.hpp"
#include "models/log_own.hpp"

namespace hzc {

namespace {

// Sums of r, r z and r z z' (upper triangle, row by row) over some rows.
struct Sums {
    double s0 = 0.0;
    // s2 is packed: for p = 3 its six entries are the pairs 00, 01, 02, 11, 12, 22, the order that
    // every a, b loop below must follow with its running index ab.
    std::vector<double> s1, s2;
    explicit Sums(size_t p) : s1(p, 0.0), s2(p * (p + 1) / 2, 0.0) {}
    void add(double r, const double* z) {
        const size_t p = s1.size();
        s0 = r + s0;
        for (size_t a = 0; a < p; ++a) s1[a] = r * z[a] + s1[a];
        size_t ab = 0;
        for (size_t a = 0; a < p; ++a) {
            const double ra = r * z[a];
            for (size_t b = a; b < p; ++b, ++ab) s2[ab] = ra * z[b] + s2[ab];
        }
    }
    // this = e + this
    void merge(const Sums& e) {
        s0 = e.s0 + s0;
        for (size_t a = 0; a < s1.size(); ++a) s1[a] = e.s1[a] + s1[a];
        for (size_t ab = 0; ab < s2.size(); ++ab) s2[ab] = e.s2[ab] + s2[ab];
    }
};

}  // namespace

// Sorts row numbers, not rows, so order[i] is the caller's row at sorted position i. The times 3,
// 1, 5, 2, 4, 2 without strata give 2, 4, 0, 3, 5, 1; the stable sort keeps row 3 before row 5,
// both of time 2.
std::vector<size_t> plain_order(const CoxData& d) {
    std::vector<size_t> order(static_cast<size_t>(d.n));
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (!d.strata.empty() && d.strata[a] != d.strata[b]) return d.strata[a] < d.strata[b];
        return d.time[a] > d.time[b];
    });
    return order;
}

void plain_centre_scale(const CoxData& d, std::vector<double>& mean, std::vector<double>& scale) {
    const size_t n = static_cast<size_t>(d.n), p = static_cast<size_t>(d.p);
    double wsum = 0.0;
    for (double w : d.weights) wsum = w + wsum;
    // Weights that add up to 0 would make the mean 0/0, so they are replaced by 1 here and,
    // through the same flag, in both sums below.
    const bool unit = d.weights.empty() || !(wsum > 0.0);
    if (unit) wsum = static_cast<double>(n);
    mean.assign(p, 0.0);
    scale.assign(p, 0.0);
    for (size_t c = 0; c < p; ++c) {
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) sum = (unit ? 1.0 : d.weights[j]) * d.x[j * p + c] + sum;
        mean[c] = sum / wsum;
        double dev = 0.0;
        for (size_t j = 0; j < n; ++j)
            dev = (unit ? 1.0 : d.weights[j]) * std::fabs(d.x[j * p + c] - mean[c]) + dev;
        // A constant column can have dev 0, and a tiny dev can overflow the quotient; both keep
        // scale 1. For x = 1, 0, 0, 0, 1, 1 with unit weights the mean is 0.5, dev is 3 and the
        // scale 6/3 = 2.
        scale[c] = dev > 0.0 && std::isfinite(wsum / dev) ? wsum / dev : 1.0;
    }
}

// beta multiplies the centred and scaled z, so u and imat are derivatives in those units: with
// scale 2, a beta of 0.5 here is a coefficient of 1 on x.
PlainTotals plain_pass(const CoxData& d, const double* beta, const double* mean,
                       const double* scale, bool efron) {
    const size_t n = static_cast<size_t>(d.n), p = static_cast<size_t>(d.p);
    const bool counting = !d.start.empty();
    const std::vector<size_t> order = plain_order(d);

    // Sorted copies, as the engine's pass reads them.
    std::vector<double> z(n * p), eta(n), risk(n), time(n), status(n), weight(n), start(n),
        stratum(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t j = order[i];
        for (size_t c = 0; c < p; ++c)
            z[i * p + c] = (d.x[j * p + c] - mean[c]) * (scale != nullptr ? scale[c] : 1.0);
        double e = 0.0;
        for (size_t c = 0; c < p; ++c) e = beta[c] * z[i * p + c] + e;
        eta[i] = (d.offset.empty() ? 0.0 : d.offset[j]) + e;
        weight[i] = d.weights.empty() ? 1.0 : d.weights[j];
        risk[i] = weight[i] * hazkit::kernels::exp_own(eta[i]);
        time[i] = d.time[j];
        status[i] = d.status[j];
        start[i] = counting ? d.start[j] : 0.0;
        stratum[i] = d.strata.empty() ? 0.0 : d.strata[j];
    }

    PlainTotals t;
    t.u.assign(p, 0.0);
    t.u_mag.assign(p, 0.0);
    std::vector<double> tri(p * (p + 1) / 2, 0.0), tri_mag(tri.size(), 0.0), m(p);

    size_t first = 0;  // first row of the current stratum
    for (size_t g = 0; g < n;) {
        // The sort made strata contiguous, so a changed value means that the rows before g belong
        // to finished strata and must not enter later risk sets.
        if (stratum[g] != stratum[first]) first = g;
        size_t g_end = g;
        while (g_end < n && stratum[g_end] == stratum[g] && time[g_end] == time[g]) ++g_end;
        const double at = time[g];
        // An event: status 1 and a positive weight.
        auto is_event = [&](size_t i) { return status[i] != 0.0 && weight[i] > 0.0; };
        bool events = false;
        for (size_t i = g; i < g_end; ++i) events = events || is_event(i);
        // Skipped rows are not lost: the risk set of the next event time starts again from first
        // and picks them up. Without events the totals stay 0.
        if (!events) {
            g = g_end;
            continue;
        }
        // The risk set at `at`, time by time from the stratum's first row: at
        // a Breslow time, or an Efron time with one event, every row into s
        // in order; at an Efron time with d >= 2 events, the events into
        // their own sums from +0, the others into s, then s = e + s.
        Sums s(p), e(p);
        for (size_t h = first; h < g_end;) {
            size_t h_end = h;
            while (h_end < g_end && time[h_end] == time[h]) ++h_end;
            int32_t dh = 0;
            // Counted before the start test, so an event not yet at risk at `at` can still set the
            // rows apart. That affects only the order of addition, as its own row is skipped
            // below.
            for (size_t i = h; i < h_end; ++i) dh += is_event(i) ? 1 : 0;
            const bool apart = efron && dh >= 2;
            Sums eh(p);
            for (size_t i = h; i < h_end; ++i) {
                // The interval is open at its start: a row (3, 4] is at risk at time 4 but not at
                // time 3 or 2.
                if (counting && !(start[i] < at)) continue;
                if (apart && is_event(i))
                    eh.add(risk[i], z.data() + i * p);
                else
                    s.add(risk[i], z.data() + i * p);
            }
            if (apart) s.merge(eh);
            // Only the last block, the one at `at` itself, leaves its events' sums in e; those of
            // larger times are already merged into s.
            if (h_end == g_end) e = eh;
            h = h_end;
        }
        // The time's events.
        double dw = 0.0;
        int32_t count = 0;
        for (size_t i = g; i < g_end; ++i) {
            if (!is_event(i)) continue;
            const double w = weight[i];
            ++count;
            dw = w + dw;
            t.loglik = w * eta[i] + t.loglik;
            t.loglik_mag += std::fabs(w * eta[i]);
            for (size_t a = 0; a < p; ++a) {
                t.u[a] = w * z[i * p + a] + t.u[a];
                t.u_mag[a] += std::fabs(w * z[i * p + a]);
            }
        }
        // A single event has only the fraction f = 0, where Efron's term equals Breslow's. This
        // also matches the split above, which fills e only from two events on.
        if (!efron || count == 1) {
            // Breslow: once, the sums as they are.
            const double d0 = s.s0;
            t.loglik = t.loglik - dw * hazkit::cox::log_own(d0);
            t.loglik_mag += std::fabs(dw * hazkit::cox::log_own(d0));
            for (size_t a = 0; a < p; ++a) {
                m[a] = s.s1[a] / d0;
                t.u[a] = t.u[a] - dw * m[a];
                t.u_mag[a] += std::fabs(dw * m[a]);
            }
            size_t ab = 0;
            for (size_t a = 0; a < p; ++a)
                for (size_t b = a; b < p; ++b, ++ab) {
                    tri[ab] = dw * (s.s2[ab] / d0 - m[a] * m[b]) + tri[ab];
                    tri_mag[ab] += std::fabs(dw * (s.s2[ab] / d0)) + std::fabs(dw * m[a] * m[b]);
                }
        } else {
            // Efron: the d terms with the events' sums taken away a fraction
            // f = k/d at a time, q = s0 - f e0, gathered in five sums over k.
            const double wbar = dw / count;
            // Expanding (s1 - f e1)/q and its products in powers of f leaves these sums free of
            // the columns, so the k loop runs once per time. With s0 = 5, e0 = 2 and unit weights,
            // q is 5 then 4, a1 = 1/5 + 1/4 = 0.45 and a2 = 0.5/4 = 0.125.
            double a1 = 0.0, a2 = 0.0, g0 = 0.0, g1 = 0.0, g2 = 0.0;
            for (int32_t k = 0; k < count; ++k) {
                const double f = static_cast<double>(k) / count;
                const double q = s.s0 - f * e.s0;
                t.loglik = t.loglik - wbar * hazkit::cox::log_own(q);
                t.loglik_mag += std::fabs(wbar * hazkit::cox::log_own(q));
                const double wq = wbar / q;
                const double wq2 = wq / q;
                a1 = wq + a1;
                a2 = f * wq + a2;
                g0 = wq2 + g0;
                g1 = f * wq2 + g1;
                g2 = (f * f) * wq2 + g2;
            }
            for (size_t a = 0; a < p; ++a) {
                // Continuing those numbers with s1 = 3 and e1 = 1: 0.45 * 3 - 0.125 = 1.225, the
                // same as 3/5 + 2.5/4 term by term.
                t.u[a] = t.u[a] - (a1 * s.s1[a] - a2 * e.s1[a]);
                t.u_mag[a] += std::fabs(a1 * s.s1[a]) + std::fabs(a2 * e.s1[a]);
            }
            size_t ab = 0;
            for (size_t a = 0; a < p; ++a)
                for (size_t b = a; b < p; ++b, ++ab) {
                    // lin gathers the second moments over q, quad the products of the means; their
                    // difference is the weighted covariance summed over k.
                    const double lin = a1 * s.s2[ab] - a2 * e.s2[ab];
                    const double quad = (g0 * (s.s1[a] * s.s1[b]) -
                                         g1 * (s.s1[a] * e.s1[b] + e.s1[a] * s.s1[b])) +
                                        g2 * (e.s1[a] * e.s1[b]);
                    tri[ab] = (lin - quad) + tri[ab];
                    tri_mag[ab] += std::fabs(lin) + std::fabs(quad);
                }
        }
        g = g_end;
    }
    t.imat.assign(p * p, 0.0);
    t.imat_mag.assign(p * p, 0.0);
    size_t ab = 0;
    for (size_t a = 0; a < p; ++a)
        for (size_t b = a; b < p; ++b, ++ab) {
            // Both halves are written from one packed entry, so the full matrix is symmetric to
            // the bit.
            t.imat[a * p + b] = t.imat[b * p + a] = tri[ab];
            t.imat_mag[a * p + b] = t.imat_mag[b * p + a] = tri_mag[ab];
        }
    return t;
}

}  // namespace hzc
