// Decoding arbitrary bytes into the data arguments of the hazkit_cox entry
// points (n, p, time, status, start, strata, weights, offset, x with their
// length cells), the rules those arguments must obey, and the checks every
// entry point's results are held to.  Shared by the fuzz_cox_* harnesses: a
// new entry point decodes its own extra arguments after these.
//
// Every array is given exactly the length its count or length cell states
// (0 when the cell is not a whole number the engine could accept), placed
// against a guard page by hzf::Buffers, so a read past a stated length faults.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness.hpp"
#include "hazkit/hazkit_cox.h"

namespace hzf::cox {

// Bounds on what one input may ask for, so that tens of thousands of fits
// run a minute; inputs whose valid counts exceed them are skipped.
inline constexpr int64_t kMaxRows = 400;
inline constexpr int64_t kMaxCols = 24;
inline constexpr int64_t kMaxCells = 4000;  // n * p
inline constexpr int64_t kMaxLen = 4096;    // any other stated length
inline constexpr double kMaxRowsCell = 9007199254740991.0;  // 2^53 - 1

// A count cell read as the engine reads it: a whole number in [lo, hi], or -1.
inline int64_t whole(double v, double lo, double hi) {
    if (!(v >= lo && v <= hi) || v != std::trunc(v)) return -1;
    return v > 9e18 ? INT64_MAX : static_cast<int64_t>(v);
}

// The physical length of an array whose length cell holds v: the stated
// length when it is a whole number up to kMaxLen, else 0 (the engine must
// then refuse the call without reading the array).
inline size_t stated(double v) {
    const int64_t k = whole(v, 0.0, static_cast<double>(kMaxLen));
    return k > 0 ? static_cast<size_t>(k) : 0;
}

// A length cell for an optional array of `due` elements (due < 0: the count
// it follows is broken): mostly absent or due, sometimes one off or a count
// special.
inline double length_cell(Input& in, int64_t due) {
    const uint8_t b = in.byte() % 16;
    if (b < 6) return 0.0;
    if (due >= 0 && b < 12) return static_cast<double>(due);
    if (due >= 0 && b == 12) return static_cast<double>(due + 1);
    if (due >= 1 && b == 13) return static_cast<double>(due - 1);
    return in.count();
}

// An array of `len` values: literal (every element a value) when the mode
// byte is 0 mod 4, else made by `gen`; then up to three elements replaced by
// values (NaN, infinities, huge, negative ...).
template <class Gen>
std::vector<double> column(Input& in, size_t len, Gen&& gen) {
    const uint8_t mode = in.byte();
    std::vector<double> v;
    if (mode % 4 == 0) {
        v.resize(len);
        for (double& e : v) e = in.value();
    } else {
        v = gen(len);
        v.resize(len, 0.0);
    }
    if (len > 0) {
        const int corrupt = in.byte() % 4;
        for (int i = 0; i < corrupt; ++i) v[in.u16() % len] = in.value();
    }
    return v;
}

// A pattern of 1 .. 16 entries laid out cyclically; `entry` decodes one.
template <class Entry>
std::vector<double> pattern(Input& in, size_t len, Entry&& entry) {
    const size_t k = 1 + in.byte() % 16;
    std::vector<double> pat(k);
    for (double& e : pat) e = entry();
    std::vector<double> out(len);
    for (size_t i = 0; i < len; ++i) out[i] = pat[i % k];
    return out;
}

inline constexpr double kGaps[] = {1.0, 0.5, 2.0, 3.0, 0.25, 5.0, 10.0, 0.125};
inline constexpr double kWeights[] = {1.0, 1.0, 2.0, 0.5, 0.0, 3.0, 1.5, 1e-300, 1e300, 0.1};
inline constexpr double kScales[] = {1.0, 1e-3, 1e3, 1e-200, 1e200, 10.0, 1e-8, 1e150};

// Uniform doubles in [0, 1) from a 64-bit LCG, for covariates of many
// distinct values from two bytes of seed.
class Noise {
public:
    explicit Noise(uint64_t seed) : s_(seed * 2862933555777941757ull + 3037000493ull) {}
    double next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s_ >> 11) * 0x1p-53;
    }

private:
    uint64_t s_;
};

// The data arguments shared by every entry point.
struct Data {
    double n = 0, p = 0;
    int64_t nn = -1, pp = -1;  // -1: the cell is broken
    std::vector<double> time, status, x;
    double nstart = 0, nstrata = 0, nweights = 0, noffset = 0;
    std::vector<double> start, strata, weights, offset;

