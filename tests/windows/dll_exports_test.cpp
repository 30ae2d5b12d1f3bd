// The export surface of a DLL as the Windows loader sees it: every listed
// name resolves by name and by its ordinal to the same address, nothing else
// resolves (names of the other build, decorated forms, the objects' internal
// symbols), and unloading and loading again gives the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/generators.hpp"
#include "windows/cases.hpp"
#include "windows/dll.hpp"
#include "windows/options.hpp"
#include "windows/routines.hpp"

namespace {

using hzw::Dll;
using hzw::options;

// The export directory of a loaded module, read from its image in memory.
struct ExportDirectory {
    std::string dll_name;
    unsigned long base = 0, functions = 0;
    std::vector<std::string> names;  // in name-table order
    std::vector<unsigned> ordinals;  // of names[i]
};

ExportDirectory read_export_directory(HMODULE module) {
    ExportDirectory d;
    const auto* image = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0) return d;
    const auto* e = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image + entry.VirtualAddress);
    d.dll_name = reinterpret_cast<const char*>(image + e->Name);
    d.base = e->Base;
    d.functions = e->NumberOfFunctions;
    const auto* names = reinterpret_cast<const DWORD*>(image + e->AddressOfNames);
    const auto* ords = reinterpret_cast<const WORD*>(image + e->AddressOfNameOrdinals);
    for (DWORD i = 0; i < e->NumberOfNames; ++i) {
        d.names.emplace_back(reinterpret_cast<const char*>(image + names[i]));
        d.ordinals.push_back(static_cast<unsigned>(ords[i] + e->Base));
    }
    return d;
}

// Number of pointer arguments of each routine (for the stdcall suffixes).
int argument_count(const std::string& name) {
    static const std::pair<const char*, int> counts[] = {
        {"clin", 4},    {"expo", 3},   {"soms0", 5},   {"soms0b", 5},  {"soms0c", 4},
        {"soms1", 5},   {"ds", 5},     {"somdsom", 6}, {"nbriskb", 5}, {"nbrisk", 5},
        {"kaplan", 6},  {"akaplan", 5}, {"nelson", 6}, {"comlik", 5},  {"comlik1", 5},
        {"hazc", 8},    {"ahazc", 5}};
    for (const auto& c : counts)
        if (name == c.first) return c.second;
    return 0;
}

// Forms under which a compiler or linker might have published a routine:
// cdecl and stdcall decorations for 4- and 8-byte pointers, fastcall, case
// changes, a C++ mangling.
std::vector<std::string> decorated_forms(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    const int args = argument_count(name);
    std::vector<std::string> forms{"_" + name, "__" + name, upper, name + " ", "?" + name + "@@"};
    for (int size : {4, 8}) {
        const std::string suffix = "@" + std::to_string(args * size);
        forms.push_back(name + suffix);
        forms.push_back("_" + name + suffix);
        forms.push_back("@" + name + suffix);
    }
    return forms;
}

class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        names_ = hzw::read_export_list(options().exports);
        ASSERT_FALSE(names_.empty()) << "cannot read the export list " << options().exports;
    }
    bool listed(const std::string& name) const {
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    std::vector<std::string> names_;
};

TEST_F(Exports, EveryListedNameResolvesByNameAndByItsOrdinal) {
    Dll dll(options().dll);
    ASSERT_TRUE(dll.ok()) << "LoadLibrary(" << options().dll << ") failed, error " << dll.error();
    for (size_t i = 0; i < names_.size(); ++i) {
        const unsigned ordinal = static_cast<unsigned>(i + 1);
        void* by_name = dll.by_name(names_[i].c_str());
        EXPECT_NE(by_name, nullptr) << names_[i] << " does not resolve";
        EXPECT_EQ(dll.by_ordinal(ordinal), by_name)
            << "ordinal " << ordinal << " is not " << names_[i];
    }
    for (unsigned ordinal : {static_cast<unsigned>(names_.size() + 1),
                             static_cast<unsigned>(names_.size() + 2), 0xffffu})
        EXPECT_EQ(dll.by_ordinal(ordinal), nullptr) << "ordinal " << ordinal << " resolves";
}

TEST_F(Exports, ExportDirectoryHoldsExactlyTheListUnderTheDllsOwnName) {
    Dll dll(options().dll);
    ASSERT_TRUE(dll.ok());
    const ExportDirectory d = read_export_directory(dll.handle());
    EXPECT_EQ(d.dll_name, hzw::stem_of(options().dll) + ".dll");
    EXPECT_EQ(d.base, 1u);
    EXPECT_EQ(d.functions, names_.size());
    EXPECT_EQ(d.names, names_);
    std::vector<unsigned> expected_ordinals;
    for (size_t i = 0; i < names_.size(); ++i) expected_ordinals.push_back(static_cast<unsigned>(i + 1));
    EXPECT_EQ(d.ordinals, expected_ordinals);
}

