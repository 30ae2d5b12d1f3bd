// fit_cox and breslow_at_means against R's coxph(ties = "breslow") on the
// bundled trial, and the reporting of fits that do not converge.  The engine's
// own tests against R on many data sets are in tests/cox.
//
// Reference values, computed once with R 4.x and survival 3.5.3 (a tolerance
// far below the default, so that R's own iteration error, about 4e-8
// relative at the default eps = 1e-9, does not enter the comparison):
//
//   library(survival)
//   d <- read.csv("examples/data/veteran.csv")
//   fit <- coxph(Surv(time, status) ~ trt + karno + diagtime + age + prior +
//                  smallcell + adeno + large, data = d, ties = "breslow",
//                control = coxph.control(eps = 1e-14, toler.inf = 1e-10, iter.max = 50))
//   sprintf("%.17g", coef(fit)); sprintf("%.17g", sqrt(diag(vcov(fit))))
//   sprintf("%.17g", fit$loglik)                   # null, fitted
//   sf <- survfit(fit, newdata = as.data.frame(t(colMeans(d[, 3:10]))))
//   sprintf("%.12g", sf$cumhaz[c(1, 10, 50, 101)])
//   sprintf("%.12g", sf$std.err[c(1, 10, 50, 101)])  # of the cumulative hazard
#include "common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using hazkit::matrix_view;
using hazkit::ncov;

constexpr double kRel = 1e-8;

// Breslow ties and R's iteration tightened as for the reference values.
hazkit::cox_options breslow_tight() {
    hazkit::cox_options o;
    o.ties = hazkit::cox_ties::breslow;
    o.tolerance = 1e-14;
    o.max_iterations = 50;
    return o;
}

void expect_rel(double got, double want, double rel, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), rel * std::fabs(want))
        << what << ": " << got << " vs R " << want;
}

hazkit::prepared veteran_prepared() {
    const cpp_api_test::veteran v = cpp_api_test::read_veteran();
    return hazkit::prepare(v.time, v.status, matrix_view(v.x, v.n, v.p));
}

TEST(Cox, VeteranMatchesR) {
    const hazkit::prepared d = veteran_prepared();
    ASSERT_EQ(d.n(), 137u);
    ASSERT_EQ(d.p, 8u);
    const hazkit::cox_fit fit = hazkit::fit_cox(d, breslow_tight());
    ASSERT_TRUE(fit.converged) << fit.message;
    EXPECT_EQ(fit.message, "converged");
    EXPECT_GT(fit.iterations, 0);

    static const char* const names[] = {"trt", "karno", "diagtime", "age",
                                        "prior", "smallcell", "adeno", "large"};
    static const double coef[] = {0.28993587878648724,    -0.03262171851931938,
                                  -9.2001720921373273e-05, -0.0085494236068777516,
                                  0.0072326536766271383,  0.85648665361404464,
                                  1.1882993132581594,     0.39962777880778855};
    static const double se[] = {0.2072101369448533,    0.005505240231955995,
                                0.0091251051892112956, 0.0093041577745979643,
                                0.023213250871545753,  0.27519035104217288,
                                0.30076255580357103,   0.2826625500750431};
    ASSERT_EQ(fit.coef.size(), 8u);
    ASSERT_EQ(fit.se.size(), 8u);
    ASSERT_EQ(fit.cov.size(), 64u);
    for (std::size_t c = 0; c < 8; ++c) {
        expect_rel(fit.coef[c], coef[c], kRel, std::string("coef ") + names[c]);
        expect_rel(fit.se[c], se[c], kRel, std::string("se ") + names[c]);
        EXPECT_EQ(fit.se[c], std::sqrt(fit.cov[c * 8 + c]));
        for (std::size_t r = 0; r < 8; ++r) EXPECT_EQ(fit.cov[r * 8 + c], fit.cov[c * 8 + r]);
    }
    expect_rel(fit.loglik_null, -505.88395628311599, 1e-12, "null log likelihood");
    expect_rel(fit.loglik, -475.17939884819657, 1e-12, "log likelihood");
}

