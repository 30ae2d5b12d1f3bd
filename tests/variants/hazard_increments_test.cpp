// Both variants of the hazard's increments and forward cumulation
// (estimators/breslow.hpp), and the per-slot increments followed by
// both variants of the cumulation alone, against the two steps written out:
// the increments of every slot into their own arrays, then the running sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "estimators/breslow.hpp"
#include "support/generators.hpp"
#include "support/gtest_bits.hpp"

namespace {

using hazkit::kernels::NCOV;
using FinishFn = void (*)(double*, double*, double*, int32_t) noexcept;

struct Variant {
    const char* name;
    FinishFn fn;
};

// Each slot's increments on their own, then the cumulation alone: the form
// taken when the increments are formed in the risk-set pass.
template <FinishFn kCumulate>
void increments_then_cumulate(double* haz, double* dhaz, double* hvar, int32_t m) noexcept {
    for (int32_t k = 0; k < m; ++k) {
        double* row = dhaz + static_cast<int64_t>(k) * NCOV;
        double s1[NCOV];
        for (int c = 0; c < NCOV; ++c) s1[c] = row[c];
        hazkit::kernels::slot_increments(haz[k], hvar[k], s1, haz[k], hvar[k], row);
    }
    kCumulate(haz, dhaz, hvar, m);
}

std::vector<Variant> variants() {
    namespace hk = hazkit::kernels;
    std::vector<Variant> v{{"portable", hk::finish_portable},
                           {"increments, portable cumulation",
                            increments_then_cumulate<hk::cumulate_portable>}};
#if HAZKIT_AVX2_VARIANTS
    if (hazkit::kernels::cpu_has_avx2()) {
        v.push_back({"avx2", hk::finish_avx2});
        v.push_back({"increments, avx2 cumulation", increments_then_cumulate<hk::cumulate_avx2>});
    }
#endif
    return v;
}

struct Aggregates {
    std::vector<double> d, s0, s1;  // events, risk-set sums, first moments
};

struct Outputs {
    std::vector<double> haz, hvar, dhaz;
};

Outputs literal(const Aggregates& a) {
    const auto m = static_cast<int32_t>(a.d.size());
    Outputs o{std::vector<double>(m), std::vector<double>(m),
              std::vector<double>(static_cast<size_t>(m) * NCOV)};
    for (int32_t k = 0; k < m; ++k) {
        o.haz[k] = a.d[k] / a.s0[k];
        o.hvar[k] = a.d[k] / (a.s0[k] * a.s0[k]);
        for (int c = 0; c < NCOV; ++c) {
            const size_t at = static_cast<size_t>(k) * NCOV + c;
            o.dhaz[at] = (a.s1[at] * a.d[k]) / (a.s0[k] * a.s0[k]);
        }
    }
    for (int32_t k = 1; k < m; ++k) {
        o.haz[k] = o.haz[k] + o.haz[k - 1];
        o.hvar[k] = o.hvar[k] + o.hvar[k - 1];
        for (int c = 0; c < NCOV; ++c) {
            const size_t at = static_cast<size_t>(k) * NCOV + c;
            o.dhaz[at] = o.dhaz[at] + o.dhaz[at - NCOV];
        }
    }
    return o;
}

// Slot counts around the vector widths; event counts 0, 1, 2 and the odd -0
// or fraction; sums spread over many magnitudes, with the odd -0 or infinite
// moment and zero or infinite s0, so that 0/0, inf*0 and inf-inf make NaNs.
// (Only such NaNs: where two NaNs of different payloads meet, which one an
// addition keeps depends on the order of its operands in the machine code.)
Aggregates random_aggregates(hzt::Rng& rng, int32_t m) {
    Aggregates a{std::vector<double>(m), std::vector<double>(m),
                 std::vector<double>(static_cast<size_t>(m) * NCOV)};
    for (int32_t k = 0; k < m; ++k) {
        const double u = rng.uniform();
        a.d[k] = u < 0.05 ? -0.0 : u < 0.1 ? 0.5 : static_cast<double>(rng.below(3));
        a.s0[k] = std::ldexp(rng.uniform(0.5, 1.0), rng.between(-30, 30));
        if (rng.chance(0.02)) a.s0[k] = rng.chance(0.5) ? 0.0 : std::numeric_limits<double>::infinity();
        for (int c = 0; c < NCOV; ++c) {
            double v = std::ldexp(rng.uniform(-1.0, 1.0), rng.between(-20, 20));
            if (rng.chance(0.02)) v = -0.0;
            if (rng.chance(0.005)) v = -std::numeric_limits<double>::infinity();
            a.s1[static_cast<size_t>(k) * NCOV + c] = v;
        }
    }
    return a;
}

TEST(HazardIncrements, BothVariantsMatchTheStepsWrittenOut) {
    hzt::Rng rng(2024);
    for (int32_t m : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 257, 1000}) {
        for (int rep = 0; rep < 4; ++rep) {
            SCOPED_TRACE("m " + std::to_string(m) + " rep " + std::to_string(rep));
            const Aggregates a = random_aggregates(rng, m);
            const Outputs want = literal(a);
            for (const Variant& v : variants()) {
                SCOPED_TRACE(v.name);
                std::vector<double> haz = a.d, hvar = a.s0, dhaz = a.s1;
                v.fn(haz.data(), dhaz.data(), hvar.data(), m);
                EXPECT_ARRAY_BITS_EQ(want.haz.data(), haz.data(), haz.size());
                EXPECT_ARRAY_BITS_EQ(want.hvar.data(), hvar.data(), hvar.size());
                EXPECT_ARRAY_BITS_EQ(want.dhaz.data(), dhaz.data(), dhaz.size());
            }
        }
    }
}

// The first slot's increments are stored as they are, not added to a +0: a
// -0 increment (no events, negative moment) stays -0.
TEST(HazardIncrements, FirstSlotKeepsTheSignOfAZeroIncrement) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        std::vector<double> haz{0.0, 1.0}, hvar{2.0, 4.0}, dhaz(2 * NCOV, -3.0);
        v.fn(haz.data(), dhaz.data(), hvar.data(), 2);
        for (int c = 0; c < NCOV; ++c) {
            EXPECT_BITS_EQ(-0.0, dhaz[c]) << "column " << c;
            EXPECT_BITS_EQ(-3.0 / 16.0, dhaz[NCOV + c]) << "column " << c;
        }
        EXPECT_BITS_EQ(0.25, haz[1]);
    }
}

// No slots: nothing is read or written.
TEST(HazardIncrements, NoSlotsLeaveTheArraysAlone) {
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        double haz = 7.0, hvar = 8.0, dhaz = 9.0;
        v.fn(&haz, &dhaz, &hvar, 0);
        EXPECT_EQ(7.0, haz);
        EXPECT_EQ(8.0, hvar);
        EXPECT_EQ(9.0, dhaz);
    }
}

}  // namespace
