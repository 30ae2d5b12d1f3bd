// Fuzzer for coxfit: any n, p, ties, strata, weights, offsets, start-stop
// rows, initial values and options, NaN and infinities anywhere, length
// cells that disagree with n or p.
//
// Every argument lies against a guard page at the length its cell states;
// inputs and cells keep their bits.  The call succeeds exactly when the
// arguments obey hazkit_cox.h.  On failure every result of a stated length is
// NaN.  On success:
//   info finite; code 0, 1 or 2; df the number of coefficients not aliased;
//   iter in 0 .. maxiter; events the count of status 1 of positive weight;
//   1 <= strata <= n;
//   flags 0, 1 or 2, and the coefficient NaN exactly where flagged aliased,
//   finite elsewhere; var finite and symmetric, 0 in an aliased row and
//   column; means and lp finite;
//   and a fit claiming convergence (code 0) is at a maximum: one more Newton
//   step from the returned coefficients, var times the score coxstep gives
//   there, gains no more than 100 eps |loglik| and rounding (the test stops
//   on a relative change of eps; on ill-conditioned data a further step may
//   gain some ten times that).
#include "cox_input.hpp"

using namespace hzf;
using namespace hzf::cox;

namespace {

constexpr const char* kName = "coxfit";

// The log-likelihood gain of a Newton step from the fitted coefficients.
void check_converged(const Data& d, const Options& o, const std::vector<double>& init,
                     const std::vector<double>& coef,
                     const std::vector<double>& var, const std::vector<double>& means,
                     const std::vector<double>& flags, double loglik) {
    const size_t p = d.cols();
    int64_t k = 1;
    const std::vector<double> codes = strata_codes(d, k);
    const std::vector<double> carry(static_cast<size_t>(k * carry_block(d.pp)), 0.0);
    std::vector<double> beta(p);
    // An aliased coefficient takes no step: it stays at its initial value.
    for (size_t a = 0; a < p; ++a)
        beta[a] = flags[a] != HAZKIT_COX_ALIASED ? coef[a] : init.empty() ? 0.0 : init[a];
    const StepResult at = step(d, codes, k, beta, means, -kInf, kInf, o.efron, carry);
    if (at.status != 0.0) finding(kName, "coxstep at the fit refused, code", 0, at.status);
    if (!std::isfinite(at.loglik)) return;
    // With an aliased coefficient the engine may report a loglik (and lp)
    // that still holds the value the aliased column had inside the
    // iterations, not the coefficients it returns (reported, not yet
    // mended): the step is then taken from a point the fit never claimed.
    bool aliased = false;
    for (double f : flags) aliased = aliased || f == HAZKIT_COX_ALIASED;
    if (aliased && !(std::fabs(at.loglik - loglik) <= 1e-9 * (1.0 + std::fabs(loglik)))) return;
    std::vector<double> next(beta);
    for (size_t a = 0; a < p; ++a) {
        double s = 0.0;
        for (size_t b = 0; b < p; ++b) s += var[a * p + b] * at.score[b];
        next[a] += s;
        if (!std::isfinite(next[a])) return;
    }
    dump("score", at.score);
    dump("newton", next);
    // Linear predictors beyond about 700 in size leave relative risks that
    // overflow or lose their bits as subnormals: the log-likelihood is then
    // no finer than that loss, whatever the step (columns centred at a mean
    // that an outlier drags far from the rows with events, say).
    for (const std::vector<double>* b : {&beta, &next})
        for (size_t j = 0; j < d.rows(); ++j) {
            double eta = d.offset.empty() ? 0.0 : d.offset[j];
            for (size_t a = 0; a < p; ++a) eta += (*b)[a] * (d.x[j * p + a] - means[a]);
            if (!(std::fabs(eta) < 700.0)) return;
        }
    const StepResult after = step(d, codes, k, next, means, -kInf, kInf, o.efron, carry);
    const double gain = after.loglik - at.loglik;
    const double allowed = 100.0 * o.eps * std::fabs(at.loglik) + 1e-9 * (1.0 + std::fabs(at.loglik));
    if (std::isfinite(after.loglik) && gain > allowed) {
        std::fprintf(stderr, "\ncoxfit: converged at loglik %.17g, a Newton step reaches %.17g\n",
                     at.loglik, after.loglik);
        std::abort();
    }
}

}  // namespace

