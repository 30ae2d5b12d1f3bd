// Blocks of many megabytes for the sorted data and the passes' scratch.  On
// Linux a block of 2 MB or more is aligned to 2 MB and offered to the kernel
// for transparent huge pages, so that first touching it takes one fault per
// 2 MB instead of one per 4 KB.  Released with std::free.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hazkit::cox {

inline void* large_block(size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHuge = size_t{1} << 21;
    if (bytes >= kHuge) {
        void* p = nullptr;
        if (posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
        madvise(p, (bytes + kHuge - 1) & ~(kHuge - 1), MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace hazkit::cox
