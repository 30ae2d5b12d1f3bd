// The score test of proportional hazards (R's cox.zph, terms = FALSE).
//
// The model with the added covariates g(t) x, at (beta, gamma) = (the fit's
// coefficients, 0): with g = the transformed time less its mean over the
// event rows, and at each event time t of a stratum the contribution
//   c_t = sum_events w z - (the events' weight) x (the risk set's mean of z)
// to the score of beta and V_t to its information (Breslow or Efron, below),
// the score of gamma and the blocks of the information are
//   u  = sum_t g(t) c_t
//   I0 = sum_t V_t,  I1 = sum_t g(t) V_t,  I2 = sum_t g(t)^2 V_t.
// The score of beta is taken as 0 (the fit's maximum), so that the test of
// gamma is u' (I2 - I1 I0^-1 I1)^-1 u on p degrees of freedom, and that of
// covariate j alone u_j^2 / (I2 - I1 I0^-1 I1)_jj on 1 (the Schur complement
// of I0 in the information of (beta, gamma_j)).  Aliased coefficients (NaN)
// are left out of beta and gamma.  The tests do not depend on the centring
// and scaling of the covariates: z = x - m (r_centre's m).
//
// With the rows at risk at t (time >= t, start < t) and r = w exp(eta):
//   S0 = sum r, S1 = sum r z, S2 = sum r z z'; the events' e0, e1, e2 alike,
//   d events of weight dw.
//   Breslow:  m = S1/S0,  c_t = sum_events w z - dw m,
//             V_t = dw (S2/S0 - m m')
//   Efron:    with wbar = dw/d and q_r = S0 - (r/d) e0, r = 0 .. d-1, the
//             sums over r a1 = sum wbar/q, a2 = sum wbar (r/d)/q,
//             g0 = sum wbar/q^2, g1 = sum wbar (r/d)/q^2, g2 = sum wbar (r/d)^2/q^2:
//             c_t = sum_events w z - (a1 S1 - a2 e1)
//             V_t = (a1 S2 - a2 e2) - ((g0 S1 S1' - g1 (S1 e1' + e1 S1')) + g2 e1 e1')
// Order of the sums: rows by stratum, time descending, the caller's order
// within a time (the sorted order), each added to S0, S1, S2 one at a time;
// at an Efron time with d >= 2 events the events are summed into e from +0
// and e is then added to S, element by element; rows of (start, stop] data
// leave by start descending before the time at or below their start, and the
// sums are reset to +0 when no row is left; u, I0, I1 and I2 take their terms
// in the same order of the times.  Before the factorisations every block is
// scaled by 1/sqrt(diag I0) on both sides and u by the same (see zph_test).
//
// The mean of g is taken over the event rows in the sorted order.
// g: "identity" t; "rank" the average rank of t among every row's time;
// "km" 1 - KM(t-), the Kaplan-Meier estimate over all rows (unweighted, one
// stratum) just before t, KM the product of (n - d)/n over the event times in
// ascending order, n the rows at risk, d the events.
#include "models/cox_zph.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "frame/dispatch.hpp"
#include "frame/exponential.hpp"
#include "models/cholesky.hpp"
#include "models/efron_sums.hpp"
#include "models/large_block.hpp"
#include "models/log_own.hpp"
#include "models/radix_sort.hpp"
#include "models/square_root.hpp"

