// Bad input to coxresid and coxrobust: each argument wrong in turn gives its
// status (code, argument, row), NaN in every result whose length is right and
// nothing written to one whose length cell is wrong; every array, count cell
// and length cell lies against a guard page (after it, then before it), so
// that a read or write beyond the stated lengths faults.
#include <hazkit/hazkit_cox.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/bits.hpp"
#include "support/guarded.hpp"

namespace {

constexpr double kNaN = __builtin_nan("");
constexpr double kInf = __builtin_inf();
constexpr double kFill = -7.25;  // what an output holds before the call

// The arguments of one call by 1-based position; outputs are sized by their
// length cell (the position after them) or fixed.
using Args = std::vector<std::vector<double>>;

// n = 6 rows, p = 2, every optional array present: (start, stop] data in two
// strata, d = 4 event rows.
Args data_args() {
    Args a(14);
    a[1] = {6};
    a[2] = {2};
    a[3] = {1, 2, 2, 3, 4, 5};
    a[4] = {1, 1, 1, 0, 1, 0};
    a[5] = {0, 0, 0.5, 0, 1, 0};
    a[6] = {6};
    a[7] = {1, 1, 2, 1, 2, 2};
    a[8] = {6};
    a[9] = {1, 2, 1, 1, 0.5, 1};
    a[10] = {6};
    a[11] = {0, 0.1, 0, -0.1, 0, 0};
    a[12] = {6};
    a[13] = {0, 1, 1, 0, 0, 2, 1, 1, 1, 0, 0, 3};
    return a;
}

constexpr int kResidArgs = 39;
Args resid_args() {
    Args a = data_args();
    a.resize(kResidArgs + 1);
    a[14] = {0.3, -0.2};
    a[15] = {0.5, 0.1, 0.1, 0.4};
    a[16] = {4};
    a[17] = {1};
    a[18] = {1};
    const double due[10] = {6, 6, 12, 12, 12, 8, 8, 4, 4, 4};
    for (int o = 0; o < 10; ++o) a[20 + 2 * o] = {due[o]};
    return a;
}
bool resid_output(int k) { return (k >= 19 && k <= 37 && k % 2 == 1) || k == kResidArgs; }

constexpr int kRobustArgs = 22;
Args robust_args() {
    Args a = data_args();
    a.resize(kRobustArgs + 1);
    a[14] = {0.3, kNaN};  // an aliased coefficient is not an error
    a[15] = {0.5, 0.0, 0.0, 0.0};
    a[16] = {1};
    a[17] = {1};
    a[18] = {2, 2, 9, -1, 9, 2};
    a[19] = {6};
    return a;
}
bool robust_output(int k) { return k >= 20; }

// The length an output is given: its length cell when that is a small whole
// number, else 0 (nothing may be touched).
size_t output_length(const Args& a, int k, bool resid) {
    if (resid && k == kResidArgs) return 3;
    if (!resid) return k == 20 ? 4 : k == 21 ? 1 : 3;
    const double v = a[k + 1][0];
    return v >= 0 && v < 1e6 && v == std::floor(v) ? static_cast<size_t>(v) : 0;
}

struct Outcome {
    bool no_fault = false;
    std::vector<std::vector<double>> out;  // by position, outputs only
};

Outcome run(const Args& a, bool resid, hzt::Guard where) {
    const int count = resid ? kResidArgs : kRobustArgs;
    std::vector<std::unique_ptr<hzt::GuardedArray>> g(count + 1);
    double* p[kResidArgs + 1] = {};
    for (int k = 1; k <= count; ++k) {
        const bool output = resid ? resid_output(k) : robust_output(k);
        const size_t len = output ? output_length(a, k, resid) : a[k].size();
        g[k] = std::make_unique<hzt::GuardedArray>(len, where);
        if (output)
            g[k]->fill(kFill);
        else
            g[k]->assign(a[k]);
        p[k] = g[k]->data();
    }
    Outcome o;
    o.no_fault = hzt::runs_without_fault([&] {
        if (resid)
            coxresid(p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
                     p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23],
                     p[24], p[25], p[26], p[27], p[28], p[29], p[30], p[31], p[32], p[33], p[34],
                     p[35], p[36], p[37], p[38], p[39]);
        else
            coxrobust(p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
                      p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22]);
    });
    o.out.resize(count + 1);
    for (int k = 1; k <= count; ++k)
        if (resid ? resid_output(k) : robust_output(k)) o.out[k] = g[k]->to_vector();
    return o;
}

