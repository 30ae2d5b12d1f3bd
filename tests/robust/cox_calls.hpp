// The entry points of hazkit_cox as rows of a table: each row names the
// entry point, makes its calls (good and bad input, every argument in order
// as an array of doubles) and says how long each output is for a call, from
// the count and length cells as the engine reads them.  The guard-page,
// allocation-failure and concurrency tests walk this table, so a new entry
// point is one more row.
//
// The library is loaded by path (HAZKIT_COX_PATH) once the process is up, as
// the other robust tests load theirs: linked in, its resolvers would run
// before a sanitizer's runtime is ready.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hazkit/hazkit_cox.h"
#include "support/library.hpp"

namespace robust::cox {

struct Api {
    decltype(&::coxfit) coxfit;
    decltype(&::coxstep) coxstep;
};

// The entry points of the library at HAZKIT_COX_PATH (null when it does not
// load or lacks one).
inline const Api& api() {
    static hzt::SharedLibrary lib(HAZKIT_COX_PATH);
    static const Api a{lib.function<decltype(&::coxfit)>("coxfit"),
                       lib.function<decltype(&::coxstep)>("coxstep")};
    return a;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

using Arrays = std::vector<std::vector<double>>;

// One call: its inputs in argument order (a count cell is an array of one).
struct Call {
    std::string label;
    bool valid;  // the engine must succeed
    Arrays in;
};

struct Entry {
    const char* name;
    // Output lengths in argument order, the status block last.
    std::vector<size_t> (*outputs)(const Call&);
    void (*call)(const double* const* in, double* const* out);
    std::vector<Call> (*calls)();
};

// ---------------------------------------------------------------------------
// Data sets.

// The data arguments of every entry point, 13 arrays from n to x.
struct Data {
    double n = 0, p = 0;
    std::vector<double> time, status, start, strata, weights, offset, x;
    Arrays args() const {
        auto len = [](const std::vector<double>& v) { return std::vector<double>{double(v.size())}; };
        return {{n}, {p}, time, status, start, len(start), strata, len(strata), weights, len(weights),
                offset, len(offset), x};
    }
};

// Uniform doubles in [0, 1) from a 64-bit LCG: the same data on every platform.
class Lcg {
public:
    explicit Lcg(uint64_t seed) : s_(seed * 2862933555777941757ull + 3037000493ull) {}
    double next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s_ >> 11) * 0x1p-53;
    }

private:
    uint64_t s_;
};

enum class Shape { Plain, Strata, Counting, Aliased, Null, Censored };

// n rows, p covariates; times on a grid of 40 (ties), about 70% events.
inline Data make_data(uint64_t seed, Shape shape, int n, int p) {
    Lcg g(seed);
    Data d;
    d.n = n;
    d.p = shape == Shape::Null ? 0 : p;
    const int pp = static_cast<int>(d.p);
    for (int j = 0; j < n; ++j) {
        d.time.push_back(1.0 + std::floor(g.next() * 40.0));
        d.status.push_back(shape == Shape::Censored ? 0.0 : g.next() < 0.7 ? 1.0 : 0.0);
        for (int c = 0; c < pp; ++c) d.x.push_back(g.next() * 4.0 - 2.0 + (c == 0 ? 0.02 * d.time.back() : 0.0));
        if (shape == Shape::Aliased && pp >= 3) d.x.back() = d.x[d.x.size() - 3] + d.x[d.x.size() - 2];
        if (shape == Shape::Strata) {
            d.strata.push_back(1.0 + static_cast<double>(j % 3));
            d.weights.push_back(0.5 + static_cast<double>(j % 4) * 0.5);
            d.offset.push_back(0.1 * static_cast<double>(j % 5) - 0.2);
        }
        if (shape == Shape::Counting) d.start.push_back(d.time.back() - 1.0 - std::floor(g.next() * 5.0));
    }
    return d;
}

