// The risk-set pass for subjects in time order (riskset/risk_set_pass.hpp)
// with first moments, in both column layouts: ColumnSums (an array, the
// portable build) and ColumnVectors (vectors, compiled for AVX2 here as in the
// library).  Every slot's cumulated sums and every subject's visit are
// recorded and compared bit for bit with a literal scatter-add in subject
// order followed by the reverse cumulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/dispatch.hpp"
#include "frame/linear_predictor.hpp"
#include "riskset/risk_set_pass.hpp"
#include "support/generators.hpp"
#include "support/gtest_bits.hpp"

namespace {

using hazkit::kernels::NCOV;

// What the pass hands to its visitor, as it hands it.
struct Recording {
    static constexpr bool kSubjects = true;
    static constexpr bool kNeedW = true;
    std::vector<int32_t> slot_order;    // slots in the order visited
    std::vector<int32_t> first, last;   // each slot's run [a, b)
    std::vector<double> s0, s1;         // each slot's cumulated sums
    std::vector<int32_t> visits;        // per subject
    std::vector<double> w, sub_s0, sub_s1;

    Recording(int32_t n, int32_t m)
        : first(m, -1), last(m, -1), s0(m, NAN), s1(static_cast<size_t>(m) * NCOV, NAN),
          visits(n, 0), w(n, NAN), sub_s0(n, NAN), sub_s1(static_cast<size_t>(n) * NCOV, NAN) {}

    void slot(int32_t k, int32_t a, int32_t b, double sum0, const double* sum1) {
        slot_order.push_back(k);
        first[k] = a;
        last[k] = b;
        s0[k] = sum0;
        for (int c = 0; c < NCOV; ++c) s1[static_cast<size_t>(k) * NCOV + c] = sum1[c];
    }
    void subjects(int32_t j0, int32_t j1, const double* wv, double sum0, const double* sum1) {
        for (int32_t j = j0; j < j1; ++j) {
            ++visits[j];
            w[j] = wv[j - j0];
            sub_s0[j] = sum0;
            for (int c = 0; c < NCOV; ++c) sub_s1[static_cast<size_t>(j) * NCOV + c] = sum1[c];
        }
    }
};

using PassFn = bool (*)(const double*, const double*, int32_t, const double*, int32_t,
                        Recording&);

bool pass_sums(const double* x, const double* idx, int32_t n, const double* beta, int32_t m,
               Recording& r) {
    return hazkit::kernels::backward_risk_set_pass<hazkit::kernels::ColumnSums>(x, idx, n, beta, m, r);
}

#if HAZKIT_AVX2_VARIANTS
__attribute__((target("avx2"))) bool pass_vectors(const double* x, const double* idx, int32_t n,
                                                  const double* beta, int32_t m, Recording& r) {
    return hazkit::kernels::backward_risk_set_pass<hazkit::kernels::ColumnVectors>(x, idx, n, beta, m, r);
}
#endif

static_assert(hazkit::kernels::RiskSetVisitor<Recording>);

// The variant that frame/dispatch.hpp picks for this CPU.
bool pass_dispatched(const double* x, const double* idx, int32_t n, const double* beta,
                     int32_t m, Recording& r) {
    return hazkit::kernels::moments_pass(x, idx, n, beta, m, r);
}

struct Variant {
    const char* name;
    PassFn fn;
};

std::vector<Variant> variants() {
    std::vector<Variant> v{{"column sums", pass_sums}};
#if HAZKIT_AVX2_VARIANTS
    if (hazkit::kernels::cpu_has_avx2()) v.push_back({"column vectors (avx2)", pass_vectors});
#endif
    v.push_back({"dispatched", pass_dispatched});
    return v;
}

// The definition, literally: relative risks of all rows, own sums of each
// slot from +0 in subject order, then S[k] = T[k] + S[k+1] from the last slot.
struct Literal {
    std::vector<double> w, s0, s1;
};

Literal literal(const hzt::Dataset& d) {
    const int32_t n = d.n, m = d.m();
    Literal L;
    std::vector<double> eta(n);
    L.w.resize(n);
    hazkit::kernels::relative_risk(d.x.data(), d.beta.data(), eta.data(), L.w.data(), n);
    L.s0.assign(m, 0.0);
    L.s1.assign(static_cast<size_t>(m) * NCOV, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = hazkit::kernels::slot_of(d.idx[j]);
        L.s0[k] = L.w[j] + L.s0[k];
        for (int c = 0; c < NCOV; ++c) {
            double& t = L.s1[static_cast<size_t>(k) * NCOV + c];
            t = (L.w[j] * d.x[static_cast<size_t>(j) * NCOV + c]) + t;
        }
    }
    for (int32_t k = m - 2; k >= 0; --k) {
        L.s0[k] = L.s0[k] + L.s0[k + 1];
        for (int c = 0; c < NCOV; ++c) {
            const size_t at = static_cast<size_t>(k) * NCOV + c;
            L.s1[at] = L.s1[at] + L.s1[at + NCOV];
        }
    }
    return L;
}

void expect_pass_matches(const hzt::Dataset& d) {
    SCOPED_TRACE(d.label);
    const int32_t n = d.n, m = d.m();
    const Literal want = literal(d);
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        Recording got(n, m);
        ASSERT_TRUE(v.fn(d.x.data(), d.idx.data(), n, d.beta.data(), m, got));
        // Every slot once, from the last to the first.
        ASSERT_EQ(static_cast<size_t>(m), got.slot_order.size());
        for (int32_t i = 0; i < m; ++i) ASSERT_EQ(m - 1 - i, got.slot_order[i]);
        EXPECT_ARRAY_BITS_EQ(want.s0.data(), got.s0.data(), want.s0.size());
        EXPECT_ARRAY_BITS_EQ(want.s1.data(), got.s1.data(), want.s1.size());
        // Each slot's run holds exactly its subjects.
        for (int32_t k = 0; k < m; ++k)
            for (int32_t j = got.first[k]; j < got.last[k]; ++j)
                ASSERT_EQ(k, hazkit::kernels::slot_of(d.idx[j])) << "subject " << j << " in run of slot " << k;
        // Every subject once, with its relative risk and its slot's sums.
        for (int32_t j = 0; j < n; ++j) {
            ASSERT_EQ(1, got.visits[j]) << "subject " << j;
            const int32_t k = hazkit::kernels::slot_of(d.idx[j]);
            ASSERT_BITS_EQ(want.w[j], got.w[j]) << "subject " << j;
            ASSERT_BITS_EQ(want.s0[k], got.sub_s0[j]) << "subject " << j;
            ASSERT_ARRAY_BITS_EQ(&want.s1[static_cast<size_t>(k) * NCOV],
                                 &got.sub_s1[static_cast<size_t>(j) * NCOV], NCOV)
                << "subject " << j;
        }
    }
}

