// Shared pieces of the libFuzzer harnesses: decoding arbitrary bytes into
// count cells, time indices and values; guard-page buffers; both builds of the
// library loaded by path; and the oracle every call is held to.
//
// The oracle, for every routine:
//   - every input lies against a guard page and is exactly as long as the
//     counts the routine reads make it, so a read past the end faults;
//   - every output is exactly as long as the routine's counts promise, so a
//     write past the end faults; a call that must write nothing (n < 1 where
//     idx[n-1] is read, m < 1, a real-valued count that runs no time) gets
//     outputs of length 0;
//   - inputs hold the same bits after the call;
//   - on valid input (every time slot in 0 .. m-1, a non-negative stride) the
//     outputs hold the same bits as the literal versions in tests/plain (a
//     NaN matching any NaN, see same_result);
//   - on invalid input every element of every output is NaN.
// Any violation prints what was seen and aborts, which libFuzzer records as a
// crash together with the input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "plain/plain.hpp"
#include "support/bits.hpp"
#include "support/guarded.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include "support/library.hpp"

namespace hzf {

inline constexpr int NCOV = 22;

// Bounds on what one input may ask for: n crosses the library's 256-subject
// blocks twice; outputs stay small enough for tens of thousands of runs a
// second.  Inputs whose valid counts exceed them are skipped, not failed.
inline constexpr int32_t kMaxN = 800;
inline constexpr int32_t kMaxM = 4096;

// ---------------------------------------------------------------------------
// Decoding.  Every read past the end of the data yields zero bytes, so a
// short input is still a complete call.

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values a count cell or a time index may take besides small whole numbers:
// fractions, the edges of the signed 32-bit range, non-finite values.
inline constexpr double kCountSpecials[] = {
    0.5, 0.7, 0.999, 1.5, 2.5, 2.9, 3.9, 4.9, -0.5, -1.0, -2.7, -0.0, kNaN, -kNaN, kInf, -kInf,
    2147483647.0, 2147483647.5, 2147483648.0, 2147483648.5, -2147483648.0, -2147483648.5,
    -2147483649.0, 4294967296.0, 4294967297.0, 1e300, -1e300, 1e-300, 4.9e-324, 0x1.0p53,
    -0x1.0p53, 1e10, 65536.5, 4096.0, 4097.0, 0.0, 1.0, 2.0, 3.0, 255.0, 256.0, 257.0, 512.0,
    513.0, 700.0, -2147483647.0, -3.0, 1.0000000000000002};

// Values for covariates, coefficients, weights and event indicators.
inline constexpr double kValueSpecials[] = {
    kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1.0, 2.0, 0.5, 1.0 / 3.0, 0.1, 36.0, 700.0,
    709.78, 710.0, 800.0, -700.0, -745.0, -746.0, 1e300, -1e300, 1e-300, 4.9e-324, -4.9e-324,
    1.7976931348623157e308, -1.7976931348623157e308, 0x1.0p52, 0x1.0p-52, 1e16, -1e16, 3.0,
    0.25, 1.5, -1.0, -2.0, 0x1.fffffffffffffp-1};

template <size_t N>
constexpr size_t countof(const double (&)[N]) {
    return N;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() {
        const uint16_t lo = byte();
        return static_cast<uint16_t>(lo | static_cast<uint16_t>(byte()) << 8);
    }
    double raw() {
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i) b |= static_cast<uint64_t>(byte()) << (8 * i);
        return std::bit_cast<double>(b);
    }

    // A count cell: 0 .. 127 whole; 128 .. 191 a whole value below 1024 from
    // two more bytes; 192 .. 247 a special; 248 .. 255 eight raw bytes.
    double count() {
        const uint8_t t = byte();
        if (t < 128) return t;
        if (t < 192) return u16() % 1024;
        if (t < 248) return kCountSpecials[(t - 192) % countof(kCountSpecials)];
        return raw();
    }

    // A value: 0 .. 63 -> t/16, 64 .. 127 -> -(t-64)/16 (64 gives -0);
    // 128 .. 239 a special; 240 .. 255 eight raw bytes.
    double value() {
        const uint8_t t = byte();
        if (t < 64) return t / 16.0;
        if (t < 128) return -(t - 64) / 16.0;
        if (t < 240) return kValueSpecials[(t - 128) % countof(kValueSpecials)];
        return raw();
    }

    // `count` values from a pattern of 1 .. 32 values laid out cyclically, so
    // that a covariate matrix of hundreds of rows needs only a few bytes.
    std::vector<double> values(size_t count) {
        const size_t k = 1 + byte() % 32;
        std::vector<double> pat(k);
        for (double& v : pat) v = value();
        std::vector<double> out(count);
        for (size_t i = 0; i < count; ++i) out[i] = pat[i % k];
        return out;
    }

