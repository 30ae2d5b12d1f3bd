// Every argument of coxfit and coxstep in turn given a bad value: the status
// block names the code, the 1-based argument and the 1-based row, and every
// result is NaN.  Each argument and result lies against a guard page at
// exactly its stated length, so a read or write beyond it fails the row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cox_calls.hpp"
#include "support/gtest_bits.hpp"

using namespace hzc;

namespace {

constexpr int kOk = HAZKIT_COX_OK;
constexpr int kCount = HAZKIT_COX_BAD_COUNT;
constexpr int kLength = HAZKIT_COX_BAD_LENGTH;
constexpr int kFinite = HAZKIT_COX_NOT_FINITE;
constexpr int kValue = HAZKIT_COX_BAD_VALUE;

// Six rows, two covariates, every optional array present: (start, stop]
// rows, strata coded 1 and 2 (valid for both routines), weights, offset.
CoxData base_data() {
    CoxData d;
    d.n = 6;
    d.p = 2;
    d.time = {3, 1, 5, 2, 4, 2};
    d.status = {0, 1, 0, 1, 1, 1};
    d.start = {0, 0, 1, -1, 2, 0.5};
    d.strata = {1, 2, 1, 2, 1, 2};
    d.weights = {1, 0.5, 2, 1, 1.5, 1};
    d.offset = {0, 0.1, -0.1, 0, 0.2, 0};
    d.x = {1, 0.5, 0, -1, 0, 2, 0, 0.3, 1, -0.7, 1, 1.1};
    return d;
}

const std::vector<double> kOpts = {1, 20, 1e-9, 0x1p-39, 3e-5};
constexpr size_t kStrata = 2;
const size_t kCarry = kStrata * static_cast<size_t>(carry_block(2));

Args base_fit() { return fit_args(base_data(), {0.1, -0.2}, kOpts); }
Args base_step() {
    return step_args(base_data(), {0.1, -0.2}, {0.5, 0.0}, -kInf, kInf, kOpts,
                     std::vector<double>(kCarry, 0.0));
}

using Mutation = std::function<void(Args&)>;
// Argument k (1-based), element i, becomes v.
Mutation set(int k, size_t i, double v) {
    return [=](Args& a) { a[static_cast<size_t>(k) - 1][i] = v; };
}
// Count or length cell k holds v.
Mutation cell(int k, double v) { return [=](Args& a) { a[static_cast<size_t>(k) - 1] = {v}; }; }
// Array k is `len` long and its length cell (k + 1) says so.
Mutation length(int k, size_t len) {
    return [=](Args& a) {
        auto& v = a[static_cast<size_t>(k) - 1];
        v.resize(len, v.empty() ? 0.0 : v[0]);
        a[static_cast<size_t>(k)] = {static_cast<double>(len)};
    };
}

enum Routines { kFit = 1, kStep = 2, kBoth = 3 };

struct Row {
    const char* what;
    int routines;
    Mutation change;
    int code, arg;
    double row;
};

// Arguments 1-13 are the same in both routines; then coxfit's 14-17
// (init, ninit, opts, nopts) and coxstep's 14-21 (coef, centre, ncentre,
// range, opts, nopts, carry, ncarry).
const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        // n, p: whole numbers, n >= 1, p >= 0.
        {"n NaN", kBoth, cell(1, kNaN), kCount, 1, 0},
        {"n inf", kBoth, cell(1, kInf), kCount, 1, 0},
        {"n -1", kBoth, cell(1, -1), kCount, 1, 0},
        {"n 0", kBoth, cell(1, 0), kCount, 1, 0},
        {"n 2.5", kBoth, cell(1, 2.5), kCount, 1, 0},
        {"p NaN", kBoth, cell(2, kNaN), kCount, 2, 0},
        {"p -inf", kBoth, cell(2, -kInf), kCount, 2, 0},
        {"p -1", kBoth, cell(2, -1), kCount, 2, 0},
        {"p 1.5", kBoth, cell(2, 1.5), kCount, 2, 0},
        // time
        {"time NaN", kBoth, set(3, 3, kNaN), kFinite, 3, 4},
        {"time -inf", kBoth, set(3, 0, -kInf), kFinite, 3, 1},
        {"time inf", kBoth, set(3, 5, kInf), kFinite, 3, 6},
        // status: 0 or 1
        {"status NaN", kBoth, set(4, 2, kNaN), kFinite, 4, 3},
        {"status 2", kBoth, set(4, 4, 2), kValue, 4, 5},
        {"status -1", kBoth, set(4, 0, -1), kValue, 4, 1},
        {"status 0.5", kBoth, set(4, 5, 0.5), kValue, 4, 6},
        // start < time, finite
        {"start NaN", kBoth, set(5, 1, kNaN), kFinite, 5, 2},
        {"start -inf", kBoth, set(5, 4, -kInf), kFinite, 5, 5},
        {"start = stop", kBoth, set(5, 5, 2), kValue, 5, 6},
        {"start > stop", kBoth, set(5, 0, 3.5), kValue, 5, 1},
        {"nstart n-1", kBoth, length(5, 5), kLength, 6, 0},
        {"nstart n+1", kBoth, length(5, 7), kLength, 6, 0},
        {"nstart 2.5", kBoth, cell(6, 2.5), kLength, 6, 0},
        {"nstart NaN", kBoth, cell(6, kNaN), kLength, 6, 0},
        {"nstart -6", kBoth, cell(6, -6), kLength, 6, 0},
        {"nstart inf", kBoth, cell(6, kInf), kLength, 6, 0},
        // strata
        {"strata NaN", kBoth, set(7, 0, kNaN), kFinite, 7, 1},
        {"strata inf", kBoth, set(7, 3, kInf), kFinite, 7, 4},
        {"nstrata 3", kBoth, length(7, 3), kLength, 8, 0},
        {"nstrata NaN", kBoth, cell(8, kNaN), kLength, 8, 0},
        // weights: finite, >= 0
        {"weights NaN", kBoth, set(9, 2, kNaN), kFinite, 9, 3},
        {"weights inf", kBoth, set(9, 5, kInf), kFinite, 9, 6},
        {"weights -1", kBoth, set(9, 3, -1), kValue, 9, 4},
        {"weights -1e-300", kBoth, set(9, 0, -1e-300), kValue, 9, 1},
        {"nweights 1", kBoth, length(9, 1), kLength, 10, 0},
        {"nweights inf", kBoth, cell(10, kInf), kLength, 10, 0},
        // offset
        {"offset inf", kBoth, set(11, 4, kInf), kFinite, 11, 5},
        {"offset NaN", kBoth, set(11, 0, kNaN), kFinite, 11, 1},
        {"noffset 12", kBoth, length(11, 12), kLength, 12, 0},
        {"noffset NaN", kBoth, cell(12, kNaN), kLength, 12, 0},
        // x: the row is the subject's
        {"x NaN, row 3", kBoth, set(13, 5, kNaN), kFinite, 13, 3},
        {"x inf, row 1", kBoth, set(13, 0, kInf), kFinite, 13, 1},
        {"x -inf, row 6", kBoth, set(13, 11, -kInf), kFinite, 13, 6},
        // coxfit: init, ninit, opts, nopts
        {"init NaN", kFit, set(14, 1, kNaN), kFinite, 14, 2},
        {"init inf", kFit, set(14, 0, kInf), kFinite, 14, 1},
        {"ninit 1", kFit, length(14, 1), kLength, 15, 0},
        {"ninit 3", kFit, length(14, 3), kLength, 15, 0},
        {"ninit 1.5", kFit, cell(15, 1.5), kLength, 15, 0},
        {"ninit NaN", kFit, cell(15, kNaN), kLength, 15, 0},
        {"ties 2", kFit, set(16, 0, 2), kValue, 16, 1},
        {"ties 0.5", kFit, set(16, 0, 0.5), kValue, 16, 1},
        {"ties NaN", kFit, set(16, 0, kNaN), kFinite, 16, 1},
        {"max_iter -1", kFit, set(16, 1, -1), kValue, 16, 2},
        {"max_iter 2.5", kFit, set(16, 1, 2.5), kValue, 16, 2},
        {"max_iter inf", kFit, set(16, 1, kInf), kFinite, 16, 2},
        {"max_iter 1e7", kFit, set(16, 1, 1e7), kValue, 16, 2},
        {"eps 0", kFit, set(16, 2, 0), kValue, 16, 3},
        {"eps 1", kFit, set(16, 2, 1), kValue, 16, 3},
        {"eps -1e-9", kFit, set(16, 2, -1e-9), kValue, 16, 3},
        {"eps inf", kFit, set(16, 2, kInf), kFinite, 16, 3},
        {"tol_chol 0", kFit, set(16, 3, 0), kValue, 16, 4},
        {"tol_chol 1", kFit, set(16, 3, 1), kValue, 16, 4},
        {"tol_inf 0", kFit, set(16, 4, 0), kValue, 16, 5},
        {"tol_inf inf", kFit, set(16, 4, kInf), kFinite, 16, 5},
        {"tol_inf NaN", kFit, set(16, 4, kNaN), kFinite, 16, 5},
        {"nopts 6", kFit, length(16, 6), kLength, 17, 0},
        {"nopts -1", kFit, cell(17, -1), kLength, 17, 0},
        {"nopts 2.5", kFit, cell(17, 2.5), kLength, 17, 0},
        {"nopts NaN", kFit, cell(17, kNaN), kLength, 17, 0},
        {"nopts inf", kFit, cell(17, kInf), kLength, 17, 0},
        // coxstep: stratum codes 1 .. K (K = ncarry / block = 2)
        {"stratum code 0", kStep, set(7, 2, 0), kValue, 7, 3},
        {"stratum code K+1", kStep, set(7, 1, 3), kValue, 7, 2},
        {"stratum code 1.5", kStep, set(7, 5, 1.5), kValue, 7, 6},
        {"stratum code -1", kStep, set(7, 4, -1), kValue, 7, 5},
        // coef, centre, ncentre, range, opts, nopts, carry, ncarry
        {"coef NaN", kStep, set(14, 0, kNaN), kFinite, 14, 1},
        {"coef -inf", kStep, set(14, 1, -kInf), kFinite, 14, 2},
        {"centre inf", kStep, set(15, 1, kInf), kFinite, 15, 2},
        {"centre NaN", kStep, set(15, 0, kNaN), kFinite, 15, 1},
        {"ncentre 1", kStep, length(15, 1), kLength, 16, 0},
        {"ncentre 3", kStep, length(15, 3), kLength, 16, 0},
        {"ncentre NaN", kStep, cell(16, kNaN), kLength, 16, 0},
        {"range lo NaN", kStep, set(17, 0, kNaN), kFinite, 17, 1},
        {"range hi NaN", kStep, set(17, 1, kNaN), kFinite, 17, 2},
        {"range lo > hi", kStep, [](Args& a) { a[16] = {2, 1}; }, kValue, 17, 2},
        {"range lo = hi", kStep, [](Args& a) { a[16] = {1, 1}; }, kValue, 17, 2},
        {"range inf, inf", kStep, [](Args& a) { a[16] = {kInf, kInf}; }, kValue, 17, 2},
        {"range -inf, -inf", kStep, [](Args& a) { a[16] = {-kInf, -kInf}; }, kValue, 17, 2},
        {"step ties 2", kStep, set(18, 0, 2), kValue, 18, 1},
        {"step eps 0", kStep, set(18, 2, 0), kValue, 18, 3},
        {"step max_iter -1", kStep, set(18, 1, -1), kValue, 18, 2},
        {"step nopts 6", kStep, length(18, 6), kLength, 19, 0},
        {"step nopts NaN", kStep, cell(19, kNaN), kLength, 19, 0},
        {"step tol_inf inf", kStep, set(18, 4, kInf), kFinite, 18, 5},
        {"carry NaN", kStep, set(20, 3, kNaN), kFinite, 20, 4},
        {"carry inf", kStep, set(20, 13, kInf), kFinite, 20, 14},
        {"ncarry not a multiple", kStep, length(20, 15), kLength, 21, 0},
        {"ncarry below one block", kStep, length(20, 6), kLength, 21, 0},
        {"ncarry 0", kStep, length(20, 0), kLength, 21, 0},
        {"ncarry 2.5", kStep, cell(21, 2.5), kLength, 21, 0},
        {"ncarry NaN", kStep, cell(21, kNaN), kLength, 21, 0},
    };
    return r;
}

