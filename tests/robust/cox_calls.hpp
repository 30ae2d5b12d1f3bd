// The entry points of hazkit_cox as rows of a table: each row names the
// entry point, makes its calls (good and bad input, every argument in order
// as an array of doubles) and says how long each output is for a call, from
// the count and length cells as the engine reads them.  The guard-page,
// allocation-failure and concurrency tests walk this table, so a new entry
// point is one more row.
//
// The library is linked in: its CPU variants are chosen at the first call
// (frame/dispatch.hpp), so nothing of it runs before a sanitizer's runtime.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "hazkit/hazkit_cox.h"

namespace robust::cox {

// The entry points the table calls.
struct Api {
    decltype(&::coxfit) coxfit;
    decltype(&::coxstep) coxstep;
    decltype(&::coxconc) coxconc;
    decltype(&::coxsurv) coxsurv;
    decltype(&::coxzph) coxzph;
    decltype(&::coxresid) coxresid;
    decltype(&::coxrobust) coxrobust;
};

inline const Api& api() {
    static const Api a{&::coxfit, &::coxstep, &::coxconc, &::coxsurv, &::coxzph, &::coxresid, &::coxrobust};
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
    // An output that a failure leaves other than NaN, -1: none (coxsurv's
    // ntimes, which holds T when the capacity is too small).
    int spared = -1;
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
// The entry points that read a fit: coxconc, coxsurv, coxzph, coxresid,
// coxrobust.  Their good calls run on every data set of good_data(), at
// coefficients and a variance of a fit's size (a NaN coefficient where a
// column is aliased), with clusters on some; their bad calls on every data set
// of bad_data() and on broken arguments of their own.

// A count cell's value as a length: 0 when not a whole number in range.
inline size_t cell_length(double v) {
    const size_t k = whole(v, 0.0, 1e7);
    return k == SIZE_MAX ? 0 : k;
}

// coef: 0.3, -0.2, 0.1, ... (NaN for the last column of the aliased set);
// var: positive definite, 0.01 (1 + a) on the diagonal, 0.002 off it.
inline std::vector<double> fit_coef(const Data& d, bool aliased) {
    std::vector<double> c;
    const size_t p = d.x.size() / std::max<size_t>(d.time.size(), 1);
    for (size_t a = 0; a < p; ++a) c.push_back((a % 2 == 0 ? 0.3 : -0.2) / static_cast<double>(1 + a / 2));
    if (aliased && p > 0) c.back() = kNaN;
    return c;
}

inline std::vector<double> fit_var(size_t p) {
    std::vector<double> v(p * p, 0.002);
    for (size_t a = 0; a < p; ++a) v[a * p + a] = 0.01 * static_cast<double>(1 + a);
    return v;
}

inline size_t columns(const Data& d) { return d.x.size() / std::max<size_t>(d.time.size(), 1); }

// Clusters of four rows each: 0, 0, 0, 0, 1, 1, ...
inline std::vector<double> clusters(const Data& d) {
    std::vector<double> c;
    for (size_t j = 0; j < d.time.size(); ++j) c.push_back(static_cast<double>(j / 4));
    return c;
}

inline std::vector<double> len_of(const std::vector<double>& v) { return {static_cast<double>(v.size())}; }

// The number of distinct (stratum, time) pairs: coxsurv's T.
inline size_t curve_rows(const Data& d) {
    std::vector<std::pair<double, double>> st;
    for (size_t j = 0; j < d.time.size(); ++j) st.emplace_back(d.strata.empty() ? 0.0 : d.strata[j], d.time[j]);
    std::sort(st.begin(), st.end());
    return static_cast<size_t>(std::unique(st.begin(), st.end()) - st.begin());
}

inline size_t strata_count(const Data& d) {
    std::vector<double> s(d.strata);
    std::sort(s.begin(), s.end());
    const size_t k = static_cast<size_t>(std::unique(s.begin(), s.end()) - s.begin());
    return k > 0 ? k : 1;
}

// The good data sets, each with whether its last column is aliased.
inline std::vector<std::pair<std::string, Data>> post_data() { return good_data(); }

inline bool aliased_set(const std::string& label) { return label == "aliased"; }

// --- coxconc: data (lp in x's place), cluster, ncluster, nper.

inline Arrays conc_args(const Data& d, bool with_clusters, bool per) {
    Arrays a = d.args();
    std::vector<double> lp(d.time.size(), 0.0);
    const size_t p = columns(d);
    for (size_t j = 0; j < lp.size(); ++j)
        for (size_t c = 0; c < p; ++c) lp[j] += (c % 2 == 0 ? 0.3 : -0.2) * d.x[j * p + c];
    a[12] = lp;
    const std::vector<double> cl = with_clusters ? clusters(d) : std::vector<double>{};
    a.push_back(cl);
    a.push_back(len_of(cl));
    a.push_back({per ? 5.0 * static_cast<double>(strata_count(d)) : 0.0});
    return a;
}

inline std::vector<Call> conc_calls() {
    std::vector<Call> calls;
    int k = 0;
    for (const auto& [label, d] : post_data()) {
        calls.push_back({label, true, conc_args(d, k % 2 == 1, k % 3 != 2)});
        ++k;
    }
    for (const auto& [label, d] : bad_data()) calls.push_back({label, false, conc_args(d, true, true)});
    const Data d = make_data(13, Shape::Strata, 40, 2);
    Arrays a = conc_args(d, true, true);
    a[15] = {a[15][0] + 1.0};
    calls.push_back({"nper_off", false, a});
    a = conc_args(d, true, true);
    a[13][5] = kNaN;
    calls.push_back({"cluster_nan", false, a});
    a = conc_args(d, true, true);
    a[13].pop_back();
    a[14] = len_of(a[13]);
    calls.push_back({"ncluster_short", false, a});
    a = conc_args(d, false, true);
    a[12][3] = -kInf;
    calls.push_back({"lp_infinite", false, a});
    return calls;
}

inline std::vector<size_t> conc_outputs(const Call& c) { return {HAZKIT_COX_NCONC, cell_length(c.in[15][0]), 3}; }

inline void conc_call(const double* const* i, double* const* o) {
    api().coxconc(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
                  i[14], o[0], o[1], i[15], o[2]);
}

// --- coxsurv: data, coef, var, opts, nopts, k, newx, newoffset,
// nnewoffset, curve_opts, ncurve_opts, capacity.

inline Arrays surv_args(const Data& d, bool aliased, bool efron, size_t k, bool offsets,
                        std::vector<double> curve_opts) {
    Arrays a = d.args();
    const size_t p = columns(d);
    a.push_back(fit_coef(d, aliased));
    a.push_back(fit_var(p));
    a.push_back({efron ? 1.0 : 0.0});
    a.push_back({1.0});
    a.push_back({static_cast<double>(k)});
    std::vector<double> newx, newoff;
    for (size_t j = 0; j < k; ++j) {
        for (size_t c = 0; c < p; ++c) newx.push_back(0.5 * static_cast<double>(j) - 0.25 * static_cast<double>(c));
        if (offsets) newoff.push_back(0.1 * static_cast<double>(j));
    }
    a.push_back(newx);
    a.push_back(newoff);
    a.push_back(len_of(newoff));
    a.push_back(curve_opts);
    a.push_back(len_of(curve_opts));
    a.push_back({static_cast<double>(curve_rows(d))});
    return a;
}

inline std::vector<Call> surv_calls() {
    std::vector<Call> calls;
    int k = 0;
    for (const auto& [label, d] : post_data()) {
        const std::vector<double> copts = k % 3 == 0 ? std::vector<double>{} : k % 3 == 1 ? std::vector<double>{0.9}
                                                                                     : std::vector<double>{0.95, 0.0};
        calls.push_back({label, true, surv_args(d, aliased_set(label), k % 2 == 0, 1 + k % 3, k % 2 == 1, copts)});
        ++k;
    }
    for (const auto& [label, d] : bad_data()) calls.push_back({label, false, surv_args(d, false, true, 2, true, {})});
    const Data d = make_data(14, Shape::Strata, 40, 2);
    auto broken = [&](const char* label, auto&& edit) {
        Arrays a = surv_args(d, false, true, 2, true, {0.9, 1.0});
        edit(a);
        calls.push_back({label, false, a});
    };
    broken("coef_infinite", [](Arrays& a) { a[13][1] = kInf; });
    broken("var_nan", [](Arrays& a) { a[14][2] = kNaN; });
    broken("ties_2", [](Arrays& a) { a[15][0] = 2.0; });
    broken("k_0", [](Arrays& a) { a[17] = {0.0}; a[18].clear(); a[19].clear(); a[20] = {0.0}; });
    broken("newx_nan", [](Arrays& a) { a[18][3] = kNaN; });
    broken("nnewoffset_off", [](Arrays& a) { a[19].push_back(0.0); a[20] = {3.0}; });
    broken("conf_1", [](Arrays& a) { a[21][0] = 1.0; });
    broken("hazard_2", [](Arrays& a) { a[21][1] = 2.0; });
    broken("ncurve_opts_3", [](Arrays& a) { a[21].push_back(0.0); a[22] = {3.0}; });
    broken("capacity_nan", [](Arrays& a) { a[23] = {kNaN}; });
    // One row short: the status names the capacity and ntimes holds T.
    Arrays a = surv_args(d, false, true, 2, true, {});
    a[23][0] -= 1.0;
    calls.push_back({"capacity_short", false, a, 0});
    return calls;
}

inline std::vector<size_t> surv_outputs(const Call& c) {
    const size_t cap = cell_length(c.in[23][0]), k = cell_length(c.in[17][0]);
    std::vector<size_t> len{1, cap, cap, cap, cap};
    for (int j = 0; j < 6; ++j) len.push_back(cap * k);
    len.push_back(3);
    return len;
}

inline void surv_call(const double* const* i, double* const* o) {
    api().coxsurv(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
                  i[14], i[15], i[16], i[17], i[18], i[19], i[20], i[21], i[22], i[23], o[0], o[1], o[2],
                  o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11]);
}

// --- coxzph: data, coef, opts, nopts, transform.

inline Arrays zph_args(const Data& d, bool aliased, bool efron, double transform) {
    Arrays a = d.args();
    a.push_back(fit_coef(d, aliased));
    a.push_back({efron ? 1.0 : 0.0});
    a.push_back({1.0});
    a.push_back({transform});
    return a;
}

inline std::vector<Call> zph_calls() {
    std::vector<Call> calls;
    int k = 0;
    for (const auto& [label, d] : post_data()) {
        calls.push_back({label, true, zph_args(d, aliased_set(label), k % 2 == 1, static_cast<double>(k % 3))});
        ++k;
    }
    for (const auto& [label, d] : bad_data()) calls.push_back({label, false, zph_args(d, false, true, 0.0)});
    const Data d = make_data(15, Shape::Strata, 40, 2);
    Arrays a = zph_args(d, false, true, 3.0);
    calls.push_back({"transform_3", false, a});
    a[16] = {kNaN};
    calls.push_back({"transform_nan", false, a});
    a = zph_args(d, false, true, 1.0);
    a[13][0] = -kInf;
    calls.push_back({"coef_infinite", false, a});
    a = zph_args(d, false, true, 1.0);
    a[14] = {1.0, 20.0, 0.0};
    a[15] = {3.0};
    calls.push_back({"eps_0", false, a});
    return calls;
}

inline std::vector<size_t> zph_outputs(const Call& c) {
    size_t n = 0, p = 0;
    sizes(c, n, p);
    const size_t len = whole(c.in[1][0], 0.0, 1048576.0) == SIZE_MAX ? 0 : p + 1;
    return {len, len, len, 3};
}

inline void zph_call(const double* const* i, double* const* o) {
    api().coxzph(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
                 i[14], i[15], i[16], o[0], o[1], o[2], o[3]);
}

// --- coxresid: data, coef, var, nvar, opts, nopts, then the ten length
// cells (martingale, deviance, score, dfbeta, dfbetas, schoenfeld,
// scaledsch, event_time, event_stratum, event_row).

// The lengths due of the ten results as the engine reads them from n, p and
// status (-1: unknown).
inline std::vector<int64_t> resid_due(const Call& c) {
    const size_t n = whole(c.in[0][0], 1.0, 9007199254740991.0), p = whole(c.in[1][0], 0.0, 1048576.0);
    std::vector<int64_t> due(10, -1);
    if (n == SIZE_MAX || p == SIZE_MAX) return due;
    int64_t d = 0;
    for (size_t j = 0; j < n && d >= 0; ++j) {
        const double s = c.in[3][j];
        d = s == 1.0 ? d + 1 : s == 0.0 ? d : -1;
    }
    const auto nn = static_cast<int64_t>(n), pp = static_cast<int64_t>(p);
    for (int o = 0; o < 10; ++o) {
        const int64_t rows = o < 2 ? nn : o < 5 ? nn * pp : o < 7 ? d * pp : d;
        due[static_cast<size_t>(o)] = o < 5 || d >= 0 ? rows : -1;
    }
    return due;
}

// want: which of the ten results to ask for.
inline Arrays resid_args(const Data& d, bool aliased, bool efron, bool with_var, std::vector<bool> want) {
    Arrays a = d.args();
    const size_t p = columns(d);
    a.push_back(fit_coef(d, aliased));
    const std::vector<double> var = with_var ? fit_var(p) : std::vector<double>{};
    a.push_back(var);
    a.push_back(len_of(var));
    a.push_back({efron ? 1.0 : 0.0});
    a.push_back({1.0});
    size_t events = 0;
    for (double s : d.status) events += s == 1.0;
    const size_t n = d.time.size();
    const size_t lens[10] = {n, n, n * p, n * p, n * p, events * p, events * p, events, events, events};
    for (int o = 0; o < 10; ++o) a.push_back({want[static_cast<size_t>(o)] ? static_cast<double>(lens[o]) : 0.0});
    return a;
}

inline std::vector<Call> resid_calls() {
    const std::vector<bool> all(10, true);
    const std::vector<bool> without_var{true, true, true, false, false, true, false, true, true, true};
    std::vector<Call> calls;
    int k = 0;
    for (const auto& [label, d] : post_data()) {
        calls.push_back({label, true, resid_args(d, aliased_set(label), k % 2 == 0, true, all)});
        if (k % 2 == 1) calls.push_back({label + "_without_var", true, resid_args(d, false, true, false, without_var)});
        ++k;
    }
    for (const auto& [label, d] : bad_data()) calls.push_back({label, false, resid_args(d, false, true, true, all)});
    const Data d = make_data(16, Shape::Counting, 40, 2);
    Arrays a = resid_args(d, false, true, true, all);
    a[15] = {3.0};
    a[14].pop_back();
    calls.push_back({"nvar_off", false, a});
    a = resid_args(d, false, true, false, all);
    calls.push_back({"dfbeta_without_var", false, a});
    a = resid_args(d, false, true, true, all);
    a[18] = {a[18][0] + 1.0};
    calls.push_back({"martingale_length_off", false, a});
    a = resid_args(d, false, true, true, all);
    a[27] = {kNaN};
    calls.push_back({"event_row_length_nan", false, a});
    a = resid_args(d, false, true, true, all);
    a[14][1] = kInf;
    calls.push_back({"var_infinite", false, a});
    a = resid_args(d, false, true, true, all);
    a[13][0] = kInf;
    calls.push_back({"coef_infinite", false, a});
    return calls;
}

// A result is as long as its cell says when that is the length due; a cell
// of any other value asks for nothing the engine may write (length 0).
inline std::vector<size_t> resid_outputs(const Call& c) {
    const std::vector<int64_t> due = resid_due(c);
    std::vector<size_t> len;
    for (size_t o = 0; o < 10; ++o) {
        const size_t cell = whole(c.in[18 + o][0], 0.0, 1e7);
        len.push_back(cell != SIZE_MAX && due[o] >= 0 && cell == static_cast<size_t>(due[o]) ? cell : 0);
    }
    len.push_back(3);
    return len;
}

inline void resid_call(const double* const* i, double* const* o) {
    api().coxresid(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
                   i[14], i[15], i[16], i[17], o[0], i[18], o[1], i[19], o[2], i[20], o[3], i[21], o[4],
                   i[22], o[5], i[23], o[6], i[24], o[7], i[25], o[8], i[26], o[9], i[27], o[10]);
}

// --- coxrobust: data, coef, var, opts, nopts, cluster, ncluster.

inline Arrays robust_args(const Data& d, bool aliased, bool efron, bool with_clusters) {
    Arrays a = d.args();
    a.push_back(fit_coef(d, aliased));
    a.push_back(fit_var(columns(d)));
    a.push_back({efron ? 1.0 : 0.0});
    a.push_back({1.0});
    const std::vector<double> cl = with_clusters ? clusters(d) : std::vector<double>{};
    a.push_back(cl);
    a.push_back(len_of(cl));
    return a;
}

inline std::vector<Call> robust_calls() {
    std::vector<Call> calls;
    int k = 0;
    for (const auto& [label, d] : post_data()) {
        calls.push_back({label, true, robust_args(d, aliased_set(label), k % 2 == 1, k % 2 == 0)});
        ++k;
    }
    for (const auto& [label, d] : bad_data()) calls.push_back({label, false, robust_args(d, false, true, true)});
    const Data d = make_data(17, Shape::Strata, 40, 2);
    Arrays a = robust_args(d, false, true, true);
    a[14][3] = kInf;
    calls.push_back({"var_infinite", false, a});
    a = robust_args(d, false, true, true);
    a[17][2] = kNaN;
    calls.push_back({"cluster_nan", false, a});
    a = robust_args(d, false, true, true);
    a[17].push_back(1.0);
    a[18] = len_of(a[17]);
    calls.push_back({"ncluster_longer", false, a});
    a = robust_args(d, false, true, false);
    a[15] = {1.0, 20.0, 1e-9, 0x1p-39, 1e-5, 0.0};
    a[16] = {6.0};
    calls.push_back({"nopts_6", false, a});
    return calls;
}

inline std::vector<size_t> robust_outputs(const Call& c) {
    size_t n = 0, p = 0;
    sizes(c, n, p);
    return {p * p, 1, 3};
}

inline void robust_call(const double* const* i, double* const* o) {
    api().coxrobust(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], i[12], i[13],
                    i[14], i[15], i[16], i[17], i[18], o[0], o[1], o[2]);
}

// ---------------------------------------------------------------------------

inline const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"coxfit", fit_outputs, fit_call, fit_calls},
        {"coxstep", step_outputs, step_call, step_calls},
        {"coxconc", conc_outputs, conc_call, conc_calls},
        {"coxsurv", surv_outputs, surv_call, surv_calls},
        {"coxzph", zph_outputs, zph_call, zph_calls},
        {"coxresid", resid_outputs, resid_call, resid_calls},
        {"coxrobust", robust_outputs, robust_call, robust_calls},
    };
    return table;
}

}  // namespace robust::cox
