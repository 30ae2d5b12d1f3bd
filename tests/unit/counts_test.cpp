// Event and at-risk counts: ds, somdsom, nbriskb, nbrisk.
#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;

namespace {

// The worked example shared by the four routines: slots (0, 0, 1, 3, 3).
const std::vector<double> kIdx = {1, 1, 2, 4, 4};
// Summed per slot this gives 1 + 0, 1, nothing, 0 + 1, so slot 2 has no subject and no event.
const std::vector<double> kStatus = {1, 0, 1, 0, 1};

TEST(Counts, WorkedExampleDsAndSomdsom) {
    // The calls to somdsom and ds are compiled only when HAZKIT_TEST_FULL is set; without it this
    // macro is the whole test body.
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    const double n = 5, m = 4;
    GuardedArray nrisk(4), nevent(4), nevent_ds(4);
    // Every output starts from a marker value, so a slot that is skipped, or added to without
    // being cleared first, fails the bit comparison. Slot 2 depends on this: no subject falls in
    // it, so its event count of 0 has to come from the clearing.
    nrisk.fill(kUntouched);
    nevent.fill(kUntouched);
    nevent_ds.fill(kUntouched);
    somdsom(kIdx.data(), kStatus.data(), &n, &m, nrisk.data(), nevent.data());
    ds(kIdx.data(), kStatus.data(), &n, &m, nevent_ds.data());
    // Subjects per slot are (2, 1, 0, 2); cumulated from the last slot down they give 2, 2 + 0, 2
    // + 1, 3 + 2, that is (5, 3, 2, 2).
    const double r[] = {5, 3, 2, 2}, d[] = {1, 1, 0, 1};
    EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 4);
    EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 4);
    EXPECT_ARRAY_BITS_EQ(d, nevent_ds.data(), 4);
#endif
}

TEST(Counts, NbriskbIgnoresLenAndStep) {
    const double n = 5;
    const double junk[] = {0, -1, 2.5, kNaN, kInf, 1e300};
    for (double a : junk) {
        GuardedArray nrisk(4);
        nrisk.fill(kUntouched);
        // The same value goes in as both len and step. No m is passed either; the four slots match
        // the last index, 4.
        nbriskb(kIdx.data(), &n, &a, &a, nrisk.data());
        const double r[] = {5, 3, 2, 2};
        EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 4) << "len/step " << a;
    }
    // A single subject at index 3: nrisk (1, 1, 1).
    const std::vector<double> one = {3};
    const double n1 = 1, unused = 0;
    GuardedArray nrisk(3);
    nbriskb(one.data(), &n1, &unused, &unused, nrisk.data());
    // Slots 0 and 1 have no subject of their own; their 1 is the count of slot 2 carried down by
    // the cumulation.
    const double r1[] = {1, 1, 1};
    EXPECT_ARRAY_BITS_EQ(r1, nrisk.data(), 3);
}

// nbrisk: c = trunc(len) if len * step <= m, else (m - 1) div step + 1; then
// zeros while i < len.  Output guarded right after the elements written.
struct GridRow {
    std::vector<double> idx;
    double len, step;
    // Its size is also the size of the guarded output, so it must equal the number of elements
    // nbrisk writes: len rounded up, or none when len is zero or negative.
    std::vector<double> want;
    const char* why;
};

const std::vector<double> kIdx9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // nrisk (9, 8, ..., 1)

// Point i below c reads nrisk[i * step]. In the first row that is nrisk[0] = 5 and nrisk[2] = 2,
// then one zero up to len 3. With kIdx9 and step 4 it is nrisk[0], nrisk[4] and nrisk[8], so 9, 5,
// 1.
const GridRow kGridRows[] = {
    {kIdx, 3, 2, {5, 2, 0}, "3*2 = 6 > 4: c = 3 div 2 + 1 = 2"},
    {kIdx, 2, 2, {5, 2}, "2*2 = 4 <= 4: c = 2"},
    {kIdx, 2.5, 1, {5, 3, 0}, "2.5 <= 4: c = 2, one zero for the fractional part"},
    {kIdx, 2, 5, {5, 0}, "10 > 4: c = 3 div 5 + 1 = 1"},
    {kIdx9, 2.5, 4, {9, 5, 1}, "10 > 9: c = 8 div 4 + 1 = 3, the third point filled"},
    {kIdx, 4, 0, {5, 5, 5, 5}, "step 0: every point is nrisk[0]"},
    {kIdx, 3, 7, {5, 0, 0}, "step beyond m: c = 1"},
    {kIdx, 4, 1, {5, 3, 2, 2}, "every slot"},
    {kIdx, 6, 1, {5, 3, 2, 2, 0, 0}, "len beyond m: zero fill"},
    {{1, 1, 1}, 3, 2, {3, 0, 0}, "m = 1: n, then zeros"},
    {kIdx, 0, 1, {}, "len 0 writes nothing"},
    {kIdx, -2, 1, {}, "negative len writes nothing"},
    {kIdx, 0.5, 1, {0}, "len 0.5: c = 0, one zero"},
    {kIdx, 3.7, 1, {5, 3, 2, 0}, "3.7 <= 4: c = 3, one zero"},
    {kIdx, 1, 2.9, {5}, "step read by truncation: 2"},
};

TEST(Counts, NbriskGridTable) {
    for (const auto& r : kGridRows) {
        SCOPED_TRACE(r.why);
        const double n = static_cast<double>(r.idx.size());
        GuardedArray grid(r.want.size());
        grid.fill(kUntouched);
        nbrisk(r.idx.data(), &n, &r.len, &r.step, grid.data());
        EXPECT_ARRAY_BITS_EQ(r.want.data(), grid.data(), r.want.size());
    }
}

