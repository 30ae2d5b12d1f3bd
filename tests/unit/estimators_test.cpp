// Kaplan-Meier with Greenwood's variance, and Nelson-Aalen with its variance.
#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;

namespace {

// Worked example: idx (1, 1, 2, 4, 4), status (1, 0, 1, 0, 1), m = 4, so
// nrisk (5, 3, 2, 2) and nevent (1, 1, 0, 1).
const std::vector<double> kIdx = {1, 1, 2, 4, 4};
const std::vector<double> kStatus = {1, 0, 1, 0, 1};

struct Curves {
    std::vector<double> a, b;
};

Curves run_kaplan(const std::vector<double>& idx, const std::vector<double>& status, double m) {
    const double n = static_cast<double>(idx.size());
    const auto mm = static_cast<size_t>(m);
    GuardedArray surv(mm), hvar(mm);
    surv.fill(kUntouched);
    hvar.fill(kUntouched);
    kaplan(idx.data(), &n, &m, status.data(), surv.data(), hvar.data());
    return {surv.to_vector(), hvar.to_vector()};
}

Curves run_nelson(const std::vector<double>& idx, const std::vector<double>& status, double m) {
    const double n = static_cast<double>(idx.size());
    const auto mm = static_cast<size_t>(m);
    GuardedArray cumhaz(mm), hvar(mm);
    cumhaz.fill(kUntouched);
    hvar.fill(kUntouched);
    nelson(idx.data(), &n, &m, status.data(), cumhaz.data(), hvar.data());
    return {cumhaz.to_vector(), hvar.to_vector()};
}

TEST(KaplanMeier, WorkedExampleInFractions) {
    const auto km = run_kaplan(kIdx, kStatus, 4);
    // surv = (4/5, 8/15, 8/15, 4/15); Greenwood's sum (1/20, 13/60, 13/60, 43/60)
    const double surv[] = {4.0 / 5, 8.0 / 15, 8.0 / 15, 4.0 / 15};
    const double green[] = {1.0 / 20, 13.0 / 60, 13.0 / 60, 43.0 / 60};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_WITHIN_ULP(surv[k], km.a[k], kFewUlp) << k;
        EXPECT_WITHIN_ULP(surv[k] * surv[k] * green[k], km.b[k], kFewUlp) << k;
    }
    EXPECT_WITHIN_ULP(4.0 / 125, km.b[0], kFewUlp);
    // No event at the third time: both carry over unchanged.
    EXPECT_BITS_EQ(km.a[1], km.a[2]);
    EXPECT_BITS_EQ(km.b[1], km.b[2]);
}

TEST(KaplanMeier, AkaplanGivesTheSameSurvival) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    for (uint64_t seed = 0; seed < 20; ++seed) {
        const auto d = hzt::random_dataset(seed, seed % 2 ? hzt::Shape::Fractional : hzt::Shape::Ties);
        const double n = d.n, m = d.m();
        const auto mm = static_cast<size_t>(d.m());
        std::vector<double> surv(mm), hvar(mm);
        GuardedArray asurv(mm);
        kaplan(d.idx.data(), &n, &m, d.status.data(), surv.data(), hvar.data());
        akaplan(d.idx.data(), &n, &m, d.status.data(), asurv.data());
        EXPECT_ARRAY_BITS_EQ(surv.data(), asurv.data(), mm) << d.label;
    }
#endif
}

struct EdgeRow {
    std::vector<double> idx, status;
    double m;
    std::vector<double> surv, hvar;  // expected bits; NaN rows compared as NaN
    const char* why;
};

// Expected values here are exact in binary.
const EdgeRow kKaplanEdges[] = {
    // m = 1: r = 4, d = 2: surv = 1 - 2/4 = 0.5; G = 2 / (2 * 4) = 0.25;
    // hvar = (0.5 * 0.25) * 0.5.
    {{1, 1, 1, 1}, {1, 0, 1, 0}, 1, {0.5}, {0.0625}, "m = 1"},
    // No event at the first time: surv 1, hvar +0.
    {{1, 2, 2}, {0, 1, 0}, 2, {1.0, 0.5}, {0.0, 0.25 * (1.0 / 2)}, "no event first"},
    // Everyone at risk fails at the second time (r = d = 2): surv 0 there;
    // Greenwood divides 2 by 0, hvar = (0 * inf) * 0 = NaN.
    {{1, 2, 2}, {0, 1, 1}, 2, {1.0, 0.0}, {0.0, kNaN}, "all at risk fail"},
    // Weight 2 lets d = r = 3 with a subject still at risk later: surv stays
    // 0 and hvar stays NaN.
    {{1, 2, 2, 3}, {0, 2, 1, 0}, 3, {1.0, 0.0, 0.0}, {0.0, kNaN, kNaN}, "d = r, later risk"},
    // m cell beyond the last slot: nobody at risk at slots 4 and 5, 0/0.
    {{1, 1, 2, 4, 4}, {1, 0, 1, 0, 1}, 6,
     {0.8, 8.0 / 15, 8.0 / 15, 4.0 / 15, kNaN, kNaN}, {}, "m beyond the last slot"},
};

