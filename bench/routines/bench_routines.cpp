// Benchmarks of every exported routine of both builds.
//
// For each size n (1e3, 1e5, 1e6, 1e7 by default) one cohort is generated and
// shared by all benchmarks of that size: x (n rows of 22), beta, status, two
// time-index vectors (about n/10 distinct times with random tie lengths, and
// n distinct times), and the linear predictor and relative risks for expo,
// soms0c and ahazc.  Beside the routines runs `read_bw/<n>`, a streaming read
// of n rows of 22 doubles: the read bandwidth at that size, measured in the
// same run.
//
// Every routine benchmark reports the counters n, m and floor_bytes: the bytes
// the routine must read and write once (x, idx, status, its other inputs and
// its outputs).  bench/floor_table.py divides each time by floor_bytes over the
// read bandwidth of the same size, the floor ratio.
//
// Outputs are allocated and touched before the timed loop, as a caller that
// calls the routine many times would hold them; only the routine's own scratch
// is inside the timing.
//
// Options of this binary (before the Google Benchmark ones):
//   --hazkit_sizes=1000,100000   sizes to run (default 1000,100000,1000000,10000000)
//   --hazkit_smoke               smallest size only, one iteration of each
//   --hazkit_compare=<file>      also a third library (say, the full build of an
//                                earlier commit), as "other/...": at each size
//                                its benchmarks run right after the two builds',
//                                for an A/B within one run
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/read_bandwidth.hpp"

namespace {

constexpr int NCOV = 22;

// ---------------------------------------------------------------- libraries

using Fn = void (*)();

struct Library {
    const char* label;   // prefix of the benchmark names
    const char* file;
    void* handle = nullptr;

