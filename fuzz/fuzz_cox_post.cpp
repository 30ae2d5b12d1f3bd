// Fuzzer for the entry points that read a fitted model: coxconc, coxsurv,
// coxzph, coxresid and coxrobust.  The second byte picks the entry point;
// the data are those of fuzz_cox_fit (any n, p, strata, weights, offsets,
// start-stop rows, NaN and infinities anywhere, length cells that disagree),
// then the entry point's own arguments: coefficients (NaN marks an aliased
// one), a variance matrix, options, profiles, clusters, capacities and
// result length cells of any value.
//
// Every argument lies against a guard page at the length its cell states;
// inputs keep their bits.  The call succeeds exactly when the arguments obey
// hazkit_cox.h; on failure every result of a stated length is NaN (coxresid:
// those whose length cell holds the length due; coxsurv: ntimes may hold T).
// On success, results where finite numbers are due (`moderate`: weights of 0
// or within 1e-6 .. 1e6, no risk set of weight 0, covariates, offsets,
// coefficients and variances small enough that every risk lies within
// e^±200) are finite, and each entry point's own rules hold:
//   coxconc   concordance in [0, 1] (NaN exactly when no comparable pair),
//             std^2 = var, the counts >= 0, per_stratum summing to them;
//   coxsurv   ntimes = the distinct (stratum, time) pairs, in stratum order
//             and each stratum's ascending, rows beyond them untouched, surv in [0, 1] and exp(-cumhaz), std_chaz = std_err,
//             lower <= surv <= upper <= 1;
//   coxzph    df whole, chisq >= 0 or NaN, the p-value in [0, 1] or NaN;
//   coxresid  every result present finite, martingale <= 1, the event rows
//             those with status 1 and their times;
//   coxrobust rvar finite and symmetric, the score test >= 0.
#include "cox_input.hpp"

using namespace hzf;
using namespace hzf::cox;

