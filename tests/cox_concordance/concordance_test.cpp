// coxconc against R's concordance() of a Cox fit, a hand-counted fixture,
// the pair-by-pair definition (pairwise.cpp) on generated data, and bad
// input against guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "hazkit/hazkit_cox.h"
#include "pairwise.hpp"
#include "support/guarded.hpp"

namespace {

using conc_test::Rows;
using hzt::Guard;
using hzt::GuardedArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Result {
    std::array<double, HAZKIT_COX_NCONC> r{};
    std::vector<double> per_stratum;
    std::array<double, 3> status{};
    std::array<double, 5> counts() const {
        return {r[HAZKIT_COX_CONC_CONCORDANT], r[HAZKIT_COX_CONC_DISCORDANT],
                r[HAZKIT_COX_CONC_TIED_X], r[HAZKIT_COX_CONC_TIED_Y], r[HAZKIT_COX_CONC_TIED_XY]};
    }
};

// coxconc on d (p = 0, no offset), with room for the counts of k strata.
Result run(const Rows& d, size_t k = 0) {
    const double none = 0.0;
    const double n = static_cast<double>(d.time.size()), p = 0.0;
    auto ptr = [&](const std::vector<double>& v) { return v.empty() ? &none : v.data(); };
    auto len = [](const std::vector<double>& v) { return static_cast<double>(v.size()); };
    const double nstart = len(d.start), nstrata = len(d.strata), nweights = len(d.weights),
                 ncluster = len(d.cluster), nper = static_cast<double>(5 * k);
    Result out;
    out.per_stratum.assign(5 * k, kNaN);
    coxconc(&n, &p, d.time.data(), d.status.data(), ptr(d.start), &nstart, ptr(d.strata), &nstrata,
            ptr(d.weights), &nweights, &none, &none, d.lp.data(), ptr(d.cluster), &ncluster,
            out.r.data(), k > 0 ? out.per_stratum.data() : nullptr, &nper, out.status.data());
    return out;
}

// ---------------------------------------------------------------------------
// R's concordance(fit) on every stored case that has it.  concordance.coxph
// ranks fit$linear.predictors (survival:::cord.getdata), takes the fit's
// strata, weights and cluster(), so the stored predictors are what it used.

std::vector<double> doubles(const nlohmann::json& v) {
    std::vector<double> out;
    if (v.is_null()) return out;
    for (const auto& e : v) out.push_back(e.get<double>());
    return out;
}

TEST(ConcordanceR, StoredCasesMatch) {
    std::ifstream f(HAZKIT_COX_REFERENCE_JSON);
    ASSERT_TRUE(f) << HAZKIT_COX_REFERENCE_JSON;
    const nlohmann::json ref = nlohmann::json::parse(f);
    int compared = 0;
    for (const auto& c : ref.at("cases")) {
        if (!c.contains("concordance") || c.at("concordance").is_null()) continue;
        const std::string name = c.at("name").get<std::string>();
        const auto& cc = c.at("concordance");
        Rows d;
        d.time = doubles(c.at("time"));
        d.status = doubles(c.at("status"));
        d.start = doubles(c.at("start"));
        d.strata = doubles(c.at("strata"));
        d.weights = doubles(c.at("weights"));
        d.cluster = doubles(c.at("cluster"));
        d.lp = doubles(c.at("fit").at("linear_predictors"));
        ASSERT_EQ(d.lp.size(), d.time.size()) << name;
        const std::vector<double> by_stratum = doubles(cc.at("counts_by_stratum"));
        const Result got = run(d, by_stratum.size() / 5);
        ASSERT_EQ(got.status[0], HAZKIT_COX_OK) << name;
        EXPECT_NEAR(got.r[HAZKIT_COX_CONC_CONCORDANCE], cc.at("concordance").get<double>(), 1e-10)
            << name;
        EXPECT_NEAR(got.r[HAZKIT_COX_CONC_STD], cc.at("std").get<double>(), 1e-10) << name;
        EXPECT_NEAR(got.r[HAZKIT_COX_CONC_VAR], cc.at("var").get<double>(), 1e-10) << name;
        const std::vector<double> counts = doubles(cc.at("counts"));
        ASSERT_EQ(counts.size(), 5u) << name;
        for (int a = 0; a < 5; ++a) EXPECT_EQ(got.counts()[a], counts[a]) << name << " count " << a;
        for (size_t q = 0; q < by_stratum.size(); ++q)
            EXPECT_EQ(got.per_stratum[q], by_stratum[q]) << name << " stratum count " << q;
        ++compared;
    }
    // lung (6 models, each with both ties), aml (2), veteran (4), heart (3).
    EXPECT_EQ(compared, 21);
}

// ---------------------------------------------------------------------------
// The Cox engine's hand fixture with its x as the predictor: times 1, 2, 2,
// 3, 4, 5, status 1, 1, 1, 0, 1, 0, lp 0, 1, 0, 1, 1, 0 (subjects 1 .. 6).
//   event 1 (lp 0) against 2..6 (lp 1, 0, 1, 1, 0): D D T D T... i.e.
//     discordant with 2, 4, 5, tied.x with 3, 6;
//   event 2 (lp 1) against 4, 5, 6: tied.x, tied.x, concordant;
//   event 3 (lp 0) against 4, 5, 6: discordant, discordant, tied.x;
//   events 2 and 3 share t = 2 with lp 1 and 0: tied.y;
//   event 5 (lp 1) against 6: concordant.
// C = 2, D = 5, T = 5, npair = 12, concordance = (2 + 5/2)/12 = 3/8.
// The partners' sums (m^C, m^D, m^T) of subjects 1..6: (0,3,2), (1,1,2),
// (0,2,2), (0,2,1), (1,2,1), (2,0,2); somers = (D - C)/npair = 1/4, so
// 48 dfbeta = 4 ((m^D - m^C) - (m^C + m^D + m^T)/4) = 7, -4, 4, 5, 0, -12 and
// var = (49 + 16 + 16 + 25 + 0 + 144) / (48^2 4) = 250/9216.
// The variants, counted the same way (all agree with R's concordancefit):
//   weights 1, 1, 1, 1, 1, 2: C 4, D 5, T 7, tied.y 1, npair 16,
//     256 dfbeta = w (16 (m^D - m^C) - sum m) = 42, -21, 27, 29, -5, -72,
//     var = 8984 / (256^2 4) = 1123/32768;
//   clusters {1,2}, {3,4}, {5,6}: 48 times the cluster sums 3, 9, -12,
//     var = 234/9216;
//   subject 6 entering at 4.5 ((start, stop] data, the others at 0): the pairs
//     of 6 go, C 0, D 5, T 3, npair 8, somers 5/8,
//     64 dfbeta = 8 (m^D - m^C) - 5 sum m = 4, -7, 1, 1, 1, 0, var = 68/16384;
//   strata 1, 1, 1, 2, 2, 2: stratum 1 has D (1,2), T (1,3) and tied.y
//     (2,3); stratum 2 has C (5,6); npair 3, somers 0, 3 dfbeta = 1, 1, 0, 0,
//     -1, -1, var = 4/9/4 = 1/9;
//   subject 3's lp 1: events 2 and 3 tie in time and lp (tied.xy); C 3, D 4,
//     T 5, 144 dfbeta = 12 (m^D - m^C) - sum m = 43, -4, -4, 9, -4, -40,
//     var = 3578 / (144^2 4) = 1789/41472.
struct HandCase {
    const char* what;
    std::vector<double> start, strata, weights, lp, cluster;
    std::array<double, 5> counts;
    double concordance, var;
    std::vector<double> per_stratum;
};

TEST(ConcordanceHand, SixSubjects) {
    const std::vector<double> time{1, 2, 2, 3, 4, 5}, status{1, 1, 1, 0, 1, 0};
    const std::vector<double> lp{0, 1, 0, 1, 1, 0};
    const HandCase cases[] = {
        {"plain", {}, {}, {}, lp, {}, {2, 5, 5, 1, 0}, 3.0 / 8.0, 250.0 / 9216.0, {}},
        {"weights", {}, {}, {1, 1, 1, 1, 1, 2}, lp, {}, {4, 5, 7, 1, 0}, 7.5 / 16.0,
         1123.0 / 32768.0, {}},
        {"clusters", {}, {}, {}, lp, {1, 1, 2, 2, 3, 3}, {2, 5, 5, 1, 0}, 3.0 / 8.0,
         234.0 / 9216.0, {}},
        {"start", {0, 0, 0, 0, 0, 4.5}, {}, {}, lp, {}, {0, 5, 3, 1, 0}, 1.5 / 8.0,
         68.0 / 16384.0, {}},
        {"strata", {}, {1, 1, 1, 2, 2, 2}, {}, lp, {}, {1, 1, 1, 1, 0}, 0.5, 1.0 / 9.0,
         {0, 1, 1, 1, 0, 1, 0, 0, 0, 0}},
        {"tied.xy", {}, {}, {}, {0, 1, 1, 1, 1, 0}, {}, {3, 4, 5, 0, 1}, 11.0 / 24.0,
         1789.0 / 41472.0, {}},
    };
    for (const HandCase& h : cases) {
        Rows d{time, status, h.start, h.strata, h.weights, h.lp, h.cluster};
        const Result got = run(d, h.per_stratum.size() / 5);
        ASSERT_EQ(got.status[0], HAZKIT_COX_OK) << h.what;
        for (int a = 0; a < 5; ++a) EXPECT_EQ(got.counts()[a], h.counts[a]) << h.what << " " << a;
        EXPECT_NEAR(got.r[HAZKIT_COX_CONC_CONCORDANCE], h.concordance, 4e-16) << h.what;
        EXPECT_NEAR(got.r[HAZKIT_COX_CONC_VAR], h.var, 1e-16) << h.what;
        EXPECT_EQ(got.r[HAZKIT_COX_CONC_STD], std::sqrt(got.r[HAZKIT_COX_CONC_VAR])) << h.what;
        for (size_t q = 0; q < h.per_stratum.size(); ++q)
            EXPECT_EQ(got.per_stratum[q], h.per_stratum[q]) << h.what << " stratum count " << q;
    }
}

// No event, so no comparable pair: the statistic is undefined (R: NaN), the
// counts are 0, and that is no error.
TEST(ConcordanceHand, NoEventIsNaNWithoutError) {
    Rows d{{1, 2, 3}, {0, 0, 0}, {}, {}, {}, {0.5, 0.1, 0.2}, {}};
    const Result got = run(d);
    EXPECT_EQ(got.status[0], HAZKIT_COX_OK);
    EXPECT_TRUE(std::isnan(got.r[HAZKIT_COX_CONC_CONCORDANCE]));
    EXPECT_TRUE(std::isnan(got.r[HAZKIT_COX_CONC_STD]));
    EXPECT_TRUE(std::isnan(got.r[HAZKIT_COX_CONC_VAR]));
    for (double c : got.counts()) EXPECT_EQ(c, 0.0);
}

// (start, stop] rows whose weights of 0.1 leave the risk set again: the
// discordant count is 0, which the differences of running sums gave as
// -2.2e-17 and a concordance of 1 + 2^-52.  Every count is >= 0 and the
// concordance at most 1.
TEST(ConcordanceHand, CountingResidueIsNoNegativeCount) {
    Rows d{{0.25, 3, 3.8125, 3, 3.8125}, {1, 0, 1, 0, 0}, {-2.75, 0, 0, 0, 0.8125}, {},
           {0.1, 0.1, 0.1, 1.0 - 0x1p-53, 0.1}, {7, 3, 6, 0, 4}, {}};
    const Result got = run(d, 1);
    ASSERT_EQ(got.status[0], HAZKIT_COX_OK);
    for (double c : got.counts()) EXPECT_GE(c, 0.0);
    for (double c : got.per_stratum) EXPECT_GE(c, 0.0);
    EXPECT_EQ(got.r[HAZKIT_COX_CONC_DISCORDANT], 0.0);
    EXPECT_LE(got.r[HAZKIT_COX_CONC_CONCORDANCE], 1.0);
    EXPECT_NEAR(got.r[HAZKIT_COX_CONC_CONCORDANT], 0.13, 1e-16);
}

// ---------------------------------------------------------------------------
// The tree walk against the pair-by-pair definition on generated data with
// many ties in time and in lp: few distinct values of each, strata, (start,
// stop] intervals, weights in halves (so that every count is exact in either
// order of summation) and clusters.

struct Shape {
    const char* what;
    int n, times, lps;
    bool start, strata, weights, cluster;
};

Rows generate(const Shape& s, uint32_t seed) {
    std::mt19937_64 g(seed);
    auto uniform = [&](int k) { return static_cast<double>(g() % static_cast<uint64_t>(k)); };
    Rows d;
    for (int j = 0; j < s.n; ++j) {
        const double t = 1.0 + uniform(s.times);
        d.time.push_back(t);
        d.status.push_back(g() % 3 != 0 ? 1.0 : 0.0);
        d.lp.push_back((uniform(s.lps) - 2.0) * 0.375);
        if (s.start) d.start.push_back(t - 1.0 - uniform(s.times / 2 + 1));
        if (s.strata) d.strata.push_back(uniform(3) * 10.0 - 7.0);
        if (s.weights) d.weights.push_back(0.5 * uniform(5));
        if (s.cluster) d.cluster.push_back(uniform(9) - 4.0);
    }
    return d;
}

TEST(ConcordanceWalk, AgreesWithPairwise) {
    const Shape shapes[] = {
        {"right-censored", 200, 12, 5, false, false, false, false},
        {"all lp distinct", 150, 40, 100000, false, false, false, false},
        {"one lp", 80, 6, 1, false, false, false, false},
        {"strata and weights", 300, 10, 6, false, true, true, false},
        {"start-stop", 250, 15, 4, true, false, false, false},
        {"start-stop, strata, weights, clusters", 300, 9, 7, true, true, true, true},
        {"clusters", 120, 20, 3, false, false, false, true},
    };
    for (const Shape& s : shapes)
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const Rows d = generate(s, seed);
            const conc_test::Pairwise want = conc_test::pairwise(d);
            const Result got = run(d);
            ASSERT_EQ(got.status[0], HAZKIT_COX_OK) << s.what;
            for (int a = 0; a < 5; ++a)
                EXPECT_EQ(got.counts()[a], want.counts[a]) << s.what << " seed " << seed << " " << a;
            EXPECT_NEAR(got.r[HAZKIT_COX_CONC_CONCORDANCE], want.concordance, 1e-14)
                << s.what << " seed " << seed;
            EXPECT_NEAR(got.r[HAZKIT_COX_CONC_VAR], want.var, 1e-12 * want.var)
                << s.what << " seed " << seed;
        }
}

