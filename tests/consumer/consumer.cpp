// A C++20 program built against an installed hazkit through hazkit.hpp:
// raw data in any order, prepare(), the checked Kaplan-Meier, a rejected
// argument, and a Cox fit on a small fixture (hazkit_cox).
#include <hazkit/hazkit.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

int main() {
    // The fixture of consumer.c, shuffled: prepare() must sort it back.
    const std::vector<double> time = {9, 2, 5, 1, 9, 1};
    const std::vector<double> status = {1, 1, 0, 1, 0, 0};
    const std::vector<double> x = {0.5, 1.0, 0.0, 2.0, 1.5, 0.25};  // one covariate
    const hazkit::prepared d = hazkit::prepare(time, status, hazkit::matrix_view(x, 6, 1));
    int failures = 0;

    // Times 1 1 2 5 9 9; at risk 6 4 3 2; events 1 1 0 1.
    const hazkit::survival_curve km = hazkit::kaplan_meier(d.idx, d.status);
    const double want[4] = {5.0 / 6, 5.0 / 6 * 3 / 4, 5.0 / 6 * 3 / 4, 5.0 / 6 * 3 / 4 / 2};
    for (int k = 0; k < 4; ++k)
        if (std::fabs(km.surv[k] - want[k]) > 1e-15) {
            std::printf("surv[%d] = %.17g, expected %.17g\n", k, km.surv[k], want[k]);
            ++failures;
        }

    try {
        (void)hazkit::kaplan_meier(d.idx, std::vector<double>(5));
        std::printf("a short status vector was accepted\n");
        ++failures;
    } catch (const std::invalid_argument& e) {
        std::printf("rejected as expected: %s\n", e.what());
    }

    const hazkit::cox_fit fit = hazkit::fit_cox(d);
    if (!fit.converged || !std::isfinite(fit.se[0])) {
        std::printf("Cox fit: %s\n", fit.message.c_str());
        ++failures;
    }
    if (failures == 0)
        std::printf("C++ consumer: ok (coef %.6f, se %.6f, loglik %.6f)\n", fit.coef[0],
                    fit.se[0], fit.loglik);
    return failures == 0 ? 0 : 1;
}
