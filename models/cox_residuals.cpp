#include "models/cox_residuals.hpp"

#include <cmath>
#include <cstdlib>

#include "frame/exponential.hpp"
#include "models/cholesky.hpp"
#include "models/large_block.hpp"
#include "models/log_own.hpp"
#include "models/radix_sort.hpp"

namespace hazkit::cox {

namespace {

// Doubles of one event time's record: dL, dL1, dX (p), dX1 (p), xbar (p).
inline int64_t record_size(int32_t p) noexcept { return 2 + 3 * static_cast<int64_t>(p); }

// Scratch of a residual pass.
struct PassWork {
    double* risk = nullptr;    // n: exp(eta), sorted order
    double* rec = nullptr;     // times x record_size(p)
    double* cum = nullptr;     // (times + 1) x (1 + p), counting data only
    int64_t* idx = nullptr;    // n, counting data only: event times at or below start
    double* s1 = nullptr;      // p
    double* e1 = nullptr;      // p
    double* cx = nullptr;      // p
    double* uz = nullptr;      // p
    double* schz = nullptr;    // p
    double* zero = nullptr;    // 1 + p zeros
    double* unit = nullptr;    // p: 1 / scale, from the units of z to those of x
};

// Rows with status 1, and event times (distinct times of a stratum with an
// event).
struct EventCounts {
    int64_t rows = 0;
    int64_t times = 0;
};

EventCounts count_events(const Sorted& s) noexcept {
    EventCounts e;
    int64_t begin = 0;
    for (int32_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        bool any = false;
        for (int64_t i = begin; i < end; ++i) {
            if (i > begin && s.time[i] != s.time[i - 1]) {
                e.times += any;
                any = false;
            }
            const bool event = s.status[i] != 0.0;
            e.rows += event;
            any = any || event;
        }
        e.times += any;
        begin = end;
    }
    return e;
}

// Doubles of PassWork (the int64 idx counted as doubles).
int64_t pass_work_size(const Sorted& s, const EventCounts& e) noexcept {
    const int64_t p = s.p;
    int64_t size = s.n + e.times * record_size(s.p) + 7 * p + 1;
    if (s.counting) size += (e.times + 1) * (1 + p) + s.n;
    return size;
}

PassWork split_pass_work(const Sorted& s, const EventCounts& e, double* block) noexcept {
    const int64_t p = s.p;
    PassWork w;
    w.risk = block;
    w.rec = w.risk + s.n;
    double* d = w.rec + e.times * record_size(s.p);
    w.s1 = d;
    w.e1 = w.s1 + p;
    w.cx = w.e1 + p;
    w.uz = w.cx + p;
    w.schz = w.uz + p;
    w.zero = w.schz + p;
    for (int64_t c = 0; c <= p; ++c) w.zero[c] = 0.0;
    w.unit = w.zero + p + 1;
    for (int64_t c = 0; c < p; ++c) w.unit[c] = 1.0 / s.scale[c];
    d = w.unit + p;
    if (s.counting) {
        w.cum = d;
        d += (e.times + 1) * (1 + p);
        w.idx = reinterpret_cast<int64_t*>(d);
    }
    return w;
}

// The hazard increments of one event time with d events of total weight dw,
// s0 and s1 the sums of w r and w r z over its risk set, e0 and e1 those over
// its events (Efron; zero for Breslow).  With D = d terms for Efron (1 for
// Breslow), wbar = dw / D and, for t = 0 .. D-1, f = t/D, q = s0 - f e0,
// h = wbar / q:
//   dL   = sum h                    dX[c]  = sum h (s1[c] - f e1[c]) / q
//   dL1  = sum (1 - f) h            dX1[c] = sum (1 - f) h (s1[c] - f e1[c]) / q
//   xbar[c] = (sum (s1[c] - f e1[c]) / q) / D
// dL and dX are what the time adds for the rows at risk that are not its
// events, dL1 and dX1 for its events (each in the t-th risk set with weight
// 1 - f); xbar is the Schoenfeld mean.  The sums over t are formed first, in
// order of t, as the scalars a = sum h/q, b = sum f h/q, a1, b1 (the same
// with the factor 1 - f), m0 = sum 1/q, m1 = sum f/q, and then
//   dX = a s1 - b e1,  dX1 = a1 s1 - b1 e1,  xbar = (m0 s1 - m1 e1) / D.
void hazard_record(int64_t d, double dw, double s0, const double* s1, double e0, const double* e1,
                   int32_t p, bool efron, double* rec) noexcept {
    const int64_t terms = efron ? d : 1;
    const double nt = static_cast<double>(terms);
    const double wbar = dw / nt;
    double dl = 0.0, dl1 = 0.0, a = 0.0, b = 0.0, a1 = 0.0, b1 = 0.0, m0 = 0.0, m1 = 0.0;
    for (int64_t t = 0; t < terms; ++t) {
        const double f = static_cast<double>(t) / nt;
        const double fc = 1.0 - f;
        const double q = s0 - f * e0;
        const double h = wbar / q;
        const double g = h / q;
        const double iq = 1.0 / q;
        dl = h + dl;
        dl1 = fc * h + dl1;
        a = g + a;
        b = f * g + b;
        a1 = fc * g + a1;
        b1 = (fc * f) * g + b1;
        m0 = iq + m0;
        m1 = f * iq + m1;
    }
    rec[0] = dl;
    rec[1] = dl1;
    double* dx = rec + 2;
    double* dx1 = dx + p;
    double* xbar = dx1 + p;
    for (int32_t c = 0; c < p; ++c) {
        dx[c] = a * s1[c] - b * e1[c];
        dx1[c] = a1 * s1[c] - b1 * e1[c];
        xbar[c] = (m0 * s1[c] - m1 * e1[c]) / nt;
    }
}

// The residual pass.  beta: p coefficients in the units of s.z.
//   eta_i = offset_i + sum_c beta[c] z[i][c]   covariate order (offset: 0
//   when with_offset is false);  risk_i = exp(eta_i), the full build's exp.
// Per stratum, first backwards in time (sorted order): rows enter the risk
// set's sums s0 = sum w r, s1 = sum w r z one at a time in sorted order and
// leave by start descending before the time at or below their start (the
// sums reset to +0 when nobody is left at risk); at each event time its
// record (hazard_record) is stored.  Then forwards in time, with
//   C = sum dL, CX = sum dX over the stratum's earlier event times
// (each added in time order after the time's rows), every row of a time in
// caller order gets, with own = dL1, dX1 for an event and dL, dX otherwise
// (0 at a time without events) and Cs, CXs the values of C and CX when the
// first time above its start came (0 for data without starts):
//   A = (C + own) - Cs;  B[c] = (CX[c] + ownX[c]) - CXs[c]
//   M = delta - r A;  uz[c] = delta (z[c] - xbar[c]) - r (z[c] A - B[c])
// and sink(pos, stratum, event, M, uz, schz) is called, schz = z - xbar for
// an event row (in the order of the Schoenfeld residuals); uz and schz only
// when with_score.
template <class Sink>
void residual_pass(const Sorted& s, const double* beta, bool with_offset, bool efron,
                   bool with_score, PassWork& w, Sink&& sink) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    for (int64_t i = 0; i < n; ++i) {
        const double* z = s.z + i * p;
        double eta = 0.0;
        for (int32_t c = 0; c < p; ++c) eta = beta[c] * z[c] + eta;
        w.risk[i] = (with_offset ? s.offset[i] : 0.0) + eta;
    }
    for (int64_t i0 = 0; i0 < n; i0 += 1 << 20) {
        const int64_t len = n - i0 < (1 << 20) ? n - i0 : (1 << 20);
        kernels::exp_vector(w.risk + i0, w.risk + i0, static_cast<int32_t>(len));
    }
    const int64_t rs = record_size(p);
    double* s1 = w.s1;
    double* e1 = w.e1;
    int64_t begin = 0;
    int64_t kbase = 0;
    for (int32_t stratum = 0; stratum < s.strata; ++stratum) {
        const int64_t end = s.stratum_end[stratum];

        // Backwards in time: the risk sets and the records.
        double count = 0.0, s0 = 0.0;
        for (int32_t c = 0; c < p; ++c) s1[c] = 0.0;
        int64_t out = begin;
        int64_t k = kbase;
        for (int64_t i = begin; i < end;) {
            const double t = s.time[i];
            while (s.counting && out < end && s.start[s.by_start[out]] >= t) {
                const int64_t r = s.by_start[out++];
                const double rw = s.weight[r] * w.risk[r];
                const double* z = s.z + r * p;
                s0 = s0 - rw;
                for (int32_t c = 0; c < p; ++c) s1[c] = s1[c] - rw * z[c];
                count = count - 1.0;
                if (count == 0.0) {  // nobody at risk: nothing but rounding is left
                    s0 = 0.0;
                    for (int32_t c = 0; c < p; ++c) s1[c] = 0.0;
                }
            }
            int64_t d = 0;
            double dw = 0.0, e0 = 0.0;
            for (int32_t c = 0; c < p; ++c) e1[c] = 0.0;
            for (; i < end && s.time[i] == t; ++i) {
                const double rw = s.weight[i] * w.risk[i];
                const double* z = s.z + i * p;
                count = count + 1.0;
                s0 = rw + s0;
                for (int32_t c = 0; c < p; ++c) s1[c] = rw * z[c] + s1[c];
                if (s.status[i] != 0.0) {
                    ++d;
                    dw = s.weight[i] + dw;
                    if (efron) {
                        e0 = rw + e0;
                        for (int32_t c = 0; c < p; ++c) e1[c] = rw * z[c] + e1[c];
                    }
                }
            }
            if (d > 0) hazard_record(d, dw, s0, s1, e0, e1, p, efron, w.rec + (k++) * rs);
        }
        const int64_t kend = k;

        // Forwards in time: the rows' residuals.
        double cl = 0.0;
        double* cx = w.cx;
        for (int32_t c = 0; c < p; ++c) cx[c] = 0.0;
        int64_t passed = 0;  // event times below the current one
        if (s.counting)
            for (int32_t c = 0; c <= p; ++c) w.cum[c] = 0.0;
        int64_t sp = end - 1;  // by_start from the smallest start up
        k = kend;
        for (int64_t i = end; i > begin;) {
            const double t = s.time[i - 1];
            int64_t g0 = i - 1;
            while (g0 > begin && s.time[g0 - 1] == t) --g0;
            if (s.counting)
                while (sp >= begin && s.start[s.by_start[sp]] < t) w.idx[s.by_start[sp--]] = passed;
            bool has = false;
            for (int64_t j = g0; j < i; ++j) has = has || s.status[j] != 0.0;
            const double* rec = has ? w.rec + (--k) * rs : nullptr;
            const double* xbar = has ? rec + 2 + 2 * static_cast<int64_t>(p) : nullptr;
            for (int64_t pos = g0; pos < i; ++pos) {
                const bool event = s.status[pos] != 0.0;
                const double own = has ? rec[event ? 1 : 0] : 0.0;
                const double* own_x = has ? rec + 2 + (event ? p : 0) : w.zero;
                const double* cs = s.counting ? w.cum + w.idx[pos] * (1 + p) : w.zero;
                const double a = (cl + own) - cs[0];
                const double r = w.risk[pos];
                const double* z = s.z + pos * p;
                if (with_score && event) {
                    for (int32_t c = 0; c < p; ++c) {
                        const double lead = z[c] - xbar[c];
                        w.schz[c] = lead;
                        w.uz[c] = lead - r * (z[c] * a - ((cx[c] + own_x[c]) - cs[1 + c]));
                    }
                } else if (with_score) {
                    for (int32_t c = 0; c < p; ++c)
                        w.uz[c] = 0.0 - r * (z[c] * a - ((cx[c] + own_x[c]) - cs[1 + c]));
                }
                const double m = (event ? 1.0 : 0.0) - r * a;
                sink(pos, stratum, event, m, w.uz, w.schz);
            }
            if (has) {
                cl = cl + rec[0];
                for (int32_t c = 0; c < p; ++c) cx[c] = cx[c] + rec[2 + c];
                ++passed;
                if (s.counting) {
                    double* cell = w.cum + passed * (1 + p);
                    cell[0] = cl;
                    for (int32_t c = 0; c < p; ++c) cell[1 + c] = cx[c];
                }
            }
            i = g0;
        }
        kbase = kend;
        begin = end;
    }
}

// The coefficients in the units of s.z: beta_z[c] = coef[c] / scale[c]
// (z = (x - mean) scale), an aliased (NaN) coefficient taken as 0.  The
// residuals go back to the units of x as their z-unit values times
// unit[c] = 1 / scale[c].
void scaled_beta(const Sorted& s, const double* coef, double* beta) noexcept {
    for (int32_t c = 0; c < s.p; ++c) beta[c] = std::isnan(coef[c]) ? 0.0 : coef[c] / s.scale[c];
}

// sign(m) sqrt(-2 (m + delta log(delta - m))), the engine's own log.
double deviance_of(double m, bool event) noexcept {
    const double inside = -2.0 * (m + (event ? log_own(1.0 - m) : 0.0));
    const double root = std::sqrt(inside);
    return m > 0.0 ? root : m < 0.0 ? -root : 0.0 * root;
}

// out[b] = sum_a u[a] v[a][b], a ascending (v: p x p, row-major).
void times_matrix(const double* __restrict u, const double* __restrict v, int32_t p,
                  double* __restrict out) noexcept {
    for (int32_t b = 0; b < p; ++b) out[b] = 0.0;
    for (int32_t a = 0; a < p; ++a) {
        const double ua = u[a];
        const double* row = v + static_cast<int64_t>(a) * p;
        for (int32_t b = 0; b < p; ++b) out[b] = ua * row[b] + out[b];
    }
}

// g[a][b] += t[a] t[b] for a <= b (the upper triangle of p x p).
void add_outer(const double* __restrict t, int32_t p, double* __restrict g) noexcept {
    for (int32_t a = 0; a < p; ++a) {
        const double ta = t[a];
        double* row = g + static_cast<int64_t>(a) * p;
        for (int32_t b = a; b < p; ++b) row[b] = ta * t[b] + row[b];
    }
}

void mirror_upper(double* g, int32_t p) noexcept {
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a + 1; b < p; ++b)
            g[static_cast<int64_t>(b) * p + a] = g[static_cast<int64_t>(a) * p + b];
}

}  // namespace