bool whole(double v, double lo) { return v >= lo && v == std::trunc(v) && v < 1e15; }
bool counts_valid(const Args& a) { return whole(a[0][0], 1) && whole(a[1][0], 0); }

Outputs run(int routine, const Args& a) {
    if (routine == kFit) return call_fit(a, 6, 2);
    return call_step(a, 2, a[19].size());
}

void expect_status(const Outputs& o, const Row& r) {
    ASSERT_TRUE(o.no_fault) << "a read or write beyond a stated length";
    EXPECT_EQ(r.code, o.status()[0]);
    EXPECT_EQ(r.arg, o.status()[1]);
    EXPECT_EQ(r.row, o.status()[2]);
}

TEST(BadInput, BaseArgumentsAreGood) {
    const Outputs f = run(kFit, base_fit());
    ASSERT_TRUE(f.no_fault);
    EXPECT_EQ(kOk, f.code());
    const Outputs s = run(kStep, base_step());
    ASSERT_TRUE(s.no_fault);
    EXPECT_EQ(kOk, s.code());
    EXPECT_TRUE(std::isfinite(s[0][0]));
}

// The status block, and NaN in every result (with n and p readable, every
// result's length is known).  With a bad count, info (coxfit).
TEST(BadInput, EveryArgumentInTurn) {
    for (const Row& r : rows())
        for (int routine : {kFit, kStep}) {
            if (!(r.routines & routine)) continue;
            SCOPED_TRACE(std::string(r.what) + (routine == kFit ? " (coxfit)" : " (coxstep)"));
            Args a = routine == kFit ? base_fit() : base_step();
            r.change(a);
            const Outputs o = run(routine, a);
            expect_status(o, r);
            if (routine == kFit) {
                EXPECT_ALL_NAN(o[5].data(), o[5].size());  // info
            }
            if (!counts_valid(a)) continue;
            for (size_t k = 0; k + 1 < o.out.size(); ++k) {
                // carry_out has no stated length when ncarry is unreadable.
                if (routine == kStep && k == 3 && !whole(a[20][0], 0)) continue;
                EXPECT_ALL_NAN(o[k].data(), o[k].size()) << "result " << k;
            }
        }
}