    size_t rows() const { return nn > 0 ? static_cast<size_t>(nn) : 0; }
    size_t cols() const { return pp > 0 ? static_cast<size_t>(pp) : 0; }
    // Both counts readable: results of those lengths are written, if only NaN.
    bool sized() const { return nn >= 1 && pp >= 0; }

    // The rules of hazkit_cox.h for the data, with strata any finite values.
    bool valid() const {
        if (!sized()) return false;
        for (double c : {nstart, nstrata, nweights, noffset}) {
            const int64_t k = whole(c, 0.0, 9007199254740992.0);
            if (k != 0 && k != nn) return false;
        }
        const size_t n_ = rows();
        for (size_t j = 0; j < n_; ++j) {
            if (!std::isfinite(time[j])) return false;
            if (status[j] != 0.0 && status[j] != 1.0) return false;
            if (!start.empty() && !(std::isfinite(start[j]) && start[j] < time[j])) return false;
            if (!strata.empty() && !std::isfinite(strata[j])) return false;
            if (!weights.empty() && !(std::isfinite(weights[j]) && weights[j] >= 0.0)) return false;
            if (!offset.empty() && !std::isfinite(offset[j])) return false;
        }
        for (double v : x)
            if (!std::isfinite(v)) return false;
        return true;
    }
};

// Decodes the data; false when the input asks for more than the bounds.
inline bool decode(Input& in, Data& d) {
    d.n = in.count();
    const uint8_t pb = in.byte();
    d.p = pb < 224 ? pb % (kMaxCols + 1) : in.count();
    d.nn = whole(d.n, 1.0, kMaxRowsCell);
    d.pp = whole(d.p, 0.0, 1048576.0);
    if (d.nn > kMaxRows || d.pp > kMaxCols) return false;
    if (d.nn > 0 && d.pp > 0 && d.nn * d.pp > kMaxCells) return false;
    const size_t n = d.rows(), p = d.cols();
    const size_t nrows = d.nn >= 1 ? n : 0;

    d.time = column(in, nrows, [&](size_t len) { return in.indices(static_cast<int32_t>(len)); });
    d.status = column(in, nrows, [&](size_t len) {
        return pattern(in, len, [&] {
            const uint8_t b = in.byte();
            return b < 224 ? static_cast<double>(b & 1) : in.value();
        });
    });
    d.nstart = length_cell(in, d.nn >= 1 ? d.nn : -1);
    d.start = column(in, stated(d.nstart), [&](size_t len) {
        const std::vector<double> gap =
            pattern(in, len, [&] { return kGaps[in.byte() % countof(kGaps)]; });
        std::vector<double> s(len);
        for (size_t j = 0; j < len; ++j) s[j] = (j < d.time.size() ? d.time[j] : 0.0) - gap[j];
        return s;
    });
    d.nstrata = length_cell(in, d.nn >= 1 ? d.nn : -1);
    d.strata = column(in, stated(d.nstrata), [&](size_t len) {
        return pattern(in, len, [&] {
            const uint8_t b = in.byte();
            return b < 240 ? 1.0 + b % 4 : in.value();
        });
    });
    d.nweights = length_cell(in, d.nn >= 1 ? d.nn : -1);
    d.weights = column(in, stated(d.nweights), [&](size_t len) {
        return pattern(in, len, [&] { return kWeights[in.byte() % countof(kWeights)]; });
    });
    d.noffset = length_cell(in, d.nn >= 1 ? d.nn : -1);
    d.offset = column(in, stated(d.noffset), [&](size_t len) { return in.values(len); });
    d.x = column(in, nrows * p, [&](size_t len) {
        const uint8_t m = in.byte() % 3;
        if (m == 0) return in.values(len);
        Noise noise(in.u16());
        const double scale = kScales[in.byte() % countof(kScales)];
        const double shift = in.value();
        std::vector<double> x(len);
        for (double& v : x) v = scale * (noise.next() - 0.5) + shift;
        if (m == 2 && p >= 3)  // the last column the sum of the first two
            for (size_t j = 0; j < nrows; ++j) x[j * p + p - 1] = x[j * p] + x[j * p + 1];
        return x;
    });
    return true;
}

// HAZKIT_FUZZ_TRACE=2: the decoded arguments, to describe a finding.
inline bool tracing_arguments() {
    static const bool on = [] {
        const char* t = std::getenv("HAZKIT_FUZZ_TRACE");
        return t != nullptr && t[0] == '2';
    }();
    return on;
}

