// An allocator that fails on request: this executable defines malloc, calloc,
// realloc, aligned_alloc, posix_memalign and free, and ELF symbol
// interposition makes the libraries' calls land here too.  Every request is
// handed on to the allocator that would otherwise serve it (the sanitizer's,
// or glibc's), except while a window is open on the calling thread: there the
// requests are counted, the chosen one fails, and the blocks obtained and not
// yet released are tracked.
#pragma once

#include <cstddef>

namespace robust {

// Opens a window on the calling thread: the `fail_at`-th request from now on
// (counting from 1) returns null; 0 fails none.
void open_window(int fail_at);

struct WindowTally {
    int requests;  // allocation requests seen in the window
    int failed;    // requests refused
    int live;      // blocks obtained in the window and not released in it
    bool overflow; // more live blocks than the tracker holds (counts then partial)
};

// Closes the window and reports what happened in it.
WindowTally close_window();

}  // namespace robust
