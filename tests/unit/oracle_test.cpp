// A 24-subject data set with ties and censorings, two covariates, checked
// against R's survival package (Breslow ties, coefficients held fixed).  The
// expected values were produced by r_oracle.R in this folder, which holds the
// same data; R sums in other orders, so the comparison is relative, 1e-12.
#include "unit_common.hpp"

using namespace hzu;

namespace {

// Produced by: Rscript r_oracle.R  (survival 3.5.3)
const double kLogLik[] = {-44.201310393666795};
// Entry 0 belongs to covariate 0 and entry 1 to covariate 2, the only two with nonzero data.
const double kScore[] = {-5.8508207769249863, 2.0723865122793002};
const double kBreslow[] = {0.057059077150168475, 0.25581586034496312, 0.33316426973305585,
                           0.49709495945993804,  0.59520310197938486, 0.90145349669854824,
                           1.3798522546087719,   1.6643265893061838,  2.130826017254738,
                           3.4102500218718896};
// Product of (1 - events / at risk): 1 - 1/24 = 0.9583 at time 3, then times 1 - 3/21 at time 5
// gives 0.8214, the censored subjects at time 3 having left the risk set.
const double kSurv[] = {0.95833333333333337, 0.8214285714285714,  0.77310924369747891,
                        0.67002801120448174, 0.61848739495798322, 0.46386554621848741,
                        0.28991596638655465, 0.23193277310924373, 0.17394957983193279,
                        0.057983193277310927};
// Survival squared times the running sum of d / (r (r - d)): the first entry is (23/24)^2 / (24 *
// 23) = 0.00166.
const double kGreenwood[] = {0.0016637731481481482, 0.0065774821833495308, 0.0080238389638274139,
                             0.010631282146149683,  0.011510701232214749,  0.012451748470025677,
                             0.011167809313542519,  0.0098370385227744116, 0.0080548721960360999,
                             0.0031363529346488967};
// Running sum of events / at risk: 1/24 = 0.0417, then + 3/21 = 0.1845, up to a last step of 2/3
// at time 30.
const double kCumHaz[] = {0.041666666666666664, 0.18452380952380951, 0.2433473389355742,
                          0.37668067226890756,  0.45360374919198448, 0.70360374919198443,
                          1.0786037491919844,   1.2786037491919844,  1.5286037491919844,
                          2.1952704158586509};

constexpr double kOracleTol = 1e-12;  // relative

// Must stay ascending: the ranks below come from comparing neighbours, so a time that reappeared
// later would get a second rank.
const double kTime[] = {3, 3, 3, 5, 5, 5, 5, 7, 7, 8, 8, 11, 15, 15, 15, 15, 18, 18, 18, 23, 25, 30, 30, 30};
const double kStatus[] = {1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
const double kZ1[] = {-0.65, 0.36, -0.18, -2.01, 0.47, 1.33, 0.95, 0.31, -1.79, 0.39, -0.44, -0.31,
                      0.84,  -0.32, -0.69, -0.25, 0.19, -0.3, -0.59, 0.79, 0.64, -1.25, 1.49, 0.14};
const double kZ2[] = {1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1};
// kM is the number of distinct times and sizes the per-time outputs, so it has to change along
// with kTime.
constexpr int kN = 24, kM = 10;

// z1 in covariate 0, z2 in covariate 2, beta = (0.4, 0, -0.8, 0, ...);
// idx is the rank of each time among the distinct times.
struct Data {
    std::vector<double> idx, status, x, beta;
    // Counts are doubles because the library routines take them by address as double.
    double n = kN, m = kM;
    Data() : status(kStatus, kStatus + kN), x(kN * NCOV, 0.0), beta(NCOV, 0.0) {
        double rank = 0;
        for (int j = 0; j < kN; ++j) {
            // Times 3, 3, 3, 5 give ranks 1, 1, 1, 2; testing j == 0 first avoids reading before
            // the array.
            if (j == 0 || kTime[j] != kTime[j - 1]) rank += 1;
            idx.push_back(rank);
            x[static_cast<size_t>(j) * NCOV + 0] = kZ1[j];
            x[static_cast<size_t>(j) * NCOV + 2] = kZ2[j];
        }
        beta[0] = 0.4;
        beta[2] = -0.8;
    }
};

// The tolerance scales with the expected value, so an expected zero would demand an exact match.
void expect_relative(const double* want, const double* got, int count) {
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(want[i], got[i], kOracleTol * std::fabs(want[i])) << "[" << i << "]";
}

TEST(Oracle, PartialLikelihoodAndScore) {
    Data d;
    // Fatal on purpose: if the last rank were not kM, the data and the expected tables would no
    // longer correspond.
    ASSERT_EQ(kM, static_cast<int>(d.idx.back()));
    std::vector<double> lik(kN), resid(kN * NCOV);
    comlik(d.x.data(), d.idx.data(), &d.n, d.beta.data(), lik.data());
    comlik1(d.x.data(), d.idx.data(), &d.n, d.beta.data(), resid.data());
    double loglik = 0, score0 = 0, score2 = 0;
    // Both routines fill an entry or row for each subject, but only the 18 events contribute to
    // the sums; censored subjects count through the risk sets alone.
    for (int j = 0; j < kN; ++j)
        if (kStatus[j] == 1) {
            loglik += std::log(lik[static_cast<size_t>(j)]);
            // Residuals are stored by subject, NCOV to a row, hence the stride.
            score0 += resid[static_cast<size_t>(j) * NCOV + 0];
            score2 += resid[static_cast<size_t>(j) * NCOV + 2];
        }
    const double score[] = {score0, score2};
    expect_relative(kLogLik, &loglik, 1);
    expect_relative(kScore, score, 2);
}

TEST(Oracle, BreslowHazard) {
    Data d;
    std::vector<double> haz(kM), dhaz(kM * NCOV), hvar(kM);
    // No count of times is passed here, unlike kaplan and nelson, so the kM-sized buffers depend
    // on the ranks ending at kM.
    hazc(d.x.data(), d.idx.data(), d.status.data(), &d.n, d.beta.data(), haz.data(), dhaz.data(),
         hvar.data());
    expect_relative(kBreslow, haz.data(), kM);
}

TEST(Oracle, KaplanMeierAndNelsonAalen) {
    Data d;
    std::vector<double> surv(kM), hvar(kM), cumhaz(kM), nvar(kM);
    kaplan(d.idx.data(), &d.n, &d.m, d.status.data(), surv.data(), hvar.data());
    nelson(d.idx.data(), &d.n, &d.m, d.status.data(), cumhaz.data(), nvar.data());
    expect_relative(kSurv, surv.data(), kM);
    expect_relative(kGreenwood, hvar.data(), kM);
    expect_relative(kCumHaz, cumhaz.data(), kM);
}

}  // namespace