// At the returned coefficients the score, the sum of the event rows of the
// covariate residuals (comlik1 through covariate_residuals), is zero to the
// accuracy of the fit, and the log likelihood is the sum of the logs of the
// event rows of the ratios (comlik).
TEST(Cox, ScoreVanishesAndLikelihoodIsTheRoutinesSum) {
    const hazkit::prepared d = veteran_prepared();
    const hazkit::cox_fit fit = hazkit::fit_cox(d, breslow_tight());
    ASSERT_TRUE(fit.converged) << fit.message;
    std::vector<double> beta(ncov, 0.0);
    std::copy(fit.coef.begin(), fit.coef.end(), beta.begin());
    const std::vector<double> resid = hazkit::covariate_residuals(d.covariates(), d.idx, beta);
    const std::vector<double> lik = hazkit::partial_likelihood_ratios(d.covariates(), d.idx, beta);
    double ll = 0.0;
    for (std::size_t j = 0; j < d.n(); ++j)
        if (d.status[j] == 1.0) ll += std::log(lik[j]);
    expect_rel(ll, fit.loglik, 1e-12, "log likelihood from comlik");
    for (std::size_t c = 0; c < d.p; ++c) {
        double u = 0.0;
        for (std::size_t j = 0; j < d.n(); ++j)
            if (d.status[j] == 1.0) u += resid[j * ncov + c];
        // A score of u moves the maximum by about u * se^2: far below se * 1e-6.
        EXPECT_LT(std::fabs(u) * fit.se[c], 1e-7) << "score of covariate " << c << " = " << u;
    }
}

TEST(Cox, BreslowAtMeansMatchesR) {
    const hazkit::prepared d = veteran_prepared();
    const hazkit::cox_fit fit = hazkit::fit_cox(d, breslow_tight());
    ASSERT_TRUE(fit.converged) << fit.message;
    const hazkit::baseline_hazard b = hazkit::breslow_at_means(d, fit);
    ASSERT_EQ(b.haz.size(), 101u);
    ASSERT_EQ(b.var.size(), 101u);
    EXPECT_EQ(b.time, d.times);
    static const struct {
        std::size_t k;
        double haz, se;
    } want[] = {
        {0, 0.0102485360436, 0.00730735599127},
        {9, 0.109974399305, 0.0269319962518},
        {49, 0.856889371358, 0.112535047646},
        {100, 11.8509218327, 4.79615796073},
    };
    for (const auto& w : want) {
        expect_rel(b.haz[w.k], w.haz, kRel, "haz at slot " + std::to_string(w.k));
        expect_rel(std::sqrt(b.var[w.k]), w.se, kRel, "se at slot " + std::to_string(w.k));
    }
    // The centre is the plain mean of each covariate: mean(trt) = 205/137.
    ASSERT_EQ(b.center.size(), 8u);
    EXPECT_DOUBLE_EQ(b.center[0], 205.0 / 137.0);
}

// Stopping short is reported, with what was reached.
TEST(Cox, IterationLimitIsReported) {
    const hazkit::prepared d = veteran_prepared();
    hazkit::cox_options opt;
    opt.max_iterations = 1;
    const hazkit::cox_fit fit = hazkit::fit_cox(d, opt);
    EXPECT_FALSE(fit.converged);
    EXPECT_EQ(fit.iterations, 1);
    EXPECT_NE(fit.message.find("did not converge in 1 iterations"), std::string::npos)
        << fit.message;
    EXPECT_GT(fit.loglik, fit.loglik_null);  // the step it took improved the fit
    EXPECT_EQ(fit.coef.size(), 8u);

    opt.max_iterations = 0;
    const hazkit::cox_fit none = hazkit::fit_cox(d, opt);
    EXPECT_FALSE(none.converged);
    EXPECT_EQ(none.iterations, 0);
    EXPECT_EQ(none.coef, std::vector<double>(8, 0.0));
    EXPECT_EQ(none.loglik, none.loglik_null);
}

// Every subject with z = 1 dies before every subject with z = 0: the partial
// likelihood increases without bound in beta, and no finite maximum exists.
// The fit says so and names the column, or runs out of iterations; it never
// claims convergence.
TEST(Cox, MonotoneLikelihoodIsNotConvergence) {
    const std::vector<double> time = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> status = {1, 1, 1, 1, 1, 0, 1, 1};
    const std::vector<double> z = {1, 1, 1, 1, 0, 0, 0, 0};
    const hazkit::cox_fit fit =
        hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(z, 8, 1)));
    EXPECT_FALSE(fit.converged);
    EXPECT_EQ(fit.infinite, std::vector<std::size_t>{0}) << fit.message;
    EXPECT_NE(fit.message.find("tends to infinity"), std::string::npos) << fit.message;
    EXPECT_GT(fit.coef[0], 10.0) << fit.message;
}

