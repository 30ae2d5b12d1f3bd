#include "models/cox_likelihood.hpp"

#include <cmath>

#include "frame/exponential.hpp"

namespace hazkit::cox {

namespace {

// Rows at risk and the sums s0, s1, s2 of one stratum, in place in a carry
// block.
struct RiskSet {
    double* cell;  // carry_size(p) doubles
    int32_t p;

    double& count() const noexcept { return cell[0]; }
    double& s0() const noexcept { return cell[1]; }
    double* s1() const noexcept { return cell + 2; }
    double* s2() const noexcept { return cell + 2 + p; }

    void clear() const noexcept {
        const int64_t len = carry_size(p);
        for (int64_t i = 0; i < len; ++i) cell[i] = 0.0;
    }
};

// s0 = r + s0; s1[a] = r z[a] + s1[a]; s2[a,b] = (r z[a]) z[b] + s2[a,b].
[[gnu::always_inline]] inline void add_row(double r, const double* __restrict z, int32_t p,
                                           double& s0, double* __restrict s1,
                                           double* __restrict s2) noexcept {
    s0 = r + s0;
    for (int32_t a = 0; a < p; ++a) s1[a] = r * z[a] + s1[a];
    for (int32_t a = 0; a < p; ++a) {
        const double ra = r * z[a];
        double* row = s2 + (static_cast<int64_t>(a) * p - static_cast<int64_t>(a) * (a - 1) / 2) - a;
        for (int32_t b = a; b < p; ++b) row[b] = ra * z[b] + row[b];
    }
}

// The same sums less row: s0 - r, s1[a] - r z[a], s2[a,b] - (r z[a]) z[b].
[[gnu::always_inline]] inline void remove_row(double r, const double* __restrict z, int32_t p,
                                              double& s0, double* __restrict s1,
                                              double* __restrict s2) noexcept {
    s0 = s0 - r;
    for (int32_t a = 0; a < p; ++a) s1[a] = s1[a] - r * z[a];
    for (int32_t a = 0; a < p; ++a) {
        const double ra = r * z[a];
        double* row = s2 + (static_cast<int64_t>(a) * p - static_cast<int64_t>(a) * (a - 1) / 2) - a;
        for (int32_t b = a; b < p; ++b) row[b] = row[b] - ra * z[b];
    }
}

// One event time's terms, with the risk set's sums (s0, s1, s2) and its
// events' sums (e0, e1, e2) taken at the fraction f of the events:
//   d0 = s0 - f e0,  m[a] = (s1[a] - f e1[a]) / d0
//   loglik -= wt log d0;  u[a] -= wt m[a]
//   imat[a,b] += wt ((s2[a,b] - f e2[a,b]) / d0 - m[a] m[b])
// Breslow takes wt = dw once and no fraction (e1 null: the sums as they are);
// Efron f = r/d and wt = dw/d, r = 0 .. d-1.
void event_terms(double f, double wt, double s0, const double* s1, const double* s2, double e0,
                 const double* e1, const double* e2, int32_t p, double* __restrict m,
                 Totals& t) noexcept {
    const bool whole = e1 == nullptr;
    const double d0 = whole ? s0 : s0 - f * e0;
    t.loglik = t.loglik - wt * std::log(d0);
    for (int32_t a = 0; a < p; ++a) {
        m[a] = (whole ? s1[a] : s1[a] - f * e1[a]) / d0;
        t.u[a] = t.u[a] - wt * m[a];
    }
    int64_t ab = 0;
    for (int32_t a = 0; a < p; ++a) {
        const double ma = m[a];
        for (int32_t b = a; b < p; ++b, ++ab) {
            const double s2f = whole ? s2[ab] : s2[ab] - f * e2[ab];
            t.imat[ab] = wt * (s2f / d0 - ma * m[b]) + t.imat[ab];
        }
    }
}

}  // namespace

int64_t pass_scratch_size(int64_t n, int32_t p) noexcept {
    return 2 * n + carry_size(p) + 1 + p + triangle(p) + p;
}

PassScratch split_pass_scratch(double* block, int64_t n, int32_t p) noexcept {
    PassScratch w;
    w.eta = block;
    w.risk = w.eta + n;
    w.sums = w.risk + n;
    w.ev = w.sums + carry_size(p);
    w.mean = w.ev + 1 + p + triangle(p);
    return w;
}

void likelihood_pass(const Sorted& s, const double* beta, bool efron, double lo, double hi,
                     double* carry, PassScratch& w, Totals& t) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    const int64_t tri = triangle(p);

