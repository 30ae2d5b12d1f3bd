// The DLL against the plain, literal versions of the routines (hazkit_plain,
// compiled here with the same toolchain), bit for bit.  The plain versions
// take their exponential from the DLL's own expo, so the comparison holds for
// both builds whatever exponential each uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plain/plain.hpp"
#include "support/generators.hpp"
#include "windows/cases.hpp"
#include "windows/dll.hpp"
#include "windows/options.hpp"
#include "windows/routines.hpp"

namespace {

using hzw::options;

hzw::Routines plain_routines() {
    return hzw::bind([](const char* name) -> void* {
        const std::string n = name;
#define HZW_PLAIN(f) \
    if (n == #f) return reinterpret_cast<void*>(&plain::f);
        HZW_PLAIN(clin) HZW_PLAIN(expo) HZW_PLAIN(soms0) HZW_PLAIN(soms0b) HZW_PLAIN(soms0c)
        HZW_PLAIN(soms1) HZW_PLAIN(ds) HZW_PLAIN(somdsom) HZW_PLAIN(nbriskb) HZW_PLAIN(nbrisk)
        HZW_PLAIN(kaplan) HZW_PLAIN(akaplan) HZW_PLAIN(nelson) HZW_PLAIN(comlik)
        HZW_PLAIN(comlik1) HZW_PLAIN(hazc) HZW_PLAIN(ahazc)
#undef HZW_PLAIN
        return nullptr;
    });
}

// First element whose bits differ, as text; empty when all agree.
std::string first_difference(const hzw::Arrays& want, const hzw::Arrays& got) {
    if (want.size() != got.size()) return "different outputs";
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& w = want[i].second;
        const auto& g = got[i].second;
        if (w.size() != g.size()) return want[i].first + ": different lengths";
        for (size_t k = 0; k < w.size(); ++k)
            if (std::memcmp(&w[k], &g[k], sizeof(double)) != 0)
                return want[i].first + "[" + std::to_string(k) + "]: plain " + hzw::hex_of(w[k]) +
                       ", DLL " + hzw::hex_of(g[k]);
    }
    return {};
}

TEST(Plain, EveryExportedRoutineMatchesThePlainVersionBitForBit) {
    hzw::Dll dll(options().dll);
    ASSERT_TRUE(dll.ok()) << "LoadLibrary(" << options().dll << ") failed";
    const hzw::Routines lib = dll.routines();
    ASSERT_NE(lib.expo, nullptr);
    plain::set_expo(lib.expo);
    const hzw::Routines ref = plain_routines();
    const std::vector<std::string> names = hzw::read_export_list(options().exports);
    ASSERT_FALSE(names.empty());

    std::vector<hzw::Case> cases;
    hzw::add_all_routines(cases, hzw::hand_fixture(), 5, 5, 1);
    for (uint64_t seed = 11; seed <= 18; ++seed)
        for (int s = 0; s < static_cast<int>(hzt::Shape::Count); ++s) {
            const hzw::Data d = hzw::from_dataset(hzt::random_dataset(seed, static_cast<hzt::Shape>(s)));
            const double m = d.idx.back();
            hzw::add_all_routines(cases, d, m, std::floor(m / 3) + 0.5, 3);
        }

    std::vector<int> compared(names.size(), 0);
    for (const hzw::Case& c : cases) {
        const hzw::Arrays got = hzw::run(lib, c);
        if (got.empty()) continue;  // not exported by this build
        EXPECT_EQ(first_difference(hzw::run(ref, c), got), "") << c.routine << " on " << c.label;
        for (size_t i = 0; i < names.size(); ++i) compared[i] += names[i] == c.routine;
    }
    // Every listed routine but expo (whose reference is itself) was compared.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] != "expo") {
            EXPECT_GT(compared[i], 0) << names[i] << " was never compared";
        }
}

}  // namespace
