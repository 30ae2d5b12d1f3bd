// The likelihood pass (models/cox_likelihood.cpp), compiled as the library
// compiles it, and the library's coxstep over all times, against the plain
// version (cox_plain.hpp) on generated data: ties, strata, weights with
// zeros, offsets, p = 0, 1, 3, 22, and ill-conditioned risks whose sums come
// out differently in any other order.  Right-censored data: the same bits.
// (start, stop] data, where the engine subtracts the rows that leave: within
// kCountingTol of the magnitude of each total's terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cox_calls.hpp"
#include "cox_plain.hpp"
#include "models/log_own.hpp"
#include "models/cox_data.hpp"
#include "models/cox_likelihood.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

constexpr double kCountingTol = 1e-12;

// The engine's pass over all times, from the internals.
struct EnginePass {
    double loglik = 0.0;
    std::vector<double> u, imat;  // imat p x p, full
    std::vector<double> mean, scale;
    bool built = false;
};

EnginePass engine_pass(const CoxData& d, const double* beta, const double* centre, bool efron,
                       int32_t codes) {
    namespace hc = hazkit::cox;
    hc::Input in;
    in.n = d.n;
    in.p = d.p;
    in.time = d.time.data();
    in.status = d.status.data();
    in.start = d.start.empty() ? nullptr : d.start.data();
    in.strata = d.strata.empty() ? nullptr : d.strata.data();
    in.weights = d.weights.empty() ? nullptr : d.weights.data();
    in.offset = d.offset.empty() ? nullptr : d.offset.data();
    in.x = d.x.data();
    EnginePass r;
    hc::Sorted s;
    if (!hc::build_sorted(in, centre, codes, s)) return r;
    r.built = true;
    const size_t p = static_cast<size_t>(d.p);
    r.mean.assign(s.mean, s.mean + p);
    r.scale.assign(s.scale, s.scale + p);
    std::vector<double> scratch(static_cast<size_t>(hc::pass_scratch_size(d.n, d.p)));
    hc::PassScratch w = hc::split_pass_scratch(scratch.data(), d.n, d.p);
    std::vector<double> tri(static_cast<size_t>(hc::triangle(d.p)), 0.0);
    r.u.assign(p, 0.0);
    hc::Totals t{0.0, r.u.data(), tri.data()};
    hc::likelihood_pass(s, beta, efron, -kInf, kInf, nullptr, w, t);
    r.loglik = t.loglik;
    r.imat.assign(p * p, 0.0);
    size_t ab = 0;
    for (size_t a = 0; a < p; ++a)
        for (size_t b = a; b < p; ++b, ++ab) r.imat[a * p + b] = r.imat[b * p + a] = tri[ab];
    return r;
}

// Totals against the plain ones: bits, or within kCountingTol of their terms.
void expect_agree(const PlainTotals& want, double loglik, const std::vector<double>& u,
                  const std::vector<double>& imat, bool bits) {
    const size_t p = want.u.size();
    ASSERT_EQ(p, u.size());
    ASSERT_EQ(p * p, imat.size());
    if (bits) {
        EXPECT_BITS_EQ(want.loglik, loglik);
        EXPECT_ARRAY_BITS_EQ(want.u.data(), u.data(), p);
        EXPECT_ARRAY_BITS_EQ(want.imat.data(), imat.data(), p * p);
        return;
    }
    EXPECT_LE(rel_diff(loglik, want.loglik, want.loglik_mag), kCountingTol)
        << loglik << " vs " << want.loglik;
    for (size_t a = 0; a < p; ++a)
        EXPECT_LE(rel_diff(u[a], want.u[a], want.u_mag[a]), kCountingTol)
            << "u[" << a << "] " << u[a] << " vs " << want.u[a];
    for (size_t ab = 0; ab < p * p; ++ab)
        EXPECT_LE(rel_diff(imat[ab], want.imat[ab], want.imat_mag[ab]), kCountingTol)
            << "imat[" << ab << "] " << imat[ab] << " vs " << want.imat[ab];
}

const Shape kShapes[] = {
    {.n = 1, .p = 1},
    {.n = 7, .p = 1},
    {.n = 40, .p = 3, .distinct = 0.05},  // long runs of tied times
    {.n = 60, .p = 3, .strata = 3},
    {.n = 90, .p = 3, .strata = 2, .weights = true, .spread = true},
    {.n = 60, .p = 3, .weights = true, .zero_weights = true, .offset = true},
    {.n = 200, .p = 3, .strata = 2, .weights = true, .zero_weights = true, .offset = true},
    {.n = 120, .p = 22, .strata = 2, .weights = true, .offset = true},
    {.n = 60, .p = 0, .strata = 2, .weights = true, .offset = true},
    {.n = 80, .p = 3, .weights = true, .ill = true},
    {.n = 80, .p = 1, .strata = 2, .ill = true, .distinct = 0.1},
};

