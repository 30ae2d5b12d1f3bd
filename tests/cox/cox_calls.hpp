// Calling coxfit and coxstep from the tests: every argument and every result
// in a buffer of exactly its stated length against a guard page, so that a
// read or write beyond it faults (and fails the test instead of passing
// unnoticed), and random data sets for the differential tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/hazkit/hazkit_cox.h"
#include "support/generators.hpp"
#include "support/guarded.hpp"

namespace hzc {

inline constexpr double kNaN = __builtin_nan("");
inline constexpr double kInf = __builtin_inf();
// What an output holds before a call: finite, so that a result left unwritten
// is not mistaken for a NaN written.
inline constexpr double kUntouched = 12345.5;

// One data set in the caller's row order.  An optional array is absent when
// empty.
struct CoxData {
    int64_t n = 0;
    int32_t p = 0;
    std::vector<double> time, status, start, strata, weights, offset, x;
};

// The arguments of one call, position k + 1 at [k], each passed in a guarded
// array of exactly its size (an empty one faults on any access).
using Args = std::vector<std::vector<double>>;

inline constexpr int kFitArgs = 17;
inline constexpr int kStepArgs = 21;
// coxfit's results: coef, var, means, flags, lp, info, status.
inline constexpr int kFitOuts = 7;
// coxstep's results: loglik, score, imat, carry_out, status.
inline constexpr int kStepOuts = 5;

inline double len(const std::vector<double>& v) { return static_cast<double>(v.size()); }

// Arguments 1-13, shared by both routines.
inline Args data_args(const CoxData& d) {
    return {{static_cast<double>(d.n)}, {static_cast<double>(d.p)}, d.time, d.status,
            d.start, {len(d.start)}, d.strata, {len(d.strata)}, d.weights, {len(d.weights)},
            d.offset, {len(d.offset)}, d.x};
}

inline Args fit_args(const CoxData& d, const std::vector<double>& init,
                     const std::vector<double>& opts) {
    Args a = data_args(d);
    a.push_back(init);
    a.push_back({len(init)});
    a.push_back(opts);
    a.push_back({len(opts)});
    return a;
}

inline Args step_args(const CoxData& d, const std::vector<double>& coef,
                      const std::vector<double>& centre, double lo, double hi,
                      const std::vector<double>& opts, const std::vector<double>& carry) {
    Args a = data_args(d);
    a.push_back(coef);
    a.push_back(centre);
    a.push_back({len(centre)});
    a.push_back({lo, hi});
    a.push_back(opts);
    a.push_back({len(opts)});
    a.push_back(carry);
    a.push_back({len(carry)});
    return a;
}

// Results of one call, each as long as stated.
struct Outputs {
    std::vector<std::vector<double>> out;
    bool no_fault = false;
    const std::vector<double>& operator[](size_t k) const { return out[k]; }
    const std::vector<double>& status() const { return out.back(); }
    int code() const { return static_cast<int>(out.back()[0]); }
};

// Runs f(arg pointers, result pointers) with every buffer guarded.
template <class F>
Outputs guarded_call(const Args& args, const std::vector<size_t>& out_sizes, F&& f) {
    std::vector<std::unique_ptr<hzt::GuardedArray>> in, out;
    std::vector<const double*> ip;
    std::vector<double*> op;
    for (const auto& a : args) {
        in.push_back(std::make_unique<hzt::GuardedArray>(a.size()));
        in.back()->assign(a);
        ip.push_back(in.back()->data());
    }
    for (size_t s : out_sizes) {
        out.push_back(std::make_unique<hzt::GuardedArray>(s));
        out.back()->fill(kUntouched);
        op.push_back(out.back()->data());
    }
    Outputs r;
    r.no_fault = hzt::runs_without_fault([&] { f(ip.data(), op.data()); });
    for (const auto& o : out) r.out.push_back(o->to_vector());
    return r;
}

// coxfit with results of n rows and p covariates (the stated lengths, which a
// test of bad counts keeps while it changes the count cells).
inline Outputs call_fit(const Args& a, int64_t n, int32_t p) {
    const size_t pp = static_cast<size_t>(p);
    const std::vector<size_t> sizes = {pp, pp * pp, pp, pp, static_cast<size_t>(n),
                                       HAZKIT_COX_NINFO, 3};
    return guarded_call(a, sizes, [](const double* const* i, double* const* o) {
        coxfit(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12],
               i[13], i[14], i[15], i[16], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
    });
}

inline Outputs call_step(const Args& a, int32_t p, size_t ncarry) {
    const size_t pp = static_cast<size_t>(p);
    const std::vector<size_t> sizes = {1, pp, pp * pp, ncarry, 3};
    return guarded_call(a, sizes, [](const double* const* i, double* const* o) {
        coxstep(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12],
                i[13], i[14], i[15], i[16], i[17], i[18], i[19], i[20], o[0], o[1], o[2], o[3],
                o[4]);
    });
}

