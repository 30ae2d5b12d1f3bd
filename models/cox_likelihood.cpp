#include "models/cox_likelihood.hpp"

#include <cmath>

#include "frame/dispatch.hpp"
#include "frame/exponential.hpp"
#include "models/efron_sums.hpp"
#include "models/log_own.hpp"

namespace hazkit::cox {

namespace {

// The matrices of the pass (s2 and the events' e2) are held as p rows of
// `pad` doubles, pad = p rounded up to kPad, and a row's products are formed
// over whole groups of kPad from the group holding the diagonal: row a takes
// columns from a - a % kPad to pad, so that every loop runs over whole,
// aligned groups (vector registers of any width up to kPad).  Only the upper
// triangle (b >= a, b < p) is ever read; the elements left of the diagonal
// in its group are formed the same way and never used.
constexpr int32_t kPad = 8;
inline int32_t padded(int32_t p) noexcept { return (p + kPad - 1) / kPad * kPad; }

// One group of kPad doubles as a GCC/Clang vector: each lane makes the scalar
// operation, so any build (SSE2 pairs, AVX2, AVX-512) gives the same bits.
typedef double Group __attribute__((vector_size(kPad * sizeof(double))));
[[gnu::always_inline]] inline void load(Group& g, const double* p) noexcept {
    __builtin_memcpy(&g, p, sizeof g);
}
[[gnu::always_inline]] inline void store(double* p, const Group& g) noexcept {
    __builtin_memcpy(p, &g, sizeof g);
}

// Visits the used groups of the padded rows: f(a, at) for each row a < p and
// each group of kPad columns at `at` from a's own group to pad, so that f's
// loop over one group has a fixed length.
template <class F>
[[gnu::always_inline]] inline void for_upper_groups(int32_t p, int32_t pad, F&& f) noexcept {
    for (int32_t a = 0; a < p; ++a)
        for (int32_t at = a - a % kPad; at < pad; at += kPad) f(a, at);
}

// s0 = r + s0;  s1[a] = r z[a] + s1[a];  s2[a][b] = (r z[a]) z[b] + s2[a][b].
// z: pad doubles, zero past p.
[[gnu::always_inline]] inline void add_row(double r, const double* __restrict z, int32_t p,
                                           int32_t pad, double& s0, double* __restrict s1,
                                           double* __restrict s2) noexcept {
    s0 = r + s0;
    for (int32_t a = 0; a < pad; ++a) s1[a] = r * z[a] + s1[a];
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const double ra = r * z[a];
        double* __restrict row = s2 + static_cast<int64_t>(a) * pad + at;
        const double* __restrict zg = z + at;
        Group rg, zv;
        load(rg, row);
        load(zv, zg);
        rg = ra * zv + rg;
        store(row, rg);
    });
}

// The first row of a sum that starts at +0: s = (r z ...) + 0, assigned.
[[gnu::always_inline]] inline void first_row(double r, const double* __restrict z, int32_t p,
                                             int32_t pad, double& s0, double* __restrict s1,
                                             double* __restrict s2) noexcept {
    s0 = r + 0.0;
    for (int32_t a = 0; a < pad; ++a) s1[a] = r * z[a] + 0.0;
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const double ra = r * z[a];
        double* __restrict row = s2 + static_cast<int64_t>(a) * pad + at;
        const double* __restrict zg = z + at;
        Group zv;
        load(zv, zg);
        zv = ra * zv + 0.0;
        store(row, zv);
    });
}

// The same sums less the row: s0 - r, s1[a] - r z[a], s2[a][b] - (r z[a]) z[b].
[[gnu::always_inline]] inline void remove_row(double r, const double* __restrict z, int32_t p,
                                              int32_t pad, double& s0, double* __restrict s1,
                                              double* __restrict s2) noexcept {
    s0 = s0 - r;
    for (int32_t a = 0; a < pad; ++a) s1[a] = s1[a] - r * z[a];
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const double ra = r * z[a];
        double* __restrict row = s2 + static_cast<int64_t>(a) * pad + at;
        const double* __restrict zg = z + at;
        Group rg, zv;
        load(rg, row);
        load(zv, zg);
        rg = rg - ra * zv;
        store(row, rg);
    });
}