// A bad n leaves p readable, and so the length of coef, var, means and flags
// (coxfit) and of score and imat (coxstep); loglik is one value and
// carry_out ncarry values whatever the counts.  Those results must be NaN
// too: "on any failure every result is NaN".
TEST(BadInput, ResultsOfKnownLengthAreNaNWhenACountIsBad) {
    for (const Row& r : rows()) {
        if (r.code != kCount) continue;
        for (int routine : {kFit, kStep}) {
            SCOPED_TRACE(std::string(r.what) + (routine == kFit ? " (coxfit)" : " (coxstep)"));
            Args a = routine == kFit ? base_fit() : base_step();
            r.change(a);
            const Outputs o = run(routine, a);
            expect_status(o, r);
            const bool p_known = r.arg == 1;
            if (routine == kFit) {
                for (size_t k = 0; k < 4 && p_known; ++k)
                    EXPECT_ALL_NAN(o[k].data(), o[k].size()) << "result " << k;
            } else {
                EXPECT_ALL_NAN(o[0].data(), 1) << "loglik";
                EXPECT_ALL_NAN(o[3].data(), o[3].size()) << "carry_out";
                if (p_known) {
                    EXPECT_ALL_NAN(o[1].data(), o[1].size()) << "score";
                    EXPECT_ALL_NAN(o[2].data(), o[2].size()) << "imat";
                }
            }
        }
    }
}

