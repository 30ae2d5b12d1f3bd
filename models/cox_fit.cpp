// Newton-Raphson for the Cox model.
//
// From beta_0 = init (0 by default), in the scaled units of the sorted data:
//   l_0, u_0, I_0 at beta_0;  score test = u_0' I_0^- u_0;  beta_1 = beta_0 + I_0^- u_0
//   at each iteration k = 1 .. max_iter, with l_k, u_k, I_k at beta_k:
//     converged when every value is finite, |1 - l_prev / l_k| <= eps and the
//     step was not halved (l_prev: the last accepted loglik);
//     otherwise, when a value is not finite or l_k < l_prev, the step is
//     halved: beta_k = (beta_k + beta_prev) / 2;
//     otherwise the step is accepted: beta_k+1 = beta_k + I_k^- u_k.
// I^- is the generalised inverse of the L D L' factor with the Cholesky
// tolerance (models/cholesky.hpp): aliased columns take no step and get no
// coefficient.  The variance is I^- at the final coefficients.  A coefficient
// tends to infinity (monotone likelihood) when, after convergence, the step
// still due, |(I^- u)_a|, exceeds both eps and tol_inf |beta_a|: the
// likelihood has stopped rising while the information along that coefficient
// has all but vanished.
#include "models/cox_fit.hpp"

#include <cmath>
#include <cstdlib>

#include "include/hazkit/hazkit_cox.h"
#include "models/cholesky.hpp"
#include "models/large_block.hpp"
#include "models/cox_likelihood.hpp"

namespace hazkit::cox {

namespace {

constexpr double kNaN = __builtin_nan("");

struct Workspace {
    PassScratch pass;
    double* u;       // p
    double* imat;    // triangle(p)
    double* fac;     // p*p: the factor
    double* vs;      // p*p: the inverse, scaled units
    double* f;       // p*p
    double* beta;    // p
    double* next;    // p
    double* step;    // p
    void* block;
};

bool allocate(Workspace& w, int64_t n, int32_t p) {
    const int64_t pp = static_cast<int64_t>(p) * p;
    const int64_t total = pass_scratch_size(n, p) + p + triangle(p) + 3 * pp + 3 * static_cast<int64_t>(p) + 1;
    w.block = large_block(static_cast<size_t>(total) * sizeof(double));
    if (w.block == nullptr) return false;
    auto* d = static_cast<double*>(w.block);
    w.pass = split_pass_scratch(d, n, p);
    d += pass_scratch_size(n, p);
    w.u = d;
    w.imat = w.u + p;
    w.fac = w.imat + triangle(p);
    w.vs = w.fac + pp;
    w.f = w.vs + pp;
    w.beta = w.f + pp;
    w.next = w.beta + p;
    w.step = w.next + p;
    return true;
}

// loglik, u and the information at beta.
double evaluate(const Sorted& s, const double* beta, bool efron, Workspace& w) {
    const int32_t p = s.p;
    for (int32_t a = 0; a < p; ++a) w.u[a] = 0.0;
    for (int64_t i = 0; i < triangle(p); ++i) w.imat[i] = 0.0;
    Totals t{0.0, w.u, w.imat};
    likelihood_pass(s, beta, efron, -INFINITY, INFINITY, nullptr, w.pass, t);
    return t.loglik;
}

bool all_finite(double l, const Workspace& w, int32_t p) {
    if (!std::isfinite(l)) return false;
    for (int32_t a = 0; a < p; ++a)
        if (!std::isfinite(w.u[a])) return false;
    for (int64_t i = 0; i < triangle(p); ++i)
        if (!std::isfinite(w.imat[i])) return false;
    return true;
}

// The information's lower triangle into fac, factored; the rank.
int32_t factor(const Workspace& w, int32_t p, double tol) {
    int64_t ab = 0;
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a; b < p; ++b, ++ab) {
            w.fac[static_cast<int64_t>(b) * p + a] = w.imat[ab];
            w.fac[static_cast<int64_t>(a) * p + b] = w.imat[ab];
        }
    return ldl_factor(w.fac, p, tol);
}

}  // namespace