inline void dump(const char* name, const std::vector<double>& v) {
    if (!tracing_arguments()) return;
    std::fprintf(stderr, "  %-8s [%zu]", name, v.size());
    for (double e : v) std::fprintf(stderr, " %.17g", e);
    std::fprintf(stderr, "\n");
}

inline void dump(const char* name, double cell) { dump(name, std::vector<double>{cell}); }

inline void dump(const Data& d) {
    dump("n", d.n);
    dump("p", d.p);
    dump("time", d.time);
    dump("status", d.status);
    dump("nstart", d.nstart);
    dump("start", d.start);
    dump("nstrata", d.nstrata);
    dump("strata", d.strata);
    dump("nweights", d.nweights);
    dump("weights", d.weights);
    dump("noffset", d.noffset);
    dump("offset", d.offset);
    dump("x", d.x);
}

// The data placed against guard pages, in argument order.
struct Placed {
    const double *n, *p, *time, *status, *start, *nstart, *strata, *nstrata, *weights, *nweights,
        *offset, *noffset, *x;
};

inline Placed place(Buffers& b, const Data& d) {
    Placed a;
    a.n = b.cell(d.n);
    a.p = b.cell(d.p);
    a.time = b.in(d.time);
    a.status = b.in(d.status);
    a.start = b.in(d.start);
    a.nstart = b.cell(d.nstart);
    a.strata = b.in(d.strata);
    a.nstrata = b.cell(d.nstrata);
    a.weights = b.in(d.weights);
    a.nweights = b.cell(d.nweights);
    a.offset = b.in(d.offset);
    a.noffset = b.cell(d.noffset);
    a.x = b.in(d.x);
    return a;
}

// The options as the engine reads them.
struct Options {
    bool valid = true;
    bool efron = true;
    int64_t max_iter = 20;
    double eps = 1e-9;
};

inline constexpr double kOptTable[HAZKIT_COX_NOPTS][8] = {
    {0.0, 1.0, 1.0, 0.0, 0.5, 2.0, -1.0, kNaN},
    {20.0, 0.0, 1.0, 2.0, 5.0, 100.0, 1.5, -1.0},
    {1e-9, 1e-12, 1e-4, 0.5, 0.0, 1.0, 1e-300, -1e-9},
    {0x1p-39, 1e-12, 1e-6, 0.5, 0.0, 1.0, 1e-300, kInf},
    {3.1622776601683795e-05, 1e-6, 1.0, 1e6, 0.0, -1.0, kInf, 4.9e-324},
};

// nopts and opts[0 .. stated(nopts)-1]: each element from its option's table
// or, now and then, any value.
inline void decode_options(Input& in, double& nopts, std::vector<double>& opts) {
    const uint8_t b = in.byte() % 16;
    nopts = b < 6 ? b : b < 12 ? HAZKIT_COX_NOPTS : b == 12 ? HAZKIT_COX_NOPTS + 1 : in.count();
    opts.resize(stated(nopts));
    for (size_t i = 0; i < opts.size(); ++i) {
        const uint8_t t = in.byte();
        opts[i] = t >= 224 || i >= HAZKIT_COX_NOPTS ? in.value() : kOptTable[i][t % 8];
    }
}

inline Options read_options(double nopts, const std::vector<double>& opts) {
    Options o;
    const int64_t k = whole(nopts, 0.0, HAZKIT_COX_NOPTS);
    if (k < 0) return o.valid = false, o;
    for (int64_t i = 0; i < k; ++i) {
        const double v = opts[static_cast<size_t>(i)];
        bool ok = true;
        switch (i) {
            case HAZKIT_COX_OPT_TIES: ok = v == 0.0 || v == 1.0; o.efron = v == 1.0; break;
            case HAZKIT_COX_OPT_MAXITER:
                ok = whole(v, 0.0, 1e6) >= 0;
                if (ok) o.max_iter = whole(v, 0.0, 1e6);
                break;
            case HAZKIT_COX_OPT_EPS: ok = v > 0.0 && v < 1.0; o.eps = v; break;
            case HAZKIT_COX_OPT_TOLCHOL: ok = v > 0.0 && v < 1.0; break;
            case HAZKIT_COX_OPT_TOLINF: ok = v > 0.0 && v < kInf; break;
            default: break;
        }
        if (!ok) o.valid = false;
    }
    return o;
}

// ---------------------------------------------------------------------------
// Checks shared by the entry points.

[[noreturn]] inline void finding(const char* routine, const char* what, size_t at, double got) {
    std::fprintf(stderr, "\n%s: %s at element %zu: got %s\n", routine, what, at,
                 hzt::describe(got).c_str());
    std::abort();
}