// Calls f(data, beta, label) for every shape, right-censored and (start,
// stop], a few seeds each; data sets whose plain loglik is not finite (a time
// whose rows at risk all weigh 0) are replaced by the next seed.  The
// ill-conditioned shapes as (start, stop] data only where `ill_counting`:
// there the dominant row leaves the risk sets (CountingData test below).
template <class F>
void for_each_case(F&& f, bool ill_counting = false) {
    uint64_t seed = 1000;
    for (const Shape& base : kShapes)
        for (bool counting : {false, true})
            for (int rep = 0; rep < 3; ++rep) {
                Shape s = base;
                s.counting = counting;
                if (s.ill && s.counting != ill_counting) continue;
                if (ill_counting && !s.ill) continue;
                CoxData d;
                std::vector<double> beta;
                for (int tries = 0; tries < 20; ++tries) {
                    d = generate(++seed, s, beta);
                    const std::vector<double> zero(static_cast<size_t>(s.p), 0.0);
                    if (std::isfinite(plain_pass(d, beta.data(), zero.data(), nullptr, true).loglik))
                        break;
                }
                f(d, beta, describe(s) + " seed " + std::to_string(seed));
            }
}

// Centred at a given point (no scaling): the pass the step makes.
TEST(LikelihoodPass, AgreesWithPlainAtAGivenCentre) {
    for_each_case([](const CoxData& d, const std::vector<double>& beta, const std::string& label) {
        std::vector<double> centre(static_cast<size_t>(d.p));
        for (size_t c = 0; c < centre.size(); ++c) centre[c] = 0.25 * static_cast<double>(c % 3) - 0.1;
        const int32_t codes = d.strata.empty() ? 1 : static_cast<int32_t>(*std::max_element(d.strata.begin(), d.strata.end()));
        for (bool efron : {false, true}) {
            SCOPED_TRACE(label + (efron ? " efron" : " breslow"));
            const PlainTotals want = plain_pass(d, beta.data(), centre.data(), nullptr, efron);
            const EnginePass got = engine_pass(d, beta.data(), centre.data(), efron, codes);
            ASSERT_TRUE(got.built);
            expect_agree(want, got.loglik, got.u, got.imat, d.start.empty());
        }
    });
}

// Centred and scaled as the fit does it: the means and scales in their bits,
// then the pass on the scaled covariates; strata ranked by value (codes
// mapped to values out of order, negative ones among them).
TEST(LikelihoodPass, AgreesWithPlainOnTheFitsScaledCovariates) {
    for_each_case([](CoxData d, std::vector<double> beta, const std::string& label) {
        static const double kValue[] = {7.5, -2.0, 3.25};
        for (double& v : d.strata) v = kValue[static_cast<size_t>(v) - 1];
        std::vector<double> mean, scale;
        plain_centre_scale(d, mean, scale);
        for (bool efron : {false, true}) {
            SCOPED_TRACE(label + (efron ? " efron" : " breslow"));
            const EnginePass got = engine_pass(d, beta.data(), nullptr, efron, 0);
            ASSERT_TRUE(got.built);
            EXPECT_ARRAY_BITS_EQ(mean.data(), got.mean.data(), mean.size());
            EXPECT_ARRAY_BITS_EQ(scale.data(), got.scale.data(), scale.size());
            const PlainTotals want = plain_pass(d, beta.data(), mean.data(), scale.data(), efron);
            expect_agree(want, got.loglik, got.u, got.imat, d.start.empty());
        }
    });
}