// s = e + s, element by element over the used groups.
[[gnu::always_inline]] inline void merge(double e0, const double* __restrict e1,
                                         const double* __restrict e2, int32_t p, int32_t pad,
                                         double& s0, double* __restrict s1,
                                         double* __restrict s2) noexcept {
    s0 = e0 + s0;
    for (int32_t a = 0; a < pad; ++a) s1[a] = e1[a] + s1[a];
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const int64_t off = static_cast<int64_t>(a) * pad + at;
        const double* __restrict from = e2 + off;
        double* __restrict row = s2 + off;
        Group rg, ev;
        load(rg, row);
        load(ev, from);
        rg = ev + rg;
        store(row, rg);
    });
}

// Rows of one chunk added to the sums, the rows in order:
//   s0 = r_j + s0;  s1[a] = r_j z_j[a] + s1[a];  s2[a][b] = (r_j z_j[a]) z_j[b] + s2[a][b]
// for j = 0 .. cnt-1, each element's additions in row order, as cnt calls of
// add_row make them (from_zero: the sums start at +0, the first row's terms
// are added to +0).  With the rows inner, each group of s2 is loaded and
// stored once per chunk instead of once per row.  zs: cnt rows of pad
// doubles (zero past p), rs: cnt weights, rzs: the rows' r_j z_j[a].
[[gnu::always_inline]] inline void add_rows(const double* __restrict zs,
                                            const double* __restrict rzs,
                                            const double* __restrict rs, int32_t cnt, int32_t p,
                                            int32_t pad, bool from_zero, double& s0,
                                            double* __restrict s1, double* __restrict s2) noexcept {
    double t0 = from_zero ? 0.0 : s0;
    for (int32_t j = 0; j < cnt; ++j) t0 = rs[j] + t0;
    s0 = t0;
    for (int32_t at = 0; at < pad; at += kPad) {
        Group acc;
        if (from_zero)
            acc = Group{} + 0.0;
        else
            load(acc, s1 + at);
        for (int32_t j = 0; j < cnt; ++j) {
            Group rzv;
            load(rzv, rzs + static_cast<int64_t>(j) * pad + at);
            acc = rzv + acc;
        }
        store(s1 + at, acc);
    }
    // The groups of one column block `at` for four rows a at once: four
    // independent chains, one load of the rows' z per step.  The rows are
    // taken four at a time up to a multiple of 4 (s2 has pad rows; those from
    // p on hold products of the zero padding and are never read).
    for (int32_t at = 0; at < pad; at += kPad) {
        const int32_t rows = p < at + kPad ? p : at + kPad;  // rows a whose groups reach `at`
        for (int32_t a0 = 0; a0 < rows; a0 += 4) {
            double* __restrict out = s2 + static_cast<int64_t>(a0) * pad + at;
            Group acc0, acc1, acc2, acc3;
            if (from_zero) {
                acc0 = acc1 = acc2 = acc3 = Group{} + 0.0;
            } else {
                load(acc0, out);
                load(acc1, out + pad);
                load(acc2, out + 2 * pad);
                load(acc3, out + 3 * pad);
            }
            for (int32_t j = 0; j < cnt; ++j) {
                const double* rz = rzs + static_cast<int64_t>(j) * pad + a0;
                Group zv;
                load(zv, zs + static_cast<int64_t>(j) * pad + at);
                acc0 = rz[0] * zv + acc0;
                acc1 = rz[1] * zv + acc1;
                acc2 = rz[2] * zv + acc2;
                acc3 = rz[3] * zv + acc3;
            }
            store(out, acc0);
            store(out + pad, acc1);
            store(out + 2 * pad, acc2);
            store(out + 3 * pad, acc3);
        }
    }
}

// How many leaving rows ahead their z and risk are prefetched.
constexpr int64_t kLeaveAhead = 8;

// Rows gathered for add_rows: at most kChunkRows at a time.
constexpr int32_t kChunkRows = 32;

