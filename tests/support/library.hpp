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
#include "support/api.hpp"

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

inline Api bind_api(const SharedLibrary& lib) {
    return bind_routines([&](const char* name) { return lib.symbol(name); });
}

}  // namespace hzt
