// hazkit/cox.hpp: fit_cox() fits the Cox model with Breslow ties by a
// quasi-Newton method on the log partial likelihood and reports
// non-convergence in its result; breslow_at_means() gives the baseline hazard
// of a fit.
#ifndef HAZKIT_COX_HPP_
#define HAZKIT_COX_HPP_

#include "hazkit/layout.hpp"
#include "hazkit/prepare.hpp"
#include "hazkit/routines.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hazkit {
// ---------------------------------------------------------------------------
// The Cox model, Breslow ties.

struct cox_options {
    // Quasi-Newton steps allowed.
    int max_iterations = 100;
    // Converged when the Newton decrement sqrt(g' H^-1 g), the distance to the
    // maximum in units of the standard errors, is below this.
    double tolerance = 1e-9;
};

struct cox_fit {
    std::vector<double> coef;  // p coefficients
    std::vector<double> se;    // standard errors, sqrt of the diagonal of cov
    std::vector<double> cov;   // p x p, row-major: inverse of the observed information
    double loglik = 0.0;       // log partial likelihood at coef
    double loglik_null = 0.0;  // at coef = 0
    int iterations = 0;        // quasi-Newton steps taken
    bool converged = false;
    std::string message;       // what stopped the iteration
};

namespace detail {

// The negative log partial likelihood and its gradient in the first p
// coefficients, from comlik and comlik1 on covariates centred at their means
// (the partial likelihood does not change when every linear predictor moves by
// the same amount; centring keeps exp() in range).
class cox_objective {
public:
    explicit cox_objective(const prepared& d) : d_(d), xc_(d.x), beta_(ncov, 0.0) {
        const std::size_t n = d.n();
        center_.assign(d.p, 0.0);
        scale_.assign(d.p, 0.0);
        for (std::size_t c = 0; c < d.p; ++c) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j) s += d.x[j * ncov + c];
            const double mean = s / static_cast<double>(n);
            double ss = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                xc_[j * ncov + c] = d.x[j * ncov + c] - mean;
                ss += xc_[j * ncov + c] * xc_[j * ncov + c];
            }
            center_[c] = mean;
            scale_[c] = std::sqrt(ss / static_cast<double>(n));
        }
        n_ = static_cast<double>(n);
    }

    // -log L(theta); +inf where it cannot be formed.
    double value(std::span<const double> theta) {
        set(theta);
        lik_.resize(d_.n());
        ::comlik(xc_.data(), d_.idx.data(), &n_, beta_.data(), lik_.data());
        double ll = 0.0;
        for (std::size_t j = 0; j < d_.n(); ++j)
            if (d_.status[j] == 1.0) ll += std::log(lik_[j]);
        return std::isnan(ll) ? std::numeric_limits<double>::infinity() : -ll;
    }

    // Gradient of -log L: minus the sum of the event rows of comlik1.
    std::vector<double> gradient(std::span<const double> theta) {
        set(theta);
        resid_.resize(d_.n() * ncov);
        ::comlik1(xc_.data(), d_.idx.data(), &n_, beta_.data(), resid_.data());
        std::vector<double> g(d_.p, 0.0);
        for (std::size_t j = 0; j < d_.n(); ++j)
            if (d_.status[j] == 1.0)
                for (std::size_t c = 0; c < d_.p; ++c) g[c] -= resid_[j * ncov + c];
        return g;
    }

    // Observed information (Hessian of -log L) by central differences of the
    // gradient, step 1e-4 / sd(x_c) in coefficient c (a change of about 1e-4 in
    // the linear predictor), symmetrised.
    std::vector<double> information(std::span<const double> theta) {
        const std::size_t p = d_.p;
        std::vector<double> h(p * p), t(theta.begin(), theta.end());
        for (std::size_t c = 0; c < p; ++c) {
            const double step = 1e-4 / scale_[c];
            t[c] = theta[c] + step;
            const std::vector<double> up = gradient(t);
            t[c] = theta[c] - step;
            const std::vector<double> down = gradient(t);
            t[c] = theta[c];
            for (std::size_t r = 0; r < p; ++r) h[r * p + c] = (up[r] - down[r]) / (2.0 * step);
        }
        for (std::size_t r = 0; r < p; ++r)
            for (std::size_t c = r + 1; c < p; ++c) {
                const double v = 0.5 * (h[r * p + c] + h[c * p + r]);
                h[r * p + c] = v;
                h[c * p + r] = v;
            }
        return h;
    }

    const std::vector<double>& centered_x() const noexcept { return xc_; }
    const std::vector<double>& center() const noexcept { return center_; }
    const std::vector<double>& scale() const noexcept { return scale_; }