    // Time indices for n subjects.  Modes: sorted whole indices with ties and
    // gaps (most inputs), the same with fractional offsets, or every element a
    // count-cell value (unsorted, NaN, infinite, huge, negative).  Then up to
    // three elements are replaced by count-cell values.
    std::vector<double> indices(int32_t n) {
        std::vector<double> idx(static_cast<size_t>(n > 0 ? n : 0));
        if (idx.empty()) return idx;
        const uint8_t mode = byte() % 8;
        if (mode == 7) {
            for (double& v : idx) v = count();
        } else {
            static constexpr int kAdvance[8] = {0, 0, 1, 1, 1, 2, 3, 7};
            static constexpr double kOffset[4] = {0.0, 0.25, 0.5, 0.9};
            double cur = 1 + byte() % 3;
            for (size_t j = 0; j < idx.size(); ++j) {
                const uint8_t s = byte();
                if (j > 0) cur += kAdvance[s % 8];
                idx[j] = mode == 6 ? cur + kOffset[(s >> 3) % 4] : cur;
            }
        }
        const int corrupt = byte() % 4;
        for (int i = 0; i < corrupt; ++i) {
            const size_t at = u16() % idx.size();
            idx[at] = count();
        }
        return idx;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// ---------------------------------------------------------------------------
// Reading counts as the routines do.

inline int32_t read_count(double v) { return plain::read_count(v); }
inline int32_t slot_of(double idx) { return plain::slot_of(idx); }

// Number of runs of a loop "for i = 0, 1, ... while double(i) < v"; a value
// above 2^31 - 1 (the loop counter would overflow) runs no time.
inline int32_t real_count_runs(double v) {
    if (!(v > 0.0) || v > 2147483647.0) return 0;
    return static_cast<int32_t>(std::ceil(v));
}

// True when every subject j < n has its slot in 0 .. m-1.
inline bool slots_in_range(const std::vector<double>& idx, int32_t n, int32_t m) {
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = slot_of(idx[static_cast<size_t>(j)]);
        if (k < 0 || k >= m) return false;
    }
    return true;
}

inline size_t len(int64_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// ---------------------------------------------------------------------------
// Guard-page buffers, all on the side chosen by the input.
//
// A Region is one mapping of kRegionBytes between two PROT_NONE pages, made
// once and reused by every input (a fresh mapping per array made the kernel the
// bottleneck).  An array of n doubles is placed against the guard after the
// region or against the one before it, so an access one element beyond either
// end faults.  An empty array always sits at the start of the guard after.

inline constexpr size_t kRegionBytes = size_t{1} << 20;  // fits kMaxM rows of NCOV

class Region {
public:
    Region() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<unsigned char*>(mmap(nullptr, kRegionBytes + 2 * page_,
                                                 PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED || mprotect(base_, page_, PROT_NONE) != 0 ||
            mprotect(base_ + page_ + kRegionBytes, page_, PROT_NONE) != 0)
            std::abort();
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    double* place(size_t count, bool before) const {
        const size_t bytes = count * sizeof(double);
        if (bytes > kRegionBytes) std::abort();
        unsigned char* data = base_ + page_;
        if (!before || count == 0) data += kRegionBytes - bytes;
        return reinterpret_cast<double*>(data);
    }

private:
    size_t page_ = 0;
    unsigned char* base_ = nullptr;
};

// Bits written into every output before the call: a finite value, so that an
// element left unwritten can never pass for a NaN or for a result.
inline constexpr uint64_t kPrefill = 0x5a5a5a5a5a5a5a5aull;
// Between the rows of a RowTable: written by nobody.
inline constexpr uint64_t kRowCanary = 0x7ff4dead7ff4beefull;

// A RowTable of m rows of NCOV doubles in one region, each row followed by a
// canary (the last row ends at the guard page, or the first begins at it), and
// its table of m pointers in a region of its own.
struct RowBlock {
    double** table = nullptr;
    double* block = nullptr;
    size_t rows = 0;
    static constexpr size_t kStride = NCOV + 1;

    // The rows copied into m * NCOV doubles, row-major.
    std::vector<double> flatten() const {
        std::vector<double> out;
        for (size_t k = 0; k < rows; ++k) out.insert(out.end(), table[k], table[k] + NCOV);
        return out;
    }
    bool canaries_intact() const {
        for (size_t k = 0; k + 1 < rows; ++k)
            if (hzt::bits_of(block[k * kStride + NCOV]) != kRowCanary) return false;
        return true;
    }
};

class Buffers {
public:
    explicit Buffers(bool guard_before) : before_(guard_before) {}

    // An input holding `v`, against a guard page.
    const double* in(const std::vector<double>& v) {
        double* a = make(v.size());
        for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
        inputs_.push_back({a, v});
        return a;
    }
    // A one-element count cell.
    const double* cell(double v) { return in(std::vector<double>{v}); }
    // An output of `count` doubles, prefilled.
    double* out(size_t count) {
        double* a = make(count);
        for (size_t i = 0; i < count; ++i) a[i] = hzt::from_bits(kPrefill);
        return a;
    }
    // A RowTable of `rows` rows, prefilled.
    RowBlock table(size_t rows) {
        RowBlock t;
        t.rows = rows;
        const size_t doubles = rows > 0 ? rows * RowBlock::kStride - 1 : 0;
        t.block = make(doubles);
        for (size_t i = 0; i < doubles; ++i)
            t.block[i] = hzt::from_bits(i % RowBlock::kStride == NCOV ? kRowCanary : kPrefill);
        t.table = reinterpret_cast<double**>(make(rows));  // a pointer is a double's size
        for (size_t k = 0; k < rows; ++k) t.table[k] = t.block + k * RowBlock::kStride;
        return t;
    }
    // Aborts when any input no longer holds its bits.
    void check_inputs(const char* routine) const;

private:
    double* make(size_t count) {
        static std::vector<std::unique_ptr<Region>> pool;
        if (used_ == pool.size()) pool.push_back(std::make_unique<Region>());
        return pool[used_++]->place(count, before_);
    }
    struct Kept {
        const double* array;
        std::vector<double> copy;
    };
    bool before_;
    size_t used_ = 0;
    std::vector<Kept> inputs_;
};

[[noreturn]] inline void fail(const char* routine, const char* build, const char* what, size_t at,
                              double got, double want) {
    std::fprintf(stderr, "\n%s (%s): %s at element %zu: got %s, expected %s\n", routine, build, what,
                 at, hzt::describe(got).c_str(), hzt::describe(want).c_str());
    std::abort();
}

inline void Buffers::check_inputs(const char* routine) const {
    for (const Kept& k : inputs_)
        for (size_t i = 0; i < k.copy.size(); ++i)
            if (!hzt::bits_equal(k.array[i], k.copy[i]))
                fail(routine, "either", "input written", i, k.array[i], k.copy[i]);
}

// ---------------------------------------------------------------------------
// The two builds.

struct Build {
    const char* name;
    hzt::Api api;
};

// Loaded once per process, from the paths the build compiled in.
inline const Build& build(bool reduced) {
    static hzt::SharedLibrary tarn(HAZKIT_TARN_PATH);
    static hzt::SharedLibrary red(HAZKIT_REDUCED_PATH);
    static const Build builds[2] = {{"hazkit_tarn", hzt::bind_api(tarn)},
                                    {"hazkit", hzt::bind_api(red)}};
    if (!tarn.ok() || !red.ok()) {
        std::fprintf(stderr, "cannot load the libraries: %s %s\n", tarn.error().c_str(),
                     red.error().c_str());
        std::abort();
    }
    return builds[reduced ? 1 : 0];
}

// The literal versions form relative risks with the build's own exponential.
inline void use_exponential_of(const Build& b) { plain::set_expo(b.api.expo); }

// ---------------------------------------------------------------------------
// Checks.

// Same result: the same bits, or both NaN.  Which NaN an operation with two
// NaN operands returns (sign, payload) depends on which operand the compiled
// code puts first, and a compiler may commute an addition or a product; the
// order of the operations, and so every non-NaN bit, is fixed.
inline bool same_result(double got, double want) {
    return hzt::bits_equal(got, want) || (std::isnan(got) && std::isnan(want));
}

// Output `got` of `count` elements: the same results as `want`.
inline void expect_bits(const char* routine, const Build& b, const char* what, const double* got,
                        const double* want, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!same_result(got[i], want[i])) fail(routine, b.name, what, i, got[i], want[i]);
}

// Output `got` of `count` elements: every one NaN.
inline void expect_nan(const char* routine, const Build& b, const char* what, const double* got,
                       size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isnan(got[i])) fail(routine, b.name, what, i, got[i], kNaN);
}

// The first control byte of every input: bits 0-3 pick the routine of the
// family, bit 4 the reduced build, bit 5 the side of the guard pages.
struct Control {
    unsigned routine;
    bool reduced;
    bool guard_before;
};

inline Control control(Input& in, unsigned routines) {
    const uint8_t c = in.byte();
    return {static_cast<unsigned>(c & 15u) % routines, (c & 16u) != 0, (c & 32u) != 0};
}

}  // namespace hzf
