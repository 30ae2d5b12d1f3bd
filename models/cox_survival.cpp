// Survival curves of a fitted Cox model for covariate profiles, as R's
// survfit.coxph computes them (stype 2: S = exp(-H)).
//
// With the covariates centred at m (models/cox_data.hpp: z = x - m) and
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
//   lower, upper = exp(log(surv) -+ z std_err), upper at most 1
// with z the normal quantile of (1 + conf)/2.  The curves do not depend on
// the centre in exact arithmetic; it only keeps exp in range, as R's does.
//
// Order of the sums: rows by stratum, time descending, the caller's order
// within a time (the sorted order), each added to S0, S1, Y one at a time;
// rows of (start, stop] data leave by start descending, before the time at
// or below their start, and the sums are reset to +0 when no row is left.
// H, V and X are then accumulated in ascending time.
#include "models/cox_survival.hpp"

#include <cmath>
#include <cstdlib>

#include "frame/exponential.hpp"
#include "models/log_own.hpp"
#include "models/square_root.hpp"

namespace hazkit::cox {

namespace {

constexpr double kNaN = __builtin_nan("");

// A stratum's running sums over the rows at risk.
struct RiskSums {
    int64_t rows = 0;
    double y = 0.0;   // sum w
    double s0 = 0.0;  // sum r
    double* s1;       // p: sum r z
};

void add_to(RiskSums& r, double w, double risk, const double* z, int32_t p) noexcept {
    r.rows += 1;
    r.y = w + r.y;
    r.s0 = risk + r.s0;
    for (int32_t a = 0; a < p; ++a) r.s1[a] = risk * z[a] + r.s1[a];
}

void remove_from(RiskSums& r, double w, double risk, const double* z, int32_t p) noexcept {
    r.rows -= 1;
    r.y = r.y - w;
    r.s0 = r.s0 - risk;
    for (int32_t a = 0; a < p; ++a) r.s1[a] = r.s1[a] - risk * z[a];
    if (r.rows == 0) {  // nobody at risk: nothing but rounding is left
        r.y = 0.0;
        r.s0 = 0.0;
        for (int32_t a = 0; a < p; ++a) r.s1[a] = 0.0;
    }
}

}  // namespace

void r_centre(const Input& in, double* mean, double& offset_mean) noexcept {
    const int64_t n = in.n;
    const int32_t p = in.p;
    double wsum = 0.0;
    if (in.weights != nullptr)
        for (int64_t j = 0; j < n; ++j) wsum = in.weights[j] + wsum;
    const bool unit = in.weights == nullptr || !(wsum > 0.0);
    if (unit) wsum = static_cast<double>(n);
    for (int32_t c = 0; c < p; ++c) mean[c] = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        const double w = unit ? 1.0 : in.weights[j];
        const double* xr = in.x + j * p;
        for (int32_t c = 0; c < p; ++c) mean[c] = w * xr[c] + mean[c];
    }
    for (int32_t c = 0; c < p; ++c) {
        bool in_set = true;  // every value in {-1, 0, 1}
        for (int64_t j = 0; j < n && in_set; ++j) {
            const double v = in.x[j * p + c];
            in_set = v == 0.0 || v == 1.0 || v == -1.0;
        }
        mean[c] = in_set ? 0.0 : mean[c] / wsum;
    }
    offset_mean = 0.0;
    if (in.offset != nullptr) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j) s = (unit ? 1.0 : in.weights[j]) * in.offset[j] + s;
        offset_mean = s / wsum;
    }
}

