// Every routine of the linked build against the plain, literal version
// (tests/plain), bit for bit, on many random inputs: ties, empty slots, one
// time, fractional event indicators, ill-conditioned weights and relative
// risks, sizes around the library's block boundaries.  The library's outputs
// are exactly as long as the counts promise, against a guard page, and
// prefilled with junk; the plain outputs are prefilled with other junk.
#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;

namespace {

constexpr uint64_t kSeeds = 30;
constexpr int kShapes = static_cast<int>(hzt::Shape::Count);

// Junk of every kind: NaN, infinities, huge, tiny, negative zero.
double junk(hzt::Rng& rng) {
    static const double kinds[] = {kNaN, kInf, -kInf, -0.0, 1e300, -1e-300, 42.0};
    return rng.chance(0.5) ? kinds[rng.below(7)] : hzt::from_bits(rng.next());
}

// An output of the library (guarded, junk) and its plain twin (other junk).
struct Out {
    GuardedArray lib;
    std::vector<double> ref;
    Out(size_t len, hzt::Rng& rng) : lib(len), ref(len) {
        for (size_t i = 0; i < len; ++i) {
            lib[i] = junk(rng);
            ref[i] = junk(rng);
        }
    }
};

#define EXPECT_SAME(out) EXPECT_ARRAY_BITS_EQ((out).ref.data(), (out).lib.data(), (out).ref.size())

// Iterates over every data set: seeds x shapes.
template <class F>
void for_each_dataset(F&& f) {
    for (int s = 0; s < kShapes; ++s)
        for (uint64_t seed = 0; seed < kSeeds; ++seed) {
            const auto d = hzt::random_dataset(seed, static_cast<hzt::Shape>(s));
            SCOPED_TRACE(d.label);
            hzt::Rng rng(seed * 977 + static_cast<uint64_t>(s));
            f(d, rng);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// Now and then a fractional count cell for n (n + 0.25 .. n + 0.99 reads as n).
double n_cell(const hzt::Dataset& d, hzt::Rng& rng) { return hzt::count_cell(rng, d.n); }

TEST(Differential, ClinAndExpo) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto nn = static_cast<size_t>(d.n);
        Out eta(nn, rng);
        clin(d.x.data(), &n, d.beta.data(), eta.lib.data());
        plain::clin(d.x.data(), &n, d.beta.data(), eta.ref.data());
        EXPECT_SAME(eta);
        // The exponential over predictors mixed with its special arguments.
        std::vector<double> args = eta.ref;
        for (size_t i = 0; i < nn; i += 5) args[i] = junk(rng);
        Out w(nn, rng);
        expo(args.data(), &n, w.lib.data());
        plain::expo(args.data(), &n, w.ref.data());
        EXPECT_SAME(w);
    });
}

TEST(Differential, RiskSetSums) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto nn = static_cast<size_t>(d.n), m = static_cast<size_t>(d.m());
        Out s0(m, rng), s0b(nn, rng);
        soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), s0.lib.data());
        plain::soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), s0.ref.data());
        EXPECT_SAME(s0);
        soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), s0b.lib.data());
        plain::soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), s0b.ref.data());
        EXPECT_SAME(s0b);
#if HAZKIT_TEST_FULL
        Out s0c(m, rng);
        soms0c(d.w.data(), d.idx.data(), &n, s0c.lib.data());
        plain::soms0c(d.w.data(), d.idx.data(), &n, s0c.ref.data());
        EXPECT_SAME(s0c);
#endif
    });
}

TEST(Differential, FirstMoments) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto m = static_cast<size_t>(d.m());
        hzt::GuardedRowTable lib(m);
        hzt::RowTable ref(m);
        for (size_t k = 0; k < m; ++k)
            for (size_t c = 0; c < NCOV; ++c) {
                lib.row(k)[c] = junk(rng);
                ref.row(k)[c] = junk(rng);
            }
        soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), lib.table());
        plain::soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), ref.table());
        const auto a = lib.flatten(), b = ref.flatten();
        EXPECT_ARRAY_BITS_EQ(b.data(), a.data(), a.size());
    });
}

TEST(Differential, Counts) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto m = static_cast<size_t>(d.m());
        {
            const double len = junk(rng), step = junk(rng);  // no effect
            Out nrisk(m, rng);
            nbriskb(d.idx.data(), &n, &len, &step, nrisk.lib.data());
            plain::nbriskb(d.idx.data(), &n, &len, &step, nrisk.ref.data());
            EXPECT_SAME(nrisk);
        }
        for (int rep = 0; rep < 5; ++rep) {
            // Small strides (every slot, every second or third: points many
            // to a chunk, a few subjects apart) and large ones.
            const int32_t mi = static_cast<int32_t>(m);
            const double step = (rep < 3 ? rep + 1 : rng.between(0, mi + 2)) +
                                (rng.chance(0.2) ? 0.5 : 0.0);
            const int32_t reach = rep < 3 ? mi / (rep + 1) + 3 : mi + 3;
            double len = rng.between(rep < 3 ? reach / 2 : 0, reach);
            if (rng.chance(0.3)) len += rng.uniform(0.1, 0.9);
            size_t written = 0;
            while (static_cast<double>(written) < len) ++written;
            Out grid(written, rng);
            nbrisk(d.idx.data(), &n, &len, &step, grid.lib.data());
            plain::nbrisk(d.idx.data(), &n, &len, &step, grid.ref.data());
            EXPECT_SAME(grid) << "len " << len << " step " << step;
        }