namespace hazkit::cox {

namespace {

constexpr double kNaN = __builtin_nan("");

// Position of (a, b), a <= b, in the upper triangle of a p x p matrix kept
// row by row.
inline int64_t upper(int32_t a, int32_t b, int32_t p) noexcept {
    return static_cast<int64_t>(a) * p - static_cast<int64_t>(a) * (a - 1) / 2 + (b - a);
}

// s0 += r; s1 += r z; s2 += (r z) z' (upper triangle), element by element.
[[gnu::always_inline]] inline void add_row(double r, const double* __restrict z, int32_t p, double& s0, double* __restrict s1,
             double* __restrict s2) noexcept {
    s0 = r + s0;
    for (int32_t a = 0; a < p; ++a) s1[a] = r * z[a] + s1[a];
    double* __restrict row = s2;
    for (int32_t a = 0; a < p; ++a) {
        const double ra = r * z[a];
        for (int32_t b = a; b < p; ++b) row[b - a] = ra * z[b] + row[b - a];
        row += p - a;
    }
}

[[gnu::always_inline]] inline void remove_row(double r, const double* __restrict z, int32_t p, double& s0,
                double* __restrict s1, double* __restrict s2) noexcept {
    s0 = s0 - r;
    for (int32_t a = 0; a < p; ++a) s1[a] = s1[a] - r * z[a];
    double* __restrict row = s2;
    for (int32_t a = 0; a < p; ++a) {
        const double ra = r * z[a];
        for (int32_t b = a; b < p; ++b) row[b - a] = row[b - a] - ra * z[b];
        row += p - a;
    }
}

// s = e + s, element by element.
[[gnu::always_inline]] inline void merge(double e0, const double* __restrict e1, const double* __restrict e2, int32_t p,
           int64_t tri, double& s0, double* __restrict s1, double* __restrict s2) noexcept {
    s0 = e0 + s0;
    for (int32_t a = 0; a < p; ++a) s1[a] = e1[a] + s1[a];
    for (int64_t ab = 0; ab < tri; ++ab) s2[ab] = e2[ab] + s2[ab];
}

// Breslow's terms of an event time (Efron's too with one event), dw the
// events' weight: m = S1/S0, c -= dw m, V = dw (S2/S0 - m m').
[[gnu::always_inline]] inline void breslow_terms(double dw, double s0, const double* __restrict s1, const double* __restrict s2,
                   int32_t p, double* __restrict ct, double* __restrict vt) noexcept {
    const double* __restrict row = s2;
    double* __restrict out = vt;
    for (int32_t a = 0; a < p; ++a) {
        const double ma = s1[a] / s0;
        ct[a] = ct[a] - dw * ma;
        for (int32_t b = a; b < p; ++b) out[b - a] = dw * (row[b - a] / s0 - ma * (s1[b] / s0));
        row += p - a;
        out += p - a;
    }
}

// Efron's terms of an event time with d >= 2 events of weight dw (the
// file's opening comment): the five sums over r, then c and V.
[[gnu::always_inline]] inline void efron_terms(int32_t d, double dw, double s0, const double* __restrict s1,
                 const double* __restrict s2, double e0, const double* __restrict e1,
                 const double* __restrict e2, int32_t p, double* __restrict ct,
                 double* __restrict vt) noexcept {
    const EfronSums e = efron_sums(d, dw, s0, e0, nullptr);
    const double a1 = e.a1, a2 = e.a2, g0 = e.g0, g1 = e.g1, g2 = e.g2;
    int64_t off = 0;
    for (int32_t a = 0; a < p; ++a) {
        ct[a] = ct[a] - (a1 * s1[a] - a2 * e1[a]);
        const double s1a = s1[a], e1a = e1[a];
        const double* __restrict srow = s2 + off - a;
        const double* __restrict erow = e2 + off - a;
        double* __restrict out = vt + off - a;
        for (int32_t b = a; b < p; ++b) {
            const double lin = a1 * srow[b] - a2 * erow[b];
            const double quad = (g0 * (s1a * s1[b]) - g1 * (s1a * e1[b] + e1a * s1[b])) +
                                g2 * (e1a * e1[b]);
            out[b] = lin - quad;
        }
        off += p - a;
    }
}

// I0 += V, I1 += g V, I2 += g^2 V, element by element.
[[gnu::always_inline]] inline void accumulate(double g, const double* __restrict vt, int64_t tri, double* __restrict i0,
                double* __restrict i1, double* __restrict i2) noexcept {
    const double gg = g * g;
    for (int64_t ab = 0; ab < tri; ++ab) {
        i0[ab] = vt[ab] + i0[ab];
        i1[ab] = g * vt[ab] + i1[ab];
        i2[ab] = gg * vt[ab] + i2[ab];
    }
}

// The transformed time of every row, by sorted position (s.time[i]).  The
// rows in ascending time (and, for the Kaplan-Meier estimate of (start,
// stop] data, in ascending start): with one stratum the sorted positions
// read backwards, else sorted by radix.
void transformed_times(const RowOrder& s, TimeTransform tr, double* g, int64_t* order,
                       int64_t* order2, int64_t* tmp, uint64_t* keys, int64_t* count) noexcept {
    const int64_t n = s.n;
    if (tr == TimeTransform::identity) {
        for (int64_t i = 0; i < n; ++i) g[i] = s.time[i];
        return;
    }
    for (int64_t i = 0; i < n; ++i) order[i] = s.strata == 1 ? n - 1 - i : i;
    if (s.strata > 1) {
        for (int64_t i = 0; i < n; ++i) keys[i] = ascending_key(s.time[i]);
        radix_sort(keys, order, tmp, n, count);
    }
    if (tr == TimeTransform::rank) {
        // Rows a .. b-1 of the ascending order share a time: rank (a + 1 + b)/2.
        for (int64_t a = 0; a < n;) {
            int64_t b = a + 1;
            while (b < n && s.time[order[b]] == s.time[order[a]]) ++b;
            const double rank = static_cast<double>(a + 1 + b) * 0.5;
            for (int64_t i = a; i < b; ++i) g[order[i]] = rank;
            a = b;
        }
        return;
    }
    // Kaplan-Meier: at the time of rows a .. b-1, the rows at risk are those
    // with time >= t (n - a of them) less those with start >= t.
    if (s.counting) {
        for (int64_t i = 0; i < n; ++i) order2[i] = s.strata == 1 ? s.by_start[n - 1 - i] : i;
        if (s.strata > 1) {
            for (int64_t i = 0; i < n; ++i) keys[i] = ascending_key(s.start[i]);
            radix_sort(keys, order2, tmp, n, count);
        }
    }
    double km = 1.0;
    int64_t starts_below = 0;  // rows with start < t
    for (int64_t a = 0; a < n;) {
        const double t = s.time[order[a]];
        int64_t b = a, d = 0;
        for (; b < n && s.time[order[b]] == t; ++b) d += s.status[order[b]] != 0.0;
        for (int64_t i = a; i < b; ++i) g[order[i]] = 1.0 - km;
        int64_t at_risk = n - a;
        if (s.counting) {
            while (starts_below < n && s.start[order2[starts_below]] < t) ++starts_below;
            at_risk -= n - starts_below;
        }
        if (d > 0) {
            const double nr = static_cast<double>(at_risk);
            km = km * ((nr - static_cast<double>(d)) / nr);
        }
        a = b;
    }
}

// What the pass reads, and the sums it forms (scratch and results).
struct PassData {
    const RowOrder& s;
    const double* zs;    // n x p, sorted order
    const double* risk;  // n, sorted order
    const double* g;     // n, sorted order
    double gbar;
    int32_t p;
    int64_t tri;
    bool efron;
};
struct PassSums {
    double *s1, *e1, *ct, *u;         // p each
    double *s2, *e2, *vt, *i0, *i1, *i2;  // tri each
};

// The pass over the sorted rows (the file's opening comment): u, I0, I1, I2.
[[gnu::always_inline]] inline void pass_body(const PassData& pd, const PassSums& ps) noexcept {
    const RowOrder& s = pd.s;
    const double* zs = pd.zs;
    const double* risk = pd.risk;
    const double* g = pd.g;
    const double gbar = pd.gbar;
    const int32_t p = pd.p;
    const int64_t tri = pd.tri;
    const bool efron = pd.efron;
    double *s1 = ps.s1, *e1 = ps.e1, *ct = ps.ct, *u = ps.u;
    double *s2 = ps.s2, *e2 = ps.e2, *vt = ps.vt, *i0 = ps.i0, *i1 = ps.i1, *i2 = ps.i2;
    for (int32_t a = 0; a < p; ++a) u[a] = 0.0;
    for (int64_t ab = 0; ab < tri; ++ab) i0[ab] = i1[ab] = i2[ab] = 0.0;

    int64_t begin = 0;
    for (int32_t st = 0; st < s.strata; ++st) {
        const int64_t end = s.stratum_end[st];
        double s0 = 0.0;
        int64_t rows = 0;
        for (int32_t a = 0; a < p; ++a) s1[a] = 0.0;
        for (int64_t ab = 0; ab < tri; ++ab) s2[ab] = 0.0;
        int64_t out_pos = begin;
        int64_t i = begin;
        while (i < end) {
            const double t_at = s.time[i];
            if (s.counting) {
                while (out_pos < end && s.start[s.by_start[out_pos]] >= t_at) {
                    const int64_t j = s.by_start[out_pos++];
                    remove_row(risk[j], zs + j * p, p, s0, s1, s2);
                    if (--rows == 0) {  // nobody at risk: nothing but rounding is left
                        s0 = 0.0;
                        for (int32_t a = 0; a < p; ++a) s1[a] = 0.0;
                        for (int64_t ab = 0; ab < tri; ++ab) s2[ab] = 0.0;
                    }
                }
            }
            // The time's rows.  Breslow, and Efron at a time with one event:
            // every row straight into the risk set's sums, in order.  Efron
            // at a time with d >= 2 events: the events into their own sums e
            // (from +0), the others into the risk set's, then s = e + s.
            double dw = 0.0, e0 = 0.0, gt = 0.0;
            int32_t d = 0;
            int64_t stop = i;
            for (; stop < end && s.time[stop] == t_at; ++stop) d += s.status[stop] != 0.0;
            const bool apart = efron && d >= 2;
            for (int32_t a = 0; a < p; ++a) ct[a] = e1[a] = 0.0;
            if (apart)
                for (int64_t ab = 0; ab < tri; ++ab) e2[ab] = 0.0;
            for (; i < stop; ++i) {
                const double* z = zs + i * p;
                ++rows;
                const bool event = s.status[i] != 0.0;
                if (event) {
                    const double wt = s.weight[i];
                    dw = wt + dw;
                    gt = g[i] - gbar;
                    for (int32_t a = 0; a < p; ++a) ct[a] = wt * z[a] + ct[a];
                }
                if (apart && event)
                    add_row(risk[i], z, p, e0, e1, e2);
                else
                    add_row(risk[i], z, p, s0, s1, s2);
            }
            if (apart) merge(e0, e1, e2, p, tri, s0, s1, s2);
            if (d == 0) continue;
            if (!efron || d == 1)
                breslow_terms(dw, s0, s1, s2, p, ct, vt);
            else
                efron_terms(d, dw, s0, s1, s2, e0, e1, e2, p, ct, vt);
            for (int32_t a = 0; a < p; ++a) u[a] = gt * ct[a] + u[a];
            accumulate(gt, vt, tri, i0, i1, i2);
        }
        begin = end;
    }
}

void pass_portable(const PassData& pd, const PassSums& ps) noexcept { pass_body(pd, ps); }

#if HAZKIT_AVX2_VARIANTS
// The same loops for wider vector units: each lane makes the scalar loop's
// products and sums (no fma: contraction is off), so the bits are the same.
__attribute__((target("avx2"))) void pass_avx2(const PassData& pd, const PassSums& ps) noexcept {
    pass_body(pd, ps);
}
__attribute__((target("avx512f,avx512dq"))) void pass_avx512(const PassData& pd,
                                                              const PassSums& ps) noexcept {
    pass_body(pd, ps);
}
#else
constexpr auto pass_avx2 = pass_portable;
constexpr auto pass_avx512 = pass_portable;
#endif

void zph_pass(const PassData& pd, const PassSums& ps, bool plain) noexcept {
    if (plain)
        pass_portable(pd, ps);
    else
        hazkit::kernels::dispatch<pass_portable, pass_avx2, pass_avx512>(pd, ps);
}

}  // namespace

bool zph_test(const Input& in, const RowOrder& s, const double* mean, const double* coef,
              bool efron, TimeTransform transform, double tol, const ZphOut& out,
              bool plain) noexcept {
    const int64_t n = s.n;
    const int32_t p = in.p;
    const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
    for (int32_t a = 0; a <= p; ++a) {
        out.chisq[a] = kNaN;
        out.df[a] = 0.0;
        out.pvalue[a] = kNaN;
    }
    int32_t nk = 0;
    for (int32_t a = 0; a < p; ++a) nk += !std::isnan(coef[a]);

    // Scratch: the integers (positions n; for the rank and km transforms the
    // ascending order n, for km of (start, stop] data the order of the
    // starts n, and with several strata the radix keys n and counters),
    // then the doubles.
    const uint64_t un = static_cast<uint64_t>(n);
    const bool ordered = transform != TimeTransform::identity;
    const bool by_start = transform == TimeTransform::km && s.counting;
    const bool radix = ordered && s.strata > 1;
    const uint64_t ints = un + (ordered ? un : 0) + (by_start ? un : 0) +
                          (radix ? un + kRadixBuckets : 0) + static_cast<uint64_t>(nk);
    const uint64_t pk = static_cast<uint64_t>(nk) * static_cast<uint64_t>(nk);
    const uint64_t reals = static_cast<uint64_t>(n) * static_cast<uint64_t>(p) +
                           2 * static_cast<uint64_t>(n) + 7 * static_cast<uint64_t>(p) +
                           6 * static_cast<uint64_t>(tri) + 4 * pk + 2 * static_cast<uint64_t>(nk) + 1;
    if (ints + reals > SIZE_MAX / 8) return false;
    void* block = large_block(static_cast<size_t>(ints + reals) * 8);
    if (block == nullptr) return false;
    auto* tmp = static_cast<int64_t*>(block);  // radix scratch, then the positions
    int64_t* order = tmp + n;
    int64_t* order2 = order + (ordered ? n : 0);
    auto* keys = reinterpret_cast<uint64_t*>(order2 + (by_start ? n : 0));
    auto* count = reinterpret_cast<int64_t*>(keys + (radix ? n : 0));
    int64_t* kept = count + (radix ? kRadixBuckets : 0);
    auto* g = reinterpret_cast<double*>(kept + nk);  // n: transformed time, sorted order
    double* risk = g + n;                            // n
    double* beta = risk + n;                         // p
    double* s1 = beta + p;                           // p
    double* e1 = s1 + p;                             // p
    double* ct = e1 + p;                             // p: c_t
    double* u = ct + p;                              // p
    double* eq = u + p;                              // p: the equilibration
    double* s2 = eq + p;                             // tri each:
    double* e2 = s2 + tri;
    double* vt = e2 + tri;
    double* i0 = vt + tri;
    double* i1 = i0 + tri;
    double* i2 = i1 + tri;
    double* fac = i2 + tri;  // nk x nk each:
    double* w = fac + pk;    // I0^-1 I1, column by column
    double* sc = w + pk;     // the Schur complement
    double* col = sc + pk;   // nk x nk scratch (a column, then S's factor)
    double* y = col + pk;    // nk
    double* uk = y + nk;     // nk
    double* zs = uk + nk;    // n x p: z = x - m by sorted position

    for (int32_t a = 0, j = 0; a < p; ++a)
        if (!std::isnan(coef[a])) kept[j++] = a;

    transformed_times(s, transform, g, order, order2, tmp, keys, count);
    double gsum = 0.0, events = 0.0;
    for (int64_t i = 0; i < n; ++i)
        if (s.status[i] != 0.0) {
            gsum = g[i] + gsum;
            events += 1.0;
        }
    if (events == 0.0) {  // no event: nothing to test
        std::free(block);
        return true;
    }
    const double gbar = gsum / events;

    // z and the risks by sorted position, the rows read in the caller's
    // order (each written at its position: jumps within the block's large
    // pages rather than across the caller's x).
    int64_t* position = tmp;
    for (int64_t i = 0; i < n; ++i) position[s.order[i]] = i;
    for (int32_t a = 0; a < p; ++a) beta[a] = std::isnan(coef[a]) ? 0.0 : coef[a];
    for (int64_t j = 0; j < n; ++j) {
        const int64_t i = position[j];
        const double* xr = in.x + j * p;
        double* z = zs + i * p;
        double eta = 0.0;
        for (int32_t a = 0; a < p; ++a) {
            z[a] = xr[a] - mean[a];
            eta = beta[a] * z[a] + eta;
        }
        const double off = in.offset != nullptr ? in.offset[j] : 0.0;
        const double wj = in.weights != nullptr ? in.weights[j] : 1.0;
        risk[i] = wj * kernels::exp_scalar(off + eta);
    }
    const PassData pd{s, zs, risk, g, gbar, p, tri, efron};
    const PassSums ps{s1, e1, ct, u, s2, e2, vt, i0, i1, i2};
    zph_pass(pd, ps, plain);

    // The kept columns: I0 factored, W = I0^-1 I1 column by column, then the
    // Schur complement S = I2 - I1 W (each element's sum in column order).
    // Every block is first scaled by eq = 1/sqrt(diag I0) on both sides and
    // u by eq (the covariates in units of their information), which leaves
    // the tests as they are and makes the pivot tolerance relative to
    // comparable columns.
    for (int32_t a = 0; a < p; ++a) {
        const double d = i0[upper(a, a, p)];
        eq[a] = d > 0.0 ? 1.0 / square_root(d) : 1.0;
    }
    auto at = [&](const double* m, int32_t a, int32_t b) {
        const auto ka = static_cast<int32_t>(kept[a]), kb = static_cast<int32_t>(kept[b]);
        const double v = ka <= kb ? m[upper(ka, kb, p)] : m[upper(kb, ka, p)];
        return (v * eq[ka]) * eq[kb];
    };
    for (int32_t a = 0; a < nk; ++a)
        for (int32_t b = 0; b < nk; ++b) fac[static_cast<int64_t>(a) * nk + b] = at(i0, a, b);
    ldl_factor(fac, nk, tol);
    for (int32_t b = 0; b < nk; ++b) {
        for (int32_t a = 0; a < nk; ++a) col[a] = at(i1, a, b);
        ldl_solve(fac, nk, col);
        for (int32_t a = 0; a < nk; ++a) w[static_cast<int64_t>(a) * nk + b] = col[a];
    }
    for (int32_t a = 0; a < nk; ++a)
        for (int32_t b = 0; b < nk; ++b) {
            double sum = 0.0;
            for (int32_t c = 0; c < nk; ++c) sum = at(i1, c, a) * w[static_cast<int64_t>(c) * nk + b] + sum;
            sc[static_cast<int64_t>(a) * nk + b] = at(i2, a, b) - sum;
        }
    for (int32_t a = 0; a < nk; ++a) {
        const double ua = u[kept[a]] * eq[kept[a]];
        const double sjj = sc[static_cast<int64_t>(a) * nk + a];
        const double chisq = sjj > 0.0 ? ua * ua / sjj : kNaN;
        out.chisq[kept[a]] = chisq;
        out.df[kept[a]] = 1.0;
        out.pvalue[kept[a]] = chisq_upper(chisq, 1.0);
        uk[a] = ua;
        y[a] = ua;
    }
    for (int64_t i = 0; i < static_cast<int64_t>(pk); ++i) col[i] = sc[i];
    // S of lower rank than the kept coefficients (one event, say) has no
    // inverse: no global test, rather than the 0 of its generalised inverse.
    const bool full = ldl_factor(col, nk, tol) == nk;
    ldl_solve(col, nk, y);
    double global = 0.0;
    for (int32_t a = 0; a < nk; ++a) global = uk[a] * y[a] + global;
    out.chisq[p] = nk > 0 && full ? global : kNaN;
    out.df[p] = nk;
    out.pvalue[p] = nk > 0 && full ? chisq_upper(global, nk) : kNaN;
    std::free(block);
    return true;
}

// log Gamma(a), a > 0.  At the integers and half-integers below 30 (the
// chi-square tails of whole degrees of freedom) from the product
//   Gamma(a) = (a - 1)(a - 2) ... b Gamma(b),  b = 1 or 1/2, Gamma(1/2) = sqrt(pi),
// formed from b upwards, and one logarithm, so that no large terms cancel.
// Elsewhere shifted up to x = a + k >= 15 by
//   log Gamma(a) = log Gamma(a + k) - log(a (a + 1) ... (a + k - 1))
// (the product formed left to right), then Stirling's series
//   log Gamma(x) = (x - 1/2) log x - x + log(2 pi)/2 + sum_m B_2m / (2m (2m - 1) x^(2m - 1))
// to m = 7, whose first omitted term is below 1e-18 at x >= 15.
double log_gamma(double a) noexcept {
    if (!(a > 0.0) || a == __builtin_inf()) return a == __builtin_inf() ? a : kNaN;
    constexpr double kHalfLog2Pi = 0.91893853320467274178;
    // B_2m / (2m (2m - 1)), m = 1 .. 7
    constexpr double kStirling[7] = {1.0 / 12.0,   -1.0 / 360.0,       1.0 / 1260.0, -1.0 / 1680.0,
                                     1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0};
    constexpr double kSqrtPi = 1.7724538509055160273;
    if (a < 30.0 && 2.0 * a == std::trunc(2.0 * a)) {
        const bool half = a != std::trunc(a);
        double g = half ? kSqrtPi : 1.0;
        for (double b = half ? 0.5 : 1.0; b < a; b = b + 1.0) g = g * b;
        return log_own(g);
    }
    double x = a;
    double prod = 1.0;
    bool shifted = false;
    while (x < 15.0) {
        prod = prod * x;
        x = x + 1.0;
        shifted = true;
    }
    const double inv = 1.0 / x;
    const double inv2 = inv * inv;
    double series = kStirling[6];
    for (int m = 5; m >= 0; --m) series = series * inv2 + kStirling[m];
    series = series * inv;
    const double lg = ((x - 0.5) * log_own(x) - x) + (kHalfLog2Pi + series);
    return shifted ? lg - log_own(prod) : lg;
}

// Q(a, y), a = df/2, y = x/2 (after Numerical Recipes' gser and gcf):
//   y < a + 1:  P = y^a e^-y / Gamma(a) sum_k y^k / (a (a+1) ... (a+k)),
//               the terms in order until one falls below 2^-53 of the sum;
//               Q = 1 - P
//   otherwise:  Q = y^a e^-y / Gamma(a) times the continued fraction
//               1/(y + 1 - a - 1 (1 - a)/(y + 3 - a - 2 (2 - a)/(y + 5 - a - ...)))
//               by the modified Lentz method, until a step changes it by
//               less than 2^-53.
// The prefactor is exp(a log y - y - log Gamma(a)).
double chisq_upper(double x, double df) noexcept {
    if (std::isnan(x) || !(df > 0.0) || df == __builtin_inf()) return kNaN;
    if (x <= 0.0) return 1.0;
    if (x == __builtin_inf()) return 0.0;
    constexpr double kEps = 0x1p-53;
    constexpr double kTiny = 0x1p-1000;
    constexpr int kMaxTerms = 100000;
    const double a = df * 0.5;
    const double y = x * 0.5;
    const double prefactor = kernels::exp_scalar((a * log_own(y) - y) - log_gamma(a));
    if (y < a + 1.0) {
        double term = 1.0 / a;
        double sum = term;
        for (int k = 1; k < kMaxTerms; ++k) {
            term = term * (y / (a + k));
            sum = sum + term;
            if (term < sum * kEps) break;
        }
        return 1.0 - sum * prefactor;
    }
    double b = y + 1.0 - a;
    double c = 1.0 / kTiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i < kMaxTerms; ++i) {
        const double an = -i * (i - a);
        b = b + 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double step = d * c;
        h = h * step;
        if (std::fabs(step - 1.0) < kEps) break;
    }
    return prefactor * h;
}

}  // namespace hazkit::cox
