// Risk-set sums (soms0, soms0b, soms0c) and first moments (soms1).
#include "unit_common.hpp"

using namespace hzu;
using hzt::GuardedArray;
using hzt::GuardedRowTable;

namespace {

// The worked example: idx (1, 1, 2, 4, 4), w (1, 2, 3, 4, 5): slots
// (0, 0, 1, 3, 3), scatter-add (3, 3, 0, 9), reverse cumulation (15, 12, 9, 9).
TEST(Soms0c, WorkedExample) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    const std::vector<double> idx = {1, 1, 2, 4, 4}, w = {1, 2, 3, 4, 5};
    const double n = 5;
    GuardedArray s0(4);
    s0.fill(kUntouched);
    soms0c(w.data(), idx.data(), &n, s0.data());
    const double want[] = {15, 12, 9, 9};
    EXPECT_ARRAY_BITS_EQ(want, s0.data(), 4);
#endif
}

// The order of the additions is visible with one weight of 2^53: adding 1 to
// it is lost, adding 2 is not.
TEST(Soms0c, OrderOfAdditions) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    const struct {
        std::vector<double> idx, w, want;
        const char* why;
    } rows[] = {
        // Within a slot, subject order: ((0 + 2^53) + 1) + 1 = 2^53.
        {{1, 1, 1}, {0x1p53, 1, 1}, {0x1p53}, "big first in one slot"},
        // (((0 + 1) + 1) + 2^53) = 2^53 + 2.
        {{1, 1, 1}, {1, 1, 0x1p53}, {0x1p53 + 2}, "big last in one slot"},
        // Slot totals T0 = 2^53, T1 = 2, s0[0] = T0 + T1 = 2^53 + 2, whereas
        // adding the three subjects one by one would give 2^53.
        {{1, 2, 2}, {0x1p53, 1, 1}, {0x1p53 + 2, 2}, "slot total, then cumulation"},
        // Three slots, last to first: T1 + T2 = 1 + 2^53 rounds to 2^53 (tie
        // to even), then T0 + 2^53 = 2^53 again; summed first slot to last,
        // (1 + 1) + 2^53 would be 2^53 + 2.
        {{1, 2, 3}, {1, 1, 0x1p53}, {0x1p53, 0x1p53, 0x1p53}, "last slot to first"},
    };
    for (const auto& r : rows) {
        const double n = static_cast<double>(r.idx.size());
        GuardedArray s0(r.want.size());
        soms0c(r.w.data(), r.idx.data(), &n, s0.data());
        EXPECT_ARRAY_BITS_EQ(r.want.data(), s0.data(), r.want.size()) << r.why;
    }
#endif
}

TEST(Soms0c, NegativeZeroWeightsSumToPositiveZero) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // Each slot is cleared to +0 and -0 + (+0) is +0.
    const std::vector<double> idx = {1, 2, 2, 3}, w = {-0.0, -0.0, -0.0, -0.0};
    const double n = 4;
    GuardedArray s0(3);
    s0.fill(kUntouched);
    soms0c(w.data(), idx.data(), &n, s0.data());
    for (size_t k = 0; k < 3; ++k) EXPECT_BITS_EQ(0.0, s0[k]) << k;
#endif
}

TEST(Soms0c, NonFiniteWeights) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    // NaN in slot 1: s0[1] and s0[0] NaN, s0[2] finite.  +inf and -inf in one
    // risk set: NaN.
    const std::vector<double> idx = {1, 2, 3};
    const double n = 3;
    double s0[3];
    const std::vector<double> w1 = {1, kNaN, 2};
    soms0c(w1.data(), idx.data(), &n, s0);
    EXPECT_TRUE(std::isnan(s0[0]) && std::isnan(s0[1]));
    EXPECT_BITS_EQ(2.0, s0[2]);
    const std::vector<double> w2 = {kInf, 1, -kInf};
    soms0c(w2.data(), idx.data(), &n, s0);
    EXPECT_BITS_EQ(-kInf, s0[2]);
    EXPECT_BITS_EQ(-kInf, s0[1]);
    EXPECT_TRUE(std::isnan(s0[0]));
#endif
}

// With beta zero every relative risk is exactly 1: s0 is the number at risk.
TEST(Soms0, ZeroCoefficientsCountTheRiskSet) {
    hzt::Rng rng(21);
    const std::vector<double> idx = {1, 1, 2, 4, 4};
    const auto x = hzt::covariates(rng, 5);
    const std::vector<double> beta(NCOV, 0.0);
    const double n = 5;
    GuardedArray s0(4), s0b(5);
    s0.fill(kUntouched);
    s0b.fill(kUntouched);
    soms0(x.data(), idx.data(), &n, beta.data(), s0.data());
    soms0b(x.data(), idx.data(), &n, beta.data(), s0b.data());
    const double want[] = {5, 3, 2, 2}, want_b[] = {5, 5, 3, 2, 2};
    EXPECT_ARRAY_BITS_EQ(want, s0.data(), 4);
    EXPECT_ARRAY_BITS_EQ(want_b, s0b.data(), 5);
}