TEST(MomentsPass, BothLayoutsMatchTheLiteralSumsOnEveryShape) {
    for (int s = 0; s < hzt::kShapeCount; ++s)
        for (uint64_t seed = 0; seed < 12; ++seed)
            expect_pass_matches(hzt::random_dataset(seed, static_cast<hzt::Shape>(s)));
}

// Several blocks of 256 subjects: runs that straddle blocks, a run longer
// than a block (summed block by block, then visited), and one run of all.
TEST(MomentsPass, BothLayoutsMatchAcrossBlocks) {
    struct Case {
        const char* name;
        int32_t n;
        double tie, gap;
    };
    const Case cases[] = {{"ties", 3000, 0.9, 0.05},
                          {"runs beyond a block", 2500, 0.998, 0.2},
                          {"distinct", 2000, 0.0, 0.01},
                          {"one time", 1100, 1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hzt::Rng rng(77);
        hzt::Dataset d;
        d.n = c.n;
        d.label = c.name;
        d.idx = c.tie >= 1.0 ? hzt::single_time_idx(c.n) : hzt::sorted_idx(rng, c.n, c.tie, c.gap);
        d.status = hzt::status01(rng, c.n);
        d.x = hzt::covariates(rng, c.n);
        d.beta = hzt::coefficients(rng);
        expect_pass_matches(d);
    }
}

// Subjects out of time order or outside 0 .. m-1: the pass declines (the
// caller then takes the scatter-add path).
TEST(MomentsPass, BothLayoutsDeclineUnsortedOrOutOfRangeSlots) {
    hzt::Rng rng(5);
    const int32_t n = 600;
    const std::vector<double> x = hzt::covariates(rng, n);
    const std::vector<double> beta = hzt::coefficients(rng);
    std::vector<double> idx = hzt::sorted_idx(rng, n, 0.5, 0.1);
    const int32_t m = static_cast<int32_t>(idx.back());
    std::vector<std::vector<double>> bad;
    bad.push_back(idx);
    std::swap(bad.back()[10], bad.back()[n - 10]);  // out of order, far apart
    bad.push_back(idx);
    bad.back()[n - 1] = m + 1.0;  // beyond the last slot
    bad.push_back(idx);
    bad.back()[0] = 0.0;  // slot -1
    bad.push_back(idx);
    bad.back()[300] = NAN;
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        for (size_t i = 0; i < bad.size(); ++i) {
            Recording got(n, m + 2);
            EXPECT_FALSE(v.fn(x.data(), bad[i].data(), n, beta.data(), m, got)) << "case " << i;
        }
    }
}

}  // namespace
