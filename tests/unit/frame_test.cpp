// Count cells, time slots, the linear predictor and the exponential.
#include "unit_common.hpp"

using namespace hzu;
using hzt::Guard;
using hzt::GuardedArray;

namespace {

// Count cell read by truncation, seen through clin: a cell that reads as k
// writes eta[0 .. k-1] and reads only the first k rows of x; a cell that reads
// as 0 or less reads and writes nothing.
struct CountRow {
    double cell;
    int expected;  // elements written; 0 for every count <= 0
    const char* why;
};

const CountRow kCountCells[] = {
    {3.0, 3, "whole value"},
    {3.9, 3, "3.9 truncates to 3"},
    {0.7, 0, "0.7 truncates to 0"},
    {1.0, 1, "one subject"},
    {-0.5, 0, "-0.5 truncates to 0"},
    {-0.0, 0, "negative zero"},
    {-2.7, 0, "-2.7 truncates to -2, a negative count"},
    {kNaN, 0, "NaN reads as INT32_MIN"},
    {kInf, 0, "+inf reads as INT32_MIN"},
    {-kInf, 0, "-inf reads as INT32_MIN"},
    {2147483648.0, 0, "2^31 is outside int32 and reads as INT32_MIN"},
    {1e300, 0, "far outside int32"},
    {-2147483649.0, 0, "below INT32_MIN"},
    {-2147483648.0, 0, "INT32_MIN itself, negative"},
};

TEST(CountCell, ClinWritesExactlyTheTruncatedCount) {
    hzt::Rng rng(11);
    for (const auto& row : kCountCells) {
        SCOPED_TRACE(row.why);
        const auto k = static_cast<size_t>(row.expected);
        // x holds exactly k rows against a guard page, eta exactly k elements.
        GuardedArray x(k * NCOV), eta(k), beta(NCOV);
        for (size_t i = 0; i < k * NCOV; ++i) x[i] = rng.normal();
        for (size_t c = 0; c < NCOV; ++c) beta[c] = rng.normal();
        eta.fill(kUntouched);
        clin(x.data(), &row.cell, beta.data(), eta.data());
        std::vector<double> want(k);
        const double kd = static_cast<double>(k);
        plain::clin(x.data(), &kd, beta.data(), want.data());
        EXPECT_ARRAY_BITS_EQ(want.data(), eta.data(), k);
    }
}

TEST(CountCell, ExpoWritesExactlyTheTruncatedCount) {
    for (const auto& row : kCountCells) {
        SCOPED_TRACE(row.why);
        const auto k = static_cast<size_t>(row.expected);
        GuardedArray in(k), out(k);
        for (size_t i = 0; i < k; ++i) in[i] = 0.25 * static_cast<double>(i);
        out.fill(kUntouched);
        expo(in.data(), &row.cell, out.data());
        for (size_t i = 0; i < k; ++i) EXPECT_WITHIN_ULP(std::exp(in[i]), out[i], 1) << i;
    }
}

TEST(CountCell, NegativeCountsLeaveOutputsAlone) {
    // Outputs of one element, prefilled: clin and expo must leave them.
    const double cells[] = {0.0, 0.7, -0.5, -2.7, kNaN, kInf, 2147483648.0};
    const std::vector<double> x(NCOV, 1.0), beta(NCOV, 1.0);
    for (double cell : cells) {
        double eta = kUntouched, w = kUntouched;
        clin(x.data(), &cell, beta.data(), &eta);
        expo(x.data(), &cell, &w);
        EXPECT_TRUE(untouched(eta)) << cell;
        EXPECT_TRUE(untouched(w)) << cell;
    }
}

// A count used as a real runs its loop ceil(c) times: ds's clearing, bounded
// by its m cell, writes exactly that many zeros (n = 0: no subject is read).
TEST(CountCell, UsedAsARealRunsCeilTimes) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    const struct {
        double m;
        size_t cleared;
    } rows[] = {{3.0, 3}, {2.5, 3}, {3.5, 4}, {0.2, 1}, {1.0, 1}, {0.0, 0},
                {-1.0, 0}, {-0.5, 0}, {kNaN, 0}, {-kInf, 0}};
    const double n0 = 0.0;
    for (const auto& r : rows) {
        GuardedArray idx(0, Guard::Before), status(0, Guard::Before), nevent(r.cleared);
        nevent.fill(kUntouched);
        ds(idx.data(), status.data(), &n0, &r.m, nevent.data());
        for (size_t i = 0; i < r.cleared; ++i) EXPECT_BITS_EQ(0.0, nevent[i]) << "m " << r.m;
    }
#endif
}