// The rows' order does not matter: reversed, the same counts and statistic.
TEST(ConcordanceWalk, RowOrderDoesNotMatter) {
    const Rows d = generate({"", 200, 8, 4, true, true, true, true}, 7);
    Rows r = d;
    for (auto* v : {&r.time, &r.status, &r.start, &r.strata, &r.weights, &r.lp, &r.cluster})
        std::reverse(v->begin(), v->end());
    const Result a = run(d), b = run(r);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(a.counts()[k], b.counts()[k]);
    EXPECT_NEAR(a.r[HAZKIT_COX_CONC_CONCORDANCE], b.r[HAZKIT_COX_CONC_CONCORDANCE], 1e-15);
    EXPECT_NEAR(a.r[HAZKIT_COX_CONC_VAR], b.r[HAZKIT_COX_CONC_VAR], 1e-13 * a.r[HAZKIT_COX_CONC_VAR]);
}

// ---------------------------------------------------------------------------
// Bad input: every argument wrong in turn.  Each array sits against a guard
// page at exactly its stated length (after it, and in a second run before
// it), so a read or write beyond it faults; the results must be NaN and the
// status must name the argument and row.

struct Bad {
    const char* what;
    int field;      // which array or cell is changed, below
    size_t row;     // element changed (0-based)
    double value;
    double code, arg, bad_row;
};