// ds clears with m used as a real: 3.5 clears four slots (the output holds
// exactly four, against a guard page) and adds status in subject order.
TEST(Counts, DsFractionalMClearsOneMore) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    const std::vector<double> idx = {1, 2, 2, 3}, status = {1, 0.5, 0.25, 1};
    const double n = 4, m = 3.5;
    GuardedArray nevent(4);
    nevent.fill(kUntouched);
    ds(idx.data(), status.data(), &n, &m, nevent.data());
    // Slot 3 has no subject, so its 0 shows that the clearing loop ran for i = 3 < 3.5; a bound
    // truncated to 3 would leave the marker there. 0.5 + 0.25 is exact in binary, so 0.75 can be
    // compared by bits.
    const double want[] = {1, 0.75, 1, 0};
    EXPECT_ARRAY_BITS_EQ(want, nevent.data(), 4);
#endif
}

TEST(Counts, EventWeightsOtherThanZeroAndOne) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // status summed as a real in subject order, nrisk counts each subject as 1.
    const std::vector<double> idx = {1, 1, 1, 2}, status = {0.5, 2, 0.1, 3};
    const double n = 4, m = 2;
    GuardedArray nrisk(2), nevent(2);
    somdsom(idx.data(), status.data(), &n, &m, nrisk.data(), nevent.data());
    const double r[] = {4, 1};
    EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 2);
    // The parentheses repeat the order of accumulation: 0.0, then 0.5, 2 and 0.1. Since 0.1 is not
    // exact in binary, another grouping could round differently and miss the bit comparison.
    EXPECT_BITS_EQ(0.1 + (2 + (0.5 + 0.0)), nevent[0]);
    EXPECT_BITS_EQ(3.0, nevent[1]);
#endif
}

TEST(Counts, SomdsomMBeyondTheLastSlot) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // m = 6 with slots up to 3: slots 4 and 5 stay 0 in both outputs.
    const double n = 5, m = 6;
    GuardedArray nrisk(6), nevent(6);
    nrisk.fill(kUntouched);
    nevent.fill(kUntouched);
    somdsom(kIdx.data(), kStatus.data(), &n, &m, nrisk.data(), nevent.data());
    // The cumulation starts from empty slots here, so the first four values are those of the
    // worked example.
    const double r[] = {5, 3, 2, 2, 0, 0}, d[] = {1, 1, 0, 1, 0, 0};
    EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 6);
    EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 6);
#endif
}

TEST(Counts, SomdsomIgnoresSubjectOrder) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // Reversed subjects: nrisk and (0/1 indicators) nevent unchanged.
    const std::vector<double> idx = {4, 4, 2, 1, 1}, status = {1, 0, 1, 0, 1};
    const double n = 5, m = 4;
    GuardedArray nrisk(4), nevent(4);
    somdsom(idx.data(), status.data(), &n, &m, nrisk.data(), nevent.data());
    // Sums of zeros and ones are exact in a double, so the order of the subjects cannot change a
    // bit; with fractional weights it could.
    const double r[] = {5, 3, 2, 2}, d[] = {1, 1, 0, 1};
    EXPECT_ARRAY_BITS_EQ(r, nrisk.data(), 4);
    EXPECT_ARRAY_BITS_EQ(d, nevent.data(), 4);
#endif
}

// Each routine runs twice on the same data, once into zeroed outputs and once into garbage, so a
// result that depends on the old contents differs between the two.
TEST(Counts, PrefilledOutputsGiveTheSameBits) {
    hzt::Rng rng(41);
    const auto d = hzt::random_dataset(3, hzt::Shape::Fractional);
    const double n = d.n, len = 5, step = 3, m = d.m();
    const auto mm = static_cast<size_t>(d.m());
    std::vector<double> a(mm, 0.0), b(mm), ga(5, 0.0), gb(5);
    // Values of this size would swamp any count added to them, so a missing clear cannot be lost
    // in rounding.
    for (auto& v : b) v = rng.normal() * 1e200;
    for (auto& v : gb) v = kNaN;
    nbriskb(d.idx.data(), &n, &len, &step, a.data());
    nbriskb(d.idx.data(), &n, &len, &step, b.data());
    EXPECT_ARRAY_BITS_EQ(a.data(), b.data(), mm);
    nbrisk(d.idx.data(), &n, &len, &step, ga.data());
    nbrisk(d.idx.data(), &n, &len, &step, gb.data());
    EXPECT_ARRAY_BITS_EQ(ga.data(), gb.data(), 5);
#if HAZKIT_TEST_FULL
    // NaN and -inf survive the addition of any finite number, so an output slot that is
    // accumulated into without being cleared stays non-finite.
    std::vector<double> ra(mm, 0.0), rb(mm, kNaN), da(mm, 0.0), db(mm, -kInf);
    somdsom(d.idx.data(), d.status.data(), &n, &m, ra.data(), da.data());
    somdsom(d.idx.data(), d.status.data(), &n, &m, rb.data(), db.data());
    EXPECT_ARRAY_BITS_EQ(ra.data(), rb.data(), mm);
    EXPECT_ARRAY_BITS_EQ(da.data(), db.data(), mm);
    std::vector<double> ea(mm, 0.0), eb(mm, kNaN);
    ds(d.idx.data(), d.status.data(), &n, &m, ea.data());
    ds(d.idx.data(), d.status.data(), &n, &m, eb.data());
    EXPECT_ARRAY_BITS_EQ(ea.data(), eb.data(), mm);
#else
    (void)m;
#endif
}

}  // namespace