TEST(Soms0, SingleTimeAndEmptySlot) {
    hzt::Rng rng(22);
    const auto x = hzt::covariates(rng, 6);
    const auto beta = hzt::coefficients(rng);
    // m = 1: s0[0] is the sum of all relative risks in subject order.
    {
        const std::vector<double> idx(6, 1.0);
        const double n = 6;
        GuardedArray s0(1);
        soms0(x.data(), idx.data(), &n, beta.data(), s0.data());
        double eta[6], w[6];
        clin(x.data(), &n, beta.data(), eta);
        expo(eta, &n, w);
        double sum = 0.0;
        for (double v : w) sum = v + sum;
        EXPECT_BITS_EQ(sum, s0[0]);
    }
    // (1, 3, 3): the empty slot 1 equals slot 2.
    {
        const std::vector<double> idx = {1, 3, 3};
        const double n = 3;
        GuardedArray s0(3);
        soms0(x.data(), idx.data(), &n, beta.data(), s0.data());
        EXPECT_BITS_EQ(s0[2], s0[1]);
        EXPECT_GT(s0[0], s0[1]);
    }
}

// A count cell of 3.9 uses three subjects and takes m from idx[2].
TEST(Soms0, FractionalCountCell) {
    hzt::Rng rng(23);
    GuardedArray x(3 * NCOV), idx(3);
    const auto xs = hzt::covariates(rng, 3);
    x.assign(xs);
    idx.assign({1, 2, 2});
    const auto beta = hzt::coefficients(rng);
    const double cell = 3.9, three = 3;
    GuardedArray s0(2), s0b(3);
    soms0(x.data(), idx.data(), &cell, beta.data(), s0.data());
    soms0b(x.data(), idx.data(), &cell, beta.data(), s0b.data());
    double want[2], want_b[3];
    plain::soms0(x.data(), idx.data(), &three, beta.data(), want);
    plain::soms0b(x.data(), idx.data(), &three, beta.data(), want_b);
    EXPECT_ARRAY_BITS_EQ(want, s0.data(), 2);
    EXPECT_ARRAY_BITS_EQ(want_b, s0b.data(), 3);
}

// soms0b is soms0 looked up at each subject's slot, bit for bit; soms0c on
// the relative risks of clin and expo is soms0, bit for bit.
TEST(Soms0, PerSubjectAndWeightedFormsAgree) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
        const auto d = hzt::random_dataset(seed, static_cast<hzt::Shape>(seed % hzt::kShapeCount));
        SCOPED_TRACE(d.label);
        const double n = d.n;
        const auto m = static_cast<size_t>(d.m());
        std::vector<double> s0(m), s0b(static_cast<size_t>(d.n));
        soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), s0.data());
        soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), s0b.data());
        for (int32_t j = 0; j < d.n; ++j)
            ASSERT_BITS_EQ(s0[static_cast<size_t>(plain::slot_of(d.idx[static_cast<size_t>(j)]))],
                           s0b[static_cast<size_t>(j)]);
#if HAZKIT_TEST_FULL
        std::vector<double> eta(static_cast<size_t>(d.n)), w(eta.size()), s0c(m);
        clin(d.x.data(), &n, d.beta.data(), eta.data());
        expo(eta.data(), &n, w.data());
        soms0c(w.data(), d.idx.data(), &n, s0c.data());
        ASSERT_ARRAY_BITS_EQ(s0.data(), s0c.data(), m);
#endif
    }
}