// Breslow's terms of one event time, dw the events' weight:
//   m[a] = s1[a] / s0
//   loglik -= dw log s0;  u[a] -= dw m[a]
//   imat[a,b] += dw (s2[a][b] / s0 - m[a] m[b])
// (Efron's with a single event too.)
[[gnu::always_inline]] inline void breslow_terms(double dw, double s0, const double* s1,
                                                 const double* s2, int32_t p, int32_t pad,
                                                 double* __restrict m, double* __restrict u,
                                                 double* __restrict im, Totals& t) noexcept {
    t.loglik = t.loglik - dw * log_own(s0);
    for (int32_t a = 0; a < pad; ++a) m[a] = s1[a] / s0;
    for (int32_t a = 0; a < pad; ++a) u[a] = u[a] - dw * m[a];
    // imat's terms in the padded layout of s2 (im: pad rows of pad), by groups.
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const int64_t off = static_cast<int64_t>(a) * pad + at;
        Group row, mv, out;
        load(row, s2 + off);
        load(mv, m + at);
        load(out, im + off);
        out = dw * (row / s0 - m[a] * mv) + out;
        store(im + off, out);
    });
}

// Efron's terms of an event time with d >= 2 events of weight dw.  With
// wbar = dw / d and, for r = 0 .. d-1, f = r/d and q = s0 - f e0, the d terms
//   loglik -= wbar log q
//   u      -= wbar (s1 - f e1) / q
//   imat   += wbar ((s2 - f e2) / q - (s1 - f e1)(s1 - f e1)' / q^2)
// are summed through the five coefficients of efron_sums.hpp:
//   u[a]      -= a1 s1[a] - a2 e1[a]
//   imat[a,b] += (a1 s2[a][b] - a2 e2[a][b])
//                - ((g0 s1[a] s1[b] - g1 (s1[a] e1[b] + e1[a] s1[b])) + g2 e1[a] e1[b])
// so that an event time costs the same whatever its number of events.
[[gnu::always_inline]] inline void efron_terms(int32_t d, double dw, double s0, const double* s1,
                                               const double* s2, double e0, const double* e1,
                                               const double* e2, int32_t p, int32_t pad,
                                               double* __restrict u, double* __restrict im,
                                               Totals& t) noexcept {
    const EfronSums e = efron_sums(d, dw, s0, e0, &t.loglik);
    const double a1 = e.a1, a2 = e.a2, g0 = e.g0, g1 = e.g1, g2 = e.g2;
    for (int32_t a = 0; a < pad; ++a) u[a] = u[a] - (a1 * s1[a] - a2 * e1[a]);
    for_upper_groups(p, pad, [&](int32_t a, int32_t at) {
        const int64_t off = static_cast<int64_t>(a) * pad + at;
        const double s1a = s1[a], e1a = e1[a];
        Group sg, eg, s1g, e1g, out;
        load(sg, s2 + off);
        load(eg, e2 + off);
        load(s1g, s1 + at);
        load(e1g, e1 + at);
        load(out, im + off);
        const Group lin = a1 * sg - a2 * eg;
        const Group quad = (g0 * (s1a * s1g) - g1 * (s1a * e1g + e1a * s1g)) + g2 * (e1a * e1g);
        out = (lin - quad) + out;
        store(im + off, out);
    });
}

// The carried sums (packed upper triangle) to the padded rows and back.
void unpack(const double* tri, int32_t p, int32_t pad, double* s2) noexcept {
    for (int64_t i = 0; i < static_cast<int64_t>(pad) * pad; ++i) s2[i] = 0.0;
    int64_t ab = 0;
    for (int32_t a = 0; a < p; ++a) {
        double* row = s2 + static_cast<int64_t>(a) * pad;
        for (int32_t b = a; b < p; ++b) row[b] = tri[ab++];
    }
}
void pack(const double* s2, int32_t p, int32_t pad, double* tri) noexcept {
    int64_t ab = 0;
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a; b < p; ++b) tri[ab++] = s2[static_cast<int64_t>(a) * pad + b];
}

// An event: status 1 and a positive weight (an event of weight 0 is no event:
// it adds nothing to the likelihood and is not one of Efron's d).
[[gnu::always_inline]] inline bool is_event(const Sorted& s, int64_t i) noexcept {
    return s.status[i] != 0.0 && s.weight[i] > 0.0;
}