private:
    void set(std::span<const double> theta) {
        std::copy(theta.begin(), theta.end(), beta_.begin());
    }

    const prepared& d_;
    std::vector<double> xc_, beta_, center_, scale_, lik_, resid_;
    double n_ = 0.0;
};

// Inverse of a symmetric positive-definite p x p matrix by Cholesky; false
// when it is not positive definite, or so near singular that a pivot falls
// below 1e-8 of its diagonal element: the finite-difference information is
// good to about 1e-9, so a smaller pivot is noise (a collinear design).
inline bool spd_inverse(std::vector<double> a, std::size_t p, std::vector<double>& inv) {
    // a = L L' in place (lower triangle).
    for (std::size_t j = 0; j < p; ++j) {
        double d = a[j * p + j];
        const double diag = d;
        for (std::size_t k = 0; k < j; ++k) d -= a[j * p + k] * a[j * p + k];
        if (!(d > 1e-8 * diag) || !std::isfinite(d)) return false;
        const double l = std::sqrt(d);
        a[j * p + j] = l;
        for (std::size_t i = j + 1; i < p; ++i) {
            double s = a[i * p + j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i * p + k] * a[j * p + k];
            a[i * p + j] = s / l;
        }
    }
    // Columns of the inverse: solve L L' z = e_c.
    inv.assign(p * p, 0.0);
    std::vector<double> z(p);
    for (std::size_t c = 0; c < p; ++c) {
        for (std::size_t i = 0; i < p; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k) s -= a[i * p + k] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = p; i-- > 0;) {
            double s = z[i];
            for (std::size_t k = i + 1; k < p; ++k) s -= a[k * p + i] * z[k];
            z[i] = s / a[i * p + i];
        }
        for (std::size_t i = 0; i < p; ++i) inv[i * p + c] = z[i];
    }
    // The solves leave the two triangles a rounding apart: make it symmetric.
    for (std::size_t r = 0; r < p; ++r)
        for (std::size_t c = r + 1; c < p; ++c) {
            const double v = 0.5 * (inv[r * p + c] + inv[c * p + r]);
            inv[r * p + c] = v;
            inv[c * p + r] = v;
        }
    return true;
}

inline void check_prepared(const char* fn, const prepared& d) {
    check_idx(fn, d.idx);
    check_size(fn, "data.status", d.status.size(), d.n(), "one per subject");
    check_size(fn, "data.x", d.x.size(), rows_of_ncov(fn, "data.x", d.n()), "n rows of ncov");
    if (d.p > ncov) fail(fn, "data.p = " + num(d.p) + " exceeds ncov = " + num(ncov));
    if (d.times.size() != static_cast<std::size_t>(d.idx.back()))
        fail(fn, "data.times has " + num(d.times.size()) + " elements, expected idx.back() = " +
                     num(d.idx.back()));
    for (std::size_t j = 0; j < d.n(); ++j) {
        if (!(d.status[j] == 0.0 || d.status[j] == 1.0))
            fail(fn, "data.status[" + num(j) + "] = " + num(d.status[j]) +
                         " is neither 0 nor 1");
        for (std::size_t c = 0; c < ncov; ++c) {
            const double v = d.x[j * ncov + c];
            if (!std::isfinite(v))
                fail(fn, "data.x(" + num(j) + ", " + num(c) + ") = " + num(v) + " is not finite");
            if (c >= d.p && v != 0.0)
                fail(fn, "data.x(" + num(j) + ", " + num(c) + ") = " + num(v) +
                             " is not 0, but column " + num(c) + " is beyond data.p");
        }
    }
}

}  // namespace detail

