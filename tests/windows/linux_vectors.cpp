// Linux side of the Linux/Windows comparison: loads the Linux builds of both
// libraries, runs the comparison cases through each and writes, per build,
// the inputs and the outputs with their exact bits:
//
//   linux_vectors <out-dir> [<libhazkit_tarn.so> <libhazkit.so>]
//
// (the libraries default to those built beside it) writes <out-dir>/vectors-hazkit_tarn.txt and <out-dir>/vectors-hazkit.txt.
// Routines a build does not export are left out of its file.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "windows/cases.hpp"
#include "windows/routines.hpp"

namespace {

int write_vectors(const std::string& path, const char* build, const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "linux_vectors: %s\n", dlerror());
        return 1;
    }
    const hzw::Routines r = hzw::bind([&](const char* name) { return dlsym(handle, name); });
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        return 1;
    }
    std::fprintf(f, "hazkit-vectors 1 %s\n", build);
    int written = 0;
    for (const hzw::Case& c : hzw::comparison_cases()) {
        const hzw::Arrays outs = hzw::run(r, c);
        if (outs.empty()) continue;  // not exported by this build
        std::string text = "case " + c.routine + " " + c.label + "\n";
        for (const auto& a : c.in) text += hzw::array_line("in", a.first, a.second);
        for (const auto& a : outs) text += hzw::array_line("out", a.first, a.second);
        text += "end\n";
        std::fputs(text.c_str(), f);
        ++written;
    }
    const bool ok = std::fclose(f) == 0;
    dlclose(handle);
    std::printf("linux_vectors: %d cases of %s in %s\n", written, build, path.c_str());
    return ok && written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: linux_vectors <out-dir> [<libhazkit_tarn.so> <libhazkit.so>]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* tarn = argc == 4 ? argv[2] : HAZKIT_LINUX_TARN;
    const char* reduced = argc == 4 ? argv[3] : HAZKIT_LINUX_REDUCED;
    int rc = write_vectors(dir + "/vectors-hazkit_tarn.txt", "hazkit_tarn", tarn);
    rc |= write_vectors(dir + "/vectors-hazkit.txt", "hazkit", reduced);
    return rc;
}
