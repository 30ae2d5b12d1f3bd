// The export surface of both builds, seen as a host sees it: each library
// loaded by path, every routine bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cctype>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/generators.hpp"
#include "support/gtest_bits.hpp"
#include "support/library.hpp"

namespace {

// The two export lists, in ordinal order (ascending byte order of the names).
const std::vector<std::string> kFull = {"ahazc", "akaplan", "clin", "comlik", "comlik1", "ds",
                                        "expo", "hazc", "kaplan", "nbrisk", "nbriskb", "nelson",
                                        "somdsom", "soms0", "soms0b", "soms0c", "soms1"};
const std::vector<std::string> kReduced = {"clin", "comlik", "comlik1", "expo", "hazc", "kaplan",
                                           "nbrisk", "nbriskb", "nelson", "soms0", "soms0b", "soms1"};

struct Build {
    const char* path;
    const char* list_file;
    const std::vector<std::string>* names;
};

const Build kBuilds[] = {{HAZKIT_TARN_PATH, HAZKIT_TARN_EXPORTS, &kFull},
                         {HAZKIT_REDUCED_PATH, HAZKIT_REDUCED_EXPORTS, &kReduced}};

std::vector<std::string> read_lines(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(Exports, ListFilesHoldTheNamesInOrdinalOrder) {
    for (const auto& b : kBuilds) {
        EXPECT_EQ(*b.names, read_lines(b.list_file)) << b.list_file;
        EXPECT_TRUE(std::is_sorted(b.names->begin(), b.names->end()));
    }
    EXPECT_EQ(17u, kFull.size());
    EXPECT_EQ(12u, kReduced.size());
    // The reduced list is the full one without these five.
    std::vector<std::string> diff;
    std::set_difference(kFull.begin(), kFull.end(), kReduced.begin(), kReduced.end(),
                        std::back_inserter(diff));
    EXPECT_EQ((std::vector<std::string>{"ahazc", "akaplan", "ds", "somdsom", "soms0c"}), diff);
}

// True when `name` resolves to an address inside the library file itself
// (not in one of its dependencies).
bool defined_in(const hzt::SharedLibrary& lib, const std::string& name, const char* path) {
    void* p = lib.symbol(name.c_str());
    Dl_info info{};
    if (p == nullptr || dladdr(p, &info) == 0 || info.dli_fname == nullptr) return false;
    char got[PATH_MAX], want[PATH_MAX];
    return realpath(info.dli_fname, got) != nullptr && realpath(path, want) != nullptr &&
           std::string(got) == want;
}

TEST(Exports, ListedNamesResolveAndNoOthers) {
    for (const auto& b : kBuilds) {
        SCOPED_TRACE(b.path);
        hzt::SharedLibrary lib(b.path);
        ASSERT_TRUE(lib.ok()) << lib.error();
        for (const auto& name : kFull) {
            const bool listed = std::find(b.names->begin(), b.names->end(), name) != b.names->end();
            EXPECT_EQ(listed, lib.symbol(name.c_str()) != nullptr) << name;
            if (listed) {
                EXPECT_TRUE(defined_in(lib, name, b.path)) << name;
            }
            // No decorated form of any name.
            for (const std::string& deco : {"_" + name, "__" + name, name + "@16", name + "@8",
                                            name + "_", name + "@@", "_" + name + "@16"}) {
                EXPECT_EQ(nullptr, lib.symbol(deco.c_str())) << deco;
            }
            std::string upper = name;
            for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(nullptr, lib.symbol(upper.c_str())) << upper;
        }
        // C++-mangled forms of the entry points and of internal kernels.
        for (const char* mangled : {"_Z4clinPKdS0_S0_Pd", "_Z4expoPKdS0_Pd",
                                    "_ZN6hazkit10read_countEd", "_ZN6hazkit10exp_vectorEPKdPdi",
                                    "_ZN6hazkit13risk_set_passEPKdS1_iS1_iPdNS_4RowsES2_",
                                    "DllMain", "hazkit_ncov", "NCOV"}) {
            EXPECT_EQ(nullptr, lib.symbol(mangled)) << mangled;
        }
    }
}

// Load, call, unload, load again, call again: the same bits, and the library
// really was unloaded in between (nothing of it keeps it resident).
TEST(Exports, ReloadGivesTheSameBits) {
    const auto d = hzt::random_dataset(7, hzt::Shape::Ties);
    const double n = d.n;
    const auto m = static_cast<size_t>(d.m());
    for (const auto& b : kBuilds) {
        SCOPED_TRACE(b.path);
        std::vector<double> first(m), second(m), dh(m * HAZKIT_NCOV), hv(m);
        {
            hzt::SharedLibrary lib(b.path);
            ASSERT_TRUE(lib.ok()) << lib.error();
            const auto api = hzt::bind_api(lib);
            ASSERT_NE(nullptr, api.hazc);
            api.hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), first.data(),
                     dh.data(), hv.data());
            EXPECT_EQ(0, lib.close());
        }
        EXPECT_EQ(nullptr, dlopen(b.path, RTLD_NOW | RTLD_NOLOAD)) << "still loaded after dlclose";
        {
            hzt::SharedLibrary lib(b.path);
            ASSERT_TRUE(lib.ok()) << lib.error();
            const auto api = hzt::bind_api(lib);
            api.hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), second.data(),
                     dh.data(), hv.data());
        }
        EXPECT_ARRAY_BITS_EQ(first.data(), second.data(), m);
    }
}

// Each build loads on its own: the full build does not bring in the reduced
// one and the reduced one does not bring in the full one.
TEST(Exports, BuildsAreIndependent) {
    {
        hzt::SharedLibrary tarn(HAZKIT_TARN_PATH);
        ASSERT_TRUE(tarn.ok()) << tarn.error();
        EXPECT_EQ(nullptr, dlopen(HAZKIT_REDUCED_PATH, RTLD_NOW | RTLD_NOLOAD));
    }
    {
        hzt::SharedLibrary reduced(HAZKIT_REDUCED_PATH);
        ASSERT_TRUE(reduced.ok()) << reduced.error();
        EXPECT_EQ(nullptr, dlopen(HAZKIT_TARN_PATH, RTLD_NOW | RTLD_NOLOAD));
    }
}

}  // namespace
