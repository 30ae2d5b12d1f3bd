// The full and the reduced build side by side in one process.  Routines
// without an exponential (clin, nbriskb, nbrisk, kaplan, nelson) agree bit for
// bit; routines that form relative risks may differ in the last bits, because
// each build has its own exponential, and must agree within a few ulp (sums of
// positive terms) or within a few ulp of the magnitude of the terms summed
// (signed sums: s1, residuals, dhaz).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plain/plain.hpp"
#include "support/generators.hpp"
#include "support/gtest_bits.hpp"
#include "support/guarded.hpp"
#include "support/library.hpp"

namespace {

constexpr int NCOV = HAZKIT_NCOV;
constexpr uint64_t kPositiveUlp = 8;   // exp, s0, lik, haz, hvar
constexpr double kSignedEps = 16.0;    // in eps of the summed magnitudes
constexpr double kEps = 0x1p-52;

struct Both : ::testing::Test {
    hzt::SharedLibrary tarn_lib{HAZKIT_TARN_PATH}, reduced_lib{HAZKIT_REDUCED_PATH};
    hzt::Api tarn, reduced;
    void SetUp() override {
        ASSERT_TRUE(tarn_lib.ok()) << tarn_lib.error();
        ASSERT_TRUE(reduced_lib.ok()) << reduced_lib.error();
        tarn = hzt::bind_api(tarn_lib);
        reduced = hzt::bind_api(reduced_lib);
        plain::set_expo(tarn.expo);
    }
};

template <class F>
void for_each_dataset(F&& f) {
    for (int s = 0; s < static_cast<int>(hzt::Shape::Count); ++s)
        for (uint64_t seed = 0; seed < 12; ++seed) {
            const auto d = hzt::random_dataset(seed + 1000, static_cast<hzt::Shape>(s));
            SCOPED_TRACE(d.label);
            f(d);
        }
}

// |a - b| <= k eps scale, element by element; equal non-finite values pass.
::testing::AssertionResult close_to_scale(const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<double>& scale) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (hzt::bits_equal(a[i], b[i]) || (std::isnan(a[i]) && std::isnan(b[i]))) continue;
        const double tol = kSignedEps * kEps * scale[i];
        if (!(std::fabs(a[i] - b[i]) <= tol))
            return ::testing::AssertionFailure()
                   << "[" << i << "] " << hzt::describe(a[i]) << " vs " << hzt::describe(b[i])
                   << ", allowed " << tol;
    }
    return ::testing::AssertionSuccess();
}

std::vector<double> abs_of(std::vector<double> v) {
    for (auto& e : v) e = std::fabs(e);
    return v;
}

TEST_F(Both, RoutinesWithoutAnExponentialAgreeBitForBit) {
    for_each_dataset([&](const hzt::Dataset& d) {
        const double n = d.n, m = d.m(), len = 5.5, step = 2;
        const auto nn = static_cast<size_t>(d.n), mm = static_cast<size_t>(d.m());
        std::vector<double> a(nn), b(nn);
        tarn.clin(d.x.data(), &n, d.beta.data(), a.data());
        reduced.clin(d.x.data(), &n, d.beta.data(), b.data());
        EXPECT_ARRAY_BITS_EQ(a.data(), b.data(), nn);
        std::vector<double> ra(mm), rb(mm), va(mm), vb(mm), ga(6), gb(6);
        tarn.nbriskb(d.idx.data(), &n, &len, &step, ra.data());
        reduced.nbriskb(d.idx.data(), &n, &len, &step, rb.data());
        EXPECT_ARRAY_BITS_EQ(ra.data(), rb.data(), mm);
        tarn.nbrisk(d.idx.data(), &n, &len, &step, ga.data());
        reduced.nbrisk(d.idx.data(), &n, &len, &step, gb.data());
        EXPECT_ARRAY_BITS_EQ(ga.data(), gb.data(), 6);
        tarn.kaplan(d.idx.data(), &n, &m, d.status.data(), ra.data(), va.data());
        reduced.kaplan(d.idx.data(), &n, &m, d.status.data(), rb.data(), vb.data());
        EXPECT_ARRAY_BITS_EQ(ra.data(), rb.data(), mm);
        EXPECT_ARRAY_BITS_EQ(va.data(), vb.data(), mm);
        tarn.nelson(d.idx.data(), &n, &m, d.status.data(), ra.data(), va.data());
        reduced.nelson(d.idx.data(), &n, &m, d.status.data(), rb.data(), vb.data());
        EXPECT_ARRAY_BITS_EQ(ra.data(), rb.data(), mm);
        EXPECT_ARRAY_BITS_EQ(va.data(), vb.data(), mm);
    });
}

