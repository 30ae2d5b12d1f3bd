// The entry points of hazkit_cox (cox_calls.hpp) against guard pages and
// refused allocations.
//
// Guard pages: every input and every output of every call placed against a
// guard page, after its last element and then before its first, at exactly
// the length its cells state.  The call must not fault, must leave its inputs
// alone, must succeed exactly on the good calls (and then write every element
// of every output) and on the bad ones leave NaN in every output of a stated
// length and a status code (coxsurv's ntimes excepted where the capacity is
// short: it then holds the rows due).
//
// Refused allocations: a call with nothing refused counts its requests (k);
// then for i = 1 .. k a call whose i-th request is refused must report
// HAZKIT_COX_NO_MEMORY, leave NaN in every output and release everything it
// obtained.  In the asan build LeakSanitizer checks the process at exit too.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cox_calls.hpp"
#include "failing_malloc.hpp"
#include "support/bits.hpp"
#include "support/guarded.hpp"

namespace {

using robust::cox::Call;
using robust::cox::Entry;

constexpr double kMarker = 1234.5;  // what every output holds before a call

std::string where(const Entry& e, const Call& c) { return std::string(e.name) + " " + c.label; }

// Every element of `a` (count) NaN.
::testing::AssertionResult all_nan(const double* a, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isnan(a[i]))
            return ::testing::AssertionFailure() << "element " << i << " is " << a[i];
    return ::testing::AssertionSuccess();
}

// The outputs of a call, status block last: NaN everywhere on failure, every
// element written on success.
void expect_outcome(const Entry& e, const Call& c, const std::vector<size_t>& len,
                    double* const* out) {
    const double* st = out[len.size() - 1];
    EXPECT_EQ(st[0] == 0.0, c.valid) << where(e, c) << ": status " << st[0] << ", argument " << st[1]
                                     << ", row " << st[2];
    for (size_t k = 0; k + 1 < len.size(); ++k) {
        if (st[0] != 0.0) {
            if (static_cast<int>(k) == c.spared) continue;
            EXPECT_TRUE(all_nan(out[k], len[k])) << where(e, c) << ": output " << k;
        } else {
            for (size_t i = 0; i < len[k]; ++i)
                ASSERT_NE(out[k][i], kMarker) << where(e, c) << ": output " << k << " element " << i
                                              << " left unwritten";
        }
    }
}

TEST(CoxGuardPages, EveryArgumentAtItsStatedLength) {
    for (const Entry& e : robust::cox::entries()) {
        for (const Call& c : e.calls()) {
            for (const hzt::Guard side : {hzt::Guard::After, hzt::Guard::Before}) {
                std::vector<std::unique_ptr<hzt::GuardedArray>> ins, outs;
                std::vector<const double*> in;
                std::vector<double*> out;
                for (const auto& a : c.in) {
                    ins.push_back(std::make_unique<hzt::GuardedArray>(a.size(), side));
                    for (size_t i = 0; i < a.size(); ++i) ins.back()->data()[i] = a[i];
                    in.push_back(ins.back()->data());
                }
                const std::vector<size_t> len = e.outputs(c);
                for (size_t l : len) {
                    outs.push_back(std::make_unique<hzt::GuardedArray>(l, side));
                    for (size_t i = 0; i < l; ++i) outs.back()->data()[i] = kMarker;
                    out.push_back(outs.back()->data());
                }
                ASSERT_TRUE(hzt::runs_without_fault([&] { e.call(in.data(), out.data()); }))
                    << where(e, c) << ": an access beyond a stated length ("
                    << (side == hzt::Guard::After ? "after" : "before") << ")";
                for (size_t k = 0; k < c.in.size(); ++k)
                    for (size_t i = 0; i < c.in[k].size(); ++i)
                        ASSERT_TRUE(hzt::bits_equal(in[k][i], c.in[k][i]))
                            << where(e, c) << ": input " << k << " element " << i << " written";
                expect_outcome(e, c, len, out.data());
            }
        }
    }
}