Status read_options(const double* opts, const double* nopts, int arg_opts, int arg_nopts,
                    Options& o) noexcept {
    int64_t k = 0;
    if (!read_whole(nopts, 0, HAZKIT_COX_NOPTS, k)) return Status{HAZKIT_COX_BAD_LENGTH, arg_nopts, 0};
    for (int64_t i = 0; i < k; ++i) {
        const double v = opts[i];
        const Status bad{std::isfinite(v) ? HAZKIT_COX_BAD_VALUE : HAZKIT_COX_NOT_FINITE, arg_opts, i + 1};
        switch (i) {
            case HAZKIT_COX_OPT_TIES:
                if (v != 0.0 && v != 1.0) return bad;
                o.efron = v == 1.0;
                break;
            case HAZKIT_COX_OPT_MAXITER:
                if (!(v >= 0.0 && v <= 1e6) || v != std::trunc(v)) return bad;
                o.max_iter = static_cast<int32_t>(v);
                break;
            case HAZKIT_COX_OPT_EPS:
                if (!(v > 0.0 && v < 1.0)) return bad;
                o.eps = v;
                break;
            case HAZKIT_COX_OPT_TOLCHOL:
                if (!(v > 0.0 && v < 1.0)) return bad;
                o.tol_chol = v;
                break;
            case HAZKIT_COX_OPT_TOLINF:
                if (!(v > 0.0 && v < INFINITY)) return bad;
                o.tol_inf = v;
                break;
            default:
                break;
        }
    }
    // Unless given, the tolerance for infinite coefficients follows eps, as in
    // R's coxph: sqrt(eps).
    if (k <= HAZKIT_COX_OPT_TOLINF) o.tol_inf = std::sqrt(o.eps);
    return Status{};
}