bool residuals(const Sorted& s, const double* coef, const double* var, bool efron,
               const ResidualOut& out) noexcept {
    const int32_t p = s.p;
    const EventCounts events = count_events(s);
    const int64_t size = pass_work_size(s, events) + 4 * static_cast<int64_t>(p);
    auto* block = static_cast<double*>(large_block(static_cast<size_t>(size) * sizeof(double)));
    if (block == nullptr) return false;
    PassWork w = split_pass_work(s, events, block);
    double* beta = block + pass_work_size(s, events);
    double* ux = beta + p;
    double* db = ux + p;
    double* sd = db + p;  // sqrt(V[b][b]), the standard errors
    scaled_beta(s, coef, beta);
    if (out.dfbetas != nullptr)
        for (int32_t b = 0; b < p; ++b) sd[b] = std::sqrt(var[static_cast<int64_t>(b) * p + b]);
    const double nd = static_cast<double>(events.rows);
    const bool influence = out.dfbeta != nullptr || out.dfbetas != nullptr;
    int64_t e = 0;  // next event row
    const bool with_score = out.score != nullptr || influence || out.schoenfeld != nullptr ||
                            out.scaled != nullptr;
    residual_pass(s, beta, true, efron, with_score, w,
                  [&](int64_t pos, int32_t stratum, bool event, double m, const double* uz,
                      const double* schz) {
        const int64_t j = s.order[pos];
        if (out.martingale != nullptr) out.martingale[j] = m;
        if (out.deviance != nullptr) out.deviance[j] = deviance_of(m, event);
        if (with_score)
            for (int32_t c = 0; c < p; ++c) ux[c] = uz[c] * w.unit[c];
        if (out.score != nullptr)
            for (int32_t c = 0; c < p; ++c) out.score[j * p + c] = ux[c];
        if (influence) {
            // dfbeta: (U V) w;  dfbetas: that over sqrt(V[b][b])
            times_matrix(ux, var, p, db);
            const double wt = s.weight[pos];
            for (int32_t b = 0; b < p; ++b) db[b] = db[b] * wt;
            if (out.dfbeta != nullptr)
                for (int32_t b = 0; b < p; ++b) out.dfbeta[j * p + b] = db[b];
            if (out.dfbetas != nullptr)
                for (int32_t b = 0; b < p; ++b)
                    out.dfbetas[j * p + b] = db[b] / sd[b];
        }
        if (!event) return;
        // Schoenfeld (into ux when only the scaled ones are asked for)
        double* sch = out.schoenfeld != nullptr ? out.schoenfeld + e * p : ux;
        if (with_score)
            for (int32_t c = 0; c < p; ++c) sch[c] = schz[c] * w.unit[c];
        if (out.scaled != nullptr) {
            // scaled Schoenfeld: (sch V) d + beta, an aliased beta taken as 0
            times_matrix(sch, var, p, out.scaled + e * p);
            for (int32_t b = 0; b < p; ++b) {
                double* v = out.scaled + e * p + b;
                *v = *v * nd + (std::isnan(coef[b]) ? 0.0 : coef[b]);
            }
        }
        if (out.event_time != nullptr) out.event_time[e] = s.time[pos];
        if (out.event_stratum != nullptr) out.event_stratum[e] = static_cast<double>(stratum + 1);
        if (out.event_row != nullptr) out.event_row[e] = static_cast<double>(j + 1);
        ++e;
    });
    std::free(block);
    return true;
}