enum Field { kN, kP, kTime, kStatus, kStart, kNStart, kStrata, kNStrata, kWeights, kNWeights,
             kOffset, kNOffset, kLp, kCluster, kNCluster, kNPer };

TEST(ConcordanceBadInput, EveryArgumentInTurn) {
    constexpr size_t n = 5;
    const std::vector<double> time{3, 1, 2, 2, 5}, status{1, 0, 1, 1, 0}, start{0, 0, 1, 0, 2},
        strata{1, 2, 1, 1, 2}, weights{1, 2, 1, 0.5, 1}, offset{0, 0, 0.1, 0, 0},
        lp{0.3, -0.1, 0.3, 0.2, 0}, cluster{1, 1, 2, 2, 3};
    const Bad table[] = {
        {"n = 0", kN, 0, 0.0, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"n not whole", kN, 0, 4.5, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"n NaN", kN, 0, kNaN, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"p negative", kP, 0, -1.0, HAZKIT_COX_BAD_COUNT, 2, 0},
        {"time NaN", kTime, 2, kNaN, HAZKIT_COX_NOT_FINITE, 3, 3},
        {"status 2", kStatus, 1, 2.0, HAZKIT_COX_BAD_VALUE, 4, 2},
        {"start infinite", kStart, 4, INFINITY, HAZKIT_COX_NOT_FINITE, 5, 5},
        {"start = time", kStart, 3, 2.0, HAZKIT_COX_BAD_VALUE, 5, 4},
        {"nstart 3", kNStart, 0, 3.0, HAZKIT_COX_BAD_LENGTH, 6, 0},
        {"strata NaN", kStrata, 0, kNaN, HAZKIT_COX_NOT_FINITE, 7, 1},
        {"nstrata 6", kNStrata, 0, 6.0, HAZKIT_COX_BAD_LENGTH, 8, 0},
        {"weight negative", kWeights, 3, -1.0, HAZKIT_COX_BAD_VALUE, 9, 4},
        {"nweights 1", kNWeights, 0, 1.0, HAZKIT_COX_BAD_LENGTH, 10, 0},
        {"offset infinite", kOffset, 1, -INFINITY, HAZKIT_COX_NOT_FINITE, 11, 2},
        {"noffset 2.5", kNOffset, 0, 2.5, HAZKIT_COX_BAD_LENGTH, 12, 0},
        {"lp NaN", kLp, 4, kNaN, HAZKIT_COX_NOT_FINITE, 13, 5},
        {"cluster infinite", kCluster, 2, INFINITY, HAZKIT_COX_NOT_FINITE, 14, 3},
        {"ncluster 4", kNCluster, 0, 4.0, HAZKIT_COX_BAD_LENGTH, 15, 0},
        {"nper for one stratum", kNPer, 0, 5.0, HAZKIT_COX_BAD_LENGTH, 18, 0},
        {"nper negative", kNPer, 0, -10.0, HAZKIT_COX_BAD_LENGTH, 18, 0},
    };
    for (const Guard g : {Guard::After, Guard::Before}) {
        for (const Bad& b : table) {
            auto guarded = [&](const std::vector<double>& v, Field f) {
                auto* a = new GuardedArray(v.size(), g);
                a->assign(v);
                if (f == b.field) (*a)[b.row] = b.value;
                return a;
            };
            auto cell = [&](double v, Field f) {
                auto* a = new GuardedArray(1, g);
                (*a)[0] = f == b.field ? b.value : v;
                return a;
            };
            std::vector<GuardedArray*> own = {
                cell(n, kN), cell(0.0, kP), guarded(time, kTime), guarded(status, kStatus),
                guarded(start, kStart), cell(n, kNStart), guarded(strata, kStrata),
                cell(n, kNStrata), guarded(weights, kWeights), cell(n, kNWeights),
                guarded(offset, kOffset), cell(n, kNOffset), guarded(lp, kLp),
                guarded(cluster, kCluster), cell(n, kNCluster), cell(10.0, kNPer)};
            const double stated_per = (*own[kNPer])[0];
            const size_t per_len = stated_per >= 0 && stated_per == std::trunc(stated_per)
                                       ? static_cast<size_t>(stated_per)
                                       : 0;
            GuardedArray result(HAZKIT_COX_NCONC, g), per(per_len, g), st(3, g);
            result.fill(0.0);
            per.fill(0.0);
            auto a = [&](Field f) { return own[f]->data(); };
            const bool clean = hzt::runs_without_fault([&] {
                coxconc(a(kN), a(kP), a(kTime), a(kStatus), a(kStart), a(kNStart), a(kStrata),
                        a(kNStrata), a(kWeights), a(kNWeights), a(kOffset), a(kNOffset), a(kLp),
                        a(kCluster), a(kNCluster), result.data(), per.data(), a(kNPer),
                        st.data());
            });
            EXPECT_TRUE(clean) << b.what;
            EXPECT_EQ(st[0], b.code) << b.what;
            EXPECT_EQ(st[1], b.arg) << b.what;
            EXPECT_EQ(st[2], b.bad_row) << b.what;
            for (size_t i = 0; i < HAZKIT_COX_NCONC; ++i)
                EXPECT_TRUE(std::isnan(result[i])) << b.what << " result " << i;
            for (size_t i = 0; i < per_len; ++i)
                EXPECT_TRUE(std::isnan(per[i])) << b.what << " per_stratum " << i;
            for (GuardedArray* o : own) delete o;
        }
    }
}

