// Every exported routine of the DLL, called with each of its arrays against
// a guard page on either side, on the comparison cases (valid data of every
// shape and broken input with a defined outcome): no access outside the
// promised lengths, and the same results as with ordinary arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "windows/cases.hpp"
#include "windows/dll.hpp"
#include "windows/guard_pages.hpp"
#include "windows/options.hpp"
#include "windows/routines.hpp"

namespace {

using hzw::options;

bool same_bits(const hzw::Arrays& a, const hzw::Arrays& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size() ||
            std::memcmp(a[i].second.data(), b[i].second.data(),
                        a[i].second.size() * sizeof(double)) != 0)
            return false;
    return true;
}

TEST(Bounds, EveryRoutineStaysWithinItsArrays) {
    hzw::Dll dll(options().dll);
    ASSERT_TRUE(dll.ok()) << "LoadLibrary(" << options().dll << ") failed";
    const hzw::Routines r = dll.routines();
    int called = 0;
    for (const hzw::Case& c : hzw::comparison_cases()) {
        const hzw::Arrays plain = hzw::run(r, c);
        if (plain.empty()) continue;  // not exported by this build
        ++called;
        for (auto side : {hzw::GuardPages::After, hzw::GuardPages::Before}) {
            hzw::GuardPages pages(side);
            EXPECT_TRUE(same_bits(hzw::run_placed(r, c, pages), plain))
                << c.routine << " on " << c.label << " gives other results against guard pages";
        }
    }
    EXPECT_GT(called, 100);
}

}  // namespace