    Fn sym(const char* name) const {
        return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
    }
};

std::vector<Library> g_libs = {
    {"tarn", HAZKIT_TARN_FILE},
    {"reduced", HAZKIT_REDUCED_FILE},
};

// ------------------------------------------------------------------ cohort

struct Cohort {
    int64_t n = 0;
    std::vector<double> x, beta, status, idx_ties, idx_distinct, eta, w;
    int32_t m_ties = 0, m_distinct = 0;
};

uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(uint64_t& s) { return static_cast<double>(splitmix(s) >> 11) * 0x1p-53; }

std::unique_ptr<Cohort> g_cohort;

// The cohort of size n, built on first use; the previous size is released
// first, so that one input set is held at a time.
Cohort& cohort(int64_t n) {
    if (g_cohort && g_cohort->n == n) return *g_cohort;
    g_cohort.reset();
    auto c = std::make_unique<Cohort>();
    c->n = n;
    uint64_t s = 0x5EED0000ull + static_cast<uint64_t>(n);
    c->x.resize(static_cast<size_t>(n) * NCOV);
    for (double& v : c->x) v = 2.0 * uniform(s) - 1.0;
    c->beta.resize(NCOV);
    for (int k = 0; k < NCOV; ++k) c->beta[k] = 0.25 * (2.0 * uniform(s) - 1.0);
    c->status.resize(n);
    for (double& v : c->status) v = uniform(s) < 0.7 ? 1.0 : 0.0;
    // Ties: a new distinct time starts with probability 1/10, so the tie
    // lengths vary (geometric, mean 10) and about n/10 times are distinct.
    c->idx_ties.resize(n);
    c->idx_distinct.resize(n);
    double t = 1.0;
    for (int64_t j = 0; j < n; ++j) {
        if (j > 0 && uniform(s) < 0.1) t += 1.0;
        c->idx_ties[j] = t;
        c->idx_distinct[j] = static_cast<double>(j + 1);
    }
    c->m_ties = static_cast<int32_t>(t);
    c->m_distinct = static_cast<int32_t>(n);
    c->eta.resize(n);
    c->w.resize(n);
    for (int64_t j = 0; j < n; ++j) {
        double e = 0.0;
        for (int k = 0; k < NCOV; ++k) e = c->beta[k] * c->x[j * NCOV + k] + e;
        c->eta[j] = e;
        c->w[j] = __builtin_exp(e);
    }
    g_cohort = std::move(c);
    return *g_cohort;
}

// ---------------------------------------------------------------- routines

enum class R {
    clin, expo, soms0, soms0b, soms0c, soms1, ds, somdsom, nbriskb, nbrisk,
    kaplan, akaplan, nelson, comlik, comlik1, hazc, ahazc
};

struct Routine {
    R id;
    const char* name;
    bool uses_times;  // false: the tie pattern does not matter (clin, expo)
};

const Routine kRoutines[] = {
    {R::clin, "clin", false},       {R::expo, "expo", false},
    {R::soms0, "soms0", true},      {R::soms0b, "soms0b", true},
    {R::soms0c, "soms0c", true},    {R::soms1, "soms1", true},
    {R::ds, "ds", true},            {R::somdsom, "somdsom", true},
    {R::nbriskb, "nbriskb", true},  {R::nbrisk, "nbrisk", true},
    {R::kaplan, "kaplan", true},    {R::akaplan, "akaplan", true},
    {R::nelson, "nelson", true},    {R::comlik, "comlik", true},
    {R::comlik1, "comlik1", true},  {R::hazc, "hazc", true},
    {R::ahazc, "ahazc", true},
};

constexpr int64_t kStep = 10;  // nbrisk's stride

// Bytes that routine r must read and write once.
double floor_bytes(R r, double n, double m) {
    const double xb = 8.0 * NCOV * n, vn = 8.0 * n, vm = 8.0 * m, rows = 8.0 * NCOV * m;
    const double grid = 8.0 * static_cast<double>((static_cast<int64_t>(m) + kStep - 1) / kStep);
    switch (r) {
        case R::clin: return xb + vn;
        case R::expo: return vn + vn;
        case R::soms0: return xb + vn + vm;
        case R::soms0b: return xb + vn + vn;
        case R::soms0c: return vn + vn + vm;
        case R::soms1: return xb + vn + rows;
        case R::ds: return vn + vn + vm;
        case R::somdsom: return vn + vn + 2 * vm;
        case R::nbriskb: return vn + vm;
        case R::nbrisk: return vn + grid;
        case R::kaplan: return vn + vn + 2 * vm;
        case R::akaplan: return vn + vn + vm;
        case R::nelson: return vn + vn + 2 * vm;
        case R::comlik: return xb + vn + vn;
        case R::comlik1: return xb + vn + xb;
        case R::hazc: return xb + vn + vn + 2 * vm + rows;
        case R::ahazc: return vn + vn + vn + vm;
    }
    return 0.0;
}

// Caller-owned outputs of one benchmark, allocated and touched up front.
struct Outputs {
    std::vector<double> a, b, c;
    std::vector<double*> table;
};

Outputs make_outputs(R r, int64_t n, int32_t m) {
    Outputs o;
    const size_t sn = static_cast<size_t>(n), sm = static_cast<size_t>(m);
    switch (r) {
        case R::clin: case R::expo: case R::soms0b: case R::comlik: o.a.assign(sn, 0.0); break;
        case R::comlik1: o.a.assign(sn * NCOV, 0.0); break;
        case R::soms1:
            o.a.assign(sm * NCOV, 0.0);
            o.table.resize(sm);
            for (size_t k = 0; k < sm; ++k) o.table[k] = o.a.data() + k * NCOV;
            break;
        case R::hazc:
            o.a.assign(sm, 0.0);
            o.b.assign(sm * NCOV, 0.0);
            o.c.assign(sm, 0.0);
            break;
        case R::nbrisk: o.a.assign(sm / kStep + 2, 0.0); break;
        default:
            o.a.assign(sm + 1, 0.0);
            o.b.assign(sm + 1, 0.0);
            break;
    }
    return o;
}

using V1 = void (*)(const double*, const double*, double*);
using V4 = void (*)(const double*, const double*, const double*, const double*, double*);
using V4r = void (*)(const double*, const double*, const double*, const double*, double* const*);
using W4 = void (*)(const double*, const double*, const double*, double*);
using K6 = void (*)(const double*, const double*, const double*, const double*, double*,
                    double*);
using K5 = void (*)(const double*, const double*, const double*, const double*, double*);
using H8 = void (*)(const double*, const double*, const double*, const double*, const double*,
                    double*, double*, double*);

void call(R r, Fn f, const Cohort& c, const double* idx, const double* n, const double* m,
          Outputs& o) {
    const double* x = c.x.data();
    const double* beta = c.beta.data();
    const double* st = c.status.data();
    static const double step = static_cast<double>(kStep);
    const double len = static_cast<double>((static_cast<int64_t>(*m) + kStep - 1) / kStep);
    switch (r) {
        case R::clin: reinterpret_cast<W4>(f)(x, n, beta, o.a.data()); break;
        case R::expo: reinterpret_cast<V1>(f)(c.eta.data(), n, o.a.data()); break;
        case R::soms0: case R::soms0b: case R::comlik: case R::comlik1:
            reinterpret_cast<V4>(f)(x, idx, n, beta, o.a.data());
            break;
        case R::soms1: reinterpret_cast<V4r>(f)(x, idx, n, beta, o.table.data()); break;
        case R::soms0c: reinterpret_cast<W4>(f)(c.w.data(), idx, n, o.a.data()); break;
        case R::ds: reinterpret_cast<K5>(f)(idx, st, n, m, o.a.data()); break;
        case R::somdsom: reinterpret_cast<K6>(f)(idx, st, n, m, o.a.data(), o.b.data()); break;
        case R::nbriskb: reinterpret_cast<K5>(f)(idx, n, &len, &step, o.a.data()); break;
        case R::nbrisk: reinterpret_cast<K5>(f)(idx, n, &len, &step, o.a.data()); break;
        case R::kaplan: case R::nelson:
            reinterpret_cast<K6>(f)(idx, n, m, st, o.a.data(), o.b.data());
            break;
        case R::akaplan: reinterpret_cast<K5>(f)(idx, n, m, st, o.a.data()); break;
        case R::hazc:
            reinterpret_cast<H8>(f)(x, idx, st, n, beta, o.a.data(), o.b.data(), o.c.data());
            break;
        case R::ahazc: reinterpret_cast<K5>(f)(c.w.data(), idx, st, n, o.a.data()); break;
    }
}

void bench_routine(benchmark::State& state, const Routine& r, Fn f, int64_t n, bool distinct) {
    const Cohort& c = cohort(n);
    const double* idx = distinct ? c.idx_distinct.data() : c.idx_ties.data();
    const int32_t m = distinct ? c.m_distinct : c.m_ties;
    const double ncell = static_cast<double>(n), mcell = static_cast<double>(m);
    Outputs o = make_outputs(r.id, n, m);
    for (auto _ : state) {
        call(r.id, f, c, idx, &ncell, &mcell, o);
        benchmark::ClobberMemory();
    }
    state.counters["n"] = ncell;
    state.counters["m"] = mcell;
    state.counters["floor_bytes"] = floor_bytes(r.id, ncell, mcell);
}

// ---------------------------------------------------------- read bandwidth

// Streaming read of the cohort's x: n rows of 22 doubles.
void bench_read_bw(benchmark::State& state, int64_t n) {
    const Cohort& c = cohort(n);
    const int64_t count = n * NCOV;
    for (auto _ : state) {
        double s = hazkit_bench::streaming_sum(c.x.data(), count);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(sizeof(double)));
    state.counters["n"] = static_cast<double>(n);
}

// ------------------------------------------------------------------- main

std::vector<int64_t> parse_sizes(const char* s) {
    std::vector<int64_t> out;
    while (*s) {
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end == s) break;
        if (v >= 1) out.push_back(static_cast<int64_t>(v));
        s = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes = {1000, 100000, 1000000, 10000000};
    bool smoke = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--hazkit_sizes=", 15) == 0)
            sizes = parse_sizes(argv[i] + 15);
        else if (std::strcmp(argv[i], "--hazkit_smoke") == 0)
            smoke = true;
        else if (std::strncmp(argv[i], "--hazkit_compare=", 17) == 0)
            g_libs.push_back({"other", argv[i] + 17});
        else
            rest.push_back(argv[i]);
    }
    if (smoke) sizes = {1000};