// Fits the Cox proportional-hazards model, Breslow ties, to the first p
// covariates of d, starting from coefficients 0.
//
// BFGS on -log L with a backtracking (Armijo) line search; the inverse Hessian
// starts from the finite-difference information at 0.  The covariance is the
// inverse of the observed information, by central differences of the score,
// at the final coefficients.  Throws std::invalid_argument for data that
// cannot be fitted (no events, no covariates, a constant covariate);
// everything else that stops the fit short is reported by converged = false
// and message: the iteration limit, a line search that cannot improve, an
// information matrix that is not positive definite, or a coefficient that
// runs away (a partial likelihood that keeps increasing along it).
inline cox_fit fit_cox(const prepared& d, const cox_options& opt = {}) {
    constexpr const char* fn = "fit_cox";
    detail::check_prepared(fn, d);
    const std::size_t p = d.p;
    if (p == 0) detail::fail(fn, "data has no covariates (p = 0)");
    double events = 0.0;
    for (double s : d.status) events += s;
    if (events == 0.0) detail::fail(fn, "data.status has no events: nothing to fit");
    detail::cox_objective obj(d);
    for (std::size_t c = 0; c < p; ++c)
        if (!(obj.scale()[c] > 0.0))
            detail::fail(fn, "covariate " + detail::num(c) +
                                 " is constant: its coefficient cannot be estimated");

    cox_fit fit;
    std::vector<double> theta(p, 0.0);
    double f = obj.value(theta);
    std::vector<double> g = obj.gradient(theta);
    fit.loglik_null = -f;

    // Inverse Hessian: from the information at the start, or, where that is
    // not positive definite, from the covariate scales.
    auto fallback = [&] {
        std::vector<double> h(p * p, 0.0);
        for (std::size_t c = 0; c < p; ++c)
            h[c * p + c] = 1.0 / (events * obj.scale()[c] * obj.scale()[c]);
        return h;
    };
    std::vector<double> hinv;
    if (!detail::spd_inverse(obj.information(theta), p, hinv)) hinv = fallback();

    std::vector<double> dir(p), next(p), s(p), y(p), hy(p);
    bool done = false;
    bool restarted = false;
    for (;;) {
        // Newton direction of the model and its decrement.
        double slope = 0.0;
        for (std::size_t r = 0; r < p; ++r) {
            double v = 0.0;
            for (std::size_t c = 0; c < p; ++c) v -= hinv[r * p + c] * g[c];
            dir[r] = v;
            slope += g[r] * v;
        }
        if (!(slope < 0.0)) {
            // Not a descent direction: restart the model (a zero gradient
            // lands here too, and is the maximum).
            bool zero = true;
            for (double v : g) zero = zero && v == 0.0;
            if (zero) {
                done = true;
                break;
            }
            // A fresh model that still gives no descent means the score or
            // the covariate scales are not finite (covariates near the double
            // range): stop there rather than restart for ever.
            if (restarted || !std::isfinite(slope)) {
                fit.message = "no descent direction: the score or the information is not "
                              "finite (slope " + detail::num(slope) + ")";
                break;
            }
            hinv = fallback();
            restarted = true;
            continue;
        }
        restarted = false;
        if (std::sqrt(-slope) <= opt.tolerance) {
            done = true;
            break;
        }
        if (fit.iterations >= opt.max_iterations) {
            fit.message = "no convergence in " + std::to_string(opt.max_iterations) +
                          " iterations (Newton decrement " + detail::num(std::sqrt(-slope)) +
                          ")";
            break;
        }
        // Backtracking line search on the Armijo condition.  Where the
        // predicted decrease -slope / 2 is below the rounding of f itself the
        // condition says nothing: so near the maximum the quadratic model is
        // exact to far better than f can show, and the full step is taken
        // unless f grows by more than its rounding.
        const double noise = 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(f);
        const bool flat = -0.5 * slope < noise;
        double t = 1.0, fn_next = 0.0;
        bool accepted = false;
        for (int k = 0; k < 60; ++k, t *= 0.5) {
            for (std::size_t r = 0; r < p; ++r) next[r] = theta[r] + t * dir[r];
            fn_next = obj.value(next);
            if (flat ? fn_next <= f + noise : fn_next <= f + 1e-4 * t * slope) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            fit.message = "the line search found no improvement (Newton decrement " +
                          detail::num(std::sqrt(-slope)) + ")";
            break;
        }
        const std::vector<double> gn = obj.gradient(next);
        ++fit.iterations;
        // BFGS update of the inverse Hessian:
        //   H+ = (I - rho s y') H (I - rho y s') + rho s s',  rho = 1 / y's.
        double ys = 0.0;
        for (std::size_t r = 0; r < p; ++r) {
            s[r] = next[r] - theta[r];
            y[r] = gn[r] - g[r];
            ys += y[r] * s[r];
        }
        if (ys > 0.0) {
            double yhy = 0.0;
            for (std::size_t r = 0; r < p; ++r) {
                double v = 0.0;
                for (std::size_t c = 0; c < p; ++c) v += hinv[r * p + c] * y[c];
                hy[r] = v;
                yhy += y[r] * v;
            }
            const double rho = 1.0 / ys;
            for (std::size_t r = 0; r < p; ++r)
                for (std::size_t c = 0; c < p; ++c)
                    hinv[r * p + c] += rho * ((1.0 + rho * yhy) * s[r] * s[c] -
                                              hy[r] * s[c] - s[r] * hy[c]);
        }
        theta = next;
        f = fn_next;
        g = gn;
    }

    fit.coef = theta;
    fit.loglik = -f;
    fit.converged = done;
    if (done) fit.message = "converged";

    // A coefficient whose effect across the range of its covariate exceeds
    // exp(25) is the maximum at infinity of a monotone partial likelihood,
    // not a finite estimate.
    if (done) {
        for (std::size_t c = 0; c < p; ++c) {
            double lo = d.x[c], hi = d.x[c];
            for (std::size_t j = 1; j < d.n(); ++j) {
                lo = std::min(lo, d.x[j * ncov + c]);
                hi = std::max(hi, d.x[j * ncov + c]);
            }
            if (std::fabs(theta[c]) * (hi - lo) > 25.0) {
                fit.converged = false;
                fit.message = "the partial likelihood keeps increasing along covariate " +
                              detail::num(c) + ": its coefficient tends to infinity";
                break;
            }
        }
    }

    if (detail::spd_inverse(obj.information(theta), p, fit.cov)) {
        fit.se.resize(p);
        for (std::size_t c = 0; c < p; ++c) fit.se[c] = std::sqrt(fit.cov[c * p + c]);
    } else {
        fit.cov.assign(p * p, std::numeric_limits<double>::quiet_NaN());
        fit.se.assign(p, std::numeric_limits<double>::quiet_NaN());
        if (fit.converged) {
            fit.converged = false;
            fit.message = "the information matrix is singular or not positive definite "
                          "(collinear covariates?)";
        }
    }
    return fit;
}

