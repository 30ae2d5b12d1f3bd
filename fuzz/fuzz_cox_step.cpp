// Fuzzer for coxstep: the data of fuzz_cox_fit (strata as codes), any
// coefficients and centre, a range (lo, hi] of any two values (infinities,
// NaN, the data's own times and points between them), the ties option, and
// carried sums of any count and value.
//
// Every argument lies against a guard page at the length its cell states;
// inputs keep their bits.  The call succeeds exactly when the arguments obey
// hazkit_cox.h; on failure loglik, score, imat and carry_out are NaN.  On
// success, where finite results are due (positive weights, |eta| < 200, no
// carry in and no row above hi, covariates of moderate size): every output finite, imat
// symmetric; and the range split at one of its times, the upper part run
// first with the carry and the lower with the upper's carry_out, gives the
// same carry_out bit for bit and loglik, score and imat as the sums of the
// two parts' (up to the rounding of the two sums), where the whole step
// cannot have formed its sums afresh (see below).
#include "cox_input.hpp"

using namespace hzf;
using namespace hzf::cox;

namespace {

constexpr const char* kName = "coxstep";

// lo or hi: one of the data's times, or a point just off it, an infinity,
// or any value.
double range_end(Input& in, const Data& d, double infinity) {
    const uint8_t t = in.byte();
    if (t < 96 && !d.time.empty()) {
        static constexpr double kOff[4] = {0.0, -0.5, 0.5, 0.0};
        return d.time[in.byte() % d.time.size()] + kOff[t % 4];
    }
    if (t < 192) return infinity;
    return in.value();
}

// The whole range against the sum of its two parts: the same terms, summed
// in two runs, agree to the rounding of sums whose terms are at most `mag`.
void expect_close(const char* what, size_t at, double got, double a, double b, double mag) {
    const double want = a + b;
    const double tol = 1e-9 * (std::fabs(a) + std::fabs(b) + std::fabs(got)) + 1e-12 * mag;
    if (!(std::fabs(got - want) <= tol)) {
        std::fprintf(stderr, "\ncoxstep: split range, %s[%zu]: whole %.17g, parts %.17g + %.17g\n",
                     what, at, got, a, b);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    const bool before = (in.byte() & 1) != 0;
    Data d;
    if (!decode(in, d)) return 0;
    // Each result's length comes from its own count: loglik 1, score and
    // imat p, carry_out ncarry.
    const size_t n = d.rows(), p = d.cols();
    const std::vector<double> coefv = column(in, p, [&](size_t len) { return in.values(len); });
    const double ncentre = length_cell(in, d.pp);
    const std::vector<double> centrev = column(in, stated(ncentre), [&](size_t len) { return in.values(len); });
    const double lo = range_end(in, d, -kInf), hi = range_end(in, d, kInf);
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    const int64_t k = 1 + in.byte() % 4;
    const int64_t block = carry_block(d.pp >= 0 ? d.pp : 0);
    double ncarry;
    switch (in.byte() % 8) {
        case 5: ncarry = 0.0; break;
        case 6: ncarry = static_cast<double>(k * block + 1); break;
        case 7: ncarry = in.count(); break;
        default: ncarry = static_cast<double>(k * block); break;
    }
    if (whole(ncarry, 0.0, 9007199254740992.0) > kMaxLen) return 0;
    const std::vector<double> carryv = column(in, stated(ncarry), [&](size_t len) {
        return in.byte() % 2 == 0 ? std::vector<double>(len, 0.0) : in.values(len);
    });

    dump(d);
    dump("coef", coefv);
    dump("centre", centrev);
    dump("ncentre", ncentre);
    dump("range", std::vector<double>{lo, hi});
    dump("opts", opts);
    dump("nopts", nopts);
    dump("carry", carryv);
    dump("ncarry", ncarry);
    bool valid = d.valid() && o.valid;
    for (double v : coefv) valid = valid && std::isfinite(v);
    const int64_t kc = whole(ncentre, 0.0, static_cast<double>(d.pp));
    valid = valid && (kc == 0 || kc == d.pp);
    if (kc > 0)
        for (double v : centrev) valid = valid && std::isfinite(v);
    valid = valid && !std::isnan(lo) && !std::isnan(hi) && lo < hi;
    const int64_t nc = whole(ncarry, static_cast<double>(block), 9007199254740992.0);
    valid = valid && nc >= 0 && nc % block == 0;
    for (double v : carryv) valid = valid && std::isfinite(v);
    const int64_t strata_count = nc >= 0 ? nc / block : 0;
    for (double v : d.strata)
        valid = valid && whole(v, 1.0, static_cast<double>(strata_count)) >= 0;

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* coef = buf.in(coefv);
    const double* centre = buf.in(centrev);
    const double* ncentre_at = buf.cell(ncentre);
    const double* range = buf.in(std::vector<double>{lo, hi});
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    const double* carry = buf.in(carryv);
    const double* ncarry_at = buf.cell(ncarry);
    const size_t ncar = stated(ncarry);
    double* loglik = buf.out(1);
    double* score = buf.out(p);
    double* imat = buf.out(p * p);
    double* carry_out = buf.out(ncar);
    double* st = buf.out(3);
    coxstep(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
            a.nweights, a.offset, a.noffset, a.x, coef, centre, ncentre_at, range, opts_at,
            nopts_at, carry, ncarry_at, loglik, score, imat, carry_out, st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);

    if (st[0] != 0.0) {
        expect_all_nan(kName, "loglik", loglik, 1);
        expect_all_nan(kName, "score", score, p);
        expect_all_nan(kName, "imat", imat, p * p);
        expect_all_nan(kName, "carry_out", carry_out, ncar);
        return 0;
    }
    for (size_t c = 0; c < p; ++c)
        for (size_t b = 0; b < p; ++b)
            if (!same_result(imat[c * p + b], imat[b * p + c])) finding(kName, "imat symmetric", c * p + b, imat[c * p + b]);

    // Finite results due?
    // mag: a bound on the size of every term of loglik, score and imat.
    bool due = !zero_weight_risk_set(d);
    // A carry of zeros says that nobody is at risk above hi: true only when
    // no row's time lies above it (else rows would leave sums they never
    // entered, which the caller's contract rules out and no check can see).
    for (double v : carryv) due = due && v == 0.0;
    for (double t : d.time) due = due && t <= hi;
    for (double w : d.weights) due = due && w >= 1e-50 && w <= 1e50;
    double mag = 1.0, total = 0.0, lo_risk = kInf, hi_risk = -kInf;
    for (size_t j = 0; j < n && due; ++j) {
        const double w = d.weights.empty() ? 1.0 : d.weights[j];
        double eta = d.offset.empty() ? 0.0 : d.offset[j], zmax = 0.0;
        for (size_t c = 0; c < p; ++c) {
            const double z = d.x[j * p + c] - (centrev.empty() ? 0.0 : centrev[c]);
            due = due && std::fabs(z) < 1e50;
            zmax = std::max(zmax, std::fabs(z));
            eta += coefv[c] * z;
        }
        due = due && std::fabs(eta) < 200.0;
        lo_risk = std::min(lo_risk, std::log(w) + eta);
        hi_risk = std::max(hi_risk, std::log(w) + eta);
        total += w;
        mag += w * (1.0 + zmax + zmax * zmax + 2.0 * std::fabs(eta) + 200.0);
    }
    mag += total * std::fabs(std::log(total));
    // Rows leave the sums by subtraction: risks w exp(eta) spread over more
    // than e^25 leave rounding that may reach the whole of s0 (reported).
    if (!d.start.empty() && hi_risk - lo_risk > 25.0) due = false;
    if (!due) return 0;
    expect_all_finite(kName, "loglik", loglik, 1);
    expect_all_finite(kName, "score", score, p);
    expect_all_finite(kName, "imat", imat, p * p);
    expect_all_finite(kName, "carry_out", carry_out, ncar);

    // The range split at one of its times.  A step that carries nothing in
    // forms its sums afresh once removals have cancelled all but 2^-20 of
    // s0's peak; the lower part of a split, which carries the upper's sums
    // in, cannot.  With (start, stop] rows whose risks spread over more than
    // 20 ln 2 - ln n that may happen, and the parts then differ by more than
    // rounding: no split.
    if (!d.start.empty() && hi_risk - lo_risk > 20.0 * std::log(2.0) - std::log(static_cast<double>(n))) return 0;
    std::vector<double> inside;
    for (double t : d.time)
        if (t > lo && t < hi) inside.push_back(t);
    if (inside.empty()) return 0;
    const double mid = inside[in.byte() % inside.size()];
    const StepResult upper = step(d, d.strata, strata_count, coefv, centrev, mid, hi, o.efron, carryv);
    const StepResult lower = step(d, d.strata, strata_count, coefv, centrev, lo, mid, o.efron, upper.carry);
    if (upper.status != 0.0 || lower.status != 0.0) finding(kName, "split range refused", 0, upper.status + lower.status);
    for (size_t i = 0; i < ncar; ++i)
        if (!same_result(lower.carry[i], carry_out[i])) {
            std::fprintf(stderr, "\ncoxstep: split at %.17g: carry_out[%zu] %.17g, whole range %.17g\n",
                         mid, i, lower.carry[i], carry_out[i]);
            std::abort();
        }
    expect_close("loglik", 0, *loglik, upper.loglik, lower.loglik, mag);
    for (size_t c = 0; c < p; ++c) expect_close("score", c, score[c], upper.score[c], lower.score[c], mag);
    for (size_t c = 0; c < p * p; ++c) expect_close("imat", c, imat[c], upper.imat[c], lower.imat[c], mag);
    return 0;
}