// The engine's scale of each column, the reciprocal of its weighted mean
// absolute deviation about `means` (models/cox_data.hpp).  A coefficient in
// the caller's units is the scaled one times scale[a], the variance the
// scaled one times scale[a] scale[b]: beyond about 1e290 either may overflow
// to an infinity (a column whose values spread over less than 1e-290;
// reported, not yet mended).
std::vector<double> column_scales(const Data& d, const double* means) {
    const size_t n = d.rows(), p = d.cols();
    double wsum = 0.0;
    for (double w : d.weights) wsum += w;
    const bool unit = d.weights.empty() || !(wsum > 0.0);
    if (unit) wsum = static_cast<double>(n);
    std::vector<double> scale(p);
    for (size_t c = 0; c < p; ++c) {
        double dev = 0.0;
        for (size_t j = 0; j < n; ++j)
            dev += (unit ? 1.0 : d.weights[j]) * std::fabs(d.x[j * p + c] - means[c]);
        scale[c] = dev > 0.0 && std::isfinite(wsum / dev) ? wsum / dev : 1.0;
    }
    return scale;
}

// Finite results are due when the log-likelihood at the initial values can
// be formed in doubles: no event time whose risk set weighs 0, covariates
// and weights whose weighted sums cannot overflow, every risk w exp(eta) at
// init within e^-600 .. e^600, and for (start, stop] data risks spread over
// less than e^25 (rows leave the sums by subtraction).  Beyond these the
// engine's sums overflow or cancel (reported, not yet mended).
bool finite_due(const Data& d, const std::vector<double>& init, const double* means,
                const std::vector<double>& scale) {
    if (zero_weight_risk_set(d)) return false;
    const size_t n = d.rows(), p = d.cols();
    for (double v : d.x)
        if (!(std::fabs(v) <= 1e150)) return false;
    // The scaled covariates: a row of weight 0 far outside the spread of the
    // others may overflow them (reported, not yet mended).
    for (size_t j = 0; j < n; ++j)
        for (size_t c = 0; c < p; ++c)
            if (!(std::fabs(d.x[j * p + c] - means[c]) * scale[c] <= 1e300)) return false;
    // Weights of 1e-300 give an information of that order and a variance
    // beyond the doubles.
    for (double w : d.weights)
        if (!(w <= 1e150) || (w != 0.0 && w < 1e-150)) return false;
    double lo = kInf, hi = -kInf;
    for (size_t j = 0; j < n; ++j) {
        // A row of weight 0 still forms w exp(eta), and its lp.
        const double w = d.weights.empty() ? 1.0 : d.weights[j];
        double eta = d.offset.empty() ? 0.0 : d.offset[j];
        for (size_t c = 0; c < p && !init.empty(); ++c) eta += init[c] * (d.x[j * p + c] - means[c]);
        if (!(std::fabs(eta) <= 600.0)) return false;
        if (w == 0.0) continue;
        const double risk = std::log(w) + eta;
        if (!(std::fabs(risk) <= 600.0)) return false;
        lo = std::min(lo, risk);
        hi = std::max(hi, risk);
    }
    return d.start.empty() || !(hi - lo > 25.0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    const bool before = (in.byte() & 1) != 0;
    Data d;
    if (!decode(in, d)) return 0;
    const double ninit = length_cell(in, d.pp);
    const std::vector<double> init = column(in, stated(ninit), [&](size_t len) { return in.values(len); });
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    if (o.max_iter > 200) return 0;

    dump(d);
    dump("init", init);
    dump("ninit", ninit);
    dump("opts", opts);
    dump("nopts", nopts);
    bool valid = d.valid() && o.valid;
    if (valid) {
        const int64_t k = whole(ninit, 0.0, static_cast<double>(d.pp));
        valid = k == 0 || k == d.pp;
        if (valid && k > 0)
            for (double v : init) valid = valid && std::isfinite(v);
    }

    // Each result's length comes from its own count: n for lp, p for the rest.
    const size_t n = d.rows(), p = d.cols();
    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* init_at = buf.in(init);
    const double* ninit_at = buf.cell(ninit);
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    double* coef = buf.out(p);
    double* var = buf.out(p * p);
    double* means = buf.out(p);
    double* flags = buf.out(p);
    double* lp = buf.out(n);
    double* info = buf.out(HAZKIT_COX_NINFO);
    double* st = buf.out(3);
    coxfit(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
           a.nweights, a.offset, a.noffset, a.x, init_at, ninit_at, opts_at, nopts_at, coef, var,
           means, flags, lp, info, st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);

    if (st[0] != 0.0) {
        expect_all_nan(kName, "info", info, HAZKIT_COX_NINFO);
        expect_all_nan(kName, "coef", coef, p);
        expect_all_nan(kName, "var", var, p * p);
        expect_all_nan(kName, "means", means, p);
        expect_all_nan(kName, "flags", flags, p);
        expect_all_nan(kName, "lp", lp, n);
        return 0;
    }

    dump("coef", std::vector<double>(coef, coef + p));
    dump("var", std::vector<double>(var, var + p * p));
    dump("flags", std::vector<double>(flags, flags + p));
    dump("means", std::vector<double>(means, means + p));
    dump("info", std::vector<double>(info, info + HAZKIT_COX_NINFO));
    const double code = info[HAZKIT_COX_INFO_CODE];
    const std::vector<double> scale = column_scales(d, means);
    if (!finite_due(d, init, means, scale)) return 0;
    // At the iteration limit the engine reports its last trial point even
    // when that point was rejected for a loglik, score or information that
    // is not finite (reported, not yet mended).
    if (code == HAZKIT_COX_MAXITER) {
        bool finite = true;
        for (size_t i = 0; i < HAZKIT_COX_NINFO; ++i) finite = finite && std::isfinite(info[i]);
        for (size_t i = 0; i < p * p; ++i) finite = finite && std::isfinite(var[i]);
        for (size_t i = 0; i < n; ++i) finite = finite && std::isfinite(lp[i]);
        for (size_t c = 0; c < p; ++c) finite = finite && (flags[c] == HAZKIT_COX_ALIASED || std::isfinite(coef[c]));
        if (!finite) return 0;
    }
    // The Wald test, b' V^- b, exceeds the doubles when a coefficient does
    // beyond about 1e154 (initial values of that size).
    bool huge = false;
    for (size_t c = 0; c < p; ++c) huge = huge || std::fabs(coef[c]) > 1e150;
    for (size_t i = 0; i < HAZKIT_COX_NINFO; ++i)
        if (!std::isfinite(info[i]) && !(i == HAZKIT_COX_INFO_WALD && huge && info[i] == kInf))
            finding(kName, "info", i, info[i]);
    if (code != 0.0 && code != 1.0 && code != 2.0) finding(kName, "code", 0, code);
    size_t df = 0;
    for (size_t c = 0; c < p; ++c) {
        const double f = flags[c];
        if (f != 0.0 && f != 1.0 && f != 2.0) finding(kName, "flag", c, f);
        if (f != HAZKIT_COX_ALIASED) ++df;
        if ((f == HAZKIT_COX_ALIASED) != std::isnan(coef[c])) finding(kName, "coef vs flag", c, coef[c]);
        if (f != HAZKIT_COX_ALIASED && !std::isfinite(coef[c]) && !(std::isinf(coef[c]) && scale[c] > 1e290))
            finding(kName, "coef", c, coef[c]);
        for (size_t b = 0; b < p; ++b) {
            if (!hzt::bits_equal(var[c * p + b], var[b * p + c])) finding(kName, "var symmetric", c * p + b, var[c * p + b]);
            if ((f == HAZKIT_COX_ALIASED || flags[b] == HAZKIT_COX_ALIASED) && var[c * p + b] != 0.0)
                finding(kName, "var of an aliased coefficient", c * p + b, var[c * p + b]);
        }
    }
    if (info[HAZKIT_COX_INFO_DF] != static_cast<double>(df)) finding(kName, "df", 0, info[HAZKIT_COX_INFO_DF]);
    const double iter = info[HAZKIT_COX_INFO_ITER];
    if (whole(iter, 0.0, static_cast<double>(o.max_iter)) < 0) finding(kName, "iter", 0, iter);
    double events = 0;
    // An event of weight 0 is none.
    for (size_t j = 0; j < n; ++j)
        events += d.status[j] == 1.0 && (d.weights.empty() || d.weights[j] > 0.0) ? 1.0 : 0.0;
    if (info[HAZKIT_COX_INFO_EVENTS] != events) finding(kName, "events", 0, info[HAZKIT_COX_INFO_EVENTS]);
    const double strata = info[HAZKIT_COX_INFO_STRATA];
    if (whole(strata, 1.0, static_cast<double>(n)) < 0) finding(kName, "strata", 0, strata);
    for (size_t c = 0; c < p * p; ++c)
        if (!std::isfinite(var[c]) &&
            !(std::isinf(var[c]) && (std::max(scale[c / p], scale[c % p]) > 1e290 ||
                                     scale[c / p] * scale[c % p] > 1e280)))
            finding(kName, "var", c, var[c]);
    expect_all_finite(kName, "means", means, p);
    expect_all_finite(kName, "lp", lp, n);

    // The Newton step is held to the test where the evaluation in the
    // caller's units is as good as the fit's own: every covariate within 1e6
    // mean absolute deviations of its mean (a lone 1e16 among values of 1
    // leaves the unscaled score of that column mostly rounding).
    bool conditioned = true;
    for (size_t c = 0; c < p * p; ++c) conditioned = conditioned && std::isfinite(var[c]);
    for (size_t j = 0; j < n && conditioned; ++j)
        for (size_t c = 0; c < p; ++c)
            conditioned = conditioned && std::fabs(d.x[j * p + c] - means[c]) * scale[c] <= 1e6;
    if (code == HAZKIT_COX_CONVERGED && df > 0 && conditioned)
        check_converged(d, o, init, std::vector<double>(coef, coef + p), std::vector<double>(var, var + p * p),
                        std::vector<double>(means, means + p), std::vector<double>(flags, flags + p),
                        info[HAZKIT_COX_INFO_LOGLIK]);
    return 0;
}