namespace {

// The sign of whole() is the test: it gives a negative number for a value that is not whole or
// lies outside [lo, hi]. That works only while lo is 0 or more, which every caller here keeps to.
bool is_whole(double v, double lo, double hi) { return whole(v, lo, hi) >= 0; }

// A count cell for a length due `due`: mostly due, sometimes 0, one off or
// any count.
double result_cell(Input& in, int64_t due) {
    // A due of -1 means that no length can be stated, and then the first twelve values of b give 0
    // and the rest any count. With due = 10, b = 3 gives 10, b = 11 gives 0, b = 12 gives 11 and b
    // = 13 gives 9. With due = 0 nothing lies one below, so b = 13 falls through to in.count().
    const uint8_t b = in.byte() % 16;
    if (due >= 0 && b < 10) return static_cast<double>(due);
    if (b < 12) return 0.0;
    if (due >= 0 && b == 12) return static_cast<double>(due + 1);
    if (due >= 1 && b == 13) return static_cast<double>(due - 1);
    return in.count();
}

// Coefficients: small values, now and then a NaN (aliased) or any value.
std::vector<double> coefficients(Input& in, size_t p) {
    return column(in, p, [&](size_t len) {
        std::vector<double> v(len);
        for (double& e : v) {
            const uint8_t b = in.byte();
            // Bytes below 200 give steps of 0.05 from -1 to 1: b = 45 leaves 45 % 41 = 4, hence (4
            // - 20) / 20 = -0.8. The 16 bytes from 200 to 215 give NaN and the last 40 any value.
            e = b < 200 ? (b % 41 - 20) / 20.0 : b < 216 ? kNaN : in.value();
        }
        return v;
    });
}

// A variance matrix: diagonal of a pattern, a positive definite one from a
// seed, or any values.
std::vector<double> variance(Input& in, size_t p) {
    // The fill loop indexes by p, not by len, so it counts on the two agreeing as len = p * p.
    return column(in, p * p, [&](size_t len) {
        std::vector<double> v(len, 0.0);
        // Mode 0 leaves before the seed and the scale are read, so the three modes use up
        // different amounts of input. Mode 1 keeps the off-diagonal at 0 and mode 2 fills it.
        const uint8_t m = in.byte() % 3;
        if (m == 0) return in.values(len);
        Noise noise(in.u16());
        const double scale = kScales[in.byte() % countof(kScales)];
        for (size_t a = 0; a < p; ++a)
            for (size_t b = 0; b <= a; ++b) {
                // With noise in [0, 1), an off-diagonal entry is at most 0.2 / p in size, so a
                // whole row of them sums to less than 0.2 against a diagonal of at least 1.
                // Dividing by p is what keeps the matrix diagonally dominant, and so positive
                // definite, for any p.
                const double e = a == b ? 1.0 + noise.next() : m == 2 ? 0.4 * (noise.next() - 0.5) / static_cast<double>(p) : 0.0;
                // Both triangles get the same product, so the matrix is symmetric to the last bit,
                // as dominant() demands with its exact comparison.
                v[a * p + b] = v[b * p + a] = scale * e;
            }
        return v;
    });
}

// Finite results are due: see the file's opening comment.
bool moderate(const Data& d, const std::vector<double>& coef, const std::vector<double>& var) {
    // The limits below are written as !(x <= limit) rather than x > limit, so that a NaN fails
    // them too.
    if (zero_weight_risk_set(d)) return false;
    // A weight of 0 is let through, since such a row adds nothing to the sums; other weights must
    // lie in the stated range.
    for (double w : d.weights)
        if (w != 0.0 && !(w >= 1e-6 && w <= 1e6)) return false;
    for (double v : d.x)
        if (!(std::fabs(v) <= 1e6)) return false;
    for (double v : d.offset)
        if (!(std::fabs(v) <= 50.0)) return false;
    for (double v : var)
        if (!(std::fabs(v) <= 1e6)) return false;
    // From here on the covariates are known to be finite and at most 1e6 in size, so the maxima
    // taken below are meaningful.
    const size_t n = d.rows(), p = d.cols();
    double bound = 0.0;  // |coef' (x - centre)| for any centre inside the data
    for (size_t c = 0; c < p; ++c) {
        // An aliased coefficient takes no part in the linear predictor. Adding its NaN would make
        // bound NaN and turn down every model that has one.
        if (std::isnan(coef[c])) continue;
        double m = 0.0;
        for (size_t j = 0; j < n; ++j) m = std::max(m, std::fabs(d.x[j * p + c]));
        // Two points within [-m, m] are at most 2m apart, whatever the centre. A coefficient of
        // 0.5 on a covariate reaching 10 in size adds 0.5 * 2 * 10 = 10.
        bound += std::fabs(coef[c]) * 2.0 * m;
    }
    // A predictor of at most 100 and an offset of at most 50 give an exponent of at most 150,
    // inside the 200 promised for the risks.
    if (!(bound <= 100.0)) return false;
    if (d.start.empty()) return true;
    // (start, stop] data: risks spread over less than e^25, as fuzz_cox_fit.
    double lo = kInf, hi = -kInf;
    for (size_t j = 0; j < n; ++j) {
        const double w = d.weights.empty() ? 1.0 : d.weights[j];
        // log(0) is -inf and would stretch the spread without limit, so rows of weight 0 are left
        // out.
        if (w == 0.0) continue;
        const double r = std::log(w) + (d.offset.empty() ? 0.0 : d.offset[j]);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    // Weights of 1 and 1000 without offsets spread over 6.9, which leaves room for a bound of
    // about 9.0. If every weight is 0, lo and hi keep their starting values, the difference is
    // -inf and the test passes.
    return !(hi - lo + 2.0 * bound > 25.0);
}

// The distinct values of strata (K = 1 without) and the stratum of each row.
std::vector<double> levels_of(const Data& d) {
    // Returns only the sorted distinct values; conc needs just their number, as K.
    std::vector<double> v(d.strata);
    std::sort(v.begin(), v.end());
    // std::unique drops only equal neighbours, hence the sort before it: {2, 1, 2} becomes {1, 2},
    // so K = 2.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    if (v.empty()) v.push_back(0.0);
    return v;
}

// The number of distinct (stratum, time) pairs.
size_t stratum_times(const Data& d) {
    // Pairs sort by stratum first and time second, so equal pairs end up side by side. A time of 5
    // seen in two strata counts twice, while two rows of one stratum at time 5 count once. surv
    // compares this number with ntimes and with the capacity, and asks for it only when the data
    // are valid.
    std::vector<std::pair<double, double>> st;
    for (size_t j = 0; j < d.rows(); ++j) st.emplace_back(d.strata.empty() ? 0.0 : d.strata[j], d.time[j]);
    std::sort(st.begin(), st.end());
    st.erase(std::unique(st.begin(), st.end()), st.end());
    return st.size();
}

// A variance matrix that is one: symmetric, with a positive diagonal that
// dominates its row (any values may give dt' var dt < 0 and a NaN error).
bool dominant(const std::vector<double>& var, size_t p) {
    // Symmetry is compared exactly and a NaN differs even from itself, so a matrix holding one is
    // refused. A row {1, 0.2, -0.3} passes, as 1 > 0.5. Symmetric, strictly dominant and positive
    // on the diagonal implies positive definite, so a quadratic form in it cannot be negative
    // beyond rounding. With p = 0 the answer is true.
    for (size_t a = 0; a < p; ++a) {
        double off = 0.0;
        for (size_t b = 0; b < p; ++b) {
            if (var[a * p + b] != var[b * p + a]) return false;
            if (b != a) off += std::fabs(var[a * p + b]);
        }
        if (!(var[a * p + a] > off)) return false;
    }
    return true;
}

// An empty vector counts as finite, so a model with p = 0 or an argument left out does not fail on
// this test.
bool finite_all(const std::vector<double>& v) {
    for (double e : v)
        if (!std::isfinite(e)) return false;
    return true;
}

// Used for coefficients, where NaN is a legal mark and must pass while an infinity makes the call
// invalid.
bool no_infinity(const std::vector<double>& v) {
    for (double e : v)
        if (std::isinf(e)) return false;
    return true;
}

// Checks the half-open range [from, to), so from = to checks nothing. Bits are compared instead of
// values, which tells any overwrite from the prefill, even one by a NaN or by a zero of the other
// sign.
void expect_untouched(const char* routine, const char* what, const double* a, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (hzt::bits_of(a[i]) != kPrefill) finding(routine, what, i, a[i]);
}

// ---------------------------------------------------------------------------

void conc(Input& in, bool before, const Data& d) {
    // The five drivers share one order: draw the arguments from the input, dump them, work out
    // independently whether the call is valid, place everything in guarded buffers, call, check
    // inputs and status, and only then look at results. The dump comes before the call so that the
    // arguments are on record if the call crashes.
    constexpr const char* kName = "coxconc";
    const size_t n = d.rows();
    const std::vector<double> lp = column(in, d.nn >= 1 ? n : 0, [&](size_t len) {
        std::vector<double> v(len);
        const uint8_t m = in.byte() % 3;
        if (m == 0) return in.values(len);
        Noise noise(in.u16());
        // Rounding down to whole numbers in mode 1 makes equal predictors frequent, which
        // exercises the tied_x count; mode 2 spreads them over a continuous range, where ties are
        // rare.
        for (double& e : v) e = m == 1 ? std::floor(noise.next() * 8.0) : noise.next() * 4.0 - 2.0;
        return v;
    });
    const double ncluster = length_cell(in, d.nn >= 1 ? d.nn : -1);
    const std::vector<double> cluster = column(in, stated(ncluster), [&](size_t len) {
        // Only eight labels exist, so more than eight rows must share clusters.
        return pattern(in, len, [&] { return static_cast<double>(in.byte() % 8); });
    });
    const int64_t k = static_cast<int64_t>(levels_of(d).size());
    // per_stratum holds five counts for each of the K strata, so 5 * k is due, or 0 when the
    // caller does not want it.
    const double nper = result_cell(in, 5 * k);
    // A length too large to allocate ends the run here. A cell that is no whole number gives a
    // negative value, passes this line and goes on to test the refusal.
    if (whole(nper, 0.0, 9007199254740992.0) > kMaxLen) return;
    dump(d);
    dump("lp", lp);
    dump("cluster", cluster);
    dump("ncluster", ncluster);
    dump("nper", nper);

    Data dx = d;  // x is not an argument: p is only checked
    dx.x.clear();
    bool valid = dx.valid() && finite_all(lp);
    const int64_t kc = whole(ncluster, 0.0, 9007199254740992.0);
    // A length of 0 means no clusters; otherwise one label per row is due. A malformed cell makes
    // kc negative, which is neither, so it is invalid without a test of its own.
    valid = valid && (kc == 0 || kc == d.nn) && (kc == 0 || finite_all(cluster));
    const int64_t kp = whole(nper, 0.0, 9007199254740992.0);
    valid = valid && (kp == 0 || kp == 5 * k);
    const size_t per_len = stated(nper);

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* lp_at = buf.in(lp);
    const double* cl_at = buf.in(cluster);
    const double* ncl_at = buf.cell(ncluster);
    double* result = buf.out(HAZKIT_COX_NCONC);
    double* per = buf.out(per_len);
    const double* nper_at = buf.cell(nper);
    double* st = buf.out(3);
    coxconc(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
            a.nweights, a.offset, a.noffset, lp_at, cl_at, ncl_at, result, per, nper_at, st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);
    // A refusal leaves no numbers to judge, so the run ends once the NaN results are confirmed.
    if (st[0] != 0.0) {
        expect_all_nan(kName, "result", result, HAZKIT_COX_NCONC);
        expect_all_nan(kName, "per_stratum", per, per_len);
        return;
    }
    dump("result", std::vector<double>(result, result + HAZKIT_COX_NCONC));
    // The pair counts are sums of products of weights.
    bool due = true;
    // Products of two weights up to 1e100 stay near 1e200, well within the range of a double.
    // Larger weights could overflow the counts, and then nothing is claimed about them.
    for (double w : d.weights) due = due && w <= 1e100;
    if (!due) return;
    // For (start, stop] data the counts are differences of running sums: a
    // count of 0 may come out as a positive rounding residue (a negative one
    // is set to 0), bounded by the square of the total weight.
    double wtotal = 0.0;
    for (size_t j = 0; j < d.rows(); ++j) wtotal += d.weights.empty() ? 1.0 : d.weights[j];
    // Ten rows of weight 1 give a total of 10 and a residue of 1e-10. Without start times the
    // counts are plain sums and no residue is allowed.
    const double residue = d.start.empty() ? 0.0 : 1e-12 * wtotal * wtotal;
    for (int i = HAZKIT_COX_CONC_CONCORDANT; i < HAZKIT_COX_NCONC; ++i)
        if (!(result[i] >= 0.0 && result[i] < kInf)) finding(kName, "pair count", static_cast<size_t>(i), result[i]);
    // Comparable pairs are these three counts; the other two of the five do not enter the
    // concordance.
    const double npair = result[HAZKIT_COX_CONC_CONCORDANT] + result[HAZKIT_COX_CONC_DISCORDANT] +
                         result[HAZKIT_COX_CONC_TIED_X];
    const double c = result[HAZKIT_COX_CONC_CONCORDANCE];
    if (npair > 0.0 && !(c >= 0.0 && c <= 1.0)) finding(kName, "concordance", 0, c);
    // Each of the three counts in npair can carry one residue, hence the factor 3. Below that, a
    // positive npair may stand for a true 0, so NaN is not insisted on.
    if (npair <= 3.0 * residue && residue > 0.0) {
        // a residue: the engine's own sum decides between NaN and a ratio
    } else if (npair == 0.0) {
        for (int i = 0; i <= HAZKIT_COX_CONC_VAR; ++i)
            if (!std::isnan(result[i])) finding(kName, "no pair: NaN due", static_cast<size_t>(i), result[i]);
    }
    if (npair > 0.0) {
        const double v = result[HAZKIT_COX_CONC_VAR], s = result[HAZKIT_COX_CONC_STD];
        bool small = true;
        // The variance is held to be finite only for weights of ordinary size. The link between
        // std and var below is tested for any finite variance.
        for (double w : d.weights) small = small && (w == 0.0 || (w >= 1e-6 && w <= 1e6));
        if (small && !(v >= 0.0 && v < kInf)) finding(kName, "var", 2, v);
        // The tolerance is relative to v; the tiny absolute term covers variances so near
        // underflow that s * s loses digits.
        if (std::isfinite(v) && !(std::fabs(s * s - v) <= 1e-12 * v + 1e-300)) finding(kName, "std^2 = var", 1, s);
    }
    if (per_len > 0) {
        for (int kind = 0; kind < 5; ++kind) {
            double sum = 0.0, total = result[HAZKIT_COX_CONC_CONCORDANT + kind];
            // Rows are strata and columns are the five counts, so for K = 2 and kind = 1 the sum
            // is per[1] + per[6]. Each stratum may bring its own residue, which is why the
            // tolerance grows with k.
            for (int64_t s = 0; s < k; ++s) sum += per[static_cast<size_t>(s * 5 + kind)];
            if (!(std::fabs(sum - total) <= 1e-9 * std::fabs(total) + static_cast<double>(k) * residue)) finding(kName, "per_stratum sums", static_cast<size_t>(kind), sum);
        }
    }
}

// Draws the model, then k profiles, their offsets, the curve options and a row capacity. Two
// verdicts are kept apart: valid says that the arguments are legal, fits that the capacity also
// holds all T rows. The refusal looks different in the two cases.
void surv(Input& in, bool before, const Data& d) {
    constexpr const char* kName = "coxsurv";
    const size_t p = d.pp >= 0 ? d.cols() : 0;
    const std::vector<double> coef = coefficients(in, p);
    const std::vector<double> var = variance(in, p);
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    const uint8_t kb = in.byte();
    // Mostly 1 to 4 profiles; the last 16 byte values give any count, so that an illegal k is
    // tried as well.
    const double k = kb < 240 ? 1 + kb % 4 : in.count();
    const int64_t kk = whole(k, 1.0, 9007199254740992.0);
    if (kk > 64) return;
    // An illegal k is still passed on, but with empty profile and curve arrays, as no length can
    // be derived from it.
    const size_t kn = kk > 0 ? static_cast<size_t>(kk) : 0;
    if (kn * p > static_cast<size_t>(kMaxLen)) return;
    const std::vector<double> newx = column(in, kn * p, [&](size_t len) {
        std::vector<double> v(len);
        // Profile values are picked from the data's own covariates at a position shifted by a
        // byte: i = 3 and a byte of 10 with eight values take x[13 % 8] = x[5]. NaN and infinities
        // in the data can therefore reach the profiles too.
        for (size_t i = 0; i < len; ++i) v[i] = d.x.empty() ? 0.0 : d.x[(i + in.byte()) % d.x.size()];
        return v;
    });
    const double nnewoffset = length_cell(in, kk > 0 ? kk : -1);
    const std::vector<double> newoffset = column(in, stated(nnewoffset), [&](size_t len) { return in.values(len); });
    const uint8_t cb = in.byte() % 8;
    const double ncopts = cb < 3 ? cb : cb < 6 ? 2.0 : cb == 6 ? 3.0 : in.count();
    std::vector<double> copts(stated(ncopts));
    for (size_t i = 0; i < copts.size(); ++i) {
        const uint8_t t = in.byte();
        static constexpr double kConf[4] = {0.95, 0.9, 0.5, 0.999};
        // Option 0 is a confidence level and the later ones are 0 or 1 flags; bytes from 224 up
        // put any value in either place.
        copts[i] = t >= 224 ? in.value() : i == 0 ? kConf[t % 4] : static_cast<double>(t % 2);
    }
    const size_t times = d.valid() ? stratum_times(d) : 0;
    const uint8_t capb = in.byte() % 16;
    // The row count is always enough, since there cannot be more distinct pairs than rows. The
    // other choices are exactly T, nothing, one row short of T, or any count.
    const double capacity = capb < 8 ? static_cast<double>(d.rows()) : capb < 11 ? static_cast<double>(times)
                          : capb == 11 ? 0.0 : capb == 12 && times > 0 ? static_cast<double>(times - 1) : in.count();
    const int64_t cap = whole(capacity, 0.0, 9007199254740992.0);
    // cap is tested against kMaxLen before it is multiplied, and kk is at most 64 by now, so the
    // product cannot overflow.
    if (cap > kMaxLen || (cap > 0 && kk > 0 && cap * kk > kMaxLen)) return;
    dump(d);
    dump("coef", coef);
    dump("var", var);
    dump("opts", opts);
    dump("nopts", nopts);
    dump("k", k);
    dump("newx", newx);
    dump("newoffset", newoffset);
    dump("nnewoff", nnewoffset);
    dump("copts", copts);
    dump("ncopts", ncopts);
    dump("capacity", capacity);

    bool valid = d.valid() && no_infinity(coef) && finite_all(var) && o.valid && kk >= 1 && cap >= 0 &&
                 finite_all(newx);
    const int64_t ko = whole(nnewoffset, 0.0, 9007199254740992.0);
    valid = valid && (ko == 0 || ko == kk) && (ko == 0 || finite_all(newoffset));
    const int64_t kco = whole(ncopts, 0.0, HAZKIT_COX_SURV_NOPTS);
    valid = valid && kco >= 0;
    // The loop must stop at the first bad option, because each pass overwrites valid. For {1.0, 1}
    // the level 1.0 fails at i = 0; going on would let the legal flag at i = 1 set valid back to
    // true.
    for (int64_t i = 0; i < kco && valid; ++i) {
        const double v = copts[static_cast<size_t>(i)];
        valid = i == 0 ? v > 0.0 && v < 1.0 : v == 0.0 || v == 1.0;
    }
    // Only meaningful for valid arguments, as times is 0 for data that are not.
    const bool fits = valid && static_cast<int64_t>(times) <= cap;

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* coef_at = buf.in(coef);
    const double* var_at = buf.in(var);
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    const double* k_at = buf.cell(k);
    const double* newx_at = buf.in(newx);
    const double* newoff_at = buf.in(newoffset);
    const double* nnewoff_at = buf.cell(nnewoffset);
    const double* copts_at = buf.in(copts);
    const double* ncopts_at = buf.cell(ncopts);
    const double* cap_at = buf.cell(capacity);
    // Outputs are sized by the capacity, not by T, so that a write past the rows the caller
    // allowed runs off the end of its buffer.
    const size_t tc = cap > 0 ? static_cast<size_t>(cap) : 0;
    double* ntimes = buf.out(1);
    double* per_time[4];
    for (double*& o4 : per_time) o4 = buf.out(tc);
    double* per_curve[6];
    for (double*& o6 : per_curve) o6 = buf.out(tc * kn);
    double* st = buf.out(3);
    coxsurv(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
            a.nweights, a.offset, a.noffset, a.x, coef_at, var_at, opts_at, nopts_at, k_at, newx_at,
            newoff_at, nnewoff_at, copts_at, ncopts_at, cap_at, ntimes, per_time[0], per_time[1],
            per_time[2], per_time[3], per_curve[0], per_curve[1], per_curve[2], per_curve[3],
            per_curve[4], per_curve[5], st);
    buf.check_inputs(kName);
    check_status(kName, st, fits);
    if (st[0] != 0.0) {
        // Too small a capacity: the status names it and ntimes says T.
        if (valid && !fits) {
            // 24 is the position of cap_at in the call above, counted from 1. Adding or removing
            // an argument before it changes this number.
            if (st[0] != HAZKIT_COX_BAD_LENGTH || st[1] != 24.0) finding(kName, "capacity refusal", 0, st[0]);
            if (*ntimes != static_cast<double>(times)) finding(kName, "ntimes of a refusal", 0, *ntimes);
        } else if (!std::isnan(*ntimes)) {
            finding(kName, "ntimes", 0, *ntimes);
        }
        for (double* t : per_time) expect_all_nan(kName, "per-time result", t, tc);
        for (double* c : per_curve) expect_all_nan(kName, "curve", c, tc * kn);
        return;
    }
    if (*ntimes != static_cast<double>(times)) finding(kName, "ntimes", 0, *ntimes);
    for (double* t : per_time) expect_untouched(kName, "row beyond T written", t, times, tc);
    // A curve holds kn values for each time row, so the unused tail starts at times * kn, not at
    // times.
    for (double* c : per_curve) expect_untouched(kName, "row beyond T written", c, times * kn, tc * kn);
    const size_t tk = times * kn;
    expect_all_finite(kName, "time", per_time[0], times);
    expect_all_finite(kName, "stratum", per_time[1], times);
    for (size_t t = 0; t < times; ++t) {
        // Each stratum has at least one time, so there can be no more strata than rows of the
        // result and times is a sound upper limit.
        if (!is_whole(per_time[1][t], 1.0, static_cast<double>(times))) finding(kName, "stratum", t, per_time[1][t]);
        // stratum by stratum, each stratum's times ascending
        if (t > 0 && !(per_time[1][t] > per_time[1][t - 1] ||
                       (per_time[1][t] == per_time[1][t - 1] && per_time[0][t] > per_time[0][t - 1])))
            finding(kName, "times by stratum, ascending", t, per_time[0][t]);
    }
    // The profiles held to the bounds of the data's rows.
    Data bounds = d;
    // Appending the profiles as extra rows lets moderate() take its covariate maxima over data and
    // profiles together. The columns cleared below have no entries for the added rows; weights,
    // offsets and start times are judged by the separate call on d.
    bounds.x.insert(bounds.x.end(), newx.begin(), newx.end());
    bounds.nn = d.nn + kk;
    bounds.time.resize(bounds.rows(), 0.0);
    bounds.status.assign(bounds.rows(), 0.0);
    bounds.weights.clear();
    bounds.start.clear();
    bounds.strata.clear();
    bounds.offset.clear();
    // Dominance is asked for because a matrix of arbitrary values could give a negative variance
    // for a curve, whose root is NaN.
    bool due = moderate(d, coef, var) && moderate(bounds, coef, var) && dominant(var, p);
    for (double v : newoffset) due = due && std::fabs(v) <= 50.0;
    // Narrower than the range in moderate(): the curve checks are made only for weights from 1e-3
    // to 1e3, or 0.
    for (double w : d.weights) due = due && (w == 0.0 || (w >= 1e-3 && w <= 1e3));
    if (!due) return;
    expect_all_finite(kName, "n_risk", per_time[2], times);
    expect_all_finite(kName, "n_event", per_time[3], times);
    for (size_t i = 0; i < tk; ++i) {
        const double s = per_curve[0][i], se = per_curve[1][i], h = per_curve[2][i];
        const double sc = per_curve[3][i], lo = per_curve[4][i], up = per_curve[5][i];
        if (!(h >= 0.0 && h < kInf)) finding(kName, "cumhaz", i, h);
        if (!(s >= 0.0 && s <= 1.0)) finding(kName, "surv", i, s);
        if (!(se >= 0.0 && se < kInf)) finding(kName, "std_err", i, se);
        // The two are compared bit for bit, so computing one of them by a slightly different route
        // would be reported.
        if (!hzt::bits_equal(se, sc)) finding(kName, "std_chaz = std_err", i, sc);
        // A survival of exactly 0 is exempt from the band test. The order of the limits is allowed
        // a relative rounding error of 1e-12, but the upper limit may not exceed 1 at all.
        if (s > 0.0 && !(lo <= s * (1 + 1e-12) && s <= up * (1 + 1e-12) + 1e-300 && up <= 1.0))
            finding(kName, "band", i, lo);
    }
}

// coxzph takes no variance matrix; its three results each hold one entry per coefficient and a
// last one for the global test.
void zph(Input& in, bool before, const Data& d) {
    constexpr const char* kName = "coxzph";
    const size_t p = d.pp >= 0 ? d.cols() : 0;
    const std::vector<double> coef = coefficients(in, p);
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    const uint8_t tb = in.byte();
    // Codes 0 to 2 are the legal transforms; 16 of the 256 byte values give any number instead, to
    // test the refusal.
    const double transform = tb < 240 ? tb % 3 : in.value();
    dump(d);
    dump("coef", coef);
    dump("opts", opts);
    dump("nopts", nopts);
    dump("transform", transform);
    const bool valid = d.valid() && no_infinity(coef) && o.valid && is_whole(transform, 0.0, 2.0);
    // With a negative p no length can be derived, so the results are empty and only the status is
    // checked.
    const size_t len = d.pp >= 0 ? p + 1 : 0;

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* coef_at = buf.in(coef);
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    const double* tr_at = buf.cell(transform);
    double* chisq = buf.out(len);
    double* df = buf.out(len);
    double* pv = buf.out(len);
    double* st = buf.out(3);
    coxzph(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
           a.nweights, a.offset, a.noffset, a.x, coef_at, opts_at, nopts_at, tr_at, chisq, df, pv, st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);
    if (st[0] != 0.0) {
        expect_all_nan(kName, "chisq", chisq, len);
        expect_all_nan(kName, "df", df, len);
        expect_all_nan(kName, "pvalue", pv, len);
        return;
    }
    dump("chisq", std::vector<double>(chisq, chisq + len));
    dump("df", std::vector<double>(df, df + len));
    dump("pvalue", std::vector<double>(pv, pv + len));
    size_t fitted = 0;
    for (size_t c = 0; c < p; ++c) {
        fitted += std::isnan(coef[c]) ? 0 : 1;
        // An aliased coefficient has nothing to test: its df must be 0 and its statistic NaN.
        if (std::isnan(coef[c]) && !(df[c] == 0.0 && std::isnan(chisq[c]))) finding(kName, "aliased", c, chisq[c]);
    }
    bool events = false;
    for (size_t j = 0; j < d.rows(); ++j) events = events || d.status[j] == 1.0;
    // This leaves early because the checks below expect a df of 1 for each fitted coefficient,
    // which does not hold without events.
    if (!events) {  // nothing to test: NaN tests, with df 0
        expect_all_nan(kName, "chisq without events", chisq, len);
        expect_all_nan(kName, "pvalue without events", pv, len);
        for (size_t c = 0; c < len; ++c)
            if (df[c] != 0.0) finding(kName, "df without events", c, df[c]);
        return;
    }
    for (size_t c = 0; c < len; ++c) {
        // The global test has as many degrees of freedom as there are fitted coefficients.
        // Coefficients {0.5, NaN, -1} give 1, 0, 1 and a global 2.
        const double want_df = c < p ? (std::isnan(coef[c]) ? 0.0 : 1.0) : static_cast<double>(fitted);
        if (!std::isnan(df[c]) && df[c] != want_df) finding(kName, "df", c, df[c]);
        // The variance list is empty because this entry point has none, and moderate() then skips
        // that limit. It is evaluated last, so only for a statistic that already looks wrong.
        if (!(std::isnan(chisq[c]) || (chisq[c] >= 0.0 && chisq[c] < kInf)) && moderate(d, coef, {}))
            finding(kName, "chisq", c, chisq[c]);
        if (!(std::isnan(pv[c]) || (pv[c] >= 0.0 && pv[c] <= 1.0))) finding(kName, "pvalue", c, pv[c]);
        // Statistic and p-value must be NaN together. An infinite statistic is left out of this
        // rule.
        if (std::isnan(pv[c]) != std::isnan(chisq[c]) && !std::isinf(chisq[c])) finding(kName, "pvalue vs chisq", c, pv[c]);
    }
}

// Ten optional results share one scheme: each has a length cell that must be 0, for not wanted, or
// the length due. The arrays due, cells, lens, out and kNames all run in the order of the call, so
// a change in that order must be made in all of them.
void resid(Input& in, bool before, const Data& d) {
    constexpr const char* kName = "coxresid";
    const size_t p = d.pp >= 0 ? d.cols() : 0;
    const std::vector<double> coef = coefficients(in, p);
    const double nvar = result_cell(in, d.pp >= 0 ? d.pp * d.pp : -1);
    if (whole(nvar, 0.0, 9007199254740992.0) > kMaxLen) return;
    // A real matrix is drawn only when the stated length is p * p. For any other length, var stays
    // empty and the argument is filled with ones: p = 2 and nvar = 3 give three ones. The later
    // checks use var, the call gets var_at_len.
    const std::vector<double> var = variance(in, stated(nvar) == p * p ? p : 0);
    std::vector<double> var_at_len(var);
    var_at_len.resize(stated(nvar), 1.0);
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    const int64_t nn = d.nn, pp = d.pp;
    const bool sized = nn >= 1 && pp >= 0;
    int64_t events = -1;
    if (sized) {
        events = 0;
        for (double s : d.status) {
            // A status other than 0 or 1 leaves the number of events undefined, so -1 is kept and
            // no event-based length is due.
            if (s != 0.0 && s != 1.0) { events = -1; break; }
            events += s == 1.0;
        }
    }
    int64_t due[10];
    for (int i = 0; i < 10; ++i) {
        // In order: two results with one value per row, three with p per row, two with p per event
        // and three with one per event. For n = 10, p = 2 and 4 events this gives 10, 10, 20, 20,
        // 20, 8, 8, 4, 4, 4.
        const int64_t rows = i < 2 ? nn : i < 5 ? nn * pp : i < 7 ? events * pp : events;
        // The first five lengths do not depend on the events and stay due even when the status
        // column is bad.
        due[i] = sized && (i < 5 || events >= 0) ? rows : -1;
    }
    double cells[10];
    size_t lens[10];
    for (int i = 0; i < 10; ++i) {
        cells[i] = result_cell(in, due[i]);
        if (whole(cells[i], 0.0, 9007199254740992.0) > kMaxLen) return;
        lens[i] = stated(cells[i]);
    }
    dump(d);
    dump("coef", coef);
    dump("var", var_at_len);
    dump("nvar", nvar);
    dump("opts", opts);
    dump("nopts", nopts);
    dump("cells", std::vector<double>(cells, cells + 10));

    const int64_t kv = whole(nvar, 0.0, 9007199254740992.0);
    const bool have_var = sized && kv == pp * pp && pp > 0;
    bool valid = d.valid() && no_infinity(coef) && (kv == 0 || (sized && kv == pp * pp)) && o.valid;
    if (have_var) valid = valid && finite_all(var_at_len);
    for (int i = 0; i < 10; ++i) {
        const int64_t k = whole(cells[i], 0.0, 9007199254740992.0);
        // A cell that is no whole number gives k = -1, which can equal a due of -1; the call is
        // then already invalid through the data, and valid stays false.
        valid = valid && (k == 0 || k == due[i]);
    }
    // Results 3, 4 and 6, dfbeta, dfbetas and scaledsch, are the ones built from the variance.
    // Asking for one of them without a matrix is an error unless p = 0.
    const bool need_var = lens[3] > 0 || lens[4] > 0 || lens[6] > 0;
    valid = valid && (have_var || pp == 0 || !need_var);

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* coef_at = buf.in(coef);
    const double* var_at = buf.in(var_at_len);
    const double* nvar_at = buf.cell(nvar);
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    double* out[10];
    const double* cell_at[10];
    for (int i = 0; i < 10; ++i) {
        out[i] = buf.out(lens[i]);
        cell_at[i] = buf.cell(cells[i]);
    }
    double* st = buf.out(3);
    coxresid(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
             a.nweights, a.offset, a.noffset, a.x, coef_at, var_at, nvar_at, opts_at, nopts_at,
             out[0], cell_at[0], out[1], cell_at[1], out[2], cell_at[2], out[3], cell_at[3], out[4],
             cell_at[4], out[5], cell_at[5], out[6], cell_at[6], out[7], cell_at[7], out[8],
             cell_at[8], out[9], cell_at[9], st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);
    static const char* const kNames[10] = {"martingale", "deviance", "score", "dfbeta", "dfbetas",
                                           "schoenfeld", "scaledsch", "event_time", "event_stratum",
                                           "event_row"};
    if (st[0] != 0.0) {
        for (int i = 0; i < 10; ++i) {
            // Only a result whose stated length is right and not 0 is filled with NaN on failure.
            // With a wrong cell the routine cannot know the true size of the array, so it must not
            // write there at all.
            if (due[i] > 0 && whole(cells[i], 0.0, 9007199254740992.0) == due[i])
                expect_all_nan(kName, kNames[i], out[i], lens[i]);
            else
                expect_untouched(kName, kNames[i], out[i], 0, lens[i]);
        }
        return;
    }
    for (int i = 0; i < 10; ++i) dump(kNames[i], std::vector<double>(out[i], out[i] + lens[i]));
    // The event rows: those of status 1, by stratum and time.
    if (lens[9] > 0) {
        // On success lens[9] equals the number of events. Rows that are all different, all of
        // status 1 and that many in number are therefore exactly the event rows.
        std::vector<bool> seen(d.rows(), false);
        for (size_t e = 0; e < lens[9]; ++e) {
            // Row numbers count from 1, hence the r - 1 in every index. The test for r < 0 stands
            // first so that the condition does not index with a bad number.
            const int64_t r = whole(out[9][e], 1.0, static_cast<double>(d.rows()));
            if (r < 0 || seen[static_cast<size_t>(r - 1)] || d.status[static_cast<size_t>(r - 1)] != 1.0)
                finding(kName, "event_row", e, out[9][e]);
            seen[static_cast<size_t>(r - 1)] = true;
            if (lens[7] > 0 && !hzt::bits_equal(out[7][e], d.time[static_cast<size_t>(r - 1)]))
                finding(kName, "event_time", e, out[7][e]);
        }
    }
    for (size_t e = 0; e < lens[8]; ++e)
        if (!is_whole(out[8][e], 1.0, static_cast<double>(d.rows()))) finding(kName, "event_stratum", e, out[8][e]);
    bool aliased = false;
    for (double c : coef) aliased = aliased || std::isnan(c);
    // The NaN, range and size tests that follow are made only for moderate models; the event
    // results above are exact and are checked for every successful call.
    bool due_finite = moderate(d, coef, var);
    for (double w : d.weights) due_finite = due_finite && (w == 0.0 || (w >= 1e-3 && w <= 1e3));
    if (!due_finite) return;
    // A >= 0: M <= 1 up to the rounding of the risk-set sums.
    for (size_t j = 0; j < lens[0]; ++j)
        if (out[0][j] > 1.0 + 1e-9) finding(kName, "martingale above 1", j, out[0][j]);
    for (int i = 0; i < 10; ++i) {
        // dfbetas divides by sqrt(V[b][b]): due only for a positive diagonal.
        if (i == 4) {
            bool pos = !aliased && var.size() == p * p;
            // A missing matrix, an aliased coefficient or a diagonal entry of 1e-6 or less each
            // excuse dfbetas from being finite.
            for (size_t c = 0; c < p; ++c) pos = pos && var[c * p + c] > 1e-6;
            if (!pos) continue;
        }
        // An event row with no hazard up to its time (its own weight 0, no
        // other event before it) has M = 1 and a deviance of +inf, as R's.
        if (i == 1) {
            // An infinite deviance can be excused only by the martingale residual of the same row,
            // so the deviance is left unchecked when the martingales were not requested.
            for (size_t j = 0; j < lens[1] && lens[0] > 0; ++j)
                if (!std::isfinite(out[1][j]) && !(out[0][j] == 1.0 && out[1][j] == kInf))
                    finding(kName, kNames[1], j, out[1][j]);
            continue;
        }
        expect_all_finite(kName, kNames[i], out[i], lens[i]);
    }
}

// Takes the model and its variance as surv does and the cluster labels as conc does, and checks
// the p by p robust variance and the single score statistic.
void robust(Input& in, bool before, const Data& d) {
    constexpr const char* kName = "coxrobust";
    const size_t p = d.pp >= 0 ? d.cols() : 0;
    const std::vector<double> coef = coefficients(in, p);
    const std::vector<double> var = variance(in, p);
    double nopts = 0;
    std::vector<double> opts;
    decode_options(in, nopts, opts);
    const Options o = read_options(nopts, opts);
    const double ncluster = length_cell(in, d.nn >= 1 ? d.nn : -1);
    const std::vector<double> cluster = column(in, stated(ncluster), [&](size_t len) {
        return pattern(in, len, [&] { return static_cast<double>(in.byte() % 8); });
    });
    dump(d);
    dump("coef", coef);
    dump("var", var);
    dump("opts", opts);
    dump("nopts", nopts);
    dump("cluster", cluster);
    dump("ncluster", ncluster);
    bool valid = d.valid() && no_infinity(coef) && finite_all(var) && o.valid;
    const int64_t kc = whole(ncluster, 0.0, 9007199254740992.0);
    // No clusters (length 0) or one finite label per row, the same rule as in conc.
    valid = valid && (kc == 0 || kc == d.nn) && (kc == 0 || finite_all(cluster));

    Buffers buf(before);
    const Placed a = place(buf, d);
    const double* coef_at = buf.in(coef);
    const double* var_at = buf.in(var);
    const double* opts_at = buf.in(opts);
    const double* nopts_at = buf.cell(nopts);
    const double* cl_at = buf.in(cluster);
    const double* ncl_at = buf.cell(ncluster);
    double* rvar = buf.out(p * p);
    double* test = buf.out(1);
    double* st = buf.out(3);
    coxrobust(a.n, a.p, a.time, a.status, a.start, a.nstart, a.strata, a.nstrata, a.weights,
              a.nweights, a.offset, a.noffset, a.x, coef_at, var_at, opts_at, nopts_at, cl_at,
              ncl_at, rvar, test, st);
    buf.check_inputs(kName);
    check_status(kName, st, valid);
    if (st[0] != 0.0) {
        expect_all_nan(kName, "rvar", rvar, p * p);
        expect_all_nan(kName, "score_test", test, 1);
        return;
    }
    dump("rvar", std::vector<double>(rvar, rvar + p * p));
    dump("score_test", std::vector<double>(test, test + 1));
    // Symmetry is asked of every successful call, before the limits on size, because it does not
    // depend on how large the numbers are.
    for (size_t c = 0; c < p; ++c)
        for (size_t b = 0; b < p; ++b)
            if (!same_result(rvar[c * p + b], rvar[b * p + c])) finding(kName, "rvar symmetric", c * p + b, rvar[c * p + b]);
    bool due = moderate(d, coef, var);
    for (double w : d.weights) due = due && (w == 0.0 || (w >= 1e-3 && w <= 1e3));
    if (!due) return;
    expect_all_finite(kName, "rvar", rvar, p * p);
    // Written in the negative so that a NaN is reported as well as a negative or infinite
    // statistic.
    if (!(*test >= 0.0 && *test < kInf)) finding(kName, "score_test", 0, *test);
}

}  // namespace

// Every driver draws from the same Input, one value after another. Adding, dropping or reordering
// a read shifts the meaning of all bytes behind it, so saved inputs then decode to other cases.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    // The lowest bit of the first byte is handed to Buffers. It is read in a statement of its own,
    // which fixes its place ahead of the entry byte.
    const bool before = (in.byte() & 1) != 0;
    const uint8_t entry = in.byte() % 5;
    Data d;
    // Input that does not decode to a data set ends here, before any entry point is called.
    if (!decode(in, d)) return 0;
    switch (entry) {
        case 0: conc(in, before, d); break;
        case 1: surv(in, before, d); break;
        case 2: zph(in, before, d); break;
        case 3: resid(in, before, d); break;
        // entry is at most 4, so default stands for 4 alone; a sixth driver needs the modulus
        // above raised as well.
        default: robust(in, before, d); break;
    }
    return 0;
}