    for (Library& lib : g_libs) {
        lib.handle = dlopen(lib.file, RTLD_NOW | RTLD_LOCAL);
        if (lib.handle == nullptr) {
            std::fprintf(stderr, "hazkit_bench: cannot load %s: %s\n", lib.file, dlerror());
            return 1;
        }
    }

    for (const int64_t n : sizes) {
        auto* b = benchmark::RegisterBenchmark(("read_bw/" + std::to_string(n)).c_str(),
                                               bench_read_bw, n);
        b->Unit(benchmark::kMicrosecond)->UseRealTime();
        if (smoke) b->Iterations(1);
        for (const Library& lib : g_libs) {
            for (const Routine& r : kRoutines) {
                const Fn f = lib.sym(r.name);
                if (f == nullptr) continue;  // not exported by this build
                for (const bool distinct : {false, true}) {
                    if (distinct && !r.uses_times) continue;
                    const std::string name = std::string(lib.label) + "/" + r.name + "/" +
                                             (r.uses_times ? (distinct ? "distinct" : "ties")
                                                           : "any") +
                                             "/" + std::to_string(n);
                    b = benchmark::RegisterBenchmark(name.c_str(), bench_routine, r, f, n,
                                                     distinct);
                    b->Unit(benchmark::kMicrosecond)->UseRealTime();
                    if (smoke) b->Iterations(1);
                }
            }
        }
    }

    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_cohort.reset();
    return 0;
}
