// Counts at their broken edges, as hosts pass them: counts used as reals
// (ds's m, nbrisk's len, ahazc's last time index) that are NaN, infinite or
// too large for the loop counter; strides that are negative, NaN or out of
// range; somdsom with no subjects and a broken m.  Each row names what the
// routine must do: write nothing (its output is an empty guarded block, so a
// write faults), NaN in every element it would write, or given values.
// Every array sits against a guard page, on one side and then the other.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calls.hpp"
#include "support/gtest_bits.hpp"
#include "support/guarded.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double k2p31 = 2147483648.0;

enum class Want { Nothing, NaNs, Values };

struct Row {
    const char* what;
    const char* routine;  // ds, somdsom, nbrisk or ahazc
    std::vector<double> idx;
    double n, m, len, step;
    Want want;
    size_t count;                // elements of each output
    std::vector<double> values;  // for Want::Values (somdsom: nrisk then nevent)
};

// The worked example: slots 0, 0, 1, 3, 3; nrisk (5, 3, 2, 2), nevent (1, 1, 0, 1).
const std::vector<double> kIdx = {1, 1, 2, 4, 4};
const std::vector<double> kStatus = {1, 0, 1, 0, 1};
const std::vector<double> kW = {1, 2, 3, 4, 5};

const Row kRows[] = {
    // nbrisk: len runs while i < len; NaN, +-inf and anything above 2^31 - 1
    // run no time.  With step 0 the product len * step was NaN and the
    // second branch divided by step.
    {"nbrisk len NaN, step 0", "nbrisk", kIdx, 5, 0, kNaN, 0, Want::Nothing, 0, {}},
    {"nbrisk len +inf, step 0", "nbrisk", kIdx, 5, 0, kInf, 0, Want::Nothing, 0, {}},
    {"nbrisk len -inf, step 0", "nbrisk", kIdx, 5, 0, -kInf, 0, Want::Nothing, 0, {}},
    {"nbrisk len 2^31, step 0", "nbrisk", kIdx, 5, 0, k2p31, 0, Want::Nothing, 0, {}},
    {"nbrisk len 2^31 - 0.5, step 1", "nbrisk", kIdx, 5, 0, k2p31 - 0.5, 1, Want::Nothing, 0, {}},
    {"nbrisk len 1e300, step 1", "nbrisk", kIdx, 5, 0, 1e300, 1, Want::Nothing, 0, {}},
    // A stride that reads as negative would index before the first slot.
    {"nbrisk step NaN", "nbrisk", kIdx, 5, 0, 3, kNaN, Want::NaNs, 3, {}},
    {"nbrisk step -1, len 2.5", "nbrisk", kIdx, 5, 0, 2.5, -1, Want::NaNs, 3, {}},
    {"nbrisk step -2^31", "nbrisk", kIdx, 5, 0, 3, -k2p31, Want::NaNs, 3, {}},
    {"nbrisk step 2^31 reads as negative", "nbrisk", kIdx, 5, 0, 2, k2p31, Want::NaNs, 2, {}},
    // Inside the rules: step 0 fills every point from slot 0; the largest
    // stride leaves one filled point (3 div (2^31 - 1) + 1 = 1).
    {"nbrisk step 0, len 3", "nbrisk", kIdx, 5, 0, 3, 0, Want::Values, 3, {5, 5, 5}},
    {"nbrisk step 2^31 - 1, len 2", "nbrisk", kIdx, 5, 0, 2, k2p31 - 1, Want::Values, 2, {5, 0}},
    // ds: m runs while i < m.
    {"ds m +inf", "ds", kIdx, 5, kInf, 0, 0, Want::Nothing, 0, {}},
    {"ds m 2^31", "ds", kIdx, 5, k2p31, 0, 0, Want::Nothing, 0, {}},
    {"ds m 2^31 - 0.5", "ds", kIdx, 5, k2p31 - 0.5, 0, 0, Want::Nothing, 0, {}},
    {"ds m NaN", "ds", kIdx, 5, kNaN, 0, 0, Want::Nothing, 0, {}},
    {"ds m 1e300", "ds", kIdx, 5, 1e300, 0, 0, Want::Nothing, 0, {}},
    {"ds m 3.5 clears four slots", "ds", kIdx, 5, 3.5, 0, 0, Want::Values, 4, {1, 1, 0, 1}},
    {"ds m 3.5 with n 0", "ds", {}, 0, 3.5, 0, 0, Want::Values, 4, {0, 0, 0, 0}},
    // ahazc: the last time index runs while k < idx[n-1].
    {"ahazc last index +inf", "ahazc", {1, 1, 2, 4, kInf}, 5, 0, 0, 0, Want::Nothing, 0, {}},
    {"ahazc last index 2^31", "ahazc", {1, 1, 2, 4, k2p31}, 5, 0, 0, 0, Want::Nothing, 0, {}},
    {"ahazc last index 1e300", "ahazc", {1, 1, 2, 4, 1e300}, 5, 0, 0, 0, Want::Nothing, 0, {}},
    {"ahazc last index NaN", "ahazc", {1, 1, 2, 4, kNaN}, 5, 0, 0, 0, Want::Nothing, 0, {}},
    {"ahazc last index -inf", "ahazc", {1, 1, 2, 4, -kInf}, 5, 0, 0, 0, Want::Nothing, 0, {}},
    // somdsom with no subjects: nothing fails a slot check, so the broken m
    // itself must stop the cumulation (m - 2 overflowed for m = INT32_MIN).
    {"somdsom n 0, m NaN", "somdsom", {}, 0, kNaN, 0, 0, Want::Nothing, 0, {}},
    {"somdsom n -1, m -inf", "somdsom", {}, -1, -kInf, 0, 0, Want::Nothing, 0, {}},
    {"somdsom n NaN, m 2^31", "somdsom", {}, kNaN, k2p31, 0, 0, Want::Nothing, 0, {}},
    {"somdsom n 0, m 3", "somdsom", {}, 0, 3, 0, 0, Want::Values, 3, {0, 0, 0, 0, 0, 0}},
};