#if HAZKIT_TEST_FULL
        {
            // m cell exactly m, or beyond it (trailing empty slots), or
            // fractional for ds (one slot more).
            const double mcell = static_cast<double>(m) + (rng.chance(0.3) ? rng.between(1, 3) : 0);
            const auto mm = static_cast<size_t>(mcell);
            Out nrisk(mm, rng), nevent(mm, rng);
            somdsom(d.idx.data(), d.status.data(), &n, &mcell, nrisk.lib.data(), nevent.lib.data());
            plain::somdsom(d.idx.data(), d.status.data(), &n, &mcell, nrisk.ref.data(),
                           nevent.ref.data());
            EXPECT_SAME(nrisk);
            EXPECT_SAME(nevent);
            const double dcell = mcell + (rng.chance(0.5) ? 0.5 : 0.0);
            Out ev(static_cast<size_t>(std::ceil(dcell)), rng);
            ds(d.idx.data(), d.status.data(), &n, &dcell, ev.lib.data());
            plain::ds(d.idx.data(), d.status.data(), &n, &dcell, ev.ref.data());
            EXPECT_SAME(ev);
        }
#endif
    });
}

TEST(Differential, KaplanMeierAndNelsonAalen) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const double mcell = d.m() + (rng.chance(0.2) ? 2 : 0) + (rng.chance(0.2) ? 0.6 : 0.0);
        const auto m = static_cast<size_t>(mcell);
        Out surv(m, rng), hvar(m, rng), cumhaz(m, rng), nvar(m, rng);
        kaplan(d.idx.data(), &n, &mcell, d.status.data(), surv.lib.data(), hvar.lib.data());
        plain::kaplan(d.idx.data(), &n, &mcell, d.status.data(), surv.ref.data(), hvar.ref.data());
        EXPECT_SAME(surv);
        EXPECT_SAME(hvar);
        nelson(d.idx.data(), &n, &mcell, d.status.data(), cumhaz.lib.data(), nvar.lib.data());
        plain::nelson(d.idx.data(), &n, &mcell, d.status.data(), cumhaz.ref.data(), nvar.ref.data());
        EXPECT_SAME(cumhaz);
        EXPECT_SAME(nvar);
#if HAZKIT_TEST_FULL
        Out asurv(m, rng);
        akaplan(d.idx.data(), &n, &mcell, d.status.data(), asurv.lib.data());
        plain::akaplan(d.idx.data(), &n, &mcell, d.status.data(), asurv.ref.data());
        EXPECT_SAME(asurv);
#endif
    });
}

TEST(Differential, PartialLikelihood) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto nn = static_cast<size_t>(d.n);
        Out lik(nn, rng), resid(nn * NCOV, rng);
        comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), lik.lib.data());
        plain::comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), lik.ref.data());
        EXPECT_SAME(lik);
        comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), resid.lib.data());
        plain::comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), resid.ref.data());
        EXPECT_SAME(resid);
    });
}

TEST(Differential, BreslowHazard) {
    for_each_dataset([](const hzt::Dataset& d, hzt::Rng& rng) {
        const double n = n_cell(d, rng);
        const auto m = static_cast<size_t>(d.m());
        Out haz(m, rng), dhaz(m * NCOV, rng), hvar(m, rng);
        hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), haz.lib.data(),
             dhaz.lib.data(), hvar.lib.data());
        plain::hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), haz.ref.data(),
                    dhaz.ref.data(), hvar.ref.data());
        EXPECT_SAME(haz);
        EXPECT_SAME(dhaz);
        EXPECT_SAME(hvar);
#if HAZKIT_TEST_FULL
        Out ahaz(m, rng);
        ahazc(d.w.data(), d.idx.data(), d.status.data(), &n, ahaz.lib.data());
        plain::ahazc(d.w.data(), d.idx.data(), d.status.data(), &n, ahaz.ref.data());
        EXPECT_SAME(ahaz);
        // On the relative risks themselves ahazc is hazc, bit for bit.
        std::vector<double> eta(static_cast<size_t>(d.n)), w(eta.size());
        clin(d.x.data(), &n, d.beta.data(), eta.data());
        expo(eta.data(), &n, w.data());
        GuardedArray from_w(m);
        ahazc(w.data(), d.idx.data(), d.status.data(), &n, from_w.data());
        EXPECT_ARRAY_BITS_EQ(haz.ref.data(), from_w.data(), m);
#endif
    });
}

// The ill-conditioned fixtures are worth their name: on them, the risk-set sum
// over everyone formed slot by slot (last to first) differs from the plain
// subject-by-subject total in some data sets, so a kernel that sums in another
// order cannot pass the tests above by luck.
TEST(Differential, IllConditionedFixturesExposeTheOrder) {
    for (auto shape : {hzt::Shape::IllWeights, hzt::Shape::IllCovariates}) {
        int differ = 0, multi_slot = 0;
        for (uint64_t seed = 0; seed < kSeeds; ++seed) {
            const auto d = hzt::random_dataset(seed, shape);
            if (d.m() < 2) continue;
            ++multi_slot;
            const double n = d.n;
            std::vector<double> w(static_cast<size_t>(d.n)), eta(w.size()), s0(static_cast<size_t>(d.m()));
            if (shape == hzt::Shape::IllWeights) {
                w = d.w;
            } else {
                plain::clin(d.x.data(), &n, d.beta.data(), eta.data());
                plain::expo(eta.data(), &n, w.data());
            }
            plain::soms0c(w.data(), d.idx.data(), &n, s0.data());
            double sequential = 0.0;
            for (double v : w) sequential = v + sequential;
            if (!hzt::bits_equal(sequential, s0[0])) ++differ;
        }
        EXPECT_GT(differ, multi_slot / 4) << hzt::shape_name(shape) << ": " << differ << " of "
                                          << multi_slot;
    }
}

}  // namespace
