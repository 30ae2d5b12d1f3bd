// expo's kernel: the element-wise exponential over a vector.
#include "frame/exponential.hpp"

namespace hazkit {

void exp_vector(const double* eta, double* w, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) w[i] = exp_scalar(eta[i]);
}

}  // namespace hazkit
