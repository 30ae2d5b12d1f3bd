// A Cox model small enough to solve by hand: partial-likelihood terms,
// residuals and Breslow's hazard in closed form in r = exp(beta), plus the
// IEEE outcomes of zero and infinite risk-set sums.
#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;

namespace {

// Six subjects, a tie at the second time, censorings at the third and the
// fourth; covariate 0 is z, covariate 1 is the constant 1, the rest 0.  Only
// beta[0] = b is non-zero, so eta = b z and w = r^z with r = exp(b).
//
//   j   idx status z    w
//   0    1     1   1    r
//   1    2     1   0    1
//   2    2     1   1    r      (tied with subject 1)
//   3    3     0   1    r      (censored)
//   4    4     1   0    1
//   5    4     0   0    1      (censored, tied with an event)
//
// Slot totals of w: (r, 1 + r, r, 2); reverse cumulation
//   s0 = (3r + 3, 2r + 3, r + 2, 2).
// Slot totals of w z: (r, r, r, 0), so s1[.][0] = (3r, 2r, r, 0); and
// s1[.][1] = s0, bit for bit, since w * 1 = w and the additions are the same.
// Events per slot d = (1, 2, 0, 1).
//
// comlik:  lik = (r/(3r+3), 1/(2r+3), r/(2r+3), r/(r+2), 1/2, 1/2).
// comlik1: resid[.][0] = z - s1/s0
//            = (1/(r+1), -2r/(2r+3), 3/(2r+3), 2/(r+2), 0, 0);
//          resid[.][1] = 1 - s0/s0 = 0 exactly; every other column 0 - 0 = 0.
// hazc:    increments d/s0 = (1/(3r+3), 2/(2r+3), 0, 1/2),
//          d/s0^2 = (1/(3r+3)^2, 2/(2r+3)^2, 0, 1/4),
//          s1[.][0] d/s0^2 = (3r/(3r+3)^2, 4r/(2r+3)^2, 0, 0),
//          each cumulated first to last; column 1 of dhaz is s0 d/s0^2, the
//          haz increment to rounding.  d haz / d b = -dhaz[.][0]: e.g.
//          d/db 1/(3r+3) = -3r/(3r+3)^2.
// Log partial likelihood over the events (subjects 0, 1, 2, 4):
//   log(r/(3r+3)) + log(1/(2r+3)) + log(r/(2r+3)) + log(1/2),
// whose derivative in b is the sum of resid[.][0] over the events,
//   1/(r+1) - 2r/(2r+3) + 3/(2r+3) + 0.
struct Fixture {
    std::vector<double> idx = {1, 2, 2, 3, 4, 4};
    std::vector<double> status = {1, 1, 1, 0, 1, 0};
    std::vector<double> z = {1, 0, 1, 1, 0, 0};
    std::vector<double> x;
    std::vector<double> beta;
    double n = 6;
    double r = 0;