// Row i's z, zero-padded to pad doubles.
[[gnu::always_inline]] inline const double* padded_row(const Sorted& s, int64_t i, int32_t pad,
                                                       double* buf) noexcept {
    const double* z = s.z + i * s.p;
    for (int32_t c = 0; c < s.p; ++c) buf[c] = z[c];
    for (int32_t c = s.p; c < pad; ++c) buf[c] = 0.0;
    return buf;
}

[[gnu::always_inline]] inline void pass_body(const Sorted& s, const double* beta, bool efron,
                                             double lo, double hi, double* carry, PassScratch& w,
                                             Totals& t) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    const int32_t pad = padded(p);
    const int64_t mat = static_cast<int64_t>(pad) * pad;  // s2 and e2: pad rows of pad

    // eta and the weighted risks of every row; eight rows at a time, each
    // its own chain in covariate order.
    constexpr int kRows = 8;
    int64_t i = 0;
    for (; i + kRows <= n; i += kRows) {
        const double* z = s.z + i * p;
        double acc[kRows];
        for (int r = 0; r < kRows; ++r) acc[r] = 0.0;
        for (int32_t c = 0; c < p; ++c) {
            const double b = beta[c];
            for (int r = 0; r < kRows; ++r) acc[r] = b * z[static_cast<int64_t>(r) * p + c] + acc[r];
        }
        for (int r = 0; r < kRows; ++r) w.eta[i + r] = s.offset[i + r] + acc[r];
    }
    for (; i < n; ++i) {
        const double* z = s.z + i * p;
        double eta = 0.0;
        for (int32_t c = 0; c < p; ++c) eta = beta[c] * z[c] + eta;
        w.eta[i] = s.offset[i] + eta;
    }
    for (int64_t i0 = 0; i0 < n; i0 += 1 << 20) {
        const int64_t len = n - i0 < (1 << 20) ? n - i0 : (1 << 20);
        kernels::exp_vector(w.eta + i0, w.risk + i0, static_cast<int32_t>(len));
    }
    for (int64_t i = 0; i < n; ++i) w.risk[i] = s.weight[i] * w.risk[i];

    double* s1 = w.sums;        // pad
    double* s2 = s1 + pad;      // pad x pad
    double* e1 = w.ev;          // pad: the events' own sums of one time
    double* e2 = e1 + pad;      // pad x pad
    double* zbuf = w.mean + pad;  // pad
    // Rows gathered for s and for e: kChunkRows rows of pad, and their weights.
    // imat's terms, accumulated in the padded layout from +0 and added to
    // t.imat at the end.
    double* im = w.imat_pad;
    for (int64_t j = 0; j < mat; ++j) im[j] = 0.0;
    double* u = im + mat;  // the score's terms likewise, pad of them
    for (int32_t a = 0; a < pad; ++a) u[a] = 0.0;
    double* zs_rows = w.rows;
    double* ze_rows = zs_rows + kChunkRows * pad;
    double* rzs_rows = ze_rows + kChunkRows * pad;  // r z of the rows gathered
    double* rze_rows = rzs_rows + kChunkRows * pad;
    double* rs_rows = rze_rows + kChunkRows * pad;
    double* re_rows = rs_rows + kChunkRows;
    int64_t begin = 0;
    for (int32_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        double* cell = carry != nullptr ? carry + k * carry_size(p) : nullptr;
        double count = cell != nullptr ? cell[0] : 0.0;
        double s0 = cell != nullptr ? cell[1] : 0.0;
        for (int32_t a = 0; a < pad; ++a) s1[a] = cell != nullptr && a < p ? cell[2 + a] : 0.0;
        if (cell != nullptr)
            unpack(cell + 2 + p, p, pad, s2);
        else
            for (int64_t i = 0; i < mat; ++i) s2[i] = 0.0;

        i = begin;
        while (i < end && s.time[i] > hi) ++i;  // entered in a later range
        const int64_t first = i;                // the first row this pass enters
        // Every row at risk is at hand when nothing is carried in.
        const bool all_at_hand = count == 0.0;
        int64_t out = begin;                    // next leaving row, by start descending
        if (s.counting)
            while (out < end && s.start_by[out] >= hi) ++out;  // left in a later range

        // s0 at its largest since the sums were last formed afresh.
        double peak = s0;
        auto leave_from = [&](double t_at) {
            bool left = false;
            while (out < end && s.start_by[out] >= t_at) {
                // The rows that leave next lie anywhere in the sorted copy:
                // the one kLeaveAhead on is asked for while this one leaves.
                if (out + kLeaveAhead < end) {
                    const int64_t ahead = s.by_start[out + kLeaveAhead];
                    const char* zr = reinterpret_cast<const char*>(s.z + ahead * p);
                    for (int32_t line = 0; line < p * 8; line += 64) __builtin_prefetch(zr + line);
                    __builtin_prefetch(w.risk + ahead);
                }
                const int64_t r = s.by_start[out++];
                remove_row(w.risk[r], padded_row(s, r, pad, zbuf), p, pad, s0, s1, s2);
                count = count - 1.0;
                left = true;
                if (count == 0.0) {  // nobody at risk: nothing but rounding is left
                    s0 = 0.0;
                    for (int32_t a = 0; a < pad; ++a) s1[a] = 0.0;
                    for (int64_t j = 0; j < mat; ++j) s2[j] = 0.0;
                    peak = 0.0;
                }
            }
            // Removals that cancelled all but 2^-20 of the sums' peak leave
            // about 20 bits fewer correct in them: with every row at risk at
            // hand (nothing carried in) the sums are formed afresh from the
            // rows at risk, those entered (sorted positions first .. i-1)
            // whose start lies below t, in sorted order.
            if (left && all_at_hand && s0 < peak * 0x1p-20 && count > 0.0) {
                s0 = 0.0;
                for (int32_t a = 0; a < pad; ++a) s1[a] = 0.0;
                for (int64_t j = 0; j < mat; ++j) s2[j] = 0.0;
                int32_t nr = 0;
                for (int64_t j = first; j < i; ++j) {
                    if (!(s.start[j] < t_at)) continue;
                    const double* z = s.z + j * p;
                    double* zrow = zs_rows + static_cast<int64_t>(nr) * pad;
                    double* rzrow = rzs_rows + static_cast<int64_t>(nr) * pad;
                    const double r = w.risk[j];
                    for (int32_t c = 0; c < p; ++c) zrow[c] = z[c];
                    for (int32_t c = p; c < pad; ++c) zrow[c] = 0.0;
                    for (int32_t c = 0; c < pad; ++c) rzrow[c] = r * zrow[c];
                    rs_rows[nr++] = r;
                    if (nr == kChunkRows) {
                        add_rows(zs_rows, rzs_rows, rs_rows, nr, p, pad, false, s0, s1, s2);
                        nr = 0;
                    }
                }
                if (nr > 0) add_rows(zs_rows, rzs_rows, rs_rows, nr, p, pad, false, s0, s1, s2);
                peak = s0;
            }
        };

        while (i < end && s.time[i] > lo) {
            const double t_at = s.time[i];
            if (s0 > peak) peak = s0;
            if (s.counting) leave_from(t_at);
            // The time's rows.  Breslow, and Efron at a time with one event:
            // every row straight into the risk set's sums, in order.  Efron
            // at a time with d >= 2 events: the events into their own sums e
            // (from +0), the others into the risk set's, then s = e + s.
            int64_t stop = i;
            int32_t d = 0;
            for (; stop < end && s.time[stop] == t_at; ++stop) d += is_event(s, stop);
            const bool apart = efron && d >= 2;
            double dw = 0.0;
            double e0 = 0.0;
            bool first = true;  // e holds no event yet
            int32_t ns = 0, ne = 0;  // rows gathered for s and for e
            auto flush_s = [&] {
                add_rows(zs_rows, rzs_rows, rs_rows, ns, p, pad, false, s0, s1, s2);
                ns = 0;
            };
            auto flush_e = [&] {
                add_rows(ze_rows, rze_rows, re_rows, ne, p, pad, first, e0, e1, e2);
                first = false;
                ne = 0;
            };
            for (; i < stop; ++i) {
                const double* z = s.z + i * p;
                count = count + 1.0;
                const bool event = is_event(s, i);
                const bool to_e = apart && event;
                const int64_t slot = static_cast<int64_t>(to_e ? ne : ns) * pad;
                double* zrow = (to_e ? ze_rows : zs_rows) + slot;
                double* rzrow = (to_e ? rze_rows : rzs_rows) + slot;
                const double r = w.risk[i];
                for (int32_t c = 0; c < p; ++c) zrow[c] = z[c];
                for (int32_t c = p; c < pad; ++c) zrow[c] = 0.0;
                for (int32_t c = 0; c < pad; ++c) rzrow[c] = r * zrow[c];
                if (event) {
                    const double wt = s.weight[i];
                    dw = wt + dw;
                    t.loglik = wt * w.eta[i] + t.loglik;
                    for (int32_t c = 0; c < pad; ++c) u[c] = wt * zrow[c] + u[c];
                }
                if (to_e) {
                    re_rows[ne++] = r;
                    if (ne == kChunkRows) flush_e();
                } else {
                    rs_rows[ns++] = r;
                    if (ns == kChunkRows) flush_s();
                }
            }
            if (ns > 0) flush_s();
            if (ne > 0) flush_e();
            if (d == 0) continue;
            if (apart) merge(e0, e1, e2, p, pad, s0, s1, s2);
            if (!efron || d == 1)
                breslow_terms(dw, s0, s1, s2, p, pad, w.mean, u, im, t);
            else
                efron_terms(d, dw, s0, s1, s2, e0, e1, e2, p, pad, u, im, t);
        }
        if (cell != nullptr) {
            if (s.counting) leave_from(lo);  // starts in [lo, the range's last time)
            cell[0] = count;
            cell[1] = s0;
            for (int32_t a = 0; a < p; ++a) cell[2 + a] = s1[a];
            pack(s2, p, pad, cell + 2 + p);
        }
        begin = end;
    }
    for (int32_t a = 0; a < p; ++a) t.u[a] = u[a] + t.u[a];
    int64_t ab = 0;
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a; b < p; ++b, ++ab)
            t.imat[ab] = im[static_cast<int64_t>(a) * pad + b] + t.imat[ab];
}