int64_t curve_times(const Sorted& s) noexcept {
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

bool survival_curves(const Sorted& s, const double* mean, double offset_mean, const CurveIn& c,
                     int64_t capacity, const CurveOut& out) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    const int64_t k = c.k;
    const int64_t nt = curve_times(s);
    // Scratch: risk (n), beta, s1, e1 (p each), the increments dH, dV (nt
    // each) and dX (nt * p), then Var (p*p), Var X (p), and per profile
    // Var a2, a2 (k*p each) and risk2 (k).
    const uint64_t up = static_cast<uint64_t>(p), uk = static_cast<uint64_t>(k);
    const uint64_t doubles = static_cast<uint64_t>(n) + 4 * up + 2 * static_cast<uint64_t>(nt) +
                             static_cast<uint64_t>(nt) * up + up * up + 2 * uk * up + uk + 1;
    auto* block = static_cast<double*>(std::malloc(doubles * sizeof(double)));
    if (block == nullptr) return false;
    double* risk = block;
    double* beta = risk + n;
    double* s1 = beta + p;
    double* e1 = s1 + p;
    double* hz = e1 + p;   // dH, then H
    double* vh = hz + nt;  // dV, then V
    double* xb = vh + nt;  // dX, then X (nt rows of p)

    for (int32_t a = 0; a < p; ++a) beta[a] = std::isnan(c.coef[a]) ? 0.0 : c.coef[a];
    for (int64_t i = 0; i < n; ++i) {
        const double* z = s.z + i * p;
        double eta = 0.0;
        for (int32_t a = 0; a < p; ++a) eta = beta[a] * z[a] + eta;
        risk[i] = s.weight[i] * exp_scalar(eta + (s.offset[i] - offset_mean));
    }

    // The increments, stratum by stratum, times descending; slot t of a
    // stratum's block counts its times in ascending order.
    int64_t begin = 0;
    int64_t first_slot = 0;  // the stratum's first row of the outputs
    for (int32_t st = 0; st < s.strata; ++st) {
        const int64_t end = s.stratum_end[st];
        int64_t times = 0;
        for (int64_t i = begin; i < end; ++i)
            if (i == begin || s.time[i] != s.time[i - 1]) ++times;
        RiskSums r;
        r.s1 = s1;
        for (int32_t a = 0; a < p; ++a) s1[a] = 0.0;
        int64_t out_pos = begin;  // next leaving row, by start descending
        int64_t slot = first_slot + times;
        int64_t i = begin;
        while (i < end) {
            const double t_at = s.time[i];
            if (s.counting) {
                while (out_pos < end && s.start[s.by_start[out_pos]] >= t_at) {
                    const int64_t j = s.by_start[out_pos++];
                    remove_from(r, s.weight[j], risk[j], s.z + j * p, p);
                }
            }
            double dw = 0.0, e0 = 0.0;
            int64_t d = 0;
            for (int32_t a = 0; a < p; ++a) e1[a] = 0.0;
            for (; i < end && s.time[i] == t_at; ++i) {
                const double* z = s.z + i * p;
                add_to(r, s.weight[i], risk[i], z, p);
                if (s.status[i] != 0.0) {
                    dw = s.weight[i] + dw;
                    d += 1;
                    e0 = risk[i] + e0;
                    for (int32_t a = 0; a < p; ++a) e1[a] = risk[i] * z[a] + e1[a];
                }
            }
            --slot;
            double* x = xb + slot * p;
            out.time[slot] = t_at;
            out.stratum[slot] = st + 1;
            out.n_risk[slot] = r.y;
            out.n_event[slot] = dw;
            if (d == 0 || dw == 0.0) {
                hz[slot] = 0.0;
                vh[slot] = 0.0;
                for (int32_t a = 0; a < p; ++a) x[a] = 0.0;
            } else if (!c.efron || d == 1) {
                // Breslow increment (Efron's too with one event)
                const double h = dw / r.s0;
                hz[slot] = h;
                vh[slot] = dw / (r.s0 * r.s0);
                for (int32_t a = 0; a < p; ++a) x[a] = (s1[a] / r.s0) * h;
            } else {
                // Efron increment: the d events leave the risk set in d equal steps
                const double dd = static_cast<double>(d);
                double sum1 = 0.0, sum2 = 0.0;
                for (int32_t a = 0; a < p; ++a) x[a] = 0.0;
                for (int64_t j = 0; j < d; ++j) {
                    const double f = static_cast<double>(j) / dd;
                    const double inv = 1.0 / (r.s0 - f * e0);
                    const double inv2 = inv * inv;
                    sum1 = inv / dd + sum1;
                    sum2 = inv2 / dd + sum2;
                    for (int32_t a = 0; a < p; ++a) x[a] = ((s1[a] - f * e1[a]) * inv2) / dd + x[a];
                }
                hz[slot] = dw * sum1;
                vh[slot] = dw * sum2;
                for (int32_t a = 0; a < p; ++a) x[a] = dw * x[a];
            }
        }
        // Cumulative sums over the stratum's times, ascending.
        for (int64_t t = first_slot + 1; t < first_slot + times; ++t) {
            hz[t] = hz[t] + hz[t - 1];
            vh[t] = vh[t] + vh[t - 1];
            for (int32_t a = 0; a < p; ++a) xb[t * p + a] = xb[t * p + a] + xb[(t - 1) * p + a];
        }
        first_slot += times;
        begin = end;
    }

    // The variance's quadratic form through two products with Var:
    //   Var dt = H (Var a2) - Var X
    // with Var a2 (a2 = x2 - m) once per profile and Var X once per time, so
    // that a time costs p^2 + k p instead of k p^2.  Var's rows and columns of
    // aliased coefficients are taken as 0.
    double* vm = xb + nt * p;  // p*p: Var transposed, aliased rows and columns 0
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
        risk2[j] = exp_scalar(eta + (o2 - offset_mean));
        // Var a2: each element's sum over b in order.
        double* v = va + j * p;
        for (int32_t a = 0; a < p; ++a) v[a] = 0.0;
        for (int32_t b = 0; b < p; ++b) {
            const double* col = vm + static_cast<int64_t>(b) * p;
            for (int32_t a = 0; a < p; ++a) v[a] = col[a] * a2[b] + v[a];
        }
    }
    const double zq = normal_quantile(1.0 - (1.0 - c.conf) / 2.0);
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
            const double sv = exp_scalar(-ch);
            const int64_t at = t * k + j;
            out.cumhaz[at] = ch;
            out.surv[at] = sv;
            out.std_err[at] = se;
            out.std_chaz[at] = se;
            if (sv > 0.0) {  // log-scale band
                const double ls = log_own(sv);
                const double up = exp_scalar(ls + zq * se);
                out.lower[at] = exp_scalar(ls - zq * se);
                out.upper[at] = up < 1.0 ? up : 1.0;
            } else {
                out.lower[at] = kNaN;
                out.upper[at] = kNaN;
            }
        }
    }
    for (int64_t t = nt; t < capacity; ++t) {
        out.time[t] = out.stratum[t] = out.n_risk[t] = out.n_event[t] = kNaN;
        for (int64_t j = 0; j < k; ++j) {
            const int64_t at = t * k + j;
            out.surv[at] = out.std_err[at] = out.cumhaz[at] = out.std_chaz[at] = kNaN;
            out.lower[at] = out.upper[at] = kNaN;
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
