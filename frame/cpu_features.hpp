// What the CPU offers, for the kernels that the loader picks once (an ifunc):
// the exponential's main loop and the linear predictor.  Both variants of
// each kernel give the same bits; this only decides which one runs.
#pragma once

// Variants picked by ifunc need GCC or Clang on x86-64 ELF; everywhere else
// (MinGW, 32-bit x86, other CPUs) only the portable kernels are built.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define HAZKIT_X86_IFUNC 1
#else
#define HAZKIT_X86_IFUNC 0
#endif

#if HAZKIT_X86_IFUNC
namespace hazkit {

// AVX2 in the CPU and the YMM registers enabled by the operating system.
// Runs inside the ifunc resolvers, before any sanitizer runtime is set up: no
// sanitizer instrumentation and no calls (the <cpuid.h> helpers are functions
// of their own at -O0, instrumented there), only CPUID and XGETBV in place.
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline bool
cpu_has_avx2() noexcept {
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    const unsigned max_leaf = a;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    const bool osxsave = (c >> 27) & 1u, avx = (c >> 28) & 1u;
    if (!osxsave || !avx || max_leaf < 7) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    if ((lo & 6u) != 6u) return false;  // XMM and YMM state saved by the OS
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    return ((b >> 5) & 1u) != 0;  // AVX2
}

}  // namespace hazkit
#endif