    explicit Fixture(double b) {
        x.assign(6 * NCOV, 0.0);
        for (size_t j = 0; j < 6; ++j) {
            x[j * NCOV + 0] = z[j];
            x[j * NCOV + 1] = 1.0;
        }
        beta = beta_one(b);
        const double one = 1;
        expo(&b, &one, &r);  // the library's own exp(b)
    }
};

const double kBetas[] = {0.0, 0.5, -0.7, 1.3, -2.0};

TEST(CoxFixture, PartialLikelihoodRatios) {
    for (double b : kBetas) {
        SCOPED_TRACE(b);
        Fixture f(b);
        const double r = f.r;
        GuardedArray lik(6);
        lik.fill(kUntouched);
        comlik(f.x.data(), f.idx.data(), &f.n, f.beta.data(), lik.data());
        const double want[] = {r / (3 * r + 3), 1 / (2 * r + 3), r / (2 * r + 3), r / (r + 2),
                               0.5, 0.5};
        for (size_t j = 0; j < 6; ++j) EXPECT_WITHIN_ULP(want[j], lik[j], kFewUlp) << j;
        // The last slot (two subjects of weight 1, s0 = 2) is exact.
        EXPECT_BITS_EQ(0.5, lik[4]);
        EXPECT_BITS_EQ(0.5, lik[5]);
    }
}

TEST(CoxFixture, ResidualsAndScore) {
    for (double b : kBetas) {
        SCOPED_TRACE(b);
        Fixture f(b);
        const double r = f.r;
        GuardedArray resid(6 * NCOV);
        resid.fill(kUntouched);
        comlik1(f.x.data(), f.idx.data(), &f.n, f.beta.data(), resid.data());
        const double want0[] = {1 / (r + 1), -2 * r / (2 * r + 3), 3 / (2 * r + 3), 2 / (r + 2),
                                0, 0};
        for (size_t j = 0; j < 6; ++j) {
            EXPECT_WITHIN_ULP(want0[j], resid[j * NCOV], kSomeUlp) << j;
            for (size_t c = 1; c < NCOV; ++c) EXPECT_BITS_EQ(0.0, resid[j * NCOV + c]) << j << "," << c;
        }
        // The score: derivative of the log partial likelihood, by central
        // differences of log lik over the events, against the residuals.
        auto loglik = [&](double bb) {
            Fixture g(bb);
            double lik[6];
            comlik(g.x.data(), g.idx.data(), &g.n, g.beta.data(), lik);
            double s = 0;
            for (size_t j = 0; j < 6; ++j)
                if (g.status[j] == 1) s += std::log(lik[j]);
            return s;
        };
        const double h = 1e-5;
        const double numeric = (loglik(b + h) - loglik(b - h)) / (2 * h);
        double score = 0;
        for (size_t j = 0; j < 6; ++j)
            if (f.status[j] == 1) score += resid[j * NCOV];
        EXPECT_NEAR(numeric, score, 1e-8);
    }
}

TEST(CoxFixture, BreslowHazard) {
    for (double b : kBetas) {
        SCOPED_TRACE(b);
        Fixture f(b);
        const double r = f.r;
        GuardedArray haz(4), hvar(4), dhaz(4 * NCOV);
        haz.fill(kUntouched);
        hvar.fill(kUntouched);
        dhaz.fill(kUntouched);
        hazc(f.x.data(), f.idx.data(), f.status.data(), &f.n, f.beta.data(), haz.data(), dhaz.data(),
             hvar.data());
        const double a = 3 * r + 3, c = 2 * r + 3;
        const double ih[] = {1 / a, 2 / c, 0, 0.5};
        const double iv[] = {1 / (a * a), 2 / (c * c), 0, 0.25};
        const double id[] = {3 * r / (a * a), 4 * r / (c * c), 0, 0};
        double ch = 0, cv = 0, cd = 0;
        for (size_t k = 0; k < 4; ++k) {
            ch += ih[k];
            cv += iv[k];
            cd += id[k];
            EXPECT_WITHIN_ULP(ch, haz[k], kSomeUlp) << k;
            EXPECT_WITHIN_ULP(cv, hvar[k], kSomeUlp) << k;
            EXPECT_WITHIN_ULP(cd, dhaz[k * NCOV], kSomeUlp) << k;
            EXPECT_WITHIN_ULP(haz[k], dhaz[k * NCOV + 1], kSomeUlp) << k;
            for (size_t cc = 2; cc < NCOV; ++cc) EXPECT_BITS_EQ(0.0, dhaz[k * NCOV + cc]);
        }
        // The censored third time adds exactly zero.
        EXPECT_BITS_EQ(haz[1], haz[2]);
        EXPECT_BITS_EQ(hvar[1], hvar[2]);
        EXPECT_BITS_EQ(dhaz[1 * NCOV], dhaz[2 * NCOV]);
        // dhaz is minus the derivative of haz in beta[0].
        const double h = 1e-5;
        double hp[4], hm[4], dd[4 * NCOV], vv[4];
        Fixture fp(b + h), fm(b - h);
        hazc(fp.x.data(), fp.idx.data(), fp.status.data(), &fp.n, fp.beta.data(), hp, dd, vv);
        hazc(fm.x.data(), fm.idx.data(), fm.status.data(), &fm.n, fm.beta.data(), hm, dd, vv);
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(-(hp[k] - hm[k]) / (2 * h), dhaz[k * NCOV], 1e-8);
    }
}

TEST(CoxFixture, AhazcOnTheRelativeRisksIsHazc) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    for (double b : kBetas) {
        Fixture f(b);
        double eta[6], w[6], want[4], dhaz[4 * NCOV], hvar[4];
        clin(f.x.data(), &f.n, f.beta.data(), eta);
        expo(eta, &f.n, w);
        hazc(f.x.data(), f.idx.data(), f.status.data(), &f.n, f.beta.data(), want, dhaz, hvar);
        GuardedArray haz(4);
        ahazc(w, f.idx.data(), f.status.data(), &f.n, haz.data());
        EXPECT_ARRAY_BITS_EQ(want, haz.data(), 4) << b;
    }
#endif
}