TEST_F(Both, RoutinesWithAnExponentialAgreeWithinAFewUlp) {
    for_each_dataset([&](const hzt::Dataset& d) {
        const double n = d.n;
        const auto nn = static_cast<size_t>(d.n), mm = static_cast<size_t>(d.m());
        const std::vector<double> ax = abs_of(d.x);
        // expo on the linear predictors
        std::vector<double> eta(nn), wa(nn), wb(nn);
        plain::clin(d.x.data(), &n, d.beta.data(), eta.data());
        tarn.expo(eta.data(), &n, wa.data());
        reduced.expo(eta.data(), &n, wb.data());
        EXPECT_ARRAY_WITHIN_ULP(wa.data(), wb.data(), nn, 1);
        // soms0, soms0b, comlik: positive sums and their ratios
        std::vector<double> sa(mm), sb(mm), pa(nn), pb(nn);
        tarn.soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), sa.data());
        reduced.soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), sb.data());
        EXPECT_ARRAY_WITHIN_ULP(sa.data(), sb.data(), mm, kPositiveUlp);
        tarn.soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), pa.data());
        reduced.soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), pb.data());
        EXPECT_ARRAY_WITHIN_ULP(pa.data(), pb.data(), nn, kPositiveUlp);
        tarn.comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), pa.data());
        reduced.comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), pb.data());
        EXPECT_ARRAY_WITHIN_ULP(pa.data(), pb.data(), nn, kPositiveUlp);
        // soms1: scale = the same sums over |x|
        hzt::RowTable ta(mm), tb(mm), tabs(mm);
        tarn.soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), ta.table());
        reduced.soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), tb.table());
        // |x| changes the linear predictor; the magnitudes want w of the real x.
        std::vector<double> w(nn);
        tarn.expo(eta.data(), &n, w.data());
        for (size_t k = 0; k < mm; ++k)
            for (int c = 0; c < NCOV; ++c) tabs.row(k)[c] = 0;
        for (size_t j = 0; j < nn; ++j) {
            const auto k = static_cast<size_t>(plain::slot_of(d.idx[j]));
            for (size_t c = 0; c < NCOV; ++c) tabs.row(k)[c] += w[j] * ax[j * NCOV + c];
        }
        for (size_t k = mm - 1; k-- > 0;)
            for (size_t c = 0; c < NCOV; ++c) tabs.row(k)[c] += tabs.row(k + 1)[c];
        const auto s1a = ta.flatten(), s1b = tb.flatten(), s1abs = tabs.flatten();
        EXPECT_TRUE(close_to_scale(s1a, s1b, s1abs));
        // comlik1: scale = |x| + (sum of w |x|) / s0
        std::vector<double> ra(nn * NCOV), rb(nn * NCOV), rscale(nn * NCOV);
        tarn.comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), ra.data());
        reduced.comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), rb.data());
        for (size_t j = 0; j < nn; ++j) {
            const auto k = static_cast<size_t>(plain::slot_of(d.idx[j]));
            for (size_t c = 0; c < NCOV; ++c)
                rscale[j * NCOV + c] = ax[j * NCOV + c] + s1abs[k * NCOV + c] / sa[k];
        }
        EXPECT_TRUE(close_to_scale(ra, rb, rscale));
        // hazc: haz, hvar positive; dhaz scaled by the cumulated |s1| d / s0^2
        std::vector<double> ha(mm), hb(mm), va(mm), vb(mm), da(mm * NCOV), db(mm * NCOV);
        tarn.hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), ha.data(), da.data(),
                  va.data());
        reduced.hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), hb.data(),
                     db.data(), vb.data());
        EXPECT_ARRAY_WITHIN_ULP(ha.data(), hb.data(), mm, kPositiveUlp);
        EXPECT_ARRAY_WITHIN_ULP(va.data(), vb.data(), mm, kPositiveUlp);
        std::vector<double> nev(mm, 0.0), dscale(mm * NCOV);
        for (size_t j = 0; j < nn; ++j) nev[static_cast<size_t>(plain::slot_of(d.idx[j]))] += std::fabs(d.status[j]);
        for (size_t k = 0; k < mm; ++k)
            for (size_t c = 0; c < NCOV; ++c)
                dscale[k * NCOV + c] = s1abs[k * NCOV + c] * nev[k] / (sa[k] * sa[k]) +
                                       (k > 0 ? dscale[(k - 1) * NCOV + c] : 0.0);
        EXPECT_TRUE(close_to_scale(da, db, dscale));
    });
}

}  // namespace
