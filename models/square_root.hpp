// The square root as the hardware's correctly rounded instruction, without
// the call into libm that std::sqrt keeps for errno on a negative argument
// (so that hazkit_cox needs libc alone).  IEEE 754 rounds sqrt correctly:
// the same bits on every platform.  sqrt(x < 0) and sqrt(NaN) are NaN,
// sqrt(-0) = -0, sqrt(+inf) = +inf.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hazkit::cox {

inline double square_root(double x) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
#elif defined(__aarch64__)
    double r;
    __asm__("fsqrt %d0, %d1" : "=w"(r) : "w"(x));
    return r;
#else
    return __builtin_sqrt(x);
#endif
}

}  // namespace hazkit::cox