TEST_F(Exports, NamesOutsideTheListDoNotResolve) {
    Dll dll(options().dll);
    ASSERT_TRUE(dll.ok());
    int unlisted = 0;
    for (const char* name : hzw::kAllNames) {
        if (!listed(name)) {
            ++unlisted;
            EXPECT_EQ(dll.by_name(name), nullptr) << name << " is not listed but resolves";
        }
        for (const std::string& form : decorated_forms(name))
            EXPECT_EQ(dll.by_name(form.c_str()), nullptr) << "decorated form '" << form << "' resolves";
    }
    // The reduced build leaves out exactly ds, somdsom, soms0c, akaplan, ahazc.
    EXPECT_EQ(unlisted, static_cast<int>(std::size(hzw::kAllNames) - names_.size()));
    for (const char* name : {"DllMain", "DllMainCRTStartup", "DllEntryPoint", "_CRT_INIT"})
        EXPECT_EQ(dll.by_name(name), nullptr) << name << " resolves";
}

// The same objects linked without the module-definition file export every
// global symbol: ds, somdsom and the kernels among them.  None of those may
// resolve in the DLL under test, unless listed.  (This also shows that the
// checks above see a leak when there is one.)
TEST_F(Exports, NothingThatAutoExportWouldPublishResolves) {
    if (options().leaky_dll.empty()) GTEST_SKIP() << "no --leaky-dll given";
    Dll leaky(options().leaky_dll);
    ASSERT_TRUE(leaky.ok()) << "LoadLibrary(" << options().leaky_dll << ") failed";
    const ExportDirectory all = read_export_directory(leaky.handle());
    ASSERT_NE(std::find(all.names.begin(), all.names.end(), "ds"), all.names.end())
        << "the DLL without a module-definition file should export ds";
    EXPECT_NE(leaky.by_name("somdsom"), nullptr);
    int internal = 0;
    for (const std::string& n : all.names) internal += n.rfind("_ZN6hazkit", 0) == 0;
    EXPECT_GT(internal, 0) << "expected the kernels among the auto-exported symbols";

    Dll dll(options().dll);
    ASSERT_TRUE(dll.ok());
    for (const std::string& n : all.names)
        if (!listed(n)) {
            EXPECT_EQ(dll.by_name(n.c_str()), nullptr) << n << " resolves";
        }
}

// A few cases of every exported routine, for comparing one load with another.
std::vector<hzw::Case> reload_cases() {
    std::vector<hzw::Case> cases;
    hzw::add_all_routines(cases, hzw::hand_fixture(), 5, 5, 1);
    const hzw::Data d = hzw::from_dataset(hzt::random_dataset(7, hzt::Shape::Ties));
    hzw::add_all_routines(cases, d, d.idx.back(), 3.5, 2);
    std::vector<double> eta = hzw::expo_arguments();
    cases.push_back(hzw::Case{"expo", "sweep", {{"eta", eta}, {"n", {static_cast<double>(eta.size())}}}});
    return cases;
}

std::vector<hzw::Arrays> run_all(const hzw::Routines& r, const std::vector<hzw::Case>& cases) {
    std::vector<hzw::Arrays> out;
    for (const hzw::Case& c : cases) out.push_back(hzw::run(r, c));
    return out;
}

bool same_bits(const hzw::Arrays& a, const hzw::Arrays& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size()) return false;
        if (std::memcmp(a[i].second.data(), b[i].second.data(),
                        a[i].second.size() * sizeof(double)) != 0)
            return false;
    }
    return true;
}

TEST_F(Exports, UnloadAndReloadGiveTheSameResults) {
    const std::vector<hzw::Case> cases = reload_cases();
    std::vector<hzw::Arrays> first;
    {
        Dll dll(options().dll);
        ASSERT_TRUE(dll.ok());
        first = run_all(dll.routines(), cases);
        ASSERT_TRUE(dll.unload());
    }
    // Really gone: the loader no longer knows the module.
    EXPECT_EQ(GetModuleHandleA((hzw::stem_of(options().dll) + ".dll").c_str()), nullptr);

    Dll again(options().dll);
    ASSERT_TRUE(again.ok());
    const std::vector<hzw::Arrays> second = run_all(again.routines(), cases);
    ASSERT_EQ(first.size(), second.size());
    int called = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        called += !first[i].empty();
        EXPECT_TRUE(same_bits(first[i], second[i]))
            << cases[i].routine << " on " << cases[i].label << " differs after reloading";
    }
    EXPECT_GT(called, 0);

    // Loaded twice, freed once: still loaded and still the same results.
    Dll twice(options().dll);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice.handle(), again.handle());
    ASSERT_TRUE(twice.unload());
    EXPECT_TRUE(same_bits(hzw::run(again.routines(), cases.back()), second.back()));
}

