// A streaming sum of count doubles: the read that the benchmarks' memory
// floors are measured with (AVX2 loads on x86-64 CPUs that have them, eight
// independent sums otherwise).  The value only keeps the loads alive.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hazkit_bench {

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline double sum_avx2(const double* p, int64_t count) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        a0 = _mm256_add_pd(a0, _mm256_loadu_pd(p + i));
        a1 = _mm256_add_pd(a1, _mm256_loadu_pd(p + i + 4));
        a2 = _mm256_add_pd(a2, _mm256_loadu_pd(p + i + 8));
        a3 = _mm256_add_pd(a3, _mm256_loadu_pd(p + i + 12));
    }
    a0 = _mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3));
    double lanes[4];
    _mm256_storeu_pd(lanes, a0);
    double s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < count; ++i) s += p[i];
    return s;
}
#endif

inline double sum_plain(const double* p, int64_t count) {
    double a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k) a[k] += p[i + k];
    double s = 0.0;
    for (int k = 0; k < 8; ++k) s += a[k];
    for (; i < count; ++i) s += p[i];
    return s;
}

inline double streaming_sum(const double* p, int64_t count) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return sum_avx2(p, count);
#endif
    return sum_plain(p, count);
}

}  // namespace hazkit_bench