// An infinite status is not finite (code 3, as for every other array and
// every option), not a bad value.
TEST(BadInput, InfiniteStatusIsNotFinite) {
    for (double v : {kInf, -kInf})
        for (int routine : {kFit, kStep}) {
            const Row r{"status inf", kBoth, set(4, 1, v), kFinite, 4, 2};
            SCOPED_TRACE(routine == kFit ? "coxfit" : "coxstep");
            Args a = routine == kFit ? base_fit() : base_step();
            r.change(a);
            const Outputs o = run(routine, a);
            expect_status(o, r);
            for (size_t k = 0; k + 1 < o.out.size(); ++k) EXPECT_ALL_NAN(o[k].data(), o[k].size());
        }
}

// Absent optional arrays are not read at all: their pointers lie in a
// guard page (cox_calls.hpp), and the call succeeds.
TEST(BadInput, AbsentArraysAreNotRead) {
    CoxData d = base_data();
    d.start.clear();
    d.strata.clear();
    d.weights.clear();
    d.offset.clear();
    const Outputs f = call_fit(fit_args(d, {}, {}), d.n, d.p);
    ASSERT_TRUE(f.no_fault);
    EXPECT_EQ(kOk, f.code());
    const Outputs s = call_step(step_args(d, {0.1, 0.2}, {}, -kInf, kInf, {},
                                          std::vector<double>(static_cast<size_t>(carry_block(2)), 0.0)),
                                2, static_cast<size_t>(carry_block(2)));
    ASSERT_TRUE(s.no_fault);
    EXPECT_EQ(kOk, s.code());
}

}  // namespace