// hazc at m = 1: no cumulation; haz = d/s0, hvar = d/s0^2, dhaz = s1 d/s0^2.
TEST(Breslow, SingleTime) {
    // beta zero: s0 = 3 and s1[0][c] = sum of x; status (1, 0, 1): d = 2.
    std::vector<double> x(3 * NCOV);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 5) - 2.0;
    const std::vector<double> idx = {1, 1, 1}, status = {1, 0, 1}, beta(NCOV, 0.0);
    const double n = 3;
    GuardedArray haz(1), hvar(1), dhaz(NCOV);
    hazc(x.data(), idx.data(), status.data(), &n, beta.data(), haz.data(), dhaz.data(), hvar.data());
    EXPECT_BITS_EQ(2.0 / 3.0, haz[0]);
    EXPECT_BITS_EQ(2.0 / 9.0, hvar[0]);
    for (size_t c = 0; c < NCOV; ++c) {
        const double s1 = ((0.0 + x[c]) + x[NCOV + c]) + x[2 * NCOV + c];
        EXPECT_BITS_EQ((s1 * 2.0) / 9.0, dhaz[c]) << c;
    }
}

// status all zero: every output is a zero; the sign of each zero of dhaz is
// that of s1 * 0, so a covariate negative for every subject gives -0 in every
// row (-0 + -0 stays -0), a positive one +0.
TEST(Breslow, NoEventsGiveSignedZeros) {
    std::vector<double> x(5 * NCOV, 0.0);
    for (size_t j = 0; j < 5; ++j) {
        x[j * NCOV + 0] = -1.0 - static_cast<double>(j);
        x[j * NCOV + 1] = 2.0;
    }
    const std::vector<double> idx = {1, 2, 2, 3, 5}, status(5, 0.0);
    const auto beta = beta_one(0.3, 1);
    const double n = 5;
    GuardedArray haz(5), hvar(5), dhaz(5 * NCOV);
    hazc(x.data(), idx.data(), status.data(), &n, beta.data(), haz.data(), dhaz.data(), hvar.data());
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_BITS_EQ(0.0, haz[k]) << k;
        EXPECT_BITS_EQ(0.0, hvar[k]) << k;
        EXPECT_BITS_EQ(-0.0, dhaz[k * NCOV + 0]) << k;
        EXPECT_BITS_EQ(0.0, dhaz[k * NCOV + 1]) << k;
        // Columns with x = 0: s1 = +0, so +0 too.  Slot 3 is empty, but its s1
        // is slot 4's, negative in column 0, so its increment is -0 as well.
        EXPECT_BITS_EQ(0.0, dhaz[k * NCOV + 5]) << k;
    }
}

// Zero risk-set sums: relative risks that underflow to 0 from the third time
// on.  The slot with events gets +inf, the slot without gets NaN (0/0), and
// the forward cumulation carries them on.
TEST(Breslow, ZeroRiskSetSums) {
    std::vector<double> x(5 * NCOV, 0.0);
    const double z[] = {0, 0, -800, -800, -800};
    for (size_t j = 0; j < 5; ++j) x[j * NCOV] = z[j];
    const std::vector<double> idx = {1, 2, 3, 4, 4}, beta = beta_one(1.0);
    const double n = 5;
    {
        const std::vector<double> status = {1, 0, 1, 0, 1};
        double haz[4], hvar[4], dhaz[4 * NCOV];
        hazc(x.data(), idx.data(), status.data(), &n, beta.data(), haz, dhaz, hvar);
        EXPECT_TRUE(std::isfinite(haz[0]) && std::isfinite(haz[1]));
        EXPECT_BITS_EQ(kInf, haz[2]);  // d = 1 over s0 = 0
        EXPECT_BITS_EQ(kInf, hvar[2]);
        EXPECT_BITS_EQ(kInf, haz[3]);  // inf + inf
    }
    {
        const std::vector<double> status = {1, 0, 0, 1, 1};
        double haz[4], hvar[4], dhaz[4 * NCOV];
        hazc(x.data(), idx.data(), status.data(), &n, beta.data(), haz, dhaz, hvar);
        EXPECT_TRUE(std::isnan(haz[2]));  // 0/0
        EXPECT_TRUE(std::isnan(haz[3]));  // carried on
        EXPECT_TRUE(std::isnan(dhaz[3 * NCOV]));
    }
#if HAZKIT_TEST_FULL
    {
        // ahazc with zero weights from slot 2 on: +inf where events, NaN
        // where none, non-finite ever after.
        const std::vector<double> w = {1, 2, 0, 0, 0}, status = {1, 0, 1, 0, 0};
        double haz[4];
        ahazc(w.data(), idx.data(), status.data(), &n, haz);
        EXPECT_BITS_EQ(1.0 / 3.0, haz[0]);
        EXPECT_BITS_EQ(1.0 / 3.0, haz[1]);
        EXPECT_BITS_EQ(kInf, haz[2]);
        EXPECT_TRUE(std::isnan(haz[3]));  // 0/0 + inf
    }
#endif
}