// The same rule through nbrisk's len (both builds): len = 2.5 with step 1 and
// m = 4 fills two points and zeroes a third.
TEST(CountCell, NbriskLenUsedAsAReal) {
    const std::vector<double> idx = {1, 1, 2, 4, 4};
    const double n = 5, len = 2.5, step = 1;
    GuardedArray grid(3);
    grid.fill(kUntouched);
    nbrisk(idx.data(), &n, &len, &step, grid.data());
    const double want[] = {5, 3, 0};
    EXPECT_ARRAY_BITS_EQ(want, grid.data(), 3);
}

// Time slot = trunc(idx - 1.0): seen through nbriskb with a second subject at
// index 3 (m = 3).  Slot 0 gives nrisk (2, 1, 1); slot 1 gives (2, 2, 1).
TEST(TimeSlot, FractionalIndicesLandByTruncation) {
    const struct {
        double idx;
        int slot;
    } rows[] = {{1.0, 0}, {1.5, 0}, {0.5, 0}, {0.01, 0}, {1.999, 0}, {2.0, 1}, {2.9, 1}};
    for (const auto& r : rows) {
        const std::vector<double> idx = {r.idx, 3.0};
        const double n = 2, unused = kNaN;
        GuardedArray nrisk(3);
        nbriskb(idx.data(), &n, &unused, &unused, nrisk.data());
        const double want0[] = {2, 1, 1}, want1[] = {2, 2, 1};
        EXPECT_ARRAY_BITS_EQ(r.slot == 0 ? want0 : want1, nrisk.data(), 3) << "idx " << r.idx;
    }
}

TEST(TimeSlot, TiesAndEmptySlotsThroughSomdsom) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // (1, 1, 2, 2, 2): m = 2, slots (0, 0, 1, 1, 1).
    {
        const std::vector<double> idx = {1, 1, 2, 2, 2}, status = {1, 0, 1, 1, 0};
        const double n = 5, m = 2;
        GuardedArray nrisk(2), nevent(2);
        somdsom(idx.data(), status.data(), &n, &m, nrisk.data(), nevent.data());
        const double r[] = {5, 3}, d[] = {1, 2};
        EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 2);
        EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 2);
    }
    // (1, 3, 3): slot 1 empty: nevent 0 there and nrisk equal to slot 2's.
    {
        const std::vector<double> idx = {1, 3, 3}, status = {1, 1, 0};
        const double n = 3, m = 3;
        GuardedArray nrisk(3), nevent(3);
        somdsom(idx.data(), status.data(), &n, &m, nrisk.data(), nevent.data());
        const double r[] = {3, 2, 2}, d[] = {1, 0, 1};
        EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 3);
        EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 3);
    }
    // Fractional indices 1.5, 0.5 and 2.9 (with a last index of 3).
    {
        const std::vector<double> idx = {1.5, 0.5, 2.9, 3}, status = {1, 2, 4, 8};
        const double n = 4, m = 3;
        GuardedArray nrisk(3), nevent(3);
        somdsom(idx.data(), status.data(), &n, &m, nrisk.data(), nevent.data());
        const double r[] = {4, 2, 1}, d[] = {3, 4, 8};
        EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 3);
        EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 3);
    }
#endif
}

TEST(Clin, ZeroCoefficientsGivePositiveZero) {
    // Every eta starts at +0 and receives products +-0: the result is +0,
    // also when every product is -0 (coefficients -0, positive covariates, or
    // coefficients +0 and negative covariates).  A kernel that starts from the
    // first product instead of from +0 gives -0 here.
    const double n = 3;
    for (double b : {0.0, -0.0}) {
        for (double xv : {2.5, -2.5}) {
            const std::vector<double> x(3 * NCOV, xv), beta(NCOV, b);
            GuardedArray eta(3);
            eta.fill(kUntouched);
            clin(x.data(), &n, beta.data(), eta.data());
            for (size_t j = 0; j < 3; ++j) EXPECT_BITS_EQ(0.0, eta[j]) << b << " " << xv;
        }
    }
}

TEST(Clin, SingleCoefficientOfOnePicksTheColumn) {
    hzt::Rng rng(5);
    const double n = 17;
    const auto x = hzt::covariates(rng, 17);
    for (int c = 0; c < NCOV; ++c) {
        const auto beta = beta_one(1.0, c);
        GuardedArray eta(17);
        clin(x.data(), &n, beta.data(), eta.data());
        // The value of the column exactly; a -0 there comes out as +0, the
        // sum having started at +0.
        for (size_t j = 0; j < 17; ++j)
            EXPECT_BITS_EQ(x[j * NCOV + static_cast<size_t>(c)] + 0.0, eta[j]) << j << "," << c;
    }
}