// Breslow cumulative hazard at the fitted coefficients for a subject at the
// covariate means, with its variance var[k] = hvar[k] + dhaz[k]' V dhaz[k]
// (V = fit.cov; the second term carries the uncertainty of the coefficients).
struct baseline_hazard {
    std::vector<double> time;    // the distinct times
    std::vector<double> haz;
    std::vector<double> var;
    std::vector<double> center;  // the covariate means (p)
};

inline baseline_hazard breslow_at_means(const prepared& d, const cox_fit& fit) {
    constexpr const char* fn = "breslow_at_means";
    detail::check_prepared(fn, d);
    const std::size_t p = d.p;
    detail::check_size(fn, "fit.coef", fit.coef.size(), p, "one per covariate of data");
    detail::check_size(fn, "fit.cov", fit.cov.size(), p * p, "p x p");
    detail::cox_objective obj(d);
    std::vector<double> beta(ncov, 0.0);
    std::copy(fit.coef.begin(), fit.coef.end(), beta.begin());
    const breslow_hazard_result b = breslow_hazard(
        matrix_view(obj.centered_x(), d.n(), ncov), d.idx, d.status, beta);
    baseline_hazard r;
    r.time = d.times;
    r.haz = b.haz;
    r.var.resize(d.m());
    for (std::size_t k = 0; k < d.m(); ++k) {
        const double* dk = b.dhaz.data() + k * ncov;
        double q = 0.0;
        for (std::size_t i = 0; i < p; ++i) {
            double v = 0.0;
            for (std::size_t c = 0; c < p; ++c) v += fit.cov[i * p + c] * dk[c];
            q += dk[i] * v;
        }
        r.var[k] = b.hvar[k] + q;
    }
    r.center = obj.center();
    return r;
}

}  // namespace hazkit

#endif  // HAZKIT_COX_HPP_
