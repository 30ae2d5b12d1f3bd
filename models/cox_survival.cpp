// Survival curves of a fitted Cox model for covariate profiles, as R's
// survfit.coxph computes them (stype 2: S = exp(-H)).
//
// With the covariates centred at m (z = x - m, formed as a row is read) and
// beta the coefficients (aliased ones 0), each row's weighted risk is
//   eta_i = sum_c beta[c] z_i[c] + (offset_i - offset_mean)   (covariate order)
//   r_i   = w_i exp(eta_i)
// and at each distinct time t of a stratum, with the sums over the rows at
// risk (time >= t, and start < t for (start, stop] data)
//   S0 = sum r,  S1 = sum r z,  Y = sum w        (the weighted number at risk)
// and over the rows with an event at t
//   D = sum w (the weighted events), d their number, e0 = sum r, e1 = sum r z,
// the baseline increments are
//   Breslow:  dH = D/S0,  dV = D/S0^2,  dX = (S1/S0) dH
//   Efron:    with q_j = S0 - (j/d) e0, j = 0 .. d-1, summed in order of j,
//             dH = D sum (1/q_j)/d,  dV = D sum (1/q_j)^2/d,
//             dX = D sum ((S1 - (j/d) e1) (1/q_j)^2)/d
// (both 0 at a time without events).  H, V and X are their sums over the
// stratum's times in ascending order.  For a profile x2 with offset o2,
//   risk2  = exp(sum_c beta[c] (x2[c] - m[c]) + (o2 - offset_mean))
//   cumhaz = H risk2,  surv = exp(-cumhaz)
//   dt     = H (x2 - m) - X
//   var    = (V + dt' Var dt) risk2^2
//   dt' Var dt = sum_a dt[a] (H (Var (x2 - m))[a] - (Var X)[a])    a in order,
//            (Var y)[a] = sum_b Var[a][b] y[b]                      b in order
//   std_err = sqrt(var) (the standard error of cumhaz and of log surv)
//   lower, upper = exp(-cumhaz -+ z std_err), upper at most 1; NaN where surv is 0
// with z the normal quantile of (1 + conf)/2.  The curves do not depend on
// the centre in exact arithmetic; it only keeps exp in range, as R's does.
//
// Order of the sums: each row goes into the sums of its (stratum, time) slot
// in the caller's row order; the sums over the rows at risk at a slot are
// then those of the stratum's slots from its last time down to the slot's,
// added one slot at a time (for (start, stop] data less the like sums of the
// rows whose start is at or above the slot's time, each row counted in the
// last slot of its stratum at or below its start).  H, V and X are
// accumulated in ascending time.
#include "models/cox_survival.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "frame/exponential.hpp"
#include "models/large_block.hpp"
#include "models/log_own.hpp"
#include "models/square_root.hpp"