// Covariates near the edge of the double range are fitted on their own scale:
// the coefficient of 1e200 z is that of z over 1e200, and that of 1e-200 z
// that of z times 1e200.
TEST(Cox, CovariatesOfAnyMagnitudeAreFitted) {
    const std::vector<double> time = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> status = {1, 1, 0, 1, 1, 0, 1, 1};
    const std::vector<double> z = {0.3, -1.1, 0.8, 1.9, -0.4, 0.2, 1.2, -0.7};
    const hazkit::cox_fit unit = hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(z, 8, 1)));
    ASSERT_TRUE(unit.converged) << unit.message;
    for (double scale : {1e200, 1e-200}) {
        std::vector<double> zs(z);
        for (double& v : zs) v *= scale;
        const hazkit::cox_fit fit =
            hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(zs, 8, 1)));
        EXPECT_TRUE(fit.converged) << scale << ": " << fit.message;
        EXPECT_TRUE(fit.aliased.empty()) << scale;
        expect_rel(fit.coef[0] * scale, unit.coef[0], 1e-10, "coefficient times the scale");
        expect_rel(fit.loglik, unit.loglik, 1e-12, "log likelihood");
    }
}

// z2 = 2 z1: the second column is aliased by the first and gets no
// coefficient; the first is fitted as if alone.
TEST(Cox, AliasedColumnGetsNoCoefficient) {
    const std::vector<double> time = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> status = {1, 0, 1, 1, 0, 1, 1, 1, 0, 1};
    std::vector<double> z;
    const double z1[] = {0.3, -1.2, 0.8, 2.0, -0.5, 0.1, 1.1, -0.9, 0.4, -1.6};
    for (double v : z1) {
        z.push_back(v);
        z.push_back(2 * v);
    }
    const hazkit::cox_fit fit =
        hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(z, 10, 2)));
    EXPECT_TRUE(fit.converged) << fit.message;
    EXPECT_EQ(fit.aliased, std::vector<std::size_t>{1});
    EXPECT_TRUE(std::isnan(fit.coef[1]));
    EXPECT_TRUE(std::isnan(fit.se[1]));
    EXPECT_EQ(fit.df, 1u);
    const std::vector<double> alone(z1, z1 + 10);
    const hazkit::cox_fit one =
        hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(alone, 10, 1)));
    expect_rel(fit.coef[0], one.coef[0], 1e-10, "coefficient of the column kept");
    expect_rel(fit.se[0], one.se[0], 1e-10, "its standard error");
}

// One binary covariate, no ties: the fit agrees with the maximum found by a
// fine scan of the closed-form partial likelihood.
//   sorted: z = (1, 0, 1, 0, 1, 0), all events but subject 3;
//   log L(b) = sum over events j of b z_j - log(sum_{i >= j} exp(b z_i)).
TEST(Cox, OneCovariateAgreesWithTheClosedForm) {
    const std::vector<double> time = {1, 2, 3, 4, 5, 6};
    const std::vector<double> status = {1, 1, 1, 0, 1, 1};
    const std::vector<double> z = {1, 0, 1, 0, 1, 0};
    const hazkit::cox_fit fit = hazkit::fit_cox(hazkit::prepare(time, status, matrix_view(z, 6, 1)));
    ASSERT_TRUE(fit.converged) << fit.message;
    auto loglik = [&](double b) {
        double ll = 0;
        for (std::size_t j = 0; j < 6; ++j) {
            if (status[j] != 1) continue;
            double s = 0;
            for (std::size_t i = j; i < 6; ++i) s += std::exp(b * z[i]);
            ll += b * z[j] - std::log(s);
        }
        return ll;
    };
    // Derivatives by differences of the closed form: score 0, and the
    // information gives the standard error.
    const double b = fit.coef[0], h = 1e-4;
    const double score = (loglik(b + h) - loglik(b - h)) / (2 * h);
    const double info = -(loglik(b + h) - 2 * loglik(b) + loglik(b - h)) / (h * h);
    EXPECT_LT(std::fabs(score), 1e-6);
    expect_rel(fit.se[0], 1 / std::sqrt(info), 1e-5, "se from the closed form");
    expect_rel(fit.loglik, loglik(b), 1e-13, "log likelihood");
    expect_rel(fit.loglik_null, loglik(0), 1e-13, "null log likelihood");
}

}  // namespace
