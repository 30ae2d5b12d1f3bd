// The full build's own exponential.
// Placeholder until the table-driven kernel lands: defers to libm.
#pragma once

#include <cmath>

namespace hazkit {

inline double exp_own(double x) noexcept { return std::exp(x); }

}  // namespace hazkit