// A fit's results by name.
struct Fit {
    std::vector<double> coef, var, means, flags, lp, info, status;
    bool no_fault = false;
    double at(int k) const { return info[static_cast<size_t>(k)]; }
    // -1 for a NaN (a failed call), which must not be converted.
    int whole(int k) const { return std::isnan(at(k)) ? -1 : static_cast<int>(at(k)); }
    int code() const { return whole(HAZKIT_COX_INFO_CODE); }
    int iter() const { return whole(HAZKIT_COX_INFO_ITER); }
};

inline Fit fit(const CoxData& d, const std::vector<double>& opts,
               const std::vector<double>& init = {}) {
    const Outputs o = call_fit(fit_args(d, init, opts), d.n, d.p);
    return Fit{o[0], o[1], o[2], o[3], o[4], o[5], o[6], o.no_fault};
}

// One step's results by name; imat is p x p, full.
struct Step {
    double loglik = 0.0;
    std::vector<double> score, imat, carry, status;
    bool no_fault = false;
};

inline int64_t carry_block(int32_t p) { return 2 + p + static_cast<int64_t>(p) * (p + 1) / 2; }

inline Step step(const CoxData& d, const std::vector<double>& coef,
                 const std::vector<double>& centre, double lo, double hi, bool efron,
                 const std::vector<double>& carry) {
    const Outputs o =
        call_step(step_args(d, coef, centre, lo, hi, {efron ? 1.0 : 0.0}, carry), d.p, carry.size());
    return Step{o[0][0], o[1], o[2], o[3], o[4], o.no_fault};
}

// A step over all times from empty risk sets, K strata.
inline Step step_all(const CoxData& d, const std::vector<double>& coef,
                     const std::vector<double>& centre, bool efron, int32_t strata = 1) {
    const std::vector<double> carry(static_cast<size_t>(strata * carry_block(d.p)), 0.0);
    return step(d, coef, centre, -kInf, kInf, efron, carry);
}

// Options {ties, max_iter, eps}.
inline std::vector<double> options(bool efron, int max_iter = 100, double eps = 1e-12) {
    return {efron ? 1.0 : 0.0, static_cast<double>(max_iter), eps};
}

// The rows of d for which keep(j) holds, in order.
template <class Keep>
CoxData subset(const CoxData& d, Keep&& keep) {
    CoxData s;
    s.p = d.p;
    auto take = [&](const std::vector<double>& from, std::vector<double>& to, size_t j,
                    size_t width) {
        if (from.empty()) return;
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(j * width),
                  from.begin() + static_cast<std::ptrdiff_t>((j + 1) * width));
    };
    for (size_t j = 0; j < static_cast<size_t>(d.n); ++j) {
        if (!keep(j)) continue;
        ++s.n;
        take(d.time, s.time, j, 1);
        take(d.status, s.status, j, 1);
        take(d.start, s.start, j, 1);
        take(d.strata, s.strata, j, 1);
        take(d.weights, s.weights, j, 1);
        take(d.offset, s.offset, j, 1);
        take(d.x, s.x, j, static_cast<size_t>(d.p));
    }
    return s;
}

