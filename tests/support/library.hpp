// Loading a built library by path and binding its routines by name.
//
//   hzt::SharedLibrary lib(path);          // dlopen(RTLD_NOW | RTLD_LOCAL)
//   hzt::Api api = hzt::bind_api(lib);     // routines it does not export stay null
//   api.clin(x, &n, beta, eta);
#pragma once

#include <dlfcn.h>

#include <string>
#include <utility>

#include "hazkit.h"

namespace hzt {

class SharedLibrary {
public:
    explicit SharedLibrary(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL) {
        handle_ = dlopen(path.c_str(), flags);
        if (handle_ == nullptr) {
            const char* e = dlerror();
            error_ = e != nullptr ? e : "dlopen failed";
        }
    }
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& o) noexcept
        : handle_(std::exchange(o.handle_, nullptr)), error_(std::move(o.error_)) {}

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

    // The address of a name, or null when the library does not export it.
    void* symbol(const char* name) const {
        if (handle_ == nullptr) return nullptr;
        dlerror();
        return dlsym(handle_, name);
    }
    template <class Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }
    // dlclose; returns its result (0 on success).
    int close() {
        int rc = 0;
        if (handle_ != nullptr) rc = dlclose(handle_);
        handle_ = nullptr;
        return rc;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Every routine of the full build, as function pointers.
struct Api {
    decltype(&::clin) clin = nullptr;
    decltype(&::expo) expo = nullptr;
    decltype(&::soms0) soms0 = nullptr;
    decltype(&::soms0b) soms0b = nullptr;
    decltype(&::soms0c) soms0c = nullptr;
    decltype(&::soms1) soms1 = nullptr;
    decltype(&::ds) ds = nullptr;
    decltype(&::somdsom) somdsom = nullptr;
    decltype(&::nbriskb) nbriskb = nullptr;
    decltype(&::nbrisk) nbrisk = nullptr;
    decltype(&::kaplan) kaplan = nullptr;
    decltype(&::akaplan) akaplan = nullptr;
    decltype(&::nelson) nelson = nullptr;
    decltype(&::comlik) comlik = nullptr;
    decltype(&::comlik1) comlik1 = nullptr;
    decltype(&::hazc) hazc = nullptr;
    decltype(&::ahazc) ahazc = nullptr;
};

inline Api bind_api(const SharedLibrary& lib) {
    Api a;
#define HZT_BIND(name) a.name = lib.function<decltype(a.name)>(#name)
    HZT_BIND(clin);
    HZT_BIND(expo);
    HZT_BIND(soms0);
    HZT_BIND(soms0b);
    HZT_BIND(soms0c);
    HZT_BIND(soms1);
    HZT_BIND(ds);
    HZT_BIND(somdsom);
    HZT_BIND(nbriskb);
    HZT_BIND(nbrisk);
    HZT_BIND(kaplan);
    HZT_BIND(akaplan);
    HZT_BIND(nelson);
    HZT_BIND(comlik);
    HZT_BIND(comlik1);
    HZT_BIND(hazc);
    HZT_BIND(ahazc);
#undef HZT_BIND
    return a;
}

}  // namespace hzt
