// Broken input gets a defined outcome: nothing read or written outside the
// promised lengths (every array sits against a guard page, on one side and
// then on the other), and NaN in every output element that the routine would
// have written when a time slot lies outside 0 .. m-1 or the stride is
// negative; routines that would read idx[n-1] with n < 1 touch nothing.
#include <string>

#include "unit_common.hpp"

using namespace hzu;
using hzt::Guard;
using hzt::GuardedArray;

#define EXPECT_NO_FAULT(stmt)                                                   \
    EXPECT_TRUE(::hzt::runs_without_fault([&] { stmt; }))                       \
        << "touched memory outside the promised lengths: " #stmt

namespace {

// Inputs of one case, each in a guarded block of exactly its length.
struct Inputs {
    GuardedArray idx, status, w, x, beta;
    double n;
    Inputs(const std::vector<double>& idx_v, Guard g)
        : idx(idx_v.size(), g), status(idx_v.size(), g), w(idx_v.size(), g),
          x(idx_v.size() * NCOV, g), beta(NCOV, g), n(static_cast<double>(idx_v.size())) {
        idx.assign(idx_v);
        for (size_t j = 0; j < idx_v.size(); ++j) {
            status[j] = static_cast<double>(j % 2);
            w[j] = 1.0 + static_cast<double>(j);
        }
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.01 * static_cast<double>(i % 13);
        for (size_t c = 0; c < NCOV; ++c) beta[c] = 0.1;
    }
};

// The prefill of outputs that must come back NaN: finite, so that an output
// left as it was fails EXPECT_ALL_NAN (a NaN marker would pass it).
constexpr double kStale = -7.25;

// An output of `len` doubles against a guard page, prefilled with `fill`.
struct Output {
    GuardedArray a;
    Output(size_t len, Guard g, double fill = kStale) : a(len, g) { a.fill(fill); }
    double* p() { return a.data(); }
};

struct BadSlotRow {
    std::vector<double> idx;
    const char* why;
};

// Every case has a subject whose slot lies outside 0 .. m-1, m = trunc(idx[n-1]).
const BadSlotRow kBadSlots[] = {
    {{1, kNaN, 2}, "NaN index"},
    {{1, kInf, 2}, "infinite index"},
    {{1, -kInf, 2}, "minus infinite index"},
    {{0, 1, 2}, "index 0: slot -1"},
    {{-3, 1, 2}, "negative index"},
    {{-0.5, 1, 2}, "index -0.5: slot trunc(-1.5) = -1"},
    {{1, 3, 2}, "unsorted: a later index exceeds the last"},
    {{1, 1e12, 2}, "index far above the last"},
    {{1, 2, kNaN}, "NaN last index: m reads as negative"},
    {{1, 2, 0.5}, "last index 0.5: m = 0, slot 0 outside"},
    {{1, 2, -4}, "negative last index"},
    {{3, 2, 1}, "descending"},
};

// m as the routines that take it from idx[n-1] obtain it, 0 when negative.
size_t m_of(const std::vector<double>& idx) {
    const int32_t m = plain::read_count(idx.back());
    return m > 0 ? static_cast<size_t>(m) : 0;
}

// ceil of a count used as a real, 0 for c <= 0 or NaN.
size_t runs_of(double c) {
    size_t k = 0;
    while (static_cast<double>(k) < c) ++k;
    return k;
}

// soms1's rows on pages of their own up to this many slots; beyond, one
// guarded block of m rows (a page pair per row would exceed the mappings a
// process may hold).
constexpr size_t kRowsOnOwnPages = 4096;

// Every routine on idx, which has a subject whose slot lies outside 0 .. m-1:
// no fault, and NaN in every output element (kaplan, nelson, akaplan, ds and
// somdsom with m from their cell, mcell: where a slot lies outside it).
void expect_nan_for_bad_slot(const std::vector<double>& idx, Guard g, double mcell) {
    Inputs in(idx, g);
    const size_t n = idx.size(), m = m_of(idx);

    Output s0(m, g), s0b(n, g);
    EXPECT_NO_FAULT(soms0(in.x.data(), in.idx.data(), &in.n, in.beta.data(), s0.p()));
    EXPECT_ALL_NAN(s0.p(), m);
    EXPECT_NO_FAULT(soms0b(in.x.data(), in.idx.data(), &in.n, in.beta.data(), s0b.p()));
    EXPECT_ALL_NAN(s0b.p(), n);

    if (m <= kRowsOnOwnPages) {
        hzt::GuardedRowTable s1(m, g);
        s1.fill(kStale);
        EXPECT_NO_FAULT(soms1(in.x.data(), in.idx.data(), &in.n, in.beta.data(), s1.table()));
        const auto rows = s1.flatten();
        EXPECT_ALL_NAN(rows.data(), rows.size());
    } else {
        Output s1(m * NCOV, g);
        std::vector<double*> table(m);
        for (size_t k = 0; k < m; ++k) table[k] = s1.p() + k * NCOV;
        EXPECT_NO_FAULT(soms1(in.x.data(), in.idx.data(), &in.n, in.beta.data(), table.data()));
        EXPECT_ALL_NAN(s1.p(), m * NCOV);
    }

    Output nrisk(m, g);
    const double unused = 0;
    EXPECT_NO_FAULT(nbriskb(in.idx.data(), &in.n, &unused, &unused, nrisk.p()));
    EXPECT_ALL_NAN(nrisk.p(), m);

    const double len = 3.5, step = 1;
    Output grid(4, g);
    EXPECT_NO_FAULT(nbrisk(in.idx.data(), &in.n, &len, &step, grid.p()));
    EXPECT_ALL_NAN(grid.p(), 4);

    Output lik(n, g), resid(n * NCOV, g);
    EXPECT_NO_FAULT(comlik(in.x.data(), in.idx.data(), &in.n, in.beta.data(), lik.p()));
    EXPECT_ALL_NAN(lik.p(), n);
    EXPECT_NO_FAULT(comlik1(in.x.data(), in.idx.data(), &in.n, in.beta.data(), resid.p()));
    EXPECT_ALL_NAN(resid.p(), n * NCOV);

    Output haz(m, g), dhaz(m * NCOV, g), hvar(m, g);
    EXPECT_NO_FAULT(hazc(in.x.data(), in.idx.data(), in.status.data(), &in.n,
                         in.beta.data(), haz.p(), dhaz.p(), hvar.p()));
    EXPECT_ALL_NAN(haz.p(), m);
    EXPECT_ALL_NAN(dhaz.p(), m * NCOV);
    EXPECT_ALL_NAN(hvar.p(), m);

    // kaplan and nelson take m from their cell: NaN where a slot lies
    // outside 0 .. mcell-1.
    const auto mc = static_cast<size_t>(mcell);
    Output surv(mc, g), kvar(mc, g), cum(mc, g), nvar(mc, g);
    EXPECT_NO_FAULT(kaplan(in.idx.data(), &in.n, &mcell, in.status.data(), surv.p(), kvar.p()));
    EXPECT_NO_FAULT(nelson(in.idx.data(), &in.n, &mcell, in.status.data(), cum.p(), nvar.p()));
    bool inside = true;  // every slot in 0 .. mcell-1 (with 2: true for last index 0.5)
    for (double v : idx) {
        const int32_t k = plain::slot_of(v);
        inside = inside && k >= 0 && static_cast<size_t>(k) < mc;
    }
    if (!inside) {
        EXPECT_ALL_NAN(surv.p(), mc);
        EXPECT_ALL_NAN(kvar.p(), mc);
        EXPECT_ALL_NAN(cum.p(), mc);
        EXPECT_ALL_NAN(nvar.p(), mc);
    }
#if HAZKIT_TEST_FULL
    Output s0c(m, g);
    EXPECT_NO_FAULT(soms0c(in.w.data(), in.idx.data(), &in.n, s0c.p()));
    EXPECT_ALL_NAN(s0c.p(), m);

    const size_t ahaz_len = runs_of(idx.back());
    Output ahaz(ahaz_len, g);
    EXPECT_NO_FAULT(ahazc(in.w.data(), in.idx.data(), in.status.data(), &in.n, ahaz.p()));
    EXPECT_ALL_NAN(ahaz.p(), ahaz_len);

    Output asurv(mc, g), nevent(mc, g), nr(mc, g), nev(mc, g);
    EXPECT_NO_FAULT(akaplan(in.idx.data(), &in.n, &mcell, in.status.data(), asurv.p()));
    EXPECT_NO_FAULT(ds(in.idx.data(), in.status.data(), &in.n, &mcell, nevent.p()));
    EXPECT_NO_FAULT(somdsom(in.idx.data(), in.status.data(), &in.n, &mcell, nr.p(), nev.p()));
    if (!inside) {
        EXPECT_ALL_NAN(asurv.p(), mc);
        EXPECT_ALL_NAN(nevent.p(), mc);
        EXPECT_ALL_NAN(nr.p(), mc);
        EXPECT_ALL_NAN(nev.p(), mc);
    }
#endif
}

TEST(BadInput, SlotOutsideTheRangeGivesNaN) {
    for (Guard g : {Guard::After, Guard::Before}) {
        for (const auto& r : kBadSlots) {
            SCOPED_TRACE(r.why);
            expect_nan_for_bad_slot(r.idx, g, 2);
        }
    }
}

// The same in cohorts past the sizes at which the passes change form: x read
// from memory in blocks of 1024 (more than 2^17 subjects), comlik1's rows
// streamed (2^16 subjects), and with distinct times soms1's and hazc's rows
// streamed (2^18 slots).  The bad subject lies near the end (in the first
// block a backward pass takes), in the middle, or first.
TEST(BadInput, SlotOutsideTheRangeInLargeCohorts) {
    constexpr size_t kN = (size_t{1} << 18) + 5;
    for (const bool distinct : {false, true}) {
        std::vector<double> idx(kN);
        for (size_t j = 0; j < kN; ++j) idx[j] = static_cast<double>((distinct ? j : j / 4) + 1);
        const double m = idx.back();
        for (const size_t at : {kN - 2, kN / 2, size_t{0}}) {
            for (const double bad : {kNaN, m + 1}) {
                SCOPED_TRACE(std::string(distinct ? "distinct" : "ties of four") + ", idx[" +
                             std::to_string(at) + "] = " + std::to_string(bad));
                std::vector<double> broken = idx;
                broken[at] = bad;
                expect_nan_for_bad_slot(broken, Guard::After, m);
            }
        }
    }
}

// Routines with m from a cell: a subject above it gives NaN.
TEST(BadInput, SlotAboveTheMCell) {
    const std::vector<double> idx_v = {1, 2, 3};
    for (Guard g : {Guard::After, Guard::Before}) {
        Inputs in(idx_v, g);
        const double m = 2;
        Output surv(2, g), kvar(2, g), cum(2, g), nvar(2, g);
        EXPECT_NO_FAULT(kaplan(in.idx.data(), &in.n, &m, in.status.data(), surv.p(), kvar.p()));
        EXPECT_NO_FAULT(nelson(in.idx.data(), &in.n, &m, in.status.data(), cum.p(), nvar.p()));
        EXPECT_ALL_NAN(surv.p(), 2);
        EXPECT_ALL_NAN(kvar.p(), 2);
        EXPECT_ALL_NAN(cum.p(), 2);
        EXPECT_ALL_NAN(nvar.p(), 2);
#if HAZKIT_TEST_FULL
        // ds clears ceil(2.5) = 3 slots: index 3 fits; with 1.5 (2 slots) it does not.
        const double m25 = 2.5, m15 = 1.5;
        Output ev3(3, g), ev2(2, g);
        EXPECT_NO_FAULT(ds(in.idx.data(), in.status.data(), &in.n, &m25, ev3.p()));
        EXPECT_BITS_EQ(0.0, ev3.p()[0]);
        EXPECT_BITS_EQ(1.0, ev3.p()[1]);
        EXPECT_BITS_EQ(0.0, ev3.p()[2]);
        EXPECT_NO_FAULT(ds(in.idx.data(), in.status.data(), &in.n, &m15, ev2.p()));
        EXPECT_ALL_NAN(ev2.p(), 2);
#endif
    }
}

// n < 1 in a routine that reads idx[n-1]: nothing is read, nothing written.
// Every array is an empty guarded block: touching any element faults.
TEST(BadInput, NoSubjectsTouchNothing) {
    const double cells[] = {0.0, 0.5, -0.0, -1.0, -7.9, kNaN, -kInf, kInf, 4294967296.0};
    for (double n : cells) {
        SCOPED_TRACE(n);
        GuardedArray none(0);
        GuardedArray beta(NCOV);
        const double len = 3, step = 1;
        double* o = none.data();
        const double* i = none.data();
        double* const* table = reinterpret_cast<double* const*>(none.data());
        EXPECT_NO_FAULT(soms0(i, i, &n, beta.data(), o));
        EXPECT_NO_FAULT(soms0b(i, i, &n, beta.data(), o));
        EXPECT_NO_FAULT(soms1(i, i, &n, beta.data(), table));
        EXPECT_NO_FAULT(nbriskb(i, &n, &len, &step, o));
        EXPECT_NO_FAULT(nbrisk(i, &n, &len, &step, o));
        EXPECT_NO_FAULT(comlik(i, i, &n, beta.data(), o));
        EXPECT_NO_FAULT(comlik1(i, i, &n, beta.data(), o));
        EXPECT_NO_FAULT(hazc(i, i, i, &n, beta.data(), o, o, o));
        EXPECT_NO_FAULT(clin(i, &n, beta.data(), o));
        EXPECT_NO_FAULT(expo(i, &n, o));
#if HAZKIT_TEST_FULL
        EXPECT_NO_FAULT(soms0c(i, i, &n, o));
        EXPECT_NO_FAULT(ahazc(i, i, i, &n, o));
#endif
    }
}

// kaplan, akaplan and nelson with m < 1 write nothing (and read no subject).
TEST(BadInput, NoTimesWriteNothing) {
    const double cells[] = {0.0, 0.9, -1.0, kNaN, -kInf, kInf, 1e20};
    for (double m : cells) {
        SCOPED_TRACE(m);
        GuardedArray none(0);
        const std::vector<double> idx = {1, 1, 2}, status = {1, 0, 1};
        const double n = 3;
        EXPECT_NO_FAULT(kaplan(idx.data(), &n, &m, status.data(), none.data(), none.data()));
        EXPECT_NO_FAULT(nelson(idx.data(), &n, &m, status.data(), none.data(), none.data()));
#if HAZKIT_TEST_FULL
        EXPECT_NO_FAULT(akaplan(idx.data(), &n, &m, status.data(), none.data()));
        EXPECT_NO_FAULT(somdsom(idx.data(), status.data(), &n, &m, none.data(), none.data()));
#endif
    }
}

// nbrisk with a negative stride: every element it would write is NaN.
TEST(BadInput, NbriskNegativeStep) {
    const std::vector<double> idx = {1, 1, 2, 4, 4};
    const double n = 5;
    for (Guard g : {Guard::After, Guard::Before}) {
        for (double step : {-1.0, -3.5, -2147483648.0, kNaN, -kInf}) {
            for (double len : {1.0, 3.0, 2.5, 7.0}) {
                const size_t k = runs_of(len);
                Output grid(k, g);
                EXPECT_NO_FAULT(nbrisk(idx.data(), &n, &len, &step, grid.p()));
                EXPECT_ALL_NAN(grid.p(), k) << "step " << step << " len " << len;
            }
        }
    }
}

// ahazc with a fractional last index: its loops visit ceil(3.5) = 4 slots; the
// extra slot holds no subject, so its increment is 0/0 = NaN, the first three
// are those of the whole-index data set, and nothing beyond the fourth
// element is touched.
TEST(BadInput, AhazcFractionalLastIndex) {
    REQUIRE_FULL_BUILD();
#if HAZKIT_TEST_FULL
    for (Guard g : {Guard::After, Guard::Before}) {
        const std::vector<double> whole = {1, 2, 3, 3}, frac = {1, 2, 3, 3.5};
        Inputs in(frac, g);
        Output haz(4, g);
        EXPECT_NO_FAULT(ahazc(in.w.data(), in.idx.data(), in.status.data(), &in.n, haz.p()));
        double want[3];
        ahazc(in.w.data(), whole.data(), in.status.data(), &in.n, want);
        EXPECT_ARRAY_BITS_EQ(want, haz.p(), 3);
        EXPECT_TRUE(std::isnan(haz.p()[3]));
        double ref[4];
        plain::ahazc(in.w.data(), in.idx.data(), in.status.data(), &in.n, ref);
        EXPECT_ARRAY_BITS_EQ(ref, haz.p(), 4);
    }
#endif
}

// Broken counts in the middle of valid data: outputs sized for the counts as
// read, nothing outside them touched.
TEST(BadInput, FractionalCountsStayInBounds) {
    for (Guard g : {Guard::After, Guard::Before}) {
        const std::vector<double> idx_v = {1, 2, 2, 3, 5, 5, 5};
        Inputs in(idx_v, g);
        // n = 4.9 reads as 4, m = trunc(idx[3]) = 3: x and idx are read for
        // four subjects only and 3 or 4 output elements written.
        const double n = 4.9;
        GuardedArray x4(4 * NCOV, g), idx4(4, g), st4(4, g);
        for (size_t i = 0; i < 4 * NCOV; ++i) x4[i] = in.x[i];
        for (size_t j = 0; j < 4; ++j) {
            idx4[j] = in.idx[j];
            st4[j] = in.status[j];
        }
        Output s0(3, g), s0b(4, g), lik(4, g), resid(4 * NCOV, g), haz(3, g, kUntouched),
            dhaz(3 * NCOV, g), hvar(3, g);
        EXPECT_NO_FAULT(soms0(x4.data(), idx4.data(), &n, in.beta.data(), s0.p()));
        EXPECT_NO_FAULT(soms0b(x4.data(), idx4.data(), &n, in.beta.data(), s0b.p()));
        EXPECT_NO_FAULT(comlik(x4.data(), idx4.data(), &n, in.beta.data(), lik.p()));
        EXPECT_NO_FAULT(comlik1(x4.data(), idx4.data(), &n, in.beta.data(), resid.p()));
        EXPECT_NO_FAULT(hazc(x4.data(), idx4.data(), st4.data(), &n, in.beta.data(), haz.p(),
                             dhaz.p(), hvar.p()));
        for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(haz.p()[k])) << k;
    }
}

}  // namespace

namespace {

// The guard pages themselves: one element beyond either end faults and is
// caught, the elements inside do not.  Without this the tests above could
// pass on buffers that catch nothing.
TEST(GuardPages, CatchOneElementBeyondEitherEnd) {
    for (size_t len : {1, 3, 512, 513}) {
        GuardedArray after(len, Guard::After), before(len, Guard::Before), none(0);
        volatile double sink = 0;
        EXPECT_TRUE(hzt::runs_without_fault([&] { sink = after[len - 1] + before[0]; }));
        EXPECT_FALSE(hzt::runs_without_fault([&] { sink = after.data()[len]; })) << len;
        EXPECT_FALSE(hzt::runs_without_fault([&] { *(volatile double*)(before.data() - 1) = 1; })) << len;
        EXPECT_FALSE(hzt::runs_without_fault([&] { sink = none.data()[0]; }));
        EXPECT_FALSE(hzt::runs_without_fault([&] { *(volatile double*)(none.data() - 1) = 1; }));
        (void)sink;
    }
}

}  // namespace
