// The one way a kernel picks its CPU variant.
//
//   dispatch<f_portable, f_avx2>(args...)
//   dispatch<f_portable, f_avx2, f_avx512>(args...)
//
// calls f_avx2 on CPUs with AVX2 (and YMM state enabled by the operating
// system), f_avx512 where it is given and the CPU has AVX-512 F and DQ (and
// ZMM state enabled), f_portable elsewhere.  Both variants of every kernel give the same
// bits: this decides only which one runs.  The choice is made at the first
// call and kept in one pointer per kernel (a relaxed atomic: every thread
// stores the same value); later calls are one load and an indirect call.
//
// The AVX2 variants are built with GCC or Clang on x86-64 ELF
// (HAZKIT_AVX2_VARIANTS); everywhere else (MinGW, 32-bit x86, other CPUs)
// dispatch calls f_portable directly and f_avx2 need only be declared.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define HAZKIT_AVX2_VARIANTS 1
#else
#define HAZKIT_AVX2_VARIANTS 0
#endif

namespace hazkit::kernels {

#if HAZKIT_AVX2_VARIANTS
// The CPU's vector units as the operating system enables them: CPUID and
// XGETBV in place, no calls (the <cpuid.h> helpers are functions of their own
// at -O0) and no sanitizer instrumentation, so that it may run at any point of
// a process's life.  `xcr0_mask` names the register states that must be
// saved by the OS, `leaf7_ebx_mask` the feature bits of CPUID leaf 7 (EBX).
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline bool
cpu_has(unsigned xcr0_mask, unsigned leaf7_ebx_mask) noexcept {
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u));
    const unsigned max_leaf = a;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1u), "c"(0u));
    const bool osxsave = (c >> 27) & 1u, avx = (c >> 28) & 1u;
    if (!osxsave || !avx || max_leaf < 7) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    if ((lo & xcr0_mask) != xcr0_mask) return false;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7u), "c"(0u));
    return (b & leaf7_ebx_mask) == leaf7_ebx_mask;
}

// AVX2, with the XMM and YMM states (XCR0 bits 1, 2).
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline bool
cpu_has_avx2() noexcept {
    return cpu_has(0x6u, 1u << 5);
}

// AVX-512 F and DQ, with the XMM, YMM, opmask and ZMM states (XCR0 bits 1, 2,
// 5, 6, 7).
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline bool
cpu_has_avx512() noexcept {
    return cpu_has(0xE6u, (1u << 16) | (1u << 17));
}
#endif

template <auto kPortable, auto kAvx2, auto kAvx512>
struct Variants;

template <class R, class... A, R (*kPortable)(A...) noexcept, R (*kAvx2)(A...) noexcept,
          R (*kAvx512)(A...) noexcept>
struct Variants<kPortable, kAvx2, kAvx512> {
    using Fn = R (*)(A...) noexcept;

#if HAZKIT_AVX2_VARIANTS
    // Until the first call has chosen: choose, keep, and go on.
    static R first_call(A... args) noexcept {
        Fn f = cpu_has_avx2() ? kAvx2 : kPortable;
        if constexpr (kAvx512 != kAvx2)
            if (cpu_has_avx512()) f = kAvx512;
        __atomic_store_n(&chosen, f, __ATOMIC_RELAXED);
        return f(args...);
    }
    static inline Fn chosen = first_call;

    [[gnu::always_inline]] static R call(A... args) noexcept {
        return __atomic_load_n(&chosen, __ATOMIC_RELAXED)(args...);
    }
#else
    [[gnu::always_inline]] static R call(A... args) noexcept { return kPortable(args...); }
#endif
};

template <auto kPortable, auto kAvx2, auto kAvx512 = kAvx2, class... A>
[[gnu::always_inline]] inline auto dispatch(A&&... args) noexcept {
    return Variants<kPortable, kAvx2, kAvx512>::call(static_cast<A&&>(args)...);
}

}  // namespace hazkit::kernels