    // eta and the weighted risks of every row.
    for (int64_t i = 0; i < n; ++i) {
        const double* z = s.z + i * p;
        double eta = 0.0;
        for (int32_t c = 0; c < p; ++c) eta = beta[c] * z[c] + eta;
        w.eta[i] = s.offset[i] + eta;
    }
    for (int64_t i0 = 0; i0 < n; i0 += 1 << 20) {
        const int64_t len = n - i0 < (1 << 20) ? n - i0 : (1 << 20);
        exp_vector(w.eta + i0, w.risk + i0, static_cast<int32_t>(len));
    }
    for (int64_t i = 0; i < n; ++i) w.risk[i] = s.weight[i] * w.risk[i];

    double* e0 = w.ev;  // the events' own sums of one time
    double* e1 = w.ev + 1;
    double* e2 = w.ev + 1 + p;
    int64_t begin = 0;
    for (int32_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        const RiskSet rs{carry != nullptr ? carry + k * carry_size(p) : w.sums, p};
        if (carry == nullptr) rs.clear();
        double s0 = rs.s0();
        double count = rs.count();
        double* s1 = rs.s1();
        double* s2 = rs.s2();

        int64_t i = begin;
        while (i < end && s.time[i] > hi) ++i;  // entered in a later range
        int64_t out = begin;                    // next leaving row, by start descending
        if (s.counting)
            while (out < end && s.start[s.by_start[out]] >= hi) ++out;  // left in a later range

        auto leave_from = [&](double t_at) {
            while (out < end && s.start[s.by_start[out]] >= t_at) {
                const int64_t r = s.by_start[out++];
                remove_row(w.risk[r], s.z + r * p, p, s0, s1, s2);
                count = count - 1.0;
                if (count == 0.0) {
                    s0 = 0.0;
                    for (int32_t a = 0; a < p; ++a) s1[a] = 0.0;
                    for (int64_t ab = 0; ab < tri; ++ab) s2[ab] = 0.0;
                }
            }
        };

        while (i < end && s.time[i] > lo) {
            const double t_at = s.time[i];
            if (s.counting) leave_from(t_at);
            // The time's rows: events into their own sums e (from +0), the
            // others straight into the risk set's; then s = e + s.
            double dw = 0.0;
            int32_t d = 0;
            *e0 = 0.0;
            for (int32_t a = 0; a < p; ++a) e1[a] = 0.0;
            for (int64_t ab = 0; ab < tri; ++ab) e2[ab] = 0.0;
            for (; i < end && s.time[i] == t_at; ++i) {
                const double r = w.risk[i];
                const double* z = s.z + i * p;
                count = count + 1.0;
                if (s.status[i] == 0.0) {
                    add_row(r, z, p, s0, s1, s2);
                    continue;
                }
                const double wt = s.weight[i];
                ++d;
                dw = wt + dw;
                t.loglik = wt * w.eta[i] + t.loglik;
                for (int32_t a = 0; a < p; ++a) t.u[a] = wt * z[a] + t.u[a];
                add_row(r, z, p, *e0, e1, e2);
            }
            if (d > 0) {
                s0 = *e0 + s0;
                for (int32_t a = 0; a < p; ++a) s1[a] = e1[a] + s1[a];
                for (int64_t ab = 0; ab < tri; ++ab) s2[ab] = e2[ab] + s2[ab];
            }
            if (d == 0) continue;
            if (!efron || d == 1) {
                event_terms(0.0, dw, s0, s1, s2, 0.0, nullptr, nullptr, p, w.mean, t);
            } else {
                const double wbar = dw / d;
                for (int32_t r = 0; r < d; ++r)
                    event_terms(static_cast<double>(r) / d, wbar, s0, s1, s2, *e0, e1, e2, p, w.mean,
                                t);
            }
        }
        if (s.counting && carry != nullptr) leave_from(lo);  // starts in [lo, last time)
        rs.s0() = s0;
        rs.count() = count;
        begin = end;
    }
}

}  // namespace hazkit::cox
