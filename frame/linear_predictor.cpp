#include "frame/linear_predictor.hpp"

#include "frame/exponential.hpp"

namespace hazkit {

namespace {

// Eight rows at once: eight independent addition chains, each still in
// covariate order, so the 22 dependent additions of one row overlap with those
// of its neighbours.
constexpr int kRows = 8;

}  // namespace

void linear_predictor(const double* x, const double* beta, double* eta, int32_t n) noexcept {
    int32_t j = 0;
    for (; j + kRows <= n; j += kRows) {
        const double* r = x + static_cast<int64_t>(j) * NCOV;
        double acc[kRows];
        for (int i = 0; i < kRows; ++i) acc[i] = 0.0;
        for (int c = 0; c < NCOV; ++c) {
            const double b = beta[c];
            for (int i = 0; i < kRows; ++i) acc[i] = b * r[i * NCOV + c] + acc[i];
        }
        for (int i = 0; i < kRows; ++i) eta[j + i] = acc[i];
    }
    for (; j < n; ++j) {
        const double* r = x + static_cast<int64_t>(j) * NCOV;
        double acc = 0.0;
        for (int c = 0; c < NCOV; ++c) acc = beta[c] * r[c] + acc;
        eta[j] = acc;
    }
}

void relative_risk(const double* x, const double* beta, double* eta, double* w,
                   int32_t n) noexcept {
    linear_predictor(x, beta, eta, n);
    exp_vector(eta, w, n);
}

}  // namespace hazkit