struct BadCase {
    const char* what;
    bool resid;
    std::function<void(Args&)> change;
    int code, arg, row;
};

const std::vector<BadCase>& bad_cases() {
    static const std::vector<BadCase> table = {
        // the data, through coxresid
        {"n is 0", true, [](Args& a) { a[1] = {0}; }, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"n is fractional", true, [](Args& a) { a[1] = {6.5}; }, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"p is negative", true, [](Args& a) { a[2] = {-1}; }, HAZKIT_COX_BAD_COUNT, 2, 0},
        {"time NaN", true, [](Args& a) { a[3][2] = kNaN; }, HAZKIT_COX_NOT_FINITE, 3, 3},
        {"status 2", true, [](Args& a) { a[4][1] = 2; }, HAZKIT_COX_BAD_VALUE, 4, 2},
        {"start = time", true, [](Args& a) { a[5][4] = 4; }, HAZKIT_COX_BAD_VALUE, 5, 5},
        {"start's length 5", true, [](Args& a) { a[6] = {5}; }, HAZKIT_COX_BAD_LENGTH, 6, 0},
        {"strata infinite", true, [](Args& a) { a[7][0] = kInf; }, HAZKIT_COX_NOT_FINITE, 7, 1},
        {"strata's length 7", true, [](Args& a) { a[8] = {7}; }, HAZKIT_COX_BAD_LENGTH, 8, 0},
        {"weight negative", true, [](Args& a) { a[9][3] = -1; }, HAZKIT_COX_BAD_VALUE, 9, 4},
        {"weights' length 1", true, [](Args& a) { a[10] = {1}; }, HAZKIT_COX_BAD_LENGTH, 10, 0},
        {"offset NaN", true, [](Args& a) { a[11][5] = kNaN; }, HAZKIT_COX_NOT_FINITE, 11, 6},
        {"offset's length NaN", true, [](Args& a) { a[12] = {kNaN}; }, HAZKIT_COX_BAD_LENGTH, 12, 0},
        {"x infinite in row 3", true, [](Args& a) { a[13][5] = kInf; }, HAZKIT_COX_NOT_FINITE, 13, 3},
        // the fit and the options
        {"coef -inf", true, [](Args& a) { a[14][1] = -kInf; }, HAZKIT_COX_NOT_FINITE, 14, 2},
        {"var NaN", true, [](Args& a) { a[15][3] = kNaN; }, HAZKIT_COX_NOT_FINITE, 15, 4},
        {"var's length 3", true, [](Args& a) { a[16] = {3}; }, HAZKIT_COX_BAD_LENGTH, 16, 0},
        {"var absent, dfbeta asked for", true, [](Args& a) { a[16] = {0}; }, HAZKIT_COX_BAD_LENGTH, 16, 0},
        {"ties 2", true, [](Args& a) { a[17][0] = 2; }, HAZKIT_COX_BAD_VALUE, 17, 1},
        {"options' length 9", true, [](Args& a) { a[18] = {9}; }, HAZKIT_COX_BAD_LENGTH, 18, 0},
        // the results' length cells, each one short or long
        {"martingale's length 5", true, [](Args& a) { a[20] = {5}; }, HAZKIT_COX_BAD_LENGTH, 20, 0},
        {"deviance's length 7", true, [](Args& a) { a[22] = {7}; }, HAZKIT_COX_BAD_LENGTH, 22, 0},
        {"score's length 6 (n, not n p)", true, [](Args& a) { a[24] = {6}; }, HAZKIT_COX_BAD_LENGTH, 24, 0},
        {"dfbeta's length 11", true, [](Args& a) { a[26] = {11}; }, HAZKIT_COX_BAD_LENGTH, 26, 0},
        {"dfbetas' length 13", true, [](Args& a) { a[28] = {13}; }, HAZKIT_COX_BAD_LENGTH, 28, 0},
        {"schoenfeld's length 12 (n p, not d p)", true, [](Args& a) { a[30] = {12}; }, HAZKIT_COX_BAD_LENGTH, 30, 0},
        {"scaledsch's length 4", true, [](Args& a) { a[32] = {4}; }, HAZKIT_COX_BAD_LENGTH, 32, 0},
        {"event_time's length 6", true, [](Args& a) { a[34] = {6}; }, HAZKIT_COX_BAD_LENGTH, 34, 0},
        {"event_stratum's length -4", true, [](Args& a) { a[36] = {-4}; }, HAZKIT_COX_BAD_LENGTH, 36, 0},
        {"event_row's length 3.5", true, [](Args& a) { a[38] = {3.5}; }, HAZKIT_COX_BAD_LENGTH, 38, 0},
        // coxrobust
        {"robust: n fractional", false, [](Args& a) { a[1] = {5.5}; }, HAZKIT_COX_BAD_COUNT, 1, 0},
        {"robust: x NaN in row 6", false, [](Args& a) { a[13][11] = kNaN; }, HAZKIT_COX_NOT_FINITE, 13, 6},
        {"robust: coef +inf", false, [](Args& a) { a[14][0] = kInf; }, HAZKIT_COX_NOT_FINITE, 14, 1},
        {"robust: var NaN", false, [](Args& a) { a[15][2] = kNaN; }, HAZKIT_COX_NOT_FINITE, 15, 3},
        {"robust: ties -1", false, [](Args& a) { a[16][0] = -1; }, HAZKIT_COX_BAD_VALUE, 16, 1},
        {"robust: options' length 6", false, [](Args& a) { a[17] = {6}; }, HAZKIT_COX_BAD_LENGTH, 17, 0},
        {"robust: cluster infinite", false, [](Args& a) { a[18][4] = -kInf; }, HAZKIT_COX_NOT_FINITE, 18, 5},
        {"robust: cluster's length 2", false, [](Args& a) { a[19] = {2}; }, HAZKIT_COX_BAD_LENGTH, 19, 0},
    };
    return table;
}

