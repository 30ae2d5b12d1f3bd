// The scan of one chunk of subjects in time order: their slots, checked, and
// what the count kernels need to form each run's sums as counts.
//
// For subjects i = 0 .. cnt-1 of the chunk (cnt <= kChunk):
//   sl[i]  = slot of idx[i] (trunc(idx[i] - 1)), and sl[cnt .. cnt+3] = sl[cnt-1]
//   ends   = bit i set when sl[i+1] != sl[i], for i < cnt-1: the last subject
//            of a run that ends inside the chunk
//   P[i]   = number of statuses equal to 1 among subjects 0 .. i
// The slots are good when every one lies in prev .. m-1 and none is below
// its predecessor (prev >= 0: the slot of the subject before the chunk).  The
// statuses are counts when every one is +0 or 1 (bit for bit: not -0).
//
// Integer results only, so the variants (a portable one, and on x86-64 ELF
// one for AVX2 picked once by the loader) give the same answer for every
// input.
#pragma once

#include <cstdint>

#include "frame/cpu_features.hpp"

namespace hazkit {

// Subjects per chunk of the forward kernels: the chunk's slots (1 KB) and its
// idx and status stay in L1 between the scan and the sums, and the prefetch
// of the next chunk (64 lines) stays within what the core keeps in flight
// (measured at n = 1e7: ds, somdsom and kaplan about 1.3 times as fast as
// with 1024).
inline constexpr int32_t kChunk = 256;
inline constexpr int32_t kChunkWords = (kChunk + 63) / 64;

struct ChunkScan {
    int32_t sl[kChunk + 4];
    int32_t P[kChunk];
    uint64_t ends[kChunkWords];
};

// Bits of the answer of scan_chunk.
inline constexpr int kSlotsGood = 1;
inline constexpr int kStatusCounts = 2;

// Scans cnt >= 1 subjects.  Without status (null) only the slots and ends are
// formed and kStatusCounts is clear; P is formed only when the statuses are
// counts.  sl and ends are formed only when the slots are good.
int scan_chunk(const double* idx, const double* status, int32_t cnt, int32_t prev, int32_t m,
               ChunkScan& out) noexcept;

namespace scan_kernels {
int scan_chunk_portable(const double* idx, const double* status, int32_t cnt, int32_t prev,
                        int32_t m, ChunkScan& out) noexcept;
#if HAZKIT_X86_IFUNC
int scan_chunk_avx2(const double* idx, const double* status, int32_t cnt, int32_t prev,
                    int32_t m, ChunkScan& out) noexcept;
#endif
}  // namespace scan_kernels

}  // namespace hazkit
