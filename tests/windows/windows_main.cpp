// Test program for the DLLs, run under wine by CTest (or natively on
// Windows).  The crash guard goes in before anything else runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "windows/crash_guard.hpp"
#include "windows/options.hpp"

namespace hzw {

// The function-local static is built on the first call, and every caller shares that one object,
// so what main stores through the reference is what tests read later.
Options& options() {
    static Options o;
    return o;
}

// A file that cannot be opened yields an empty list, just as an empty file does.
std::vector<std::string> read_export_list(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

std::string stem_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searching after the directory is cut keeps a dot in a folder name from counting;
    // "out.d/a.b.dll" gives "a.b".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace hzw

namespace {

// On a mismatch value stays untouched, so main can chain calls until one key fits.
bool take(const char* arg, const char* key, std::string& value) {
    const size_t len = std::strlen(key);
    if (std::strncmp(arg, key, len) != 0) return false;
    value = arg + len;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    hzw::install_crash_guard();
    ::testing::InitGoogleTest(&argc, argv);
    hzw::Options& o = hzw::options();
    // InitGoogleTest has already removed the flags it recognises from argv.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--crash") == 0) {
            std::printf("faulting on purpose\n");
            // Flush now, since buffered text could be lost when the fault ends the process.
            std::fflush(stdout);
            // volatile keeps the compiler from dropping the null store.
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
            return 0;  // not reached: the guard ends the process
        }
        if (!take(a, "--dll=", o.dll) && !take(a, "--exports=", o.exports) &&
            !take(a, "--vectors=", o.vectors) && !take(a, "--leaky-dll=", o.leaky_dll)) {
            std::fprintf(stderr, "unknown argument %s\n", a);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
