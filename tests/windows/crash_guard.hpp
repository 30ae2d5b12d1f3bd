// Makes a crash of a Windows test program a failure that CTest sees.
//
// Without a filter of its own a program that faults under wine goes through
// wine's crash handling, whose exit status need not be non-zero.  The filter
// prints the exception code and address and ends the process with
// kCrashExitCode, at once, without unwinding and without a crash dialog.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace hzw {

inline constexpr unsigned kCrashExitCode = 70;

inline LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info != nullptr ? info->ExceptionRecord : nullptr;
    std::fprintf(stderr, "unhandled exception 0x%08lx at %p: test program crashed\n",
                 r != nullptr ? static_cast<unsigned long>(r->ExceptionCode) : 0ul,
                 r != nullptr ? r->ExceptionAddress : nullptr);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), kCrashExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline void install_crash_guard() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(report_crash);
}

}  // namespace hzw