bool fit(const Sorted& s, const double* init, const Options& o, const FitOut& out) noexcept {
    const int64_t n = s.n;
    const int32_t p = s.p;
    Workspace w{};
    if (!allocate(w, n, p)) return false;

    double events = 0.0;  // rows with status 1 and a positive weight
    for (int64_t i = 0; i < n; ++i) events = (s.status[i] != 0.0 && s.weight[i] > 0.0 ? 1.0 : 0.0) + events;
    for (int32_t a = 0; a < p; ++a) w.beta[a] = init != nullptr ? init[a] / s.scale[a] : 0.0;

    double l0 = evaluate(s, w.beta, o.efron, w);
    double l1 = l0;
    double score_test = 0.0;
    int32_t iter = 0;
    int code = HAZKIT_COX_CONVERGED;
    const bool fitting = p > 0 && events > 0.0;
    if (fitting) {
        factor(w, p, o.tol_chol);
        for (int32_t a = 0; a < p; ++a) w.step[a] = w.u[a];
        ldl_solve(w.fac, p, w.step);
        for (int32_t a = 0; a < p; ++a) score_test = w.u[a] * w.step[a] + score_test;
        if (o.max_iter == 0) {
            for (int32_t a = 0; a < p; ++a) w.next[a] = w.beta[a];
            code = HAZKIT_COX_MAXITER;
        } else {
            for (int32_t a = 0; a < p; ++a) w.next[a] = w.beta[a] + w.step[a];
            bool halving = false;
            bool done = false;
            double lk = l0;
            for (iter = 1; iter <= o.max_iter; ++iter) {
                lk = evaluate(s, w.next, o.efron, w);
                const bool finite = all_finite(lk, w, p);
                if (finite && std::fabs(1.0 - l1 / lk) <= o.eps && !halving) {
                    done = true;
                    break;
                }
                if (iter == o.max_iter) break;
                if (!finite || lk < l1) {
                    halving = true;
                    for (int32_t a = 0; a < p; ++a) w.next[a] = (w.next[a] + w.beta[a]) / 2.0;
                } else {
                    halving = false;
                    l1 = lk;
                    factor(w, p, o.tol_chol);
                    for (int32_t a = 0; a < p; ++a) w.step[a] = w.u[a];
                    ldl_solve(w.fac, p, w.step);
                    for (int32_t a = 0; a < p; ++a) {
                        w.beta[a] = w.next[a];
                        w.next[a] = w.next[a] + w.step[a];
                    }
                }
            }
            if (iter > o.max_iter) iter = o.max_iter;
            l1 = lk;
            code = done ? HAZKIT_COX_CONVERGED : HAZKIT_COX_MAXITER;
        }
        factor(w, p, o.tol_chol);
        ldl_inverse(w.fac, p, w.vs, w.f);
    } else {
        for (int32_t a = 0; a < p; ++a) w.next[a] = w.beta[a];
        for (int64_t i = 0; i < static_cast<int64_t>(p) * p; ++i) w.vs[i] = 0.0;
    }

    // Back to the caller's units: beta = beta_s * scale, V = V_s scale scale'.
    int32_t df = 0;
    bool infinite = false;
    for (int32_t a = 0; a < p; ++a) {
        const bool aliased = w.vs[static_cast<int64_t>(a) * p + a] == 0.0;
        const double coef = w.next[a] * s.scale[a];
        out.coef[a] = aliased ? kNaN : coef;
        out.means[a] = s.mean[a];
        out.flags[a] = aliased ? HAZKIT_COX_ALIASED : HAZKIT_COX_FITTED;
        if (aliased) continue;
        ++df;
        // The step still due, in the caller's units: scale_a (V_s u_s)_a.
        double due = 0.0;
        for (int32_t b = 0; b < p; ++b) due = w.vs[static_cast<int64_t>(a) * p + b] * w.u[b] + due;
        due = std::fabs(due * s.scale[a]);
        if (code == HAZKIT_COX_CONVERGED && o.max_iter > 1 && due > o.eps &&
            due > o.tol_inf * std::fabs(coef)) {
            out.flags[a] = HAZKIT_COX_TENDS_TO_INFINITY;
            infinite = true;
        }
    }
    if (infinite) code = HAZKIT_COX_INFINITE;
    // V[a][b] = (V_s[a][b] scale[a]) scale[b] for a <= b, mirrored below.
    for (int32_t a = 0; a < p; ++a)
        for (int32_t b = a; b < p; ++b) {
            const double v = (w.vs[static_cast<int64_t>(a) * p + b] * s.scale[a]) * s.scale[b];
            out.var[static_cast<int64_t>(a) * p + b] = v;
            out.var[static_cast<int64_t>(b) * p + a] = v;
        }

    // Wald test over the coefficients kept: b' V^- b, V factored as I was.
    double wald = 0.0;
    if (fitting && df > 0) {
        for (int64_t i = 0; i < static_cast<int64_t>(p) * p; ++i) w.fac[i] = w.vs[i];
        ldl_factor(w.fac, p, o.tol_chol);
        for (int32_t a = 0; a < p; ++a) w.step[a] = w.vs[static_cast<int64_t>(a) * p + a] == 0.0 ? 0.0 : w.next[a];
        for (int32_t a = 0; a < p; ++a) w.f[a] = w.step[a];
        ldl_solve(w.fac, p, w.f);
        for (int32_t a = 0; a < p; ++a) wald = w.step[a] * w.f[a] + wald;
    }

    // Linear predictors of the last pass, at the final coefficients.
    for (int64_t i = 0; i < n; ++i) out.lp[s.order[i]] = w.pass.eta[i];

    double* info = out.info;
    info[HAZKIT_COX_INFO_LOGLIK0] = l0;
    info[HAZKIT_COX_INFO_LOGLIK] = l1;
    info[HAZKIT_COX_INFO_SCORE] = score_test;
    info[HAZKIT_COX_INFO_WALD] = wald;
    info[HAZKIT_COX_INFO_LR] = 2.0 * (l1 - l0);
    info[HAZKIT_COX_INFO_DF] = df;
    info[HAZKIT_COX_INFO_ITER] = iter;
    info[HAZKIT_COX_INFO_CODE] = code;
    info[HAZKIT_COX_INFO_EVENTS] = events;
    info[HAZKIT_COX_INFO_STRATA] = s.strata;
    std::free(w.block);
    return true;
}

}  // namespace hazkit::cox
