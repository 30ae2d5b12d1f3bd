// On valid input every function of hazkit.hpp returns what its C routine
// writes, bit for bit: the same routine on the same arrays, called directly.
// Data sets cover one subject, ties, empty time slots (gaps in idx), m = 1,
// fractional event indicators, and a risk set that overflows exp().
#include "common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using cpp_api_test::lcg;
using cpp_api_test::same_bits;
using hazkit::matrix_view;
using hazkit::ncov;

// One generated input. idx, status and w hold one entry per subject, x holds n * ncov values and
// beta holds ncov. idx is nondecreasing and starts at slot 1.
struct data {
    std::string name;
    std::vector<double> x, idx, status, beta, w;
    std::size_t n() const { return idx.size(); }
    // Slots are numbered from 1 and idx ascends, so the last entry is the slot count, empty slots
    // included. Needs at least one subject.
    std::size_t m() const { return static_cast<std::size_t>(idx.back()); }
    matrix_view xv() const { return matrix_view(x, n(), ncov); }
};

// The draws come from a single generator in a fixed order, so a seed fixes the whole data set.
// Adding or reordering a draw changes the values that follow it.
data make(const std::string& name, uint64_t seed, std::size_t n, double tie, double gap,
          bool fractional, double beta_scale) {
    lcg rng(seed);
    data d;
    d.name = name;
    double t = 1;
    for (std::size_t j = 0; j < n; ++j) {
        // With probability tie the subject shares its predecessor's slot. Otherwise time moves by
        // 1, or by 3 with probability gap: from slot 4 to 7, leaving 5 and 6 empty. uniform()
        // stays below 1, so tie = 1.0 keeps all subjects in slot 1 and m is 1.
        if (j > 0 && rng.uniform() >= tie) t += rng.uniform() < gap ? 3 : 1;
        d.idx.push_back(t);
        // Fractional indicators range up to 1.5, so an event may also count for more than one.
        d.status.push_back(fractional ? rng.between(0, 1.5) : (rng.uniform() < 0.6 ? 1.0 : 0.0));
        d.w.push_back(rng.between(0.1, 3.0));
    }
    for (std::size_t k = 0; k < n * ncov; ++k) d.x.push_back(rng.between(-2, 2));
    for (std::size_t c = 0; c < ncov; ++c) d.beta.push_back(rng.between(-beta_scale, beta_scale));
    return d;
}

std::vector<data> datasets() {
    // Each entry has its own seed and generator, so a new data set leaves the others unchanged.
    std::vector<data> all = {
        make("one subject", 1, 1, 0, 0, false, 0.3),
        make("ties", 2, 9, 0.5, 0, false, 0.3),
        make("gaps", 3, 40, 0.6, 0.3, false, 0.3),  // empty slots, m <= n
        make("single time", 4, 12, 1.0, 0, false, 0.3),
        make("fractional status", 5, 64, 0.3, 0.1, true, 0.3),
        make("large", 6, 700, 0.3, 0.1, false, 0.3),
        // Linear predictors of several hundred: exp() overflows in the last slots.
        make("overflow", 7, 30, 0.2, 0, false, 60.0),
    };
    return all;
}

// Comparing bytes lets equal NaN patterns match, which == would reject, and tells 0.0 from -0.0.
// The macro reads d from the calling scope, and what is left unparenthesized so that it can be a
// chain of << operands.
#define EXPECT_BITS(a, b, what) EXPECT_TRUE(same_bits(a, b)) << d.name << ": " << what

