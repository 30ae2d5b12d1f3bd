// Differential check of one build against the plain versions: every routine
// the build exports, on random cohorts, outputs compared bit for bit and the
// elements after each output checked untouched.
//
//   hazkit_selfcheck <library file>
//
// Cohorts: ties (a new time with probability 1/10), distinct times, all tied,
// gaps in the time indices, fractional indices, subjects out of order, and
// long runs (several hundred subjects per time, longer than a block of the
// risk-set pass); sizes from 1 to 270000 subjects.  Covariates with -0 and
// large values, zero coefficients, event indicators 0, 1, 0.5 and 2.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "plain/plain.hpp"

namespace {

constexpr int NCOV = plain::NCOV;
constexpr double kGuard = 1234.5;  // fills the elements after each output
constexpr int kGuardCount = 3;

void* g_lib = nullptr;
int g_failures = 0;

template <class F>
F sym(const char* name) {
    return reinterpret_cast<F>(dlsym(g_lib, name));
}

using Vec = std::vector<double>;

Vec out_of(size_t count) { return Vec(count + kGuardCount, kGuard); }

struct Case {
    int id, n, pattern;
};

void compare(const char* what, const Case& c, const Vec& want, const Vec& got) {
    if (want.size() == got.size() &&
        std::memcmp(want.data(), got.data(), want.size() * sizeof(double)) == 0)
        return;
    size_t i = 0;
    while (i < want.size() && std::memcmp(&want[i], &got[i], sizeof(double)) == 0) ++i;
    if (g_failures < 20)
        std::printf("MISMATCH %s: case %d (n %d, pattern %d), element %zu: %a, library %a\n", what,
                    c.id, c.n, c.pattern, i, want[i], got[i]);
    ++g_failures;
}

enum Pattern { kTies, kDistinct, kAllTied, kGaps, kFractional, kUnsorted, kLongRuns, kPatterns };

Vec time_indices(int n, int pattern, std::mt19937_64& g) {
    Vec idx(static_cast<size_t>(n));
    double t = 1.0;
    for (int j = 0; j < n; ++j) {
        const bool next = j > 0 && [&] {
            switch (pattern) {
                case kTies: return g() % 10 == 0;
                case kDistinct: return true;
                case kAllTied: return false;
                case kGaps: return g() % 5 == 0;
                case kLongRuns: return g() % 400 == 0;
                default: return g() % 4 == 0;
            }
        }();
        if (next) t += pattern == kGaps ? static_cast<double>(1 + g() % 3) : 1.0;
        idx[static_cast<size_t>(j)] = t;
    }
    if (pattern == kFractional)  // 1.25, 1.5, 1.75 stay in their slot; the last stays whole
        for (int j = 0; j + 1 < n; ++j)
            if (g() % 3 == 0 && idx[static_cast<size_t>(j)] + 1.0 <= idx[static_cast<size_t>(n - 1)])
                idx[static_cast<size_t>(j)] += 0.25 * static_cast<double>(g() % 4);
    if (pattern == kUnsorted) std::shuffle(idx.begin(), idx.end() - 1, g);
    return idx;
}

void run(const Case& c, bool full, std::mt19937_64& g) {
    const int n = c.n;
    const size_t sn = static_cast<size_t>(n);
    Vec idx = time_indices(n, c.pattern, g);
    const int m = static_cast<int>(idx[sn - 1]);
    const size_t sm = static_cast<size_t>(m);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int flavour = static_cast<int>(g() % 4);
    Vec x(sn * NCOV), beta(NCOV), status(sn), w(sn), e(sn);
    for (double& v : x) {
        v = u(g);
        if (flavour == 1 && g() % 7 == 0) v = -0.0;
        if (flavour == 2 && g() % 50 == 0) v *= 300.0;
    }
    for (double& v : beta) v = flavour == 3 ? 0.0 : 0.4 * u(g);
    for (double& v : status) {
        const int r = static_cast<int>(g() % 10);
        v = r < 6 ? 1.0 : r < 9 ? 0.0 : (g() % 2 ? 0.5 : 2.0);
    }
    for (double& v : w) {
        v = std::exp(30.0 * u(g));
        if (g() % 20 == 0) v = 0.0;
    }
    for (size_t j = 0; j < sn; ++j) e[j] = 800.0 * x[j * NCOV];
    const double ncell = g() % 8 == 0 ? n + 0.7 : n;  // read as n
    const double mcell = m;

    using XFn = void (*)(const double*, const double*, const double*, const double*, double*);
    using TFn = void (*)(const double*, const double*, const double*, const double*,
                         double* const*);
    using CFn = void (*)(const double*, const double*, const double*, const double*, double*,
                         double*);
    {
        Vec a = out_of(sn), b = out_of(sn);
        plain::clin(x.data(), &ncell, beta.data(), a.data());
        sym<void (*)(const double*, const double*, const double*, double*)>("clin")(
            x.data(), &ncell, beta.data(), b.data());
        compare("clin", c, a, b);
        Vec p = out_of(sn), q = out_of(sn);
        plain::expo(e.data(), &ncell, p.data());
        sym<void (*)(const double*, const double*, double*)>("expo")(e.data(), &ncell, q.data());
        compare("expo", c, p, q);
    }
    struct XRoutine {
        const char* name;
        void (*plain_fn)(const double*, const double*, const double*, const double*, double*);
        size_t length;
    };
    const XRoutine xs[] = {{"soms0", plain::soms0, sm},
                           {"soms0b", plain::soms0b, sn},
                           {"comlik", plain::comlik, sn},
                           {"comlik1", plain::comlik1, sn * NCOV}};
    for (const XRoutine& r : xs) {
        Vec a = out_of(r.length), b = out_of(r.length);
        r.plain_fn(x.data(), idx.data(), &ncell, beta.data(), a.data());
        sym<XFn>(r.name)(x.data(), idx.data(), &ncell, beta.data(), b.data());
        compare(r.name, c, a, b);
    }
    {
        // soms1 into rows laid out in reverse, to show that only the table is
        // used, at a stride of NCOV + 1 doubles, so that every other row is
        // 16-byte aligned: many rows are written with non-temporal stores
        // where they are aligned and with plain stores where they are not.
        Vec a = out_of(sm * NCOV), b = out_of(sm * (NCOV + 1));
        std::vector<double*> ta(sm), tb(sm);
        for (size_t k = 0; k < sm; ++k) {
            ta[k] = a.data() + k * NCOV;
            tb[k] = b.data() + (sm - 1 - k) * (NCOV + 1);
        }
        plain::soms1(x.data(), idx.data(), &ncell, beta.data(), ta.data());
        sym<TFn>("soms1")(x.data(), idx.data(), &ncell, beta.data(), tb.data());
        Vec bb = out_of(sm * NCOV);
        for (size_t k = 0; k < sm; ++k) std::memcpy(bb.data() + k * NCOV, tb[k], NCOV * sizeof(double));
        compare("soms1", c, a, bb);
    }
    {
        Vec a1 = out_of(sm), a2 = out_of(sm * NCOV), a3 = out_of(sm);
        Vec b1 = out_of(sm), b2 = out_of(sm * NCOV), b3 = out_of(sm);
        plain::hazc(x.data(), idx.data(), status.data(), &ncell, beta.data(), a1.data(),
                    a2.data(), a3.data());
        sym<void (*)(const double*, const double*, const double*, const double*, const double*,
                     double*, double*, double*)>("hazc")(x.data(), idx.data(), status.data(),
                                                          &ncell, beta.data(), b1.data(),
                                                          b2.data(), b3.data());
        compare("hazc haz", c, a1, b1);
        compare("hazc dhaz", c, a2, b2);
        compare("hazc hvar", c, a3, b3);
    }
    struct CRoutine {
        const char* name;
        void (*plain_fn)(const double*, const double*, const double*, const double*, double*,
                         double*);
    };
    for (const CRoutine& r : {CRoutine{"kaplan", plain::kaplan}, CRoutine{"nelson", plain::nelson}}) {
        Vec a1 = out_of(sm), a2 = out_of(sm), b1 = out_of(sm), b2 = out_of(sm);
        r.plain_fn(idx.data(), &ncell, &mcell, status.data(), a1.data(), a2.data());
        sym<CFn>(r.name)(idx.data(), &ncell, &mcell, status.data(), b1.data(), b2.data());
        compare(r.name, c, a1, b1);
        compare(r.name, c, a2, b2);
    }
    {
        double len = static_cast<double>(1 + g() % (sm + 2)), step = static_cast<double>(g() % 5);
        if (g() % 4 == 0) len += 0.5;
        const size_t points = static_cast<size_t>(std::ceil(len));
        Vec a = out_of(points), b = out_of(points);
        plain::nbrisk(idx.data(), &ncell, &len, &step, a.data());
        sym<XFn>("nbrisk")(idx.data(), &ncell, &len, &step, b.data());
        compare("nbrisk", c, a, b);
        Vec p = out_of(sm), q = out_of(sm);
        plain::nbriskb(idx.data(), &ncell, &len, &step, p.data());
        sym<XFn>("nbriskb")(idx.data(), &ncell, &len, &step, q.data());
        compare("nbriskb", c, p, q);
    }
    if (!full) return;
    {
        Vec a = out_of(sm), b = out_of(sm);
        plain::soms0c(w.data(), idx.data(), &ncell, a.data());
        sym<void (*)(const double*, const double*, const double*, double*)>("soms0c")(
            w.data(), idx.data(), &ncell, b.data());
        compare("soms0c", c, a, b);
    }
    {
        const double mr = mcell + (g() % 3 == 0 ? 0.5 : 0.0);
        Vec a = out_of(sm + 1), b = out_of(sm + 1);
        plain::ds(idx.data(), status.data(), &ncell, &mr, a.data());
        sym<XFn>("ds")(idx.data(), status.data(), &ncell, &mr, b.data());
        compare("ds", c, a, b);
    }
    {
        Vec a1 = out_of(sm), a2 = out_of(sm), b1 = out_of(sm), b2 = out_of(sm);
        plain::somdsom(idx.data(), status.data(), &ncell, &mcell, a1.data(), a2.data());
        sym<CFn>("somdsom")(idx.data(), status.data(), &ncell, &mcell, b1.data(), b2.data());
        compare("somdsom nrisk", c, a1, b1);
        compare("somdsom nevent", c, a2, b2);
    }
    {
        Vec a = out_of(sm), b = out_of(sm);
        plain::akaplan(idx.data(), &ncell, &mcell, status.data(), a.data());
        sym<XFn>("akaplan")(idx.data(), &ncell, &mcell, status.data(), b.data());
        compare("akaplan", c, a, b);
    }
    {
        Vec a = out_of(sm + 1), b = out_of(sm + 1);
        plain::ahazc(w.data(), idx.data(), status.data(), &ncell, a.data());
        sym<XFn>("ahazc")(w.data(), idx.data(), status.data(), &ncell, b.data());
        compare("ahazc", c, a, b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hazkit_selfcheck <library file>\n");
        return 2;
    }
    g_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (g_lib == nullptr) {
        std::fprintf(stderr, "hazkit_selfcheck: %s\n", dlerror());
        return 2;
    }
    const bool full = dlsym(g_lib, "ds") != nullptr;
    plain::set_expo(sym<plain::expo_fn>("expo"));
    std::mt19937_64 g(20261222);
    int id = 0;
    // Small cohorts of every pattern, then a few large ones: several chunks,
    // and outputs large enough to be streamed.
    for (int rep = 0; rep < 40; ++rep)
        for (int p = 0; p < kPatterns; ++p)
            run(Case{id++, static_cast<int>(1 + g() % 700), p}, full, g);
    for (int p = 0; p < kPatterns; ++p) run(Case{id++, static_cast<int>(3000 + g() % 3000), p}, full, g);
    // Around the block and chunk sizes of the kernels: a last block or chunk
    // of one to three subjects.
    for (const int n : {255, 256, 257, 258, 259, 513, 1023, 1025, 1026, 1027, 2049, 4097})
        for (int p : {kTies, kDistinct, kAllTied, kLongRuns}) run(Case{id++, n, p}, full, g);
    for (int p : {kTies, kDistinct, kLongRuns, kUnsorted})
        run(Case{id++, static_cast<int>(70000 + g() % 100), p}, full, g);
    // Beyond 2^17 subjects the backward pass takes blocks of 1024: runs
    // shorter and longer than a block, and one run over all of them; gaps and
    // fractional indices in its blocks, and subjects out of order, which it
    // hands to the scatter-add pass.
    for (int p : {kTies, kLongRuns, kAllTied, kGaps, kFractional, kUnsorted})
        run(Case{id++, static_cast<int>(140000 + g() % 3000), p}, full, g);
    // soms1's and hazc's rows are streamed from 2^18 slots on.
    run(Case{id++, static_cast<int>(270000 + g() % 100), kDistinct}, full, g);
    std::printf("%s: %d cohorts, %d mismatches\n", argv[1], id, g_failures);
    return g_failures == 0 ? 0 : 1;
}