TEST(CoxAllocFailure, EveryRequestRefusedInTurn) {
    for (const Entry& e : robust::cox::entries()) {
        for (const Call& c : e.calls()) {
            std::vector<const double*> in;
            for (const auto& a : c.in) in.push_back(a.data());
            const std::vector<size_t> len = e.outputs(c);
            std::vector<std::vector<double>> store;
            for (size_t l : len) store.emplace_back(l, kMarker);
            std::vector<double*> out;
            for (auto& s : store) out.push_back(s.data());

            robust::open_window(0);
            e.call(in.data(), out.data());
            const robust::WindowTally all = robust::close_window();
            ASSERT_FALSE(all.overflow) << where(e, c);
            EXPECT_EQ(all.live, 0) << where(e, c) << ": blocks kept after the call";
            expect_outcome(e, c, len, out.data());
            if (c.valid) {
                EXPECT_GT(all.requests, 0) << where(e, c) << ": a call that allocates nothing";
            }

            for (int i = 1; i <= all.requests; ++i) {
                for (auto& s : store) std::fill(s.begin(), s.end(), kMarker);
                robust::open_window(i);
                e.call(in.data(), out.data());
                const robust::WindowTally t = robust::close_window();
                ASSERT_EQ(t.failed, 1) << where(e, c) << ": request " << i;
                EXPECT_EQ(t.live, 0) << where(e, c) << ": request " << i << " refused, blocks kept";
                const double* st = out.back();
                EXPECT_EQ(st[0], HAZKIT_COX_NO_MEMORY) << where(e, c) << ": request " << i << " refused";
                for (size_t k = 0; k + 1 < len.size(); ++k)
                    EXPECT_TRUE(all_nan(out[k], len[k]))
                        << where(e, c) << ": request " << i << " refused, output " << k;
            }
        }
    }
}

// What the split-range contract promises, on the two engine faults the
// fuzzer found: without a centre the covariates are centred at 0 (the same
// bits as a centre of zeros), and strata codes beyond the rows keep their
// carried sums.
TEST(CoxStep, AbsentCentreIsZeroAndEmptyStrataCarryThrough) {
    using namespace robust::cox;
    const Data d = make_data(12, Shape::Strata, 30, 2);
    Arrays none = step_args(d, false, -kInf, kInf, 6, true);
    Arrays zeros = none;
    zeros[14] = {0.0, 0.0};
    zeros[15] = {2.0};
    for (size_t i = 0; i < none[19].size(); ++i) none[19][i] = zeros[19][i] = i >= 3 * 7 ? 1.0 + i : 0.0;
    const Call a{"no_centre", true, none}, b{"zero_centre", true, zeros};
    const Entry& step = entries()[1];
    std::vector<std::vector<double>> ra, rb;
    for (const Call* c : {&a, &b}) {
        std::vector<const double*> in;
        for (const auto& v : c->in) in.push_back(v.data());
        std::vector<std::vector<double>> store;
        for (size_t l : step.outputs(*c)) store.emplace_back(l, kMarker);
        std::vector<double*> out;
        for (auto& s : store) out.push_back(s.data());
        step.call(in.data(), out.data());
        ASSERT_EQ(store.back()[0], 0.0) << c->label;
        (c == &a ? ra : rb) = store;
    }
    for (size_t k = 0; k < ra.size(); ++k)
        for (size_t i = 0; i < ra[k].size(); ++i)
            EXPECT_TRUE(hzt::bits_equal(ra[k][i], rb[k][i])) << "output " << k << " element " << i;
    // Strata 4 .. 6 have no rows: their carry comes back as it went in.
    for (size_t i = 3 * 7; i < ra[3].size(); ++i) EXPECT_EQ(ra[3][i], 1.0 + i) << "carry " << i;
}

}  // namespace