TEST(Agreement, EveryFunctionReturnsTheRoutinesBits) {
    for (const data& d : datasets()) {
        // The routines take their counts by address and as doubles, hence these copies beside the
        // integer mm used for sizing.
        const double n = static_cast<double>(d.n());
        const double m = static_cast<double>(d.m());
        const std::size_t mm = d.m();

        std::vector<double> eta(d.n()), w(d.n());
        clin(d.x.data(), &n, d.beta.data(), eta.data());
        EXPECT_BITS(hazkit::linear_predictor(d.xv(), d.beta), eta, "linear_predictor");
        // Takes the eta that clin has just written, so the order of these two calls matters.
        expo(eta.data(), &n, w.data());
        EXPECT_BITS(hazkit::relative_risk(eta), w, "relative_risk");

        // soms0 fills one sum per slot, soms0b one per subject, hence the different lengths.
        std::vector<double> s0(mm), s0b(d.n());
        soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), s0.data());
        EXPECT_BITS(hazkit::risk_set_sums(d.xv(), d.idx, d.beta), s0, "risk_set_sums");
        soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), s0b.data());
        EXPECT_BITS(hazkit::risk_set_sums_per_subject(d.xv(), d.idx, d.beta), s0b,
                    "risk_set_sums_per_subject");

        // soms1 into separate rows, gathered into one block.
        std::vector<std::vector<double>> rows(mm, std::vector<double>(ncov));
        // soms1 writes through an array of row pointers, one per slot. rows must not be resized
        // once these are taken.
        std::vector<double*> table;
        for (auto& r : rows) table.push_back(r.data());
        soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), table.data());
        std::vector<double> s1;
        // Slot after slot, giving m * ncov values with the covariate index running fastest.
        for (const auto& r : rows) s1.insert(s1.end(), r.begin(), r.end());
        EXPECT_BITS(hazkit::risk_set_moments(d.xv(), d.idx, d.beta), s1, "risk_set_moments");

        // at_risk is given idx alone, so both extra arguments of nbriskb point at this zero.
        const double unused = 0;
        std::vector<double> nrisk(mm);
        nbriskb(d.idx.data(), &n, &unused, &unused, nrisk.data());
        EXPECT_BITS(hazkit::at_risk(d.idx), nrisk, "at_risk");
        // The grids include a single point, a zero step, and 10 points 7 apart, which run past the
        // last slot of the small data sets.
        for (std::size_t len : {1u, 3u, 10u})
            for (std::size_t step : {0u, 1u, 2u, 7u}) {
                const double l = static_cast<double>(len), s = static_cast<double>(step);
                std::vector<double> grid(len);
                nbrisk(d.idx.data(), &n, &l, &s, grid.data());
                EXPECT_BITS(hazkit::at_risk_on_grid(d.idx, len, step), grid,
                            "at_risk_on_grid " << len << " " << step);
            }

        std::vector<double> surv(mm), var(mm);
        kaplan(d.idx.data(), &n, &m, d.status.data(), surv.data(), var.data());
        const hazkit::survival_curve km = hazkit::kaplan_meier(d.idx, d.status);
        EXPECT_BITS(km.surv, surv, "kaplan_meier surv");
        EXPECT_BITS(km.var, var, "kaplan_meier var");

        std::vector<double> cumhaz(mm), hv(mm);
        nelson(d.idx.data(), &n, &m, d.status.data(), cumhaz.data(), hv.data());
        const hazkit::cumulative_hazard na = hazkit::nelson_aalen(d.idx, d.status);
        EXPECT_BITS(na.cumhaz, cumhaz, "nelson_aalen cumhaz");
        EXPECT_BITS(na.var, hv, "nelson_aalen var");

        // comlik gives one ratio per subject, comlik1 one residual per subject and covariate.
        std::vector<double> lik(d.n()), resid(d.n() * ncov);
        comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), lik.data());
        EXPECT_BITS(hazkit::partial_likelihood_ratios(d.xv(), d.idx, d.beta), lik,
                    "partial_likelihood_ratios");
        comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), resid.data());
        EXPECT_BITS(hazkit::covariate_residuals(d.xv(), d.idx, d.beta), resid,
                    "covariate_residuals");

        // hazc fills all three outputs in one call: haz and hvar per slot, dhaz per slot and
        // covariate.
        std::vector<double> haz(mm), dhaz(mm * ncov), hvar(mm);
        hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), haz.data(),
             dhaz.data(), hvar.data());
        const hazkit::breslow_hazard_result b =
            hazkit::breslow_hazard(d.xv(), d.idx, d.status, d.beta);
        EXPECT_BITS(b.haz, haz, "breslow_hazard haz");
        EXPECT_BITS(b.dhaz, dhaz, "breslow_hazard dhaz");
        EXPECT_BITS(b.hvar, hvar, "breslow_hazard hvar");