bool robust_variance(const Sorted& s, const double* coef, const double* var, bool efron,
                     double tol_chol, const double* cluster, double* rvar,
                     double* score_test) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    const int64_t pp = static_cast<int64_t>(p) * p;
    const EventCounts events = count_events(s);
    // Cluster codes 0 .. G-1 by ascending id, per sorted position.
    int64_t* code = nullptr;
    int64_t* ib = nullptr;
    int64_t groups = n;
    if (cluster != nullptr) {
        const size_t bytes = (4 * static_cast<size_t>(n) + kRadixBuckets) * sizeof(int64_t);
        ib = static_cast<int64_t*>(large_block(bytes));
        if (ib == nullptr) return false;
        int64_t* idx = ib;
        int64_t* tmp = ib + n;
        auto* keys = reinterpret_cast<uint64_t*>(ib + 2 * n);
        code = ib + 3 * n;
        int64_t* count = ib + 4 * n;
        for (int64_t j = 0; j < n; ++j) {
            idx[j] = j;
            keys[j] = ascending_key(cluster[j]);
        }
        radix_sort(keys, idx, tmp, n, count);
        int64_t* by_row = tmp;  // code of each caller row
        int64_t g = -1;
        for (int64_t i = 0; i < n; ++i) {
            if (i == 0 || cluster[idx[i]] != cluster[idx[i - 1]]) ++g;
            by_row[idx[i]] = g;
        }
        groups = g + 1;
        for (int64_t i = 0; i < n; ++i) code[i] = by_row[s.order[i]];
    }
    const int64_t tsize = cluster != nullptr ? groups * p : 0;
    const int64_t size = pass_work_size(s, events) + 2 * p + tsize + 3 * pp + 2 * p;
    auto* block = static_cast<double*>(large_block(static_cast<size_t>(size) * sizeof(double)));
    if (block == nullptr) {
        std::free(ib);
        return false;
    }
    PassWork w = split_pass_work(s, events, block);
    double* beta = block + pass_work_size(s, events);
    double* t = beta + p;        // p
    double* tg = t + p;          // groups x p
    double* gmat = tg + tsize;   // p x p
    double* f = gmat + pp;       // p x p
    double* fac = f + pp;        // p x p
    double* u = fac + pp;        // p
    double* y = u + p;           // p

    // G = sum_g T_g T_g' from the weighted score residuals of one pass; u =
    // sum_g T_g (clusters ascending; rows in sorted order without clusters).
    auto grouped = [&](const double* b, bool with_offset) {
        for (int64_t i = 0; i < tsize; ++i) tg[i] = 0.0;
        for (int64_t i = 0; i < pp; ++i) gmat[i] = 0.0;
        for (int32_t c = 0; c < p; ++c) u[c] = 0.0;
        residual_pass(s, b, with_offset, efron, true, w,
                      [&](int64_t pos, int32_t, bool, double, const double* uz, const double*) {
            const double wt = s.weight[pos];
            if (code != nullptr) {
                double* row = tg + code[pos] * p;
                for (int32_t c = 0; c < p; ++c) row[c] = wt * (uz[c] * w.unit[c]) + row[c];
            } else {
                for (int32_t c = 0; c < p; ++c) t[c] = wt * (uz[c] * w.unit[c]);
                add_outer(t, p, gmat);
                for (int32_t c = 0; c < p; ++c) u[c] = t[c] + u[c];
            }
        });
        if (code != nullptr)
            for (int64_t g = 0; g < groups; ++g) {
                add_outer(tg + g * p, p, gmat);
                for (int32_t c = 0; c < p; ++c) u[c] = tg[g * p + c] + u[c];
            }
        mirror_upper(gmat, p);
    };

    // rvar = V G V: f = G V, then rvar[a][b] = sum_c V[a][c] f[c][b], a <= b.
    scaled_beta(s, coef, beta);
    grouped(beta, true);
    for (int32_t a = 0; a < p; ++a) times_matrix(gmat + static_cast<int64_t>(a) * p, var, p, f + static_cast<int64_t>(a) * p);
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a; b < p; ++b) {
            double v = 0.0;
            for (int32_t c = 0; c < p; ++c)
                v = var[static_cast<int64_t>(a) * p + c] * f[static_cast<int64_t>(c) * p + b] + v;
            rvar[static_cast<int64_t>(a) * p + b] = v;
        }
    mirror_upper(rvar, p);

    // The robust score test at beta = 0, eta = 0: u' H^- u.
    for (int32_t c = 0; c < p; ++c) beta[c] = 0.0;
    grouped(beta, false);
    for (int64_t i = 0; i < pp; ++i) fac[i] = gmat[i];
    ldl_factor(fac, p, tol_chol);
    for (int32_t c = 0; c < p; ++c) y[c] = u[c];
    ldl_solve(fac, p, y);
    double test = 0.0;
    for (int32_t c = 0; c < p; ++c) test = u[c] * y[c] + test;
    *score_test = test;

    std::free(block);
    std::free(ib);
    return true;
}

}  // namespace hazkit::cox