TEST(Clin, CovariateOrderOfTheSum) {
    // beta = (1, 1, 1, 0, ...), row (2^53, 1, 1): ((0 + 2^53) + 1) + 1 = 2^53
    // in covariate order (each +1 is lost to rounding); other orders of the
    // same three products give 2^53 + 2.
    const std::vector<double> beta = [] {
        std::vector<double> b(NCOV, 0.0);
        b[0] = b[1] = b[2] = 1.0;
        return b;
    }();
    std::vector<double> x(2 * NCOV, 0.0);
    x[0] = 0x1p53;
    x[1] = 1.0;
    x[2] = 1.0;
    x[NCOV + 0] = 1.0;  // second row: (1, 1, 2^53) gives 2^53 + 2
    x[NCOV + 1] = 1.0;
    x[NCOV + 2] = 0x1p53;
    const double n = 2;
    double eta[2];
    clin(x.data(), &n, beta.data(), eta);
    EXPECT_BITS_EQ(0x1p53, eta[0]);
    EXPECT_BITS_EQ(0x1p53 + 2.0, eta[1]);
}

TEST(Clin, NonFiniteInputsFollowIeee) {
    // An infinite covariate times a zero coefficient is NaN; NaN in beta
    // poisons every row.
    std::vector<double> x(2 * NCOV, 1.0);
    x[5] = kInf;
    auto beta = beta_one(1.0, 0);
    const double n = 2;
    double eta[2];
    clin(x.data(), &n, beta.data(), eta);
    EXPECT_TRUE(std::isnan(eta[0]));
    EXPECT_BITS_EQ(1.0, eta[1]);
    beta[7] = kNaN;
    clin(x.data(), &n, beta.data(), eta);
    EXPECT_TRUE(std::isnan(eta[0]) && std::isnan(eta[1]));
}

TEST(Clin, PrefilledOutputGivesTheSameBits) {
    hzt::Rng rng(8);
    const double n = 33;
    const auto x = hzt::covariates(rng, 33);
    const auto beta = hzt::coefficients(rng);
    std::vector<double> zeroed(33, 0.0), junk(33);
    for (auto& v : junk) v = rng.normal() * 1e300;
    junk[3] = kNaN;
    junk[4] = -kInf;
    clin(x.data(), &n, beta.data(), zeroed.data());
    clin(x.data(), &n, beta.data(), junk.data());
    EXPECT_ARRAY_BITS_EQ(zeroed.data(), junk.data(), 33);
}

// Directed values of the exponential, with exact expected bits where the
// result is exact, and the overflow and underflow edges.
TEST(Expo, SpecialValues) {
    const double eta[] = {0.0, -0.0, kInf, -kInf, kNaN, 1000.0, -1000.0, 709.79, -745.14, 709.78};
    const double n = 10;
    double w[10];
    expo(eta, &n, w);
    EXPECT_BITS_EQ(1.0, w[0]);
    EXPECT_BITS_EQ(1.0, w[1]);
    EXPECT_BITS_EQ(kInf, w[2]);
    EXPECT_BITS_EQ(0.0, w[3]);
    EXPECT_TRUE(std::isnan(w[4]));
    EXPECT_BITS_EQ(kInf, w[5]);
    EXPECT_BITS_EQ(0.0, w[6]);
    EXPECT_BITS_EQ(kInf, w[7]);
    EXPECT_BITS_EQ(0.0, w[8]);
    EXPECT_TRUE(std::isfinite(w[9]) && w[9] > 1e308);
}

TEST(Expo, SubnormalRange) {
    // Between about -745.13 and -708.40 the result is subnormal and positive.
    const double eta[] = {-708.5, -720.0, -740.0, -745.0};
    const double n = 4;
    double w[4];
    expo(eta, &n, w);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(w[i], 0.0) << eta[i];
        EXPECT_LT(w[i], std::numeric_limits<double>::min()) << eta[i];
        // within a few ulp of the platform's value (the full build's own
        // exponential need not match it bit for bit)
        EXPECT_WITHIN_ULP(std::exp(eta[i]), w[i], kFewUlp);
    }
}

TEST(Expo, FaithfulOnARangeOfArguments) {
    // Against the platform's exp: at most 1 ulp apart over [-740, 709].
    hzt::Rng rng(3);
    std::vector<double> eta(4000), w(4000);
    for (auto& v : eta) v = rng.uniform(-740.0, 709.0);
    for (size_t i = 0; i < 200; ++i) eta[i] = rng.uniform(-1.0, 1.0);
    const double n = 4000;
    expo(eta.data(), &n, w.data());
    std::vector<double> ref(eta.size());
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = std::exp(eta[i]);
    EXPECT_ARRAY_WITHIN_ULP(ref.data(), w.data(), w.size(), 1);
}

TEST(Expo, InPlace) {
    hzt::Rng rng(4);
    std::vector<double> v(50), copy;
    for (auto& e : v) e = rng.uniform(-20, 20);
    copy = v;
    std::vector<double> want(50);
    const double n = 50;
    expo(copy.data(), &n, want.data());
    expo(v.data(), &n, v.data());
    EXPECT_ARRAY_BITS_EQ(want.data(), v.data(), 50);
}

}  // namespace