TEST(CoxResidualsBadInput, EveryArgumentInTurn) {
    for (const BadCase& b : bad_cases()) {
        for (hzt::Guard where : {hzt::Guard::After, hzt::Guard::Before}) {
            SCOPED_TRACE(std::string(b.what) + (where == hzt::Guard::After ? ", guard after" : ", guard before"));
            Args a = b.resid ? resid_args() : robust_args();
            b.change(a);
            const Outcome o = run(a, b.resid, where);
            ASSERT_TRUE(o.no_fault);
            const int last = b.resid ? kResidArgs : kRobustArgs;
            const std::vector<double>& st = o.out[last];
            EXPECT_EQ(st[0], b.code);
            EXPECT_EQ(st[1], b.arg);
            EXPECT_EQ(st[2], b.row);
            const Args good = b.resid ? resid_args() : robust_args();
            for (int k = 1; k < last; ++k) {
                if (!(b.resid ? resid_output(k) : robust_output(k))) continue;
                // A result whose length is known is NaN; one whose length
                // cell is wrong (or whose length cannot be known) is untouched.
                // (coxresid: n or p unreadable, no length is known; a bad
                // status: the number of event rows is not.  coxrobust: rvar's
                // p * p is known unless p is unreadable.)
                const bool known = b.resid ? a[k + 1] == good[k + 1] && b.arg > 2 &&
                                                 !(b.arg == 4 && k >= 29)
                                           : k == 21 || b.arg != 2;
                for (double v : o.out[k]) {
                    if (known)
                        EXPECT_TRUE(std::isnan(v)) << "result " << k;
                    else
                        EXPECT_EQ(v, kFill) << "result " << k;
                }
            }
        }
    }
}

TEST(CoxResidualsBadInput, GoodCallsStayWithinTheirLengths) {
    for (hzt::Guard where : {hzt::Guard::After, hzt::Guard::Before}) {
        for (bool resid : {true, false}) {
            SCOPED_TRACE(resid ? "coxresid" : "coxrobust");
            const Outcome o = run(resid ? resid_args() : robust_args(), resid, where);
            ASSERT_TRUE(o.no_fault);
            const int last = resid ? kResidArgs : kRobustArgs;
            EXPECT_EQ(o.out[last][0], 0.0);
            for (int k = 1; k < last; ++k)
                for (double v : o.out[k]) EXPECT_TRUE(std::isfinite(v)) << "result " << k;
        }
    }
}

// Every result absent (its length cell 0): nothing is touched, and the
// variance may then be absent too.
TEST(CoxResidualsBadInput, AbsentResultsAreNotTouched) {
    Args a = resid_args();
    a[16] = {0};
    for (int o = 0; o < 10; ++o) a[20 + 2 * o] = {0};
    const Outcome o = run(a, true, hzt::Guard::After);
    ASSERT_TRUE(o.no_fault);
    EXPECT_EQ(o.out[kResidArgs][0], 0.0);
}

}  // namespace