namespace hazkit::cox {

namespace {

constexpr double kNaN = __builtin_nan("");

// The rows go into their slots' sums in the caller's order, so each is a jump
// within the slot arrays: the slot of the row this many rows on is asked of
// the memory before it is needed.
constexpr int64_t kRowsAhead = 16;

// Asks for the p doubles at v (a hint: reads nothing).
inline void prefetch_doubles(const double* v, int32_t p) noexcept {
    for (int32_t c = 0; c < p; c += 8) __builtin_prefetch(v + c);
    if (p > 0) __builtin_prefetch(v + (p - 1));
}

}  // namespace

int64_t curve_times(const RowOrder& s) noexcept {
    int64_t count = 0;
    int64_t begin = 0;
    for (int32_t k = 0; k < s.strata; ++k) {
        const int64_t end = s.stratum_end[k];
        for (int64_t i = begin; i < end; ++i)
            if (i == begin || s.time[i] != s.time[i - 1]) ++count;
        begin = end;
    }
    return count;
}

bool survival_curves(const Input& in, const RowOrder& s, const double* mean, double offset_mean,
                     const CurveIn& c, const CurveOut& out) noexcept {
    const int64_t n = s.n;
    const int32_t p = in.p;
    const int64_t k = c.k;
    const int64_t nt = curve_times(s);
    // Scratch: the rows' slots (n) and each stratum's first slot (K + 1);
    // then beta, z (p each), per slot the sums a0, ay, e0, d (and b0, by
    // for (start, stop] data), a1 = dX (nt * p) and e1 (nt * p) (and b1),
    // dH, dV (nt each); then Var (p*p), Var X (p), and per profile Var a2,
    // a2 (k*p each) and risk2 (k).
    const uint64_t up = static_cast<uint64_t>(p), uk = static_cast<uint64_t>(k);
    const uint64_t ut = static_cast<uint64_t>(nt);
    const uint64_t per_slot = s.counting ? 3 * up + 8 : 2 * up + 6;
    const uint64_t doubles = static_cast<uint64_t>(n) + static_cast<uint64_t>(s.strata) + 1 +
                             2 * up + ut * per_slot + 2 * up + up * up + up + 2 * uk * up + uk + 1;
    if (doubles > SIZE_MAX / sizeof(double)) return false;
    auto* block = static_cast<double*>(large_block(static_cast<size_t>(doubles) * sizeof(double)));
    if (block == nullptr) return false;
    auto* slot_of = reinterpret_cast<int64_t*>(block);
    int64_t* first_of = slot_of + n;  // K + 1
    double* beta = reinterpret_cast<double*>(first_of + s.strata + 1);
    double* zb = beta + p;  // one row's x - m
    double* a0 = zb + p;    // per slot: sum r over the slot's rows
    double* ay = a0 + nt;   // sum w
    double* e0 = ay + nt;   // sum r over its events
    double* dn = e0 + nt;   // its number of events
    double* hz = dn + nt;   // dH, then H
    double* vh = hz + nt;   // dV, then V
    double* xb = vh + nt;   // a1 = sum r z, replaced by dX, then X (nt rows of p)
    double* e1 = xb + nt * p;  // sum r z over its events (nt rows of p)
    double* b0 = e1 + nt * p;  // (start, stop]: the sums of the rows leaving
    double* by = b0 + nt;      // at or below the slot's time (see below)
    double* b1 = by + nt;      // nt rows of p
    double* after = s.counting ? b1 + nt * p : b0;  // the profiles' scratch

    for (int32_t a = 0; a < p; ++a) beta[a] = std::isnan(c.coef[a]) ? 0.0 : c.coef[a];

    // Slots: stratum by stratum, each stratum's times ascending.
    {
        int64_t begin = 0, slot = 0;
        for (int32_t st = 0; st < s.strata; ++st) {
            const int64_t end = s.stratum_end[st];
            int64_t times = 0;
            for (int64_t i = begin; i < end; ++i)
                if (i == begin || s.time[i] != s.time[i - 1]) ++times;
            first_of[st] = slot;
            int64_t at = slot + times;
            for (int64_t i = begin; i < end; ++i) {
                if (i == begin || s.time[i] != s.time[i - 1]) {
                    --at;
                    out.time[at] = s.time[i];
                    out.stratum[at] = st + 1;
                }
                slot_of[s.order[i]] = at;
            }
            slot += times;
            begin = end;
        }
        first_of[s.strata] = slot;
    }
    const int64_t nts = s.counting ? nt : 0;
    for (int64_t t = 0; t < nt; ++t) a0[t] = ay[t] = e0[t] = dn[t] = out.n_event[t] = 0.0;
    for (int64_t t = 0; t < nts; ++t) b0[t] = by[t] = 0.0;
    for (int64_t i = 0; i < nt * p; ++i) xb[i] = e1[i] = 0.0;
    for (int64_t i = 0; i < nts * p; ++i) b1[i] = 0.0;

    // Each row into its slot's sums, in the caller's order.  A row of
    // (start, stop] data also goes into the sums b of the last slot of its
    // stratum whose time is at or below its start (if any): it is not at
    // risk there nor at any earlier time.
    for (int64_t j = 0; j < n; ++j) {
        if (j + kRowsAhead < n) {
            const int64_t later = slot_of[j + kRowsAhead];
            prefetch_doubles(xb + later * p, p);
            if (in.status[j + kRowsAhead] != 0.0) prefetch_doubles(e1 + later * p, p);
            __builtin_prefetch(a0 + later);
            __builtin_prefetch(ay + later);
        }
        const double* xr = in.x + j * p;
        double eta = 0.0;
        for (int32_t a = 0; a < p; ++a) {
            zb[a] = xr[a] - mean[a];
            eta = beta[a] * zb[a] + eta;
        }
        const double off = in.offset != nullptr ? in.offset[j] : 0.0;
        const double w = in.weights != nullptr ? in.weights[j] : 1.0;
        const double r = w * kernels::exp_scalar(eta + (off - offset_mean));
        const int64_t t = slot_of[j];
        ay[t] = w + ay[t];
        a0[t] = r + a0[t];
        double* a1 = xb + t * p;
        for (int32_t a = 0; a < p; ++a) a1[a] = r * zb[a] + a1[a];
        if (in.status[j] != 0.0) {
            out.n_event[t] = w + out.n_event[t];
            dn[t] = dn[t] + 1.0;
            e0[t] = r + e0[t];
            double* ev = e1 + t * p;
            for (int32_t a = 0; a < p; ++a) ev[a] = r * zb[a] + ev[a];
        }
        if (s.counting) {
            const auto st = static_cast<int64_t>(out.stratum[t]) - 1;
            int64_t lo = first_of[st], hi = t;  // the last slot in [lo, hi) with time <= start
            const double st_at = in.start[j];
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (out.time[mid] <= st_at)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            const int64_t leave = lo - 1;
            if (leave >= first_of[st]) {
                by[leave] = w + by[leave];
                b0[leave] = r + b0[leave];
                double* bl = b1 + leave * p;
                for (int32_t a = 0; a < p; ++a) bl[a] = r * zb[a] + bl[a];
            }
        }
    }

    // The increments, stratum by stratum, slots descending: the sums over the
    // rows at risk are the slot sums a from the stratum's last slot down,
    // less (for (start, stop] data) the sums b likewise.
    double* s1 = zb;  // p: the running sum of a1
    double* sb1 = after;  // p: ... of b1
    for (int32_t st = 0; st < s.strata; ++st) {
        double sy = 0.0, s0 = 0.0, sby = 0.0, sb0 = 0.0;
        for (int32_t a = 0; a < p; ++a) s1[a] = sb1[a] = 0.0;
        for (int64_t t = first_of[st + 1] - 1; t >= first_of[st]; --t) {
            double* x = xb + t * p;  // a1 in, dX out
            sy = ay[t] + sy;
            s0 = a0[t] + s0;
            for (int32_t a = 0; a < p; ++a) s1[a] = x[a] + s1[a];
            double y = sy, r0 = s0;  // the rows at risk at the slot's time
            const double* r1 = s1;
            if (s.counting) {
                sby = by[t] + sby;
                sb0 = b0[t] + sb0;
                const double* bl = b1 + t * p;
                for (int32_t a = 0; a < p; ++a) sb1[a] = bl[a] + sb1[a];
                y = sy - sby;
                r0 = s0 - sb0;
                for (int32_t a = 0; a < p; ++a) x[a] = s1[a] - sb1[a];
                r1 = x;
            }
            out.n_risk[t] = y;
            const double dw = out.n_event[t];
            const double d = dn[t];
            if (d == 0.0 || dw == 0.0) {
                hz[t] = 0.0;
                vh[t] = 0.0;
                for (int32_t a = 0; a < p; ++a) x[a] = 0.0;
            } else if (!c.efron || d == 1.0) {
                // Breslow increment (Efron's too with one event)
                const double h = dw / r0;
                hz[t] = h;
                vh[t] = dw / (r0 * r0);
                for (int32_t a = 0; a < p; ++a) x[a] = (r1[a] / r0) * h;
            } else {
                // Efron increment: the d events leave the risk set in d equal steps
                const double* ev = e1 + t * p;
                double sum1 = 0.0, sum2 = 0.0;
                double* acc = after + p;  // p
                for (int32_t a = 0; a < p; ++a) acc[a] = 0.0;
                for (double q = 0.0; q < d; q = q + 1.0) {
                    const double f = q / d;
                    const double inv = 1.0 / (r0 - f * e0[t]);
                    const double inv2 = inv * inv;
                    sum1 = inv / d + sum1;
                    sum2 = inv2 / d + sum2;
                    for (int32_t a = 0; a < p; ++a) acc[a] = ((r1[a] - f * ev[a]) * inv2) / d + acc[a];
                }
                hz[t] = dw * sum1;
                vh[t] = dw * sum2;
                for (int32_t a = 0; a < p; ++a) x[a] = dw * acc[a];
            }
        }
        // Cumulative sums over the stratum's times, ascending.
        for (int64_t t = first_of[st] + 1; t < first_of[st + 1]; ++t) {
            hz[t] = hz[t] + hz[t - 1];
            vh[t] = vh[t] + vh[t - 1];
            for (int32_t a = 0; a < p; ++a) xb[t * p + a] = xb[t * p + a] + xb[(t - 1) * p + a];
        }
    }


    // The variance's quadratic form through two products with Var:
    //   Var dt = H (Var a2) - Var X
    // with Var a2 (a2 = x2 - m) once per profile and Var X once per time, so
    // that a time costs p^2 + k p instead of k p^2.  Var's rows and columns of
    // aliased coefficients are taken as 0.
    double* vm = after + 2 * static_cast<int64_t>(p);  // p*p: Var transposed, aliased 0
    double* vx = vm + static_cast<int64_t>(p) * p;  // p: Var X at one time
    double* va = vx + p;                            // k*p: Var a2 per profile
    double* a2s = va + k * p;                       // k*p: a2 per profile
    double* risk2 = a2s + k * p;                    // k
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = 0; b < p; ++b) {
            const bool off = std::isnan(c.coef[a]) || std::isnan(c.coef[b]);
            vm[static_cast<int64_t>(b) * p + a] = off ? 0.0 : c.var[static_cast<int64_t>(a) * p + b];
        }
    for (int64_t j = 0; j < k; ++j) {
        const double* x2 = c.newx + j * p;
        double* a2 = a2s + j * p;
        double eta = 0.0;
        for (int32_t a = 0; a < p; ++a) {
            a2[a] = x2[a] - mean[a];
            eta = beta[a] * a2[a] + eta;
        }
        const double o2 = c.newoffset != nullptr ? c.newoffset[j] : 0.0;
        risk2[j] = kernels::exp_scalar(eta + (o2 - offset_mean));
        // Var a2: each element's sum over b in order.
        double* v = va + j * p;
        for (int32_t a = 0; a < p; ++a) v[a] = 0.0;
        for (int32_t b = 0; b < p; ++b) {
            const double* col = vm + static_cast<int64_t>(b) * p;
            for (int32_t a = 0; a < p; ++a) v[a] = col[a] * a2[b] + v[a];
        }
    }
    // z = Phi^-1(1 - tail); a level within 2^-53 of 1 rounds 1 - tail to 1
    // (z = inf, and a band of NaN where se = 0): z is then -Phi^-1(tail).
    const double tail = (1.0 - c.conf) / 2.0;
    const double zq = 1.0 - tail < 1.0 ? normal_quantile(1.0 - tail) : -normal_quantile(tail);
    for (int64_t t = 0; t < nt; ++t) {
        const double* x = xb + t * p;
        const double h = hz[t];
        for (int32_t a = 0; a < p; ++a) vx[a] = 0.0;
        for (int32_t b = 0; b < p; ++b) {
            const double* col = vm + static_cast<int64_t>(b) * p;
            for (int32_t a = 0; a < p; ++a) vx[a] = col[a] * x[b] + vx[a];
        }
        for (int64_t j = 0; j < k; ++j) {
            const double* a2 = a2s + j * p;
            const double* v = va + j * p;
            // dt' Var dt = sum_a dt[a] (h (Var a2)[a] - (Var X)[a]),  dt = h a2 - X
            double q = 0.0;
            for (int32_t a = 0; a < p; ++a) q = (h * a2[a] - x[a]) * (h * v[a] - vx[a]) + q;
            const double r2 = risk2[j];
            const double ch = h * r2;
            const double se = square_root((vh[t] + q) * (r2 * r2));
            const int64_t at = t * k + j;
            out.cumhaz[at] = ch;
            out.std_err[at] = se;
            out.std_chaz[at] = se;
            // exp of these below: surv = exp(-ch), the band exp(-ch -+ z se)
            out.surv[at] = -ch;
            out.lower[at] = -ch - zq * se;
            out.upper[at] = -ch + zq * se;
        }
    }
    double* const exps[] = {out.surv, out.lower, out.upper};
    for (double* e : exps)
        for (int64_t i0 = 0; i0 < nt * k; i0 += int64_t{1} << 20) {
            const int64_t len = nt * k - i0 < (int64_t{1} << 20) ? nt * k - i0 : int64_t{1} << 20;
            kernels::exp_vector(e + i0, e + i0, static_cast<int32_t>(len));
        }
    for (int64_t i = 0; i < nt * k; ++i) {
        if (out.surv[i] > 0.0) {  // log-scale band, upper at most 1
            out.upper[i] = out.upper[i] < 1.0 ? out.upper[i] : 1.0;
        } else {
            out.lower[i] = kNaN;
            out.upper[i] = kNaN;
        }
    }
    std::free(block);
    return true;
}