// ahazc over many subjects in time order, where the runs are summed block by
// block from the end: runs that cross a block's first subject, a run longer
// than a block, blocks that span more slots than subjects (empty slots), an
// empty slot just below a block, the subjects out of order far below the
// last block (the slots above it are finished by then), events other than 0
// and 1 in one stretch, and sizes on both sides of the cached form's limit.
// Each against the plain version, bit for bit, with haz against a guard page.
TEST(Breslow, AhazcOverManyBlocksOfSubjects) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // Runs of `tie` subjects, slot after slot; `gap` empty slots left before
    // every run that starts from subject `gap_from` to `gap_to`.
    auto runs = [](int32_t count, int32_t tie, int32_t gap = 0, int32_t gap_from = 0,
                   int32_t gap_to = 0) {
        std::vector<double> idx;
        double t = 1;
        for (int32_t j = 0; j < count; ++j) {
            if (j % tie == 0 && j >= gap_from && j < gap_to) t += gap;
            idx.push_back(t);
            if (j % tie == tie - 1) t += 1;
        }
        return idx;
    };
    // A run of `len` subjects from subject `at`, runs of three elsewhere.
    auto long_run = [](int32_t count, int32_t at, int32_t len) {
        std::vector<double> idx;
        double t = 1;
        for (int32_t j = 0; j < count; ++j) {
            const bool inside = j >= at && j < at + len;
            if (j > 0 && (j == at || (!inside && (j == at + len || j % 3 == 0)))) t += 1;
            idx.push_back(t);
        }
        return idx;
    };
    auto swapped = [](std::vector<double> idx, int32_t j) {
        std::swap(idx[static_cast<size_t>(j)], idx[static_cast<size_t>(j) + 100]);
        return idx;
    };
    const struct {
        std::vector<double> idx;
        const char* why;
        bool fractional;  // events 0.5, 2, 1/3, ... over subjects 3000 .. 3999
    } rows[] = {
        {runs(10000, 3), "ties of three over several blocks", false},
        {runs(10000, 1), "distinct times", false},
        {runs(10000, 7), "ties of seven, fractional events", true},
        {long_run(9000, 2500, 5000), "a run longer than a block", false},
        {long_run(9000, 6000, 2048), "a run of one block's length", false},
        {runs(9000, 2, 3, 1000, 4000), "blocks spanning more slots than subjects", false},
        {runs(9000, 3, 1, 0, 9000), "an empty slot below every run, blocks' too", false},
        {swapped(runs(9000, 3), 50), "out of order far below the last block", false},
        {runs(1 << 17, 4), "ties at the cached form's limit", false},
        {runs((1 << 17) + 1, 4), "ties one past it", false},
    };
    hzt::Rng rng(91);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto nn = static_cast<int32_t>(r.idx.size());
        const double n = nn;
        std::vector<double> w(r.idx.size()), status = hzt::status01(rng, nn);
        for (auto& v : w) v = rng.uniform(0.1, 3.0);
        w[7] = -0.0;  // a signed zero among the weights
        if (r.fractional) {
            const auto f = hzt::status_fractional(rng, 1000);
            std::copy(f.begin(), f.end(), status.begin() + 3000);
        }
        const auto slots = static_cast<size_t>(r.idx.back());
        GuardedArray haz(slots);
        haz.fill(kUntouched);
        ASSERT_TRUE(hzt::runs_without_fault(
            [&] { ahazc(w.data(), r.idx.data(), status.data(), &n, haz.data()); }));
        std::vector<double> want(slots);
        plain::ahazc(w.data(), r.idx.data(), status.data(), &n, want.data());
        EXPECT_ARRAY_BITS_EQ(want.data(), haz.data(), slots);
    }