struct ThreadCall {
    const hzw::Routines* routines;
    const std::vector<hzw::Case>* cases;
    std::vector<hzw::Arrays> out;
};

DWORD WINAPI call_on_thread(LPVOID p) {
    auto* t = static_cast<ThreadCall*>(p);
    t->out = run_all(*t->routines, *t->cases);
    return 0;
}

// Threads started and ended while the DLL is loaded bring thread-attach and
// thread-detach notifications; answering them changes nothing.
TEST_F(Exports, ThreadNotificationsChangeNothing) {
    Dll dll(options().dll);
    ASSERT_TRUE(dll.ok());
    const hzw::Routines r = dll.routines();
    const std::vector<hzw::Case> cases = reload_cases();
    const std::vector<hzw::Arrays> here = run_all(r, cases);
    ThreadCall calls[4] = {{&r, &cases, {}}, {&r, &cases, {}}, {&r, &cases, {}}, {&r, &cases, {}}};
    HANDLE threads[4];
    DWORD started = 0;
    for (; started < 4; ++started) {
        threads[started] = CreateThread(nullptr, 0, call_on_thread, &calls[started], 0, nullptr);
        if (threads[started] == nullptr) break;
    }
    // Every thread that started is joined before anything returns: they use
    // this frame's calls and cases.  (A hang is the test runner's timeout.)
    const DWORD joined =
        started > 0 ? WaitForMultipleObjects(started, threads, TRUE, INFINITE) : WAIT_FAILED;
    for (DWORD i = 0; i < started; ++i) CloseHandle(threads[i]);
    ASSERT_EQ(started, 4u) << "CreateThread failed";
    ASSERT_EQ(joined, WAIT_OBJECT_0);
    // The platform's exp (MinGW's, in the reduced build) computes on the x87
    // unit at the thread's precision setting, and a thread that CreateThread
    // starts runs at 53 bits where the program's first thread runs at 64: its
    // results may differ in the last bits.  Everything else must not move.
    const bool platform_exp = hzw::stem_of(options().dll) == "hazkit";
    for (const ThreadCall& t : calls) {
        ASSERT_EQ(t.out.size(), here.size());
        for (size_t i = 0; i < here.size(); ++i) {
            if (same_bits(t.out[i], here[i])) continue;
            if (!platform_exp || !hzw::uses_exp(cases[i].routine)) {
                ADD_FAILURE() << cases[i].routine << " on " << cases[i].label
                              << " differs on another thread";
                continue;
            }
            ASSERT_EQ(t.out[i].size(), here[i].size());
            for (size_t a = 0; a < here[i].size(); ++a)
                EXPECT_EQ(hzw::outside_platform_exp_tolerance(cases[i].routine, here[i][a].first,
                                                              here[i][a].second, t.out[i][a].second),
                          "")
                    << cases[i].routine << " on " << cases[i].label;
        }
    }
}

struct FpControl {
    unsigned short x87;
    unsigned mxcsr;
    bool operator==(const FpControl&) const = default;
};

FpControl fp_control() {
    FpControl c{};
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__ volatile("fnstcw %0" : "=m"(c.x87));
    __asm__ volatile("stmxcsr %0" : "=m"(c.mxcsr));
#endif
    return c;
}

// Loading, calling and unloading change neither the x87 control word
// (precision, rounding) nor the SSE control register, apart from its sticky
// exception flags, which any arithmetic may raise.
TEST_F(Exports, LoadingAndCallingLeaveTheFloatingPointControlsAlone) {
    const unsigned kStickyFlags = 0x3f;
    const FpControl before = fp_control();
    {
        Dll dll(options().dll);
        ASSERT_TRUE(dll.ok());
        FpControl after = fp_control();
        EXPECT_EQ(after.x87, before.x87) << "loading changed the x87 control word";
        EXPECT_EQ(after.mxcsr & ~kStickyFlags, before.mxcsr & ~kStickyFlags);
        run_all(dll.routines(), reload_cases());
        after = fp_control();
        EXPECT_EQ(after.x87, before.x87) << "a routine changed the x87 control word";
        EXPECT_EQ(after.mxcsr & ~kStickyFlags, before.mxcsr & ~kStickyFlags);
    }
    const FpControl after = fp_control();
    EXPECT_EQ(after.x87, before.x87) << "unloading changed the x87 control word";
    EXPECT_EQ(after.mxcsr & ~kStickyFlags, before.mxcsr & ~kStickyFlags);
}

}  // namespace