// Wichura (1988), Algorithm AS 241, PPND16: rational approximations of
// degree 7 in r, with relative error about 1e-16:
//   |prob - 1/2| <= 0.425:  z = q A(r)/B(r),  q = prob - 1/2, r = 0.180625 - q^2
//   otherwise, with r = sqrt(-log(min(prob, 1 - prob))):
//     r <= 5:  z = C(r - 1.6)/D(r - 1.6);  r > 5:  z = E(r - 5)/F(r - 5)
//   and the sign of q.  Each polynomial by Horner's rule from its top term.
double normal_quantile(double prob) noexcept {
    static constexpr double kA[8] = {3.3871328727963666080e0, 1.3314166789178437745e+2,
                                     1.9715909503065514427e+3, 1.3731693765509461125e+4,
                                     4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                     3.3430575583588128105e+4, 2.5090809287301226727e+3};
    static constexpr double kB[8] = {1.0, 4.2313330701600911252e+1, 6.8718700749205790830e+2,
                                     5.3941960214247511077e+3, 2.1213794301586595867e+4,
                                     3.9307895800092710610e+4, 2.8729085735721942674e+4,
                                     5.2264952788528545610e+3};
    static constexpr double kC[8] = {1.42343711074968357734e0, 4.63033784615654529590e0,
                                     5.76949722146069140550e0, 3.64784832476320460504e0,
                                     1.27045825245236838258e0, 2.41780725177450611770e-1,
                                     2.27238449892691845833e-2, 7.74545014278341407640e-4};
    static constexpr double kD[8] = {1.0, 2.05319162663775882187e0, 1.67638483018380384940e0,
                                     6.89767334985100004550e-1, 1.48103976427480074590e-1,
                                     1.51986665636164571966e-2, 5.47593808499534494600e-4,
                                     1.05075007164441684324e-9};
    static constexpr double kE[8] = {6.65790464350110377720e0, 5.46378491116411436990e0,
                                     1.78482653991729133580e0, 2.96560571828504891230e-1,
                                     2.65321895265761230930e-2, 1.24266094738807843860e-3,
                                     2.71155556874348757815e-5, 2.01033439929228813265e-7};
    static constexpr double kF[8] = {1.0, 5.99832206555887937690e-1, 1.36929880922735805310e-1,
                                     1.48753612908506148525e-2, 7.86869131145613259100e-4,
                                     1.84631831751005468180e-5, 1.42151175831644588870e-7,
                                     2.04426310338993978564e-15};
    auto horner = [](const double (&c)[8], double r) {
        double v = c[7];
        for (int i = 6; i >= 0; --i) v = v * r + c[i];
        return v;
    };
    if (!(prob >= 0.0 && prob <= 1.0)) return kNaN;
    if (prob == 0.0) return -__builtin_inf();
    if (prob == 1.0) return __builtin_inf();
    const double q = prob - 0.5;
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        return q * horner(kA, r) / horner(kB, r);
    }
    double r = q < 0.0 ? prob : 1.0 - prob;
    r = square_root(-log_own(r));
    const double z = r <= 5.0 ? horner(kC, r - 1.6) / horner(kD, r - 1.6)
                              : horner(kE, r - 5.0) / horner(kF, r - 5.0);
    return q < 0.0 ? -z : z;
}

}  // namespace hazkit::cox