#if HAZKIT_TEST_FULL
        std::vector<double> s0c(mm);
        // The weighted routines take w where the others take x and beta.
        soms0c(d.w.data(), d.idx.data(), &n, s0c.data());
        EXPECT_BITS(hazkit::weighted_risk_set_sums(d.w, d.idx), s0c, "weighted_risk_set_sums");

        // ds and somdsom both yield event counts. Separate buffers keep the two results
        // independent.
        std::vector<double> nev(mm), nr(mm), nev2(mm);
        ds(d.idx.data(), d.status.data(), &n, &m, nev.data());
        EXPECT_BITS(hazkit::events_per_time(d.idx, d.status), nev, "events_per_time");
        somdsom(d.idx.data(), d.status.data(), &n, &m, nr.data(), nev2.data());
        const hazkit::risk_counts rc = hazkit::at_risk_and_events(d.idx, d.status);
        EXPECT_BITS(rc.nrisk, nr, "at_risk_and_events nrisk");
        EXPECT_BITS(rc.nevent, nev2, "at_risk_and_events nevent");

        std::vector<double> asurv(mm);
        akaplan(d.idx.data(), &n, &m, d.status.data(), asurv.data());
        EXPECT_BITS(hazkit::kaplan_meier_survival(d.idx, d.status), asurv,
                    "kaplan_meier_survival");

        std::vector<double> ahaz(mm);
        ahazc(d.w.data(), d.idx.data(), d.status.data(), &n, ahaz.data());
        EXPECT_BITS(hazkit::breslow_hazard_weighted(d.w, d.idx, d.status), ahaz,
                    "breslow_hazard_weighted");
#endif
    }
}

// The fixture solved by hand, through the checked functions: idx (1, 1, 2, 4, 4),
// status (1, 0, 1, 0, 1), m = 4 with an empty slot 3.
TEST(Agreement, HandSolvedEstimators) {
    const std::vector<double> idx = {1, 1, 2, 4, 4}, status = {1, 0, 1, 0, 1};
    // Counts subjects with idx at or after the slot. Empty slot 3 still has the two subjects of
    // slot 4 at risk.
    EXPECT_EQ(hazkit::at_risk(idx), (std::vector<double>{5, 3, 2, 2}));
    // Three points 2 apart from slot 1, that is slots 1, 3 and 5. The last lies beyond all
    // subjects and gives 0.
    EXPECT_EQ(hazkit::at_risk_on_grid(idx, 3, 2), (std::vector<double>{5, 2, 0}));
    const hazkit::survival_curve km = hazkit::kaplan_meier(idx, status);
    // One event among 5, 3 and 2 at risk gives 4/5, 8/15 and 4/15. Slot 3 has no event and repeats
    // 8/15. The comparison is exact, so the grouping of the products matters.
    const std::vector<double> surv = {1 - 1.0 / 5, (1 - 1.0 / 3) * (1 - 1.0 / 5),
                                      (1 - 1.0 / 3) * (1 - 1.0 / 5),
                                      (1 - 1.0 / 2) * ((1 - 1.0 / 3) * (1 - 1.0 / 5))};
    EXPECT_EQ(km.surv, surv);  // the routine's own order of operations
    EXPECT_DOUBLE_EQ(km.var[0], 4.0 / 125);
    // Greenwood's formula: the squared survival 4/15 times the sum of d / (r (r - d)), here 1/20 +
    // 1/6 + 1/2 = 43/60.
    EXPECT_DOUBLE_EQ(km.var[3], (4.0 / 15) * (4.0 / 15) * 43 / 60);
    const hazkit::cumulative_hazard na = hazkit::nelson_aalen(idx, status);
    // Sum of events over subjects at risk: 1/5 + 1/3 + 1/2 = 31/30.
    EXPECT_DOUBLE_EQ(na.cumhaz[3], 31.0 / 30);
    // Each event slot adds d (r - d) / r^3: 4/125 for 1 of 5, 2/27 for 1 of 3, 1/8 for 1 of 2.
    EXPECT_DOUBLE_EQ(na.var[3], 4.0 / 125 + 2.0 / 27 + 1.0 / 8);
}

}  // namespace
