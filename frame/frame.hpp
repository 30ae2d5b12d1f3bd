// The call frame shared by every routine: NCOV, reading a count cell, the time
// slot of a subject, NaN fill for results that cannot be computed, and call-owned
// scratch.
//
// Everything here is internal (hidden visibility); the host sees only the
// extern "C" entry points of exports/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace hazkit::kernels {

// Number of covariates per subject, fixed for every routine and both builds.
inline constexpr int NCOV = 22;

// A count that reads as negative: what NaN, +-infinity and values outside the
// signed 32-bit range read as.
inline constexpr int32_t kBadCount = std::numeric_limits<int32_t>::min();

// Count cell read by truncation toward zero to int32.
//   3.9 -> 3, 0.7 -> 0, -0.5 -> 0, -2.7 -> -2;
//   NaN, +-inf and anything whose truncation leaves int32 -> INT32_MIN.
// The comparison is false for NaN, so NaN takes the bad branch.  The C++
// conversion truncates whatever the rounding mode, and leaves the mode alone.
inline int32_t read_count(double v) noexcept {
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return kBadCount;
}

// A count used as a real: a loop for i = 0, 1, ... while double(i) < v.
// Returns how many times such a loop runs: ceil(v) for 0 < v, 0 for v <= 0 or
// NaN.  A value whose loop counter would pass INT32_MAX (v > 2^31 - 1, +inf)
// is a broken count and runs no time, like a truncated count out of range.
inline int32_t real_count_runs(double v) noexcept {
    if (!(v > 0.0) || v > 2147483647.0) return 0;
    const auto t = static_cast<int32_t>(v);
    return static_cast<double>(t) < v ? t + 1 : t;
}

// Time slot of a subject: trunc(idx - 1.0), read like a count.  A NaN or
// infinite index gives INT32_MIN, which no slot range contains.
inline int32_t slot_of(double idx) noexcept { return read_count(idx - 1.0); }

// True when slot k lies in 0 .. m-1 (false for every k when m <= 0).
inline bool slot_in_range(int32_t k, int32_t m) noexcept {
    return static_cast<uint32_t>(k) < static_cast<uint32_t>(m) && m > 0;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Marks `count` output elements as "no result" (count <= 0: nothing).
inline void fill_nan(double* out, int64_t count) noexcept {
    for (int64_t i = 0; i < count; ++i) out[i] = kNaN;
}

// Scratch of doubles owned by one call: obtained from the heap, released by
// the destructor on every return path.  ok() is false when the heap refused,
// or when the size in bytes does not fit size_t.
class Scratch {
public:
    explicit Scratch(int64_t count) noexcept {
        if (count < 0) return;
        const uint64_t want = count == 0 ? 1u : static_cast<uint64_t>(count);
        if (want > SIZE_MAX / sizeof(double)) return;
        p_ = static_cast<double*>(std::malloc(static_cast<size_t>(want) * sizeof(double)));
    }
    ~Scratch() { std::free(p_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ok() const noexcept { return p_ != nullptr; }
    double* get() const noexcept { return p_; }

private:
    double* p_ = nullptr;
};

// Subjects are processed in blocks of this many: eta and w of one block live on
// the stack, so no call needs n-sized scratch.  A block's rows of x (22 * 8 *
// 256 = 45 KB) stay in L2 between the predictor and its consumers.
inline constexpr int kBlock = 256;

}  // namespace hazkit::kernels