// Sorted subjects take soms0b's forward pass when every slot is at most its
// subject's index, which lets s0b hold s0 before it is spread to the
// subjects; an empty slot can break that anywhere (then the other pass runs,
// after the forward one has written part of s0b), or m can exceed n.  Each
// gives soms0 looked up per subject, and nothing outside the n elements is
// touched.
TEST(Soms0b, EmptySlotsAndTheInPlaceForm) {
    auto ramp = [](int32_t count, int32_t jump_at) {
        std::vector<double> idx;
        double t = 1;
        for (int32_t j = 0; j < count; ++j) {
            if (j == jump_at) t += 1;  // one slot left empty
            idx.push_back(t);
            if (j % 3 == 2) t += 1;    // runs of three
        }
        return idx;
    };
    const struct {
        std::vector<double> idx;
        const char* why;
    } rows[] = {
        {{1, 1, 1, 3}, "empty slot, still below the subjects' indices"},
        {{2, 2, 3, 3}, "slot 0 empty: subject 0 has slot 1"},
        {{1, 3, 3, 3}, "slot 1 empty: subject 1 has slot 2"},
        {{1, 3, 4, 4}, "subject 2 has slot 3, subject 1 reads slot 2"},
        {{1, 5}, "m above n"},
        {{3}, "one subject, slot 2"},
        {{1, 2, 3, 4, 5, 6}, "distinct, slot(j) = j"},
        {ramp(900, 450), "runs over chunks, one empty slot"},
        {ramp(900, -1), "runs over chunks, none empty"},
    };
    hzt::Rng rng(57);
    // Distinct times over several chunks, then one empty slot that puts every
    // later subject's slot above its index (subject 600 reads slot 601, which
    // subject 601 would overwrite), and a tie at the end that keeps m = n.
    std::vector<double> late;
    for (int32_t j = 0; j < 699; ++j) late.push_back(j < 600 ? j + 1 : j + 2);
    late.push_back(late.back());
    auto check = [&](const std::vector<double>& iv, const char* why) {
        SCOPED_TRACE(why);
        const auto nn = static_cast<int32_t>(iv.size());
        const double n = nn;
        GuardedArray x(static_cast<size_t>(nn) * NCOV), idx(iv.size()), s0b(iv.size());
        x.assign(hzt::covariates(rng, nn));
        idx.assign(iv);
        const auto beta = hzt::coefficients(rng);
        s0b.fill(kUntouched);
        ASSERT_TRUE(hzt::runs_without_fault(
            [&] { soms0b(x.data(), idx.data(), &n, beta.data(), s0b.data()); }));
        std::vector<double> want(iv.size());
        plain::soms0b(x.data(), idx.data(), &n, beta.data(), want.data());
        EXPECT_ARRAY_BITS_EQ(want.data(), s0b.data(), iv.size());
    };
    for (const auto& r : rows) check(r.idx, r.why);
    check(late, "slot above its index from subject 600 on");
}

// soms1: first moments.  beta zero makes them plain column sums over the risk
// set; m = 1 gives one row of totals; a gap row equals the next row.
TEST(Soms1, ZeroCoefficientsSumTheColumns) {
    // idx (1, 1, 3): m = 3, slot 1 empty.
    const std::vector<double> idx = {1, 1, 3};
    std::vector<double> x(3 * NCOV);
    for (size_t j = 0; j < 3; ++j)
        for (size_t c = 0; c < NCOV; ++c) x[j * NCOV + c] = static_cast<double>((j + 1) * (c + 1));
    const std::vector<double> beta(NCOV, 0.0);
    const double n = 3;
    GuardedRowTable s1(3);
    s1.fill(kUntouched);
    soms1(x.data(), idx.data(), &n, beta.data(), s1.table());
    for (size_t c = 0; c < NCOV; ++c) {
        const double cc = static_cast<double>(c + 1);
        EXPECT_BITS_EQ(6 * cc, s1.row(0)[c]) << c;  // (1 + 2 + 3) (c + 1)
        EXPECT_BITS_EQ(3 * cc, s1.row(1)[c]) << c;  // gap: equals row 2
        EXPECT_BITS_EQ(3 * cc, s1.row(2)[c]) << c;
    }
}

TEST(Soms1, SingleTimeRowIsTheTotal) {
    hzt::Rng rng(31);
    const int32_t nn = 9;
    const auto x = hzt::covariates(rng, nn);
    const auto beta = hzt::coefficients(rng);
    const std::vector<double> idx(nn, 1.0);
    const double n = nn;
    GuardedRowTable s1(1);
    soms1(x.data(), idx.data(), &n, beta.data(), s1.table());
    double eta[nn], w[nn];
    clin(x.data(), &n, beta.data(), eta);
    expo(eta, &n, w);
    for (size_t c = 0; c < NCOV; ++c) {
        double sum = 0.0;
        for (size_t j = 0; j < nn; ++j) sum = (w[j] * x[j * NCOV + c]) + sum;
        EXPECT_BITS_EQ(sum, s1.row(0)[c]) << c;
    }
}

TEST(Soms1, RowsBeyondMAndPrefillUntouched) {
    hzt::Rng rng(32);
    const auto d = hzt::random_dataset(5, hzt::Shape::Gaps);
    const double n = d.n;
    const auto m = static_cast<size_t>(d.m());
    // A table of m + 2 rows: rows m and m+1 must keep their contents; rows
    // 0 .. m-1 prefilled with junk must end as with zeroed rows.
    hzt::RowTable junk(m + 2), zeroed(m);
    for (size_t k = 0; k < m + 2; ++k)
        for (size_t c = 0; c < NCOV; ++c) junk.row(k)[c] = k < m ? rng.normal() * 1e300 : kUntouched;
    soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), junk.table());
    soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), zeroed.table());
    const auto a = junk.flatten(), b = zeroed.flatten();
    EXPECT_ARRAY_BITS_EQ(b.data(), a.data(), m * NCOV);
    for (size_t i = m * NCOV; i < a.size(); ++i) EXPECT_TRUE(untouched(a[i])) << i;
}

}  // namespace