#endif
}

// comlik and comlik1 with risk sets of zero and of infinite sum.
TEST(PartialLikelihood, ZeroAndInfiniteDenominators) {
    const std::vector<double> idx = {1, 2, 3};
    const double n = 3;
    {
        // Subjects 1 and 2 underflow: s0[1] = s0[2] = 0, lik = 0/0 = NaN.
        std::vector<double> x(3 * NCOV, 0.0);
        x[1 * NCOV] = -800;
        x[2 * NCOV] = -800;
        const auto beta = beta_one(1.0);
        double lik[3], resid[3 * NCOV];
        comlik(x.data(), idx.data(), &n, beta.data(), lik);
        comlik1(x.data(), idx.data(), &n, beta.data(), resid);
        EXPECT_BITS_EQ(1.0, lik[0]);
        EXPECT_TRUE(std::isnan(lik[1]) && std::isnan(lik[2]));
        for (size_t c = 0; c < NCOV; ++c) {
            EXPECT_TRUE(std::isnan(resid[1 * NCOV + c])) << c;
            EXPECT_TRUE(std::isnan(resid[2 * NCOV + c])) << c;
        }
    }
    {
        // Subject 1 overflows: s0[0] = s0[1] = inf.  lik[0] = 1/inf = 0,
        // lik[1] = inf/inf = NaN, lik[2] = 1 (alone in its risk set).
        std::vector<double> x(3 * NCOV, 0.0);
        x[1 * NCOV] = 1000;
        const auto beta = beta_one(1.0);
        double lik[3], resid[3 * NCOV];
        comlik(x.data(), idx.data(), &n, beta.data(), lik);
        comlik1(x.data(), idx.data(), &n, beta.data(), resid);
        EXPECT_BITS_EQ(0.0, lik[0]);
        EXPECT_TRUE(std::isnan(lik[1]));
        EXPECT_BITS_EQ(1.0, lik[2]);
        // Rows 0 and 1 are divided by inf, and their s1 holds inf * x (inf
        // in column 0, inf * 0 = NaN elsewhere): NaN throughout.  Row 2 is
        // alone in its risk set: 0 - 0/1.
        EXPECT_ALL_NAN(resid, 2 * NCOV);
        for (size_t c = 0; c < NCOV; ++c) EXPECT_BITS_EQ(0.0, resid[2 * NCOV + c]) << c;
    }
}

TEST(PartialLikelihood, ZeroCoefficients) {
    // lik[j] = 1 / (number at risk), resid = x minus the plain mean over the
    // risk set; the subject alone in the last slot has lik 1 and resid 0.
    const std::vector<double> idx = {1, 1, 2, 3}, beta(NCOV, 0.0);
    std::vector<double> x(4 * NCOV);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7) % 11) - 5.0;
    const double n = 4;
    double lik[4], resid[4 * NCOV];
    comlik(x.data(), idx.data(), &n, beta.data(), lik);
    comlik1(x.data(), idx.data(), &n, beta.data(), resid);
    EXPECT_BITS_EQ(0.25, lik[0]);
    EXPECT_BITS_EQ(0.25, lik[1]);
    EXPECT_BITS_EQ(0.5, lik[2]);
    EXPECT_BITS_EQ(1.0, lik[3]);
    for (size_t c = 0; c < NCOV; ++c) {
        EXPECT_BITS_EQ(0.0, resid[3 * NCOV + c]) << c;
        const double mean2 = (x[2 * NCOV + c] + x[3 * NCOV + c]) / 2;
        EXPECT_BITS_EQ(x[2 * NCOV + c] - mean2, resid[2 * NCOV + c]) << c;
        // The two tied subjects have the same mean subtracted.
        EXPECT_BITS_EQ(x[0 * NCOV + c] - resid[0 * NCOV + c], x[1 * NCOV + c] - resid[1 * NCOV + c])
            << c;
    }
}

}  // namespace
