// Which vector units the CPU offers, for the likelihood pass that the loader
// picks once (an ifunc) among a portable build and builds for AVX2 and
// AVX-512 of the same loops; every build gives the same bits, since each lane
// makes the scalar loop's products and sums (no fma: contraction is off).
#pragma once

#include "frame/cpu_features.hpp"

#define HAZKIT_MODELS_X86_IFUNC HAZKIT_X86_IFUNC

#if HAZKIT_MODELS_X86_IFUNC
namespace hazkit::cox {

using hazkit::cpu_has_avx2;

// AVX-512 F and DQ in the CPU and the ZMM state enabled by the operating
// system (XCR0 bits 1, 2, 5, 6, 7).  CPUID and XGETBV in place, no calls and no
// instrumentation: it runs in the ifunc resolver (see cpu_has_avx2).
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline bool
cpu_has_avx512() noexcept {
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    const unsigned max_leaf = a;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    if (((c >> 27) & 1u) == 0 || max_leaf < 7) return false;  // OSXSAVE
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    if ((lo & 0xE6u) != 0xE6u) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    return ((b >> 16) & 1u) != 0 && ((b >> 17) & 1u) != 0;  // AVX512F, AVX512DQ
}

}  // namespace hazkit::cox
#endif