// The data sets of the good calls: several shapes, the first crossing the
// engine's chunks of rows many times.
inline std::vector<std::pair<std::string, Data>> good_data() {
    return {{"plain", make_data(1, Shape::Plain, 600, 3)},
            {"strata_weights_offset", make_data(2, Shape::Strata, 300, 4)},
            {"counting", make_data(3, Shape::Counting, 300, 2)},
            {"aliased", make_data(4, Shape::Aliased, 200, 3)},
            {"null", make_data(5, Shape::Null, 100, 0)},
            {"all_censored", make_data(6, Shape::Censored, 50, 2)}};
}

// The same data broken at one argument each.
inline std::vector<std::pair<std::string, Data>> bad_data() {
    const Data base = make_data(7, Shape::Strata, 60, 2);
    std::vector<std::pair<std::string, Data>> out;
    Data d = base;
    d.n = kNaN;
    out.emplace_back("n_nan", d);
    d = base;
    d.p = 2.5;
    out.emplace_back("p_fraction", d);
    d = base;
    d.weights.push_back(1.0);  // length cell n + 1
    out.emplace_back("weights_longer", d);
    d = base;
    d.x[7] = kInf;
    out.emplace_back("x_infinite", d);
    d = base;
    d.status[3] = 2.0;
    out.emplace_back("status_2", d);
    d = base;
    d.start = std::vector<double>(d.time);  // start == time
    out.emplace_back("start_at_stop", d);
    return out;
}

inline size_t whole(double v, double lo, double hi) {
    if (!(v >= lo && v <= hi) || v != std::trunc(v)) return SIZE_MAX;
    return static_cast<size_t>(v);
}

// n and p as the engine reads them to size its results, each on its own; 0
// when broken (the results of that length are then not written).
inline void sizes(const Call& c, size_t& n, size_t& p) {
    n = whole(c.in[0][0], 1.0, 9007199254740991.0);
    p = whole(c.in[1][0], 0.0, 1048576.0);
    if (n == SIZE_MAX) n = 0;
    if (p == SIZE_MAX) p = 0;
}

// ---------------------------------------------------------------------------
// coxfit: data, init, ninit, opts, nopts.

inline std::vector<Call> fit_calls() {
    std::vector<Call> calls;
    bool efron = true;
    for (const auto& [label, d] : good_data()) {
        Arrays a = d.args();
        a.push_back({});
        a.push_back({0.0});
        a.push_back({efron ? 1.0 : 0.0, 30.0, 1e-10});
        a.push_back({3.0});
        calls.push_back({label, true, a});
        efron = !efron;
    }
    {  // initial values given
        const Data d = make_data(8, Shape::Plain, 100, 2);
        Arrays a = d.args();
        a.push_back({0.3, -0.2});
        a.push_back({2.0});
        a.push_back({});
        a.push_back({0.0});
        calls.push_back({"init", true, a});
    }
    for (const auto& [label, d] : bad_data()) {
        Arrays a = d.args();
        a.push_back({});
        a.push_back({0.0});
        a.push_back({});
        a.push_back({0.0});
        calls.push_back({label, false, a});
    }
    {  // options broken
        const Data d = make_data(9, Shape::Plain, 40, 2);
        Arrays a = d.args();
        a.push_back({});
        a.push_back({0.0});
        a.push_back({1.0, 20.0, 0.0});  // eps 0
        a.push_back({3.0});
        calls.push_back({"eps_0", false, a});
        a[15] = {1.0, 20.0, 1e-9, 0x1p-39, 1e-5, 0.0};
        a[16] = {6.0};  // nopts beyond the options
        calls.push_back({"nopts_6", false, a});
        a[15] = {};
        a[16] = {0.0};
        a[13] = {0.1, kNaN};
        a[14] = {2.0};
        calls.push_back({"init_nan", false, a});
    }
    return calls;
}

inline std::vector<size_t> fit_outputs(const Call& c) {
    size_t n = 0, p = 0;
    sizes(c, n, p);
    return {p, p * p, p, p, n, HAZKIT_COX_NINFO, 3};
}