void pass_portable(const Sorted& s, const double* beta, bool efron, double lo, double hi,
                   double* carry, PassScratch& w, Totals& t) noexcept {
    pass_body(s, beta, efron, lo, hi, carry, w, t);
}

#if HAZKIT_AVX2_VARIANTS
__attribute__((target("avx2"))) void pass_avx2(const Sorted& s, const double* beta, bool efron,
                                                double lo, double hi, double* carry,
                                                PassScratch& w, Totals& t) noexcept {
    pass_body(s, beta, efron, lo, hi, carry, w, t);
}
__attribute__((target("avx512f,avx512dq"))) void pass_avx512(const Sorted& s, const double* beta,
                                                              bool efron, double lo, double hi,
                                                              double* carry, PassScratch& w,
                                                              Totals& t) noexcept {
    pass_body(s, beta, efron, lo, hi, carry, w, t);
}
#else
constexpr auto pass_avx2 = pass_portable;
constexpr auto pass_avx512 = pass_portable;
#endif

}  // namespace

int64_t pass_scratch_size(int64_t n, int32_t p) noexcept {
    const int64_t pad = padded(p);
    return 2 * n + 3 * (pad + pad * pad) + 3 * pad + 2 * kChunkRows * (2 * pad + 1);
}

PassScratch split_pass_scratch(double* block, int64_t n, int32_t p) noexcept {
    const int64_t pad = padded(p);
    PassScratch w;
    w.eta = block;
    w.risk = w.eta + n;
    w.sums = w.risk + n;
    w.ev = w.sums + pad + pad * pad;
    w.mean = w.ev + pad + pad * pad;
    w.rows = w.mean + 2 * pad;
    w.imat_pad = w.rows + 2 * kChunkRows * (2 * pad + 1);
    return w;
}

void likelihood_pass(const Sorted& s, const double* beta, bool efron, double lo, double hi,
                     double* carry, PassScratch& w, Totals& t) noexcept {
    hazkit::kernels::dispatch<pass_portable, pass_avx2, pass_avx512>(s, beta, efron, lo, hi,
                                                                      carry, w, t);
}

}  // namespace hazkit::cox
