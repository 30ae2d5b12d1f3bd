// The full build's vector exponential behind exp_vector (frame/exponential.cpp),
// in its variants, declared here so that tests and benchmarks can run each one.
#pragma once

#include <cstdint>

#include "frame/dispatch.hpp"
#include "frame/exp_own.hpp"

namespace hazkit::kernels {

// Elements per chunk: the unit of the main-path loop, of the recomputation of
// special arguments and of the stack copy made when w overlaps eta (8 KB).
inline constexpr int32_t kExpChunk = 1024;

// w[i] = exp_own(eta[i]), i = 0 .. n-1, n >= 0; w may be eta.  Both variants
// give exactly the bits of exp_own, element by element, for every n and
// alignment.
//   exp_vector_portable: plain C++, vectorised by the compiler for the
//     baseline instruction set (SSE2 on x86-64);
//   exp_vector_avx2: the main path written with AVX2 intrinsics, four lanes;
//     only to be called when cpu_has_avx2().
//   (frame/dispatch.hpp: built with HAZKIT_AVX2_VARIANTS only.)
void exp_vector_portable(const double* eta, double* w, int32_t n) noexcept;
void exp_vector_avx2(const double* eta, double* w, int32_t n) noexcept;

}  // namespace hazkit::kernels