inline void fit_call(const double* const* i, double* const* o) {
    api().coxfit(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
           i[14], i[15], i[16], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
}

// ---------------------------------------------------------------------------
// coxstep: data, coef, centre, ncentre, range, opts, nopts, carry, ncarry.

inline size_t carry_block(size_t p) { return 2 + p + p * (p + 1) / 2; }

inline Arrays step_args(const Data& d, bool centred, double lo, double hi, size_t strata,
                        bool efron) {
    Arrays a = d.args();
    const size_t p = static_cast<size_t>(d.p);
    std::vector<double> coef, centre;
    for (size_t c = 0; c < p; ++c) coef.push_back(0.25 - 0.2 * static_cast<double>(c));
    if (centred)
        for (size_t c = 0; c < p; ++c) centre.push_back(0.1 * static_cast<double>(c) - 0.05);
    a.push_back(coef);
    a.push_back(centre);
    a.push_back({static_cast<double>(centre.size())});
    a.push_back({lo, hi});
    a.push_back({efron ? 1.0 : 0.0});
    a.push_back({1.0});
    const size_t ncarry = strata * carry_block(p);
    a.push_back(std::vector<double>(ncarry, 0.0));
    a.push_back({static_cast<double>(ncarry)});
    return a;
}

inline std::vector<Call> step_calls() {
    std::vector<Call> calls;
    bool efron = false;
    for (const auto& [label, d] : good_data()) {
        const size_t k = d.strata.empty() ? 1 : 3;
        calls.push_back({label, true, step_args(d, true, -kInf, kInf, k, efron)});
        // The first range of a split (zeros carried in) without a centre.
        calls.push_back({label + "_upper", true, step_args(d, false, 20.0, kInf, k, !efron)});
        efron = !efron;
    }
    // More strata codes than rows: the empty strata pass their carry through.
    calls.push_back({"strata_beyond_rows", true, step_args(make_data(10, Shape::Strata, 3, 1), true, -kInf, kInf, 5, true)});
    for (const auto& [label, d] : bad_data())
        calls.push_back({label, false, step_args(d, true, -kInf, kInf, 3, true)});
    const Data d = make_data(11, Shape::Strata, 40, 2);
    Arrays a = step_args(d, true, kNaN, kInf, 3, true);
    calls.push_back({"range_nan", false, a});
    a = step_args(d, true, 5.0, 5.0, 3, true);
    calls.push_back({"range_empty", false, a});
    a = step_args(d, true, -kInf, kInf, 3, true);
    a[20] = {a[20][0] + 1.0};
    a[19].push_back(0.0);
    calls.push_back({"ncarry_off", false, a});
    a = step_args(d, true, -kInf, kInf, 2, true);  // strata codes up to 3
    calls.push_back({"strata_code_above_k", false, a});
    a = step_args(d, true, -kInf, kInf, 3, true);
    a[19][4] = kNaN;
    calls.push_back({"carry_nan", false, a});
    a = step_args(d, true, -kInf, kInf, 3, true);
    a[13][1] = kInf;
    calls.push_back({"coef_infinite", false, a});
    return calls;
}

inline std::vector<size_t> step_outputs(const Call& c) {
    size_t n = 0, p = 0;
    sizes(c, n, p);
    const size_t ncarry = whole(c.in[20][0], 0.0, 1e6);
    return {1, p, p * p, ncarry != SIZE_MAX ? ncarry : 0, 3};
}

inline void step_call(const double* const* i, double* const* o) {
    api().coxstep(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
            i[14], i[15], i[16], i[17], i[18], i[19], i[20], o[0], o[1], o[2], o[3], o[4]);
}

// ---------------------------------------------------------------------------

inline const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"coxfit", fit_outputs, fit_call, fit_calls},
        {"coxstep", step_outputs, step_call, step_calls},
    };
    return table;
}

}  // namespace robust::cox
