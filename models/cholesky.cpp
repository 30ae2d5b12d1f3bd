#include "models/cholesky.hpp"

#include <cmath>

namespace hazkit::cox {

// For i = 0 .. p-1: with pivot a[i][i], for j > i:
//   l = a[j][i] / pivot;  a[j][i] = l;  a[j][j] -= l * l * pivot;
//   a[k][j] -= l * a[k][i]  for k > j
// the elimination of column i from the trailing lower triangle.
int32_t ldl_factor(double* a, int32_t p, double tol) noexcept {
    double big = 0.0;
    for (int32_t i = 0; i < p; ++i) {
        const double d = a[static_cast<int64_t>(i) * p + i];
        if (d > big) big = d;
    }
    const double eps = big > 0.0 ? big * tol : tol;
    int32_t rank = 0;
    for (int32_t i = 0; i < p; ++i) {
        double* ri = a + static_cast<int64_t>(i) * p;
        const double pivot = ri[i];
        if (!std::isfinite(pivot) || pivot < eps) {
            ri[i] = 0.0;
            for (int32_t j = i + 1; j < p; ++j) a[static_cast<int64_t>(j) * p + i] = 0.0;
            continue;
        }
        ++rank;
        for (int32_t j = i + 1; j < p; ++j) {
            double* rj = a + static_cast<int64_t>(j) * p;
            const double l = rj[i] / pivot;
            rj[i] = l;
            rj[j] = rj[j] - l * l * pivot;
            for (int32_t k = j + 1; k < p; ++k) {
                double* rk = a + static_cast<int64_t>(k) * p;
                rk[j] = rk[j] - l * rk[i];
            }
        }
    }
    return rank;
}

// L z = b forward, z / D, then L' y = z backward; dropped columns give 0.
void ldl_solve(const double* a, int32_t p, double* y) noexcept {
    for (int32_t i = 0; i < p; ++i) {
        const double* ri = a + static_cast<int64_t>(i) * p;
        double t = y[i];
        for (int32_t j = 0; j < i; ++j) t = t - y[j] * ri[j];
        y[i] = t;
    }
    for (int32_t i = p - 1; i >= 0; --i) {
        const double d = a[static_cast<int64_t>(i) * p + i];
        if (d == 0.0) {
            y[i] = 0.0;
            continue;
        }
        double t = y[i] / d;
        for (int32_t j = i + 1; j < p; ++j) t = t - y[j] * a[static_cast<int64_t>(j) * p + i];
        y[i] = t;
    }
}

// F = L^-1 (unit lower triangular, by columns: F[j][i] = -sum_{i<=k<j} L[j][k] F[k][i]),
// then v[i][j] = sum_{k >= max(i,j)} F[k][i] F[k][j] / D[k] over the kept k,
// for i <= j, mirrored below the diagonal.
void ldl_inverse(const double* a, int32_t p, double* v, double* f) noexcept {
    const int64_t pp = p;
    for (int64_t i = 0; i < pp * pp; ++i) f[i] = 0.0;
    for (int32_t i = 0; i < p; ++i) {
        f[i * pp + i] = 1.0;
        for (int32_t j = i + 1; j < p; ++j) {
            double t = 0.0;
            for (int32_t k = i; k < j; ++k) t = t - a[j * pp + k] * f[k * pp + i];
            f[j * pp + i] = t;
        }
    }
    for (int32_t i = 0; i < p; ++i) {
        const bool kept_i = a[i * pp + i] != 0.0;
        for (int32_t j = i; j < p; ++j) {
            double t = 0.0;
            if (kept_i && a[j * pp + j] != 0.0) {
                for (int32_t k = j; k < p; ++k) {
                    const double d = a[k * pp + k];
                    if (d != 0.0) t = (f[k * pp + i] * f[k * pp + j]) / d + t;
                }
            }
            v[i * pp + j] = t;
            v[j * pp + i] = t;
        }
    }
}

}  // namespace hazkit::cox