class RealCounts : public ::testing::TestWithParam<hzt::Guard> {};

TEST_P(RealCounts, BrokenEdgesWriteNothingOrNaN) {
    const robust::Build& b = robust::build(true);  // ds, somdsom, ahazc: full build only
    ASSERT_TRUE(robust::loaded(true));
    const hzt::Guard side = GetParam();
    // An empty block sits at the start of its guard page on either side.
    auto guarded = [side](size_t count) {
        return std::make_unique<hzt::GuardedArray>(count, count > 0 ? side : hzt::Guard::After);
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.what);
        const size_t subjects = r.idx.size();
        auto idx = guarded(subjects), status = guarded(subjects), w = guarded(subjects);
        idx->assign(r.idx);
        status->assign(kStatus);
        w->assign(kW);
        auto n = guarded(1), m = guarded(1), len = guarded(1), step = guarded(1);
        (*n)[0] = r.n;
        (*m)[0] = r.m;
        (*len)[0] = r.len;
        (*step)[0] = r.step;
        auto out1 = guarded(r.count), out2 = guarded(r.count);
        out1->fill(-7.0);
        out2->fill(-7.0);
        const std::string routine = r.routine;
        // A write outside the promised lengths, and any write at all where
        // the outputs are empty, lands on a guard page.
        const bool clean = hzt::runs_without_fault([&] {
            if (routine == "nbrisk")
                b.api.nbrisk(idx->data(), n->data(), len->data(), step->data(), out1->data());
            else if (routine == "ds")
                b.api.ds(idx->data(), status->data(), n->data(), m->data(), out1->data());
            else if (routine == "ahazc")
                b.api.ahazc(w->data(), idx->data(), status->data(), n->data(), out1->data());
            else
                b.api.somdsom(idx->data(), status->data(), n->data(), m->data(), out1->data(),
                              out2->data());
        });
        EXPECT_TRUE(clean) << "touched a guard page";
        if (!clean) continue;
        const bool two = routine == "somdsom";
        switch (r.want) {
            case Want::Nothing:
                break;  // the outputs are empty blocks: the guard pages checked it
            case Want::NaNs:
                EXPECT_ALL_NAN(out1->data(), r.count);
                if (two) {
                    EXPECT_ALL_NAN(out2->data(), r.count);
                }
                break;
            case Want::Values:
                EXPECT_ARRAY_BITS_EQ(r.values.data(), out1->data(), r.count);
                if (two) {
                    EXPECT_ARRAY_BITS_EQ(r.values.data() + r.count, out2->data(), r.count);
                }
                break;
        }
        // Count cells and inputs are never written.
        EXPECT_BITS_EQ(r.n, (*n)[0]);
        EXPECT_BITS_EQ(r.m, (*m)[0]);
        EXPECT_BITS_EQ(r.len, (*len)[0]);
        EXPECT_BITS_EQ(r.step, (*step)[0]);
        EXPECT_ARRAY_BITS_EQ(r.idx.data(), idx->data(), subjects);
    }
}

INSTANTIATE_TEST_SUITE_P(Guards, RealCounts, ::testing::Values(hzt::Guard::After, hzt::Guard::Before),
                         [](const auto& info) {
                             return std::string(info.param == hzt::Guard::After ? "after" : "before");
                         });

}  // namespace
