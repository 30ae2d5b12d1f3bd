// See failing_malloc.hpp.  The state is thread-local and trivially
// initialised, so reading it needs no allocation; the window closes itself
// while a request is being served, so nothing recurses.
#include "failing_malloc.hpp"

#include <cerrno>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROBUST_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROBUST_SANITIZER_ALLOCATOR 1
#endif

extern "C" {
#ifdef ROBUST_SANITIZER_ALLOCATOR
// The sanitizer runtime's allocator; its own malloc and friends are weak
// aliases of these, which the definitions below override.
void* __interceptor_malloc(size_t);
void* __interceptor_calloc(size_t, size_t);
void* __interceptor_realloc(void*, size_t);
void* __interceptor_aligned_alloc(size_t, size_t);
int __interceptor_posix_memalign(void**, size_t, size_t);
void __interceptor_free(void*);
#define REAL(name) __interceptor_##name
#else
// glibc's allocator under its own names.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
#define REAL(name) __libc_##name
#endif
}

namespace {

// Capacity of the tracker for blocks live at the same moment, not for requests: a released block
// gives its slot back.
constexpr int kTracked = 256;

// One thread's window. A null entry in blocks is a free slot, and live equals the number of
// non-null entries, so track and untrack must change both together.
struct Window {
    bool open;
    int fail_at;
    int requests;
    int failed;
    bool overflow;
    int live;
    void* blocks[kTracked];
};

// Being per thread, a window neither counts nor fails requests of other threads. A block released
// on another thread also stays in this thread's live count.
thread_local Window t_window;

// Counts a request; true when it is the one to refuse.  Closes the window
// until done() so that nothing below re-enters it.
bool begin_request(Window& w) {
    w.open = false;
    ++w.requests;
    // The count is raised before the comparison, so the first request is number 1 and a fail_at of
    // 0 matches none. With fail_at 2, request 1 is served, request 2 is refused and request 3 is
    // served again.
    if (w.requests == w.fail_at) {
        ++w.failed;
        return true;
    }
    return false;
}

void track(Window& w, void* p) {
    // A refused or failed request has no block to hold, and null would be indistinguishable from a
    // free slot.
    if (p == nullptr) return;
    for (int i = 0; i < kTracked; ++i)
        if (w.blocks[i] == nullptr) {
            w.blocks[i] = p;
            ++w.live;
            return;
        }
    // With 256 blocks live, a 257th is still handed to the caller but goes unrecorded: live stays
    // at 256 and its later release changes nothing.
    w.overflow = true;
}

void untrack(Window& w, void* p) {
    // Without this, free(nullptr) would match the first free slot and lower live for a block that
    // never existed.
    if (p == nullptr) return;
    // A block obtained before the window opened is not found here and leaves the tally unchanged.
    for (int i = 0; i < kTracked; ++i)
        if (w.blocks[i] == p) {
            w.blocks[i] = nullptr;
            --w.live;
            return;
        }
}

}  // namespace

namespace robust {

void open_window(int fail_at) {
    Window& w = t_window;
    w.fail_at = fail_at;
    w.requests = 0;
    w.failed = 0;
    w.overflow = false;
    w.live = 0;
    for (void*& b : w.blocks) b = nullptr;
    // Opened last, once the counters and slots are reset.
    w.open = true;
}

WindowTally close_window() {
    Window& w = t_window;
    w.open = false;
    return {w.requests, w.failed, w.live, w.overflow};
}

}  // namespace robust

extern "C" {

void* malloc(size_t size) {
    Window& w = t_window;
    if (!w.open) return REAL(malloc)(size);
    void* p = begin_request(w) ? nullptr : REAL(malloc)(size);
    track(w, p);
    w.open = true;
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void* calloc(size_t count, size_t size) {
    Window& w = t_window;
    if (!w.open) return REAL(calloc)(count, size);
    void* p = begin_request(w) ? nullptr : REAL(calloc)(count, size);
    track(w, p);
    w.open = true;
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void* realloc(void* old, size_t size) {
    Window& w = t_window;
    if (!w.open) return REAL(realloc)(old, size);
    void* p = begin_request(w) ? nullptr : REAL(realloc)(old, size);
    // On refusal the old block remains allocated and tracked, so a caller that drops it shows up
    // in live. On success the old entry goes first, which frees its slot for the new one even when
    // the table is full.
    if (p != nullptr) {
        untrack(w, old);
        track(w, p);
    }
    w.open = true;
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) {
    Window& w = t_window;
#ifdef ROBUST_SANITIZER_ALLOCATOR
    if (!w.open) return REAL(aligned_alloc)(alignment, size);
    void* p = begin_request(w) ? nullptr : REAL(aligned_alloc)(alignment, size);
#else
    if (!w.open) return REAL(memalign)(alignment, size);
    void* p = begin_request(w) ? nullptr : REAL(memalign)(alignment, size);
#endif
    track(w, p);
    w.open = true;
    if (p == nullptr) errno = ENOMEM;
    return p;
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Window& w = t_window;
#ifdef ROBUST_SANITIZER_ALLOCATOR
    if (!w.open) return REAL(posix_memalign)(out, alignment, size);
    // Failure is reported by the return value, with errno and *out left alone. The window has to
    // be reopened on this early return too, or later requests would go uncounted.
    if (begin_request(w)) {
        w.open = true;
        return ENOMEM;
    }
    const int rc = REAL(posix_memalign)(out, alignment, size);
#else
    if (!w.open) {
        *out = REAL(memalign)(alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }
    int rc = ENOMEM;
    if (!begin_request(w)) {
        *out = REAL(memalign)(alignment, size);
        rc = *out != nullptr ? 0 : ENOMEM;
    }
#endif
    if (rc == 0) track(w, *out);
    w.open = true;
    return rc;
}

void free(void* p) {
    Window& w = t_window;
    if (w.open) untrack(w, p);
    REAL(free)(p);
}

}  // extern "C"