// The status block: a code 0 .. 4 (5, memory, cannot happen at these sizes),
// whole non-negative positions, none on success; success exactly when the
// harness found the arguments valid.
inline void check_status(const char* routine, const double* st, bool valid) {
    // HAZKIT_FUZZ_TRACE=1 prints each call's status block (when replaying).
    static const bool trace = std::getenv("HAZKIT_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "%s: status %g, argument %g, row %g (harness: %s)\n", routine, st[0],
                     st[1], st[2], valid ? "valid" : "invalid");
    if (whole(st[0], 0.0, 4.0) < 0) finding(routine, "status code", 0, st[0]);
    if (whole(st[1], 0.0, 64.0) < 0) finding(routine, "status argument", 1, st[1]);
    if (whole(st[2], 0.0, kMaxRowsCell) < 0) finding(routine, "status row", 2, st[2]);
    if (st[0] == 0.0 && (st[1] != 0.0 || st[2] != 0.0)) finding(routine, "position on success", 1, st[1]);
    if ((st[0] == 0.0) != valid)
        finding(routine, valid ? "valid arguments refused, code" : "invalid arguments accepted",
                0, st[0]);
}

inline void expect_all_nan(const char* routine, const char* what, const double* a, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isnan(a[i])) finding(routine, what, i, a[i]);
}

inline void expect_all_finite(const char* routine, const char* what, const double* a,
                              size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(a[i])) finding(routine, what, i, a[i]);
}

// The strata of `d` as the codes 1 .. K that coxstep takes (ranked by value,
// as coxfit ranks them); K = 1 without strata.
inline std::vector<double> strata_codes(const Data& d, int64_t& k) {
    if (d.strata.empty()) return k = 1, std::vector<double>{};
    std::vector<double> levels(d.strata);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    k = static_cast<int64_t>(levels.size());
    std::vector<double> codes(d.strata.size());
    for (size_t j = 0; j < codes.size(); ++j)
        codes[j] = 1.0 + static_cast<double>(std::lower_bound(levels.begin(), levels.end(),
                                                              d.strata[j]) - levels.begin());
    return codes;
}

// True when some event time has a risk set of total weight 0 (its events
// weigh 0 too): the engine then forms 0 * log 0 and every result of the
// likelihood is NaN (reported, not yet mended; such inputs are held only to
// the status, the guard pages and NaN-or-finite results).
inline bool zero_weight_risk_set(const Data& d) {
    if (d.weights.empty()) return false;
    const size_t n = d.rows();
    for (size_t e = 0; e < n; ++e) {
        if (d.status[e] != 1.0) continue;
        const double t = d.time[e];
        double total = 0.0;
        for (size_t j = 0; j < n; ++j) {
            if (!d.strata.empty() && d.strata[j] != d.strata[e]) continue;
            if (d.time[j] >= t && (d.start.empty() || d.start[j] < t)) total += d.weights[j];
        }
        if (total == 0.0) return true;
    }
    return false;
}

// One coxstep over (lo, hi] on plain memory, for the harnesses' own checks.
struct StepResult {
    double status = 0, loglik = 0;
    std::vector<double> score, imat, carry;
};

inline StepResult step(const Data& d, const std::vector<double>& codes, int64_t k,
                       const std::vector<double>& coef, const std::vector<double>& centre,
                       double lo, double hi, bool efron, const std::vector<double>& carry) {
    const double nstrata = codes.empty() ? 0.0 : d.n;
    const double ncentre = static_cast<double>(centre.size());
    const double range[2] = {lo, hi};
    const double opts[1] = {efron ? 1.0 : 0.0}, nopts = 1.0;
    const double ncarry = static_cast<double>(carry.size());
    const size_t p = d.cols();
    (void)k;
    StepResult r;
    r.score.resize(p);
    r.imat.resize(p * p);
    r.carry.resize(carry.size());
    double st[3];
    coxstep(&d.n, &d.p, d.time.data(), d.status.data(), d.start.data(), &d.nstart, codes.data(),
            &nstrata, d.weights.data(), &d.nweights, d.offset.data(), &d.noffset, d.x.data(),
            coef.data(), centre.data(), &ncentre, range, opts, &nopts, carry.data(), &ncarry,
            &r.loglik, r.score.data(), r.imat.data(), r.carry.data(), st);
    r.status = st[0];
    return r;
}

inline int64_t carry_block(int64_t p) { return 2 + p + p * (p + 1) / 2; }

}  // namespace hzf::cox
