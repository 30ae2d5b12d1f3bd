// The one seam through which every relative risk gets its exponential.
//
// HAZKIT_OWN_EXP selects the build's exponential:
//   1  the library's own exp (frame/exp_own.hpp), used by the full build;
//   0  the platform's exp from libm, used by the reduced build.
// Both give exp(+-0) = 1, exp(+inf) = +inf, exp(-inf) = 0, exp(NaN) = NaN,
// +inf above about 709.78, subnormals below about -708.40 and 0 below about
// -745.13.
#pragma once

#include "frame/frame.hpp"

#ifndef HAZKIT_OWN_EXP
#error "HAZKIT_OWN_EXP must be defined to 0 or 1 by the build"
#endif

#if HAZKIT_OWN_EXP
#include "frame/exp_own.hpp"
#else
#include <cmath>
#endif

namespace hazkit::kernels {

inline double exp_scalar(double x) noexcept {
#if HAZKIT_OWN_EXP
    return exp_own(x);
#else
    return std::exp(x);
#endif
}

// w[i] = exp(eta[i]), i = 0 .. n-1.  Element i depends on eta[i] alone and is
// read before w[i] is written, so w may be eta.
void exp_vector(const double* eta, double* w, int32_t n) noexcept;

}  // namespace hazkit::kernels
