// Time per element of the exponential over an array, n = 1e3 and 1e6.
//
//   expo/tarn, expo/reduced   the exported expo of each build (dlopen)
//   glibc_exp                 w[i] = exp(eta[i]) with the platform's scalar exp
//   own_scalar_loop           w[i] = exp_own(eta[i]), the literal loop
//   own_vector/portable, own_vector/avx2
//                             the full build's two variants of exp_vector,
//                             called directly
//
// Arguments are linear predictors of the usual size, eta ~ N(0, 2^2) (all in
// the main range); the input is generated once per size and every benchmark
// reads the same array and writes its own output, touched before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <dlfcn.h>

#include "frame/exp_own_vector.hpp"

namespace {

std::vector<double> arguments(int64_t n) {
    std::mt19937_64 g(0x5EED + static_cast<uint64_t>(n));
    std::normal_distribution<double> d(0.0, 2.0);
    std::vector<double> eta(static_cast<size_t>(n));
    for (double& v : eta) v = d(g);
    return eta;
}

void per_element(benchmark::State& state, int64_t n) {
    state.counters["s_per_elem"] = benchmark::Counter(
        static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

using ExpoFn = void (*)(const double*, const double*, double*);

// expo of the library at `file`, loaded once (RTLD_LOCAL: both builds side by
// side); null when it cannot be loaded.
ExpoFn load_expo(const char* file) {
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    return h != nullptr ? reinterpret_cast<ExpoFn>(dlsym(h, "expo")) : nullptr;
}

void bm_expo(benchmark::State& state, ExpoFn expo) {
    if (expo == nullptr) {
        state.SkipWithError("library or expo not found");
        return;
    }
    const int64_t n = state.range(0);
    const std::vector<double> eta = arguments(n);
    std::vector<double> w(eta.size(), 0.0);
    const double cell = static_cast<double>(n);
    for (auto _ : state) {
        expo(eta.data(), &cell, w.data());
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
    per_element(state, n);
}

template <class F>
void bm_loop(benchmark::State& state, F f) {
    const int64_t n = state.range(0);
    const std::vector<double> eta = arguments(n);
    std::vector<double> w(eta.size(), 0.0);
    for (auto _ : state) {
        f(eta.data(), w.data(), static_cast<int32_t>(n));
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
    per_element(state, n);
}

void glibc_exp(const double* eta, double* w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) w[i] = std::exp(eta[i]);
}

// The literal loop, with exp_own's branch per element (not vectorised).
[[gnu::noinline]] void own_scalar_loop(const double* eta, double* w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) w[i] = hazkit::kernels::exp_own(eta[i]);
}

void bm_expo_tarn(benchmark::State& s) {
    static const ExpoFn expo = load_expo(HAZKIT_TARN_FILE);
    bm_expo(s, expo);
}
void bm_expo_reduced(benchmark::State& s) {
    static const ExpoFn expo = load_expo(HAZKIT_REDUCED_FILE);
    bm_expo(s, expo);
}
void bm_glibc_exp(benchmark::State& s) { bm_loop(s, glibc_exp); }
void bm_own_scalar_loop(benchmark::State& s) { bm_loop(s, own_scalar_loop); }
void bm_own_vector_portable(benchmark::State& s) {
    bm_loop(s, hazkit::kernels::exp_vector_portable);
}
#if HAZKIT_AVX2_VARIANTS
void bm_own_vector_avx2(benchmark::State& s) {
    if (!hazkit::kernels::cpu_has_avx2()) {
        s.SkipWithError("no AVX2 on this CPU");
        return;
    }
    bm_loop(s, hazkit::kernels::exp_vector_avx2);
}
#endif

#define HAZKIT_SIZES ->Arg(1000)->Arg(1000000)

BENCHMARK(bm_expo_tarn)->Name("expo/tarn") HAZKIT_SIZES;
BENCHMARK(bm_expo_reduced)->Name("expo/reduced") HAZKIT_SIZES;
BENCHMARK(bm_glibc_exp)->Name("glibc_exp") HAZKIT_SIZES;
BENCHMARK(bm_own_scalar_loop)->Name("own_scalar_loop") HAZKIT_SIZES;
BENCHMARK(bm_own_vector_portable)->Name("own_vector/portable") HAZKIT_SIZES;
#if HAZKIT_AVX2_VARIANTS
BENCHMARK(bm_own_vector_avx2)->Name("own_vector/avx2") HAZKIT_SIZES;
#endif

}  // namespace

BENCHMARK_MAIN();