// The library itself (built with its own flags) through coxstep over all
// times, with a given centre.
TEST(LikelihoodPass, CoxstepOverAllTimesAgreesWithPlain) {
    for_each_case([](const CoxData& d, const std::vector<double>& beta, const std::string& label) {
        std::vector<double> centre(static_cast<size_t>(d.p));
        for (size_t c = 0; c < centre.size(); ++c) centre[c] = 0.5 - 0.125 * static_cast<double>(c % 5);
        const int32_t codes = d.strata.empty() ? 1 : static_cast<int32_t>(*std::max_element(d.strata.begin(), d.strata.end()));
        for (bool efron : {false, true}) {
            SCOPED_TRACE(label + (efron ? " efron" : " breslow"));
            const PlainTotals want = plain_pass(d, beta.data(), centre.data(), nullptr, efron);
            const Step got = step_all(d, beta, centre, efron, codes);
            ASSERT_TRUE(got.no_fault);
            ASSERT_EQ(HAZKIT_COX_OK, got.status[0]) << got.status[1] << " " << got.status[2];
            expect_agree(want, got.loglik, got.score, got.imat, d.start.empty());
        }
    });
}

// (start, stop] data in which the row of the dominant relative risk (about
// 2^52 times the others) leaves the risk sets: what is left must still be
// the sum of the rows at risk, not the rounding error of the dominant row's
// removal.
TEST(LikelihoodPass, CountingDataStaysAccurateWhenADominantRowLeaves) {
    for_each_case(
        [](const CoxData& d, const std::vector<double>& beta, const std::string& label) {
            const std::vector<double> centre(static_cast<size_t>(d.p), 0.0);
            const int32_t codes = d.strata.empty() ? 1 : 2;
            for (bool efron : {false, true}) {
                SCOPED_TRACE(label + (efron ? " efron" : " breslow"));
                const PlainTotals want = plain_pass(d, beta.data(), centre.data(), nullptr, efron);
                const Step got = step_all(d, beta, centre, efron, codes);
                ASSERT_EQ(HAZKIT_COX_OK, got.status[0]);
                expect_agree(want, got.loglik, got.score, got.imat, false);
            }
        },
        true);
}

// The order by hand.  Row 0 (time 6, censored) has risk 2^53; the two tied
// events at time 5 have risk 0.75 each.  Breslow adds the time's rows one by
// one: (2^53 + 0.75) + 0.75 = 2^53 (each 0.75 is lost, the spacing there
// being 2).  Efron, at a time of two events, sums them apart and merges:
// e0 = 1.5 and s0 = 1.5 + 2^53 = 2^53 + 2 (the tie between 2^53 and 2^53 + 2
// rounds to even); its second term, q = (2^53 + 2) - 0.5 * 1.5 = 2^53 + 1.25,
// rounds to 2^53 + 2 as well.  Over the range (4, inf), with eta = 0 for
// the events: Breslow loglik = -1.5 log(2^53), Efron (-0.75 log(2^53 + 2))
// - 0.75 log(2^53 + 2).
TEST(LikelihoodPass, OrderOfSummationIsTheStatedOne) {
    CoxData d;
    d.n = 6;
    d.p = 1;
    d.time = {6, 5, 5, 4, 3, 2};
    d.status = {0, 1, 1, 0, 1, 1};
    d.x = {0, 0, 0, 0.7, 0.2, -0.6};
    d.weights = {0x1p53, 0.75, 0.75, 1.1, 0.9, 1.3};
    const std::vector<double> beta = {1.0}, centre = {0.0};
    const std::vector<double> carry(static_cast<size_t>(carry_block(1)), 0.0);
    const Step breslow = step(d, beta, centre, 4.0, kInf, false, carry);
    ASSERT_EQ(HAZKIT_COX_OK, breslow.status[0]);
    EXPECT_BITS_EQ(-(1.5 * hazkit::cox::log_own(0x1p53)), breslow.loglik);
    EXPECT_BITS_EQ(0x1p53, breslow.carry[1]);  // s0 carried out
    const Step efron = step(d, beta, centre, 4.0, kInf, true, carry);
    ASSERT_EQ(HAZKIT_COX_OK, efron.status[0]);
    const double l2 = hazkit::cox::log_own(0x1p53 + 2.0);
    EXPECT_BITS_EQ((0.0 - 0.75 * l2) - 0.75 * l2, efron.loglik);
    EXPECT_BITS_EQ(0x1p53 + 2.0, efron.carry[1]);
    for (bool efron : {false, true}) {
        const PlainTotals want = plain_pass(d, beta.data(), centre.data(), nullptr, efron);
        const Step got = step_all(d, beta, centre, efron);
        ASSERT_EQ(HAZKIT_COX_OK, got.status[0]);
        EXPECT_BITS_EQ(want.loglik, got.loglik);
        EXPECT_BITS_EQ(want.u[0], got.score[0]);
        EXPECT_BITS_EQ(want.imat[0], got.imat[0]);
    }
}

}  // namespace
