// Count cells and time slots are read by truncation whatever the rounding mode
// in force, and no routine changes the mode.  Under every mode the library
// still performs the same operations in the same order as the plain version,
// so the results stay bit for bit equal to it.
#include <cfenv>
#include <string>

#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;

namespace {

struct Mode {
    int mode;
    const char* name;
};
const Mode kModes[] = {{FE_TONEAREST, "to nearest"},
                       {FE_UPWARD, "upward"},
                       {FE_DOWNWARD, "downward"},
                       {FE_TOWARDZERO, "toward zero"}};

// Sets a rounding mode for the scope and restores round-to-nearest after.
struct RoundingScope {
    explicit RoundingScope(int mode) { std::fesetround(mode); }
    ~RoundingScope() { std::fesetround(FE_TONEAREST); }
};

TEST(RoundingMode, CountsAndSlotsTruncateInEveryMode) {
    for (const auto& md : kModes) {
        SCOPED_TRACE(md.name);
        RoundingScope scope(md.mode);
        // n = 3.9 reads as 3: clin writes exactly three elements.
        const std::vector<double> x(3 * NCOV, 1.0), beta(NCOV, 0.5);
        GuardedArray eta(3);
        const double n39 = 3.9;
        clin(x.data(), &n39, beta.data(), eta.data());
        EXPECT_EQ(md.mode, std::fegetround());
        // -0.5 reads as 0 and -2.7 as -2: nothing written.
        double one = kUntouched;
        for (double c : {-0.5, -2.7, 0.7}) {
            clin(x.data(), &c, beta.data(), &one);
            EXPECT_TRUE(untouched(one)) << c;
        }
        // Slots: 1.5 and 0.5 land in slot 0, 2.9 in slot 1 (m = 3 from the
        // last index 3); nbriskb gives (4, 2, 1).
        const std::vector<double> idx = {0.5, 1.5, 2.9, 3};
        const double n4 = 4, unused = 0;
        GuardedArray nrisk(3);
        nbriskb(idx.data(), &n4, &unused, &unused, nrisk.data());
        const double want[] = {4, 2, 1};
        EXPECT_ARRAY_BITS_EQ(want, nrisk.data(), 3);
        // len = 2.5 used as a real: 2.5 <= 3 fills two points and zeroes a third.
        const double len = 2.5, step = 1;
        GuardedArray grid(3);
        nbrisk(idx.data(), &n4, &len, &step, grid.data());
        const double want_grid[] = {4, 2, 0};
        EXPECT_ARRAY_BITS_EQ(want_grid, grid.data(), 3);
        EXPECT_EQ(md.mode, std::fegetround());
    }
}

TEST(RoundingMode, EveryRoutineMatchesThePlainVersionAndKeepsTheMode) {
    for (const auto& md : kModes) {
        SCOPED_TRACE(md.name);
        for (uint64_t seed = 0; seed < hzt::kShapeCount; ++seed) {
            const auto d = hzt::random_dataset(seed + 500, static_cast<hzt::Shape>(seed % hzt::kShapeCount));
            SCOPED_TRACE(d.label);
            RoundingScope scope(md.mode);
            const double n = d.n, m = d.m();
            const auto nn = static_cast<size_t>(d.n), mm = static_cast<size_t>(d.m());
            std::vector<double> a(nn), b(nn), ra(nn * NCOV), rb(nn * NCOV);
            std::vector<double> ha(mm), hb(mm), va(mm), vb(mm), da(mm * NCOV), db(mm * NCOV);
            comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), a.data());
            plain::comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), b.data());
            EXPECT_ARRAY_BITS_EQ(b.data(), a.data(), nn);
            comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), ra.data());
            plain::comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), rb.data());
            EXPECT_ARRAY_BITS_EQ(rb.data(), ra.data(), nn * NCOV);
            soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), a.data());
            plain::soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), b.data());
            EXPECT_ARRAY_BITS_EQ(b.data(), a.data(), nn);
            hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), ha.data(), da.data(),
                 va.data());
            plain::hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), hb.data(),
                        db.data(), vb.data());
            EXPECT_ARRAY_BITS_EQ(hb.data(), ha.data(), mm);
            EXPECT_ARRAY_BITS_EQ(db.data(), da.data(), mm * NCOV);
            EXPECT_ARRAY_BITS_EQ(vb.data(), va.data(), mm);
            kaplan(d.idx.data(), &n, &m, d.status.data(), ha.data(), va.data());
            plain::kaplan(d.idx.data(), &n, &m, d.status.data(), hb.data(), vb.data());
            EXPECT_ARRAY_BITS_EQ(hb.data(), ha.data(), mm);
            EXPECT_ARRAY_BITS_EQ(vb.data(), va.data(), mm);
            nelson(d.idx.data(), &n, &m, d.status.data(), ha.data(), va.data());
            plain::nelson(d.idx.data(), &n, &m, d.status.data(), hb.data(), vb.data());
            EXPECT_ARRAY_BITS_EQ(hb.data(), ha.data(), mm);
            EXPECT_ARRAY_BITS_EQ(vb.data(), va.data(), mm);
            EXPECT_EQ(md.mode, std::fegetround());
        }
    }
}

// A slot whose events are +0 and one -0: the one-by-one sum from +0 is -0
// under downward rounding (+0 + -0 = -0 there) and +0 in the other modes.
// Event indicators of 0 and 1 are counted rather than summed; a -0 must not
// be taken for a 0 by that shortcut, wherever it falls in a 256-subject chunk
// (groups of four, the tail, the second chunk).
TEST(RoundingMode, NegativeZeroEventsKeepTheirSumsSign) {
    const int32_t count = 303;  // chunks of 256 and 47: the second ends in a tail of 3
    for (const auto& md : kModes) {
        for (int32_t at : {5, 257, 302}) {
            SCOPED_TRACE(std::string(md.name) + ", -0 at subject " + std::to_string(at));
            const std::vector<double> idx(static_cast<size_t>(count), 1.0);
            std::vector<double> status(static_cast<size_t>(count), 0.0);
            status[static_cast<size_t>(at)] = -0.0;
            const double n = count, m = 1;
            RoundingScope scope(md.mode);
            double h = 0, v = 0, hp = 0, vp = 0;
            nelson(idx.data(), &n, &m, status.data(), &h, &v);
            plain::nelson(idx.data(), &n, &m, status.data(), &hp, &vp);
            EXPECT_BITS_EQ(hp, h);
            EXPECT_BITS_EQ(vp, v);
            // -0 / 303 is -0 exactly where the sum of events is -0.
            EXPECT_EQ(md.mode == FE_DOWNWARD, std::signbit(h));
            kaplan(idx.data(), &n, &m, status.data(), &h, &v);
            plain::kaplan(idx.data(), &n, &m, status.data(), &hp, &vp);
            EXPECT_BITS_EQ(hp, h);
            EXPECT_BITS_EQ(vp, v);
#if HAZKIT_TEST_FULL
            double e = 0, ep = 0, r = 0, rp = 0;
            ds(idx.data(), status.data(), &n, &m, &e);
            plain::ds(idx.data(), status.data(), &n, &m, &ep);
            EXPECT_BITS_EQ(ep, e);
            somdsom(idx.data(), status.data(), &n, &m, &r, &e);
            plain::somdsom(idx.data(), status.data(), &n, &m, &rp, &ep);
            EXPECT_BITS_EQ(rp, r);
            EXPECT_BITS_EQ(ep, e);
#endif
        }
    }
}

}  // namespace