// What a generated data set holds.
struct Shape {
    int64_t n = 50;
    int32_t p = 3;
    int32_t strata = 0;       // K stratum codes 1 .. K; 0: absent
    bool counting = false;    // (start, stop] rows
    bool weights = false;     // case weights in [0.2, 3)
    bool zero_weights = false;  // a fifth of them 0 (with weights)
    bool offset = false;
    bool ill = false;         // one relative risk near 2^52 times the others, weights of
                              // very different sizes: sums in another order change the bits
    double distinct = 0.3;    // distinct times per row: ties
    bool spread = false;      // times (and starts) k * 0.37 - 20: negative and
                              // fractional, every bit of the sort keys in play
};

inline std::string describe(const Shape& s) {
    std::string d = "n=" + std::to_string(s.n) + " p=" + std::to_string(s.p);
    if (s.strata) d += " strata=" + std::to_string(s.strata);
    if (s.counting) d += " (start,stop]";
    if (s.weights) d += s.zero_weights ? " weights(with zeros)" : " weights";
    if (s.offset) d += " offset";
    if (s.ill) d += " ill-conditioned";
    if (s.spread) d += " spread times";
    return d;
}

// Random data of a shape, with coefficients for it.  Times are whole numbers
// 1 .. m (ties); starts are whole too, so that they coincide with event times
// (a row whose start equals an event time is not at risk there).
inline CoxData generate(uint64_t seed, const Shape& s, std::vector<double>& beta) {
    hzt::Rng rng(seed);
    CoxData d;
    d.n = s.n;
    d.p = s.p;
    const int32_t m = std::max<int32_t>(1, static_cast<int32_t>(s.distinct * static_cast<double>(s.n)));
    const size_t n = static_cast<size_t>(s.n), p = static_cast<size_t>(s.p);
    for (size_t j = 0; j < n; ++j) {
        const double k = rng.between(1, m);
        d.time.push_back(s.spread ? k * 0.37 - 20 : k);
        d.status.push_back(rng.chance(0.6) ? 1.0 : 0.0);
        if (s.counting) {
            const double back = rng.between(1, 4) + (rng.chance(0.2) ? 0.5 : 0.0);
            d.start.push_back(s.spread ? (k - back) * 0.37 - 20 : k - back);
        }
        if (s.strata) d.strata.push_back(rng.between(1, s.strata));
        if (s.weights) {
            double w = rng.uniform(0.2, 3.0);
            if (s.ill) w = rng.uniform(0.3, 1.7) * std::ldexp(1.0, rng.between(-3, 3));
            if (s.zero_weights && rng.chance(0.2)) w = 0.0;
            d.weights.push_back(w);
        }
        if (s.offset) d.offset.push_back(0.3 * rng.normal());
        for (size_t c = 0; c < p; ++c) d.x.push_back(c % 4 == 3 ? (rng.chance(0.5) ? 1.0 : 0.0) : rng.normal());
    }
    beta.assign(p, 0.0);
    for (auto& b : beta) b = rng.normal() * 0.5 / std::sqrt(static_cast<double>(p));
    if (s.ill && p > 0) {
        beta[0] = 1.0;
        for (size_t j = 0; j < n; ++j) d.x[j * p] = rng.uniform(-1.5, 1.5);
        d.x[static_cast<size_t>(rng.below(static_cast<int32_t>(n))) * p] = 36.0 + rng.uniform();
        if (s.weights) d.weights[static_cast<size_t>(rng.below(static_cast<int32_t>(n)))] = std::ldexp(1.0, 40);
    }
    return d;
}

// Relative difference |a - b| / max(|b|, scale), with scale the magnitude a
// sum's rounding is relative to.
inline double rel_diff(double a, double b, double scale = 0.0) {
    const double den = std::max(std::fabs(b), scale);
    if (a == b) return 0.0;
    return den > 0.0 ? std::fabs(a - b) / den : kInf;
}

}  // namespace hzc