// The same arguments, all valid, against the same guard pages: the call
// succeeds and writes every result.
TEST(ConcordanceBadInput, ValidCallStaysInBounds) {
    const std::vector<double> time{3, 1, 2, 2, 5}, status{1, 0, 1, 1, 0}, start{0, 0, 1, 0, 2},
        strata{1, 2, 1, 1, 2}, weights{1, 2, 1, 0.5, 1}, lp{0.3, -0.1, 0.3, 0.2, 0},
        cluster{1, 1, 2, 2, 3};
    for (const Guard g : {Guard::After, Guard::Before}) {
        auto put = [&](const std::vector<double>& v) {
            auto a = std::make_unique<GuardedArray>(v.size(), g);
            a->assign(v);
            return a;
        };
        auto tm = put(time), ss = put(status), sa = put(start), sr = put(strata), w = put(weights),
             l = put(lp), c = put(cluster), nn = put({5}), pp = put({0}), zero = put({0}),
             nper = put({10});
        GuardedArray result(HAZKIT_COX_NCONC, g), per(10, g), st(3, g), none(0, g);
        const bool clean = hzt::runs_without_fault([&] {
            coxconc(nn->data(), pp->data(), tm->data(), ss->data(), sa->data(), nn->data(),
                    sr->data(), nn->data(), w->data(), nn->data(), none.data(), zero->data(),
                    l->data(), c->data(), nn->data(), result.data(), per.data(), nper->data(),
                    st.data());
        });
        ASSERT_TRUE(clean);
        EXPECT_EQ(st[0], HAZKIT_COX_OK);
        for (size_t i = 0; i < HAZKIT_COX_NCONC; ++i) EXPECT_FALSE(std::isnan(result[i])) << i;
        for (size_t i = 0; i < 10; ++i) EXPECT_FALSE(std::isnan(per[i])) << i;
    }
}

}  // namespace
