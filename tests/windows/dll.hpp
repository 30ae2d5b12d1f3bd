// A DLL loaded by path, with its names and ordinals resolved.
//
// Paths always name a folder (never a bare file name, which the loader would
// look for along its search path).  A path that starts with '/' is taken on
// the current drive; under wine that is the drive that maps the host's root,
// so the build tree's own paths serve as they are.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "windows/routines.hpp"

namespace hzw {

class Dll {
public:
    explicit Dll(std::string path) : path_(std::move(path)) {
        handle_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (handle_ == nullptr) error_ = GetLastError();
    }
    ~Dll() { unload(); }
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    bool ok() const { return handle_ != nullptr; }
    unsigned long error() const { return error_; }
    HMODULE handle() const { return handle_; }
    const std::string& path() const { return path_; }

    void* by_name(const char* name) const {
        return handle_ ? reinterpret_cast<void*>(GetProcAddress(handle_, name)) : nullptr;
    }
    void* by_ordinal(unsigned ordinal) const {
        return handle_ ? reinterpret_cast<void*>(GetProcAddress(
                             handle_, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))))
                       : nullptr;
    }
    Routines routines() const {
        return bind([this](const char* name) { return by_name(name); });
    }
    // FreeLibrary; true on success.
    bool unload() {
        bool ok = true;
        if (handle_ != nullptr) ok = FreeLibrary(handle_) != 0;
        handle_ = nullptr;
        return ok;
    }

private:
    std::string path_;
    HMODULE handle_ = nullptr;
    unsigned long error_ = 0;
};

}  // namespace hzw