TEST(KaplanMeier, EdgeCases) {
    for (const auto& r : kKaplanEdges) {
        SCOPED_TRACE(r.why);
        const auto km = run_kaplan(r.idx, r.status, r.m);
        for (size_t k = 0; k < r.surv.size(); ++k) {
            if (std::isnan(r.surv[k])) {
                EXPECT_TRUE(std::isnan(km.a[k])) << k;
                EXPECT_TRUE(std::isnan(km.b[k])) << k;
            } else if (r.hvar.empty()) {
                EXPECT_WITHIN_ULP(r.surv[k], km.a[k], kFewUlp) << k;
            } else {
                EXPECT_BITS_EQ(r.surv[k], km.a[k]) << k;
                if (std::isnan(r.hvar[k]))
                    EXPECT_TRUE(std::isnan(km.b[k])) << k;
                else
                    EXPECT_BITS_EQ(r.hvar[k], km.b[k]) << k;
            }
        }
    }
}

TEST(KaplanMeier, FractionalEventIndicators) {
    // One subject with indicator 0.5 counts half an event: r = 2, d = 0.5 at
    // the first time: surv = 0.75, G = 0.5 / (1.5 * 2) = 1/6.
    const auto km = run_kaplan({1, 1}, {0.5, 0}, 1);
    EXPECT_BITS_EQ(0.75, km.a[0]);
    EXPECT_WITHIN_ULP(0.75 * 0.75 / 6, km.b[0], kFewUlp);
}

TEST(NelsonAalen, WorkedExampleInFractions) {
    const auto na = run_nelson(kIdx, kStatus, 4);
    // cumhaz = (1/5, 8/15, 8/15, 31/30); terms 4/125, 2/27, 0, 1/8.
    const double cum[] = {1.0 / 5, 8.0 / 15, 8.0 / 15, 31.0 / 30};
    const double var[] = {4.0 / 125, 4.0 / 125 + 2.0 / 27, 4.0 / 125 + 2.0 / 27,
                          4.0 / 125 + 2.0 / 27 + 1.0 / 8};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_WITHIN_ULP(cum[k], na.a[k], kFewUlp) << k;
        EXPECT_WITHIN_ULP(var[k], na.b[k], kFewUlp) << k;
    }
    EXPECT_BITS_EQ(na.a[1], na.a[2]);
    EXPECT_BITS_EQ(na.b[1], na.b[2]);
}

const EdgeRow kNelsonEdges[] = {
    // m = 1: r = 4, d = 2: 0.5 and (2 * 2) / 64 = 1/16.
    {{1, 1, 1, 1}, {1, 0, 1, 0}, 1, {0.5}, {0.0625}, "m = 1"},
    // d = r = 2 at the second time: increment exactly 1, variance term 0.
    {{1, 2, 2}, {0, 1, 1}, 2, {0.0, 1.0}, {0.0, 0.0}, "all at risk fail"},
    // m cell beyond the last slot: 0/0 from slot 4 on.
    {{1, 1, 2, 4, 4}, {1, 0, 1, 0, 1}, 6, {0.2, 8.0 / 15, 8.0 / 15, 31.0 / 30, kNaN, kNaN},
     {}, "m beyond the last slot"},
};

TEST(NelsonAalen, EdgeCases) {
    for (const auto& r : kNelsonEdges) {
        SCOPED_TRACE(r.why);
        const auto na = run_nelson(r.idx, r.status, r.m);
        for (size_t k = 0; k < r.surv.size(); ++k) {
            if (std::isnan(r.surv[k])) {
                EXPECT_TRUE(std::isnan(na.a[k])) << k;
                EXPECT_TRUE(std::isnan(na.b[k])) << k;
            } else if (r.hvar.empty()) {
                EXPECT_WITHIN_ULP(r.surv[k], na.a[k], kFewUlp) << k;
            } else {
                EXPECT_BITS_EQ(r.surv[k], na.a[k]) << k;
                EXPECT_BITS_EQ(r.hvar[k], na.b[k]) << k;
            }
        }
    }
}

TEST(NelsonAalen, FractionalEventIndicators) {
    // r = 4, d = 0.5 + 2 = 2.5 at the first time: 2.5/4 and (1.5 * 2.5) / 64.
    const auto na = run_nelson({1, 1, 1, 1}, {0.5, 0, 2, 0}, 1);
    EXPECT_BITS_EQ(0.625, na.a[0]);
    EXPECT_BITS_EQ(3.75 / 64, na.b[0]);
}

TEST(Estimators, PrefilledOutputsGiveTheSameBits) {
    for (uint64_t seed = 0; seed < 10; ++seed) {
        const auto d = hzt::random_dataset(seed, hzt::Shape::Fractional);
        const double n = d.n, m = d.m();
        const auto mm = static_cast<size_t>(d.m());
        std::vector<double> a1(mm, 0.0), a2(mm, 0.0), b1(mm, kNaN), b2(mm, -1e300);
        kaplan(d.idx.data(), &n, &m, d.status.data(), a1.data(), a2.data());
        kaplan(d.idx.data(), &n, &m, d.status.data(), b1.data(), b2.data());
        EXPECT_ARRAY_BITS_EQ(a1.data(), b1.data(), mm);
        EXPECT_ARRAY_BITS_EQ(a2.data(), b2.data(), mm);
        std::fill(a1.begin(), a1.end(), 0.0);
        std::fill(a2.begin(), a2.end(), 0.0);
        std::fill(b1.begin(), b1.end(), kInf);
        std::fill(b2.begin(), b2.end(), kNaN);
        nelson(d.idx.data(), &n, &m, d.status.data(), a1.data(), a2.data());
        nelson(d.idx.data(), &n, &m, d.status.data(), b1.data(), b2.data());
        EXPECT_ARRAY_BITS_EQ(a1.data(), b1.data(), mm);
        EXPECT_ARRAY_BITS_EQ(a2.data(), b2.data(), mm);
    }
}

}  // namespace
