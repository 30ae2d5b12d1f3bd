// Buffers that catch reads and writes outside their length.
//
// GuardedArray places n doubles against a PROT_NONE page: with Guard::After
// the element after the last one is the first byte of the guard page, with
// Guard::Before the element before the first one is the last of it.  Any
// access beyond the promised length then faults at once, reads included.
//
// runs_without_fault() turns such a fault into a test failure.
//
// PaddedArray surrounds n doubles with canary elements of a fixed bit pattern
// and tells whether any of them was written.
#pragma once

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/bits.hpp"

namespace hzt {

enum class Guard { After, Before };

class GuardedArray {
public:
    explicit GuardedArray(size_t n, Guard where = Guard::After) : n_(n) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = n * sizeof(double);
        const size_t data_pages = (bytes + page_ - 1) / page_;
        total_ = (data_pages + 1) * page_;
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char*>(p);
        if (n == 0) {
            // Nothing may be touched: the pointer lies inside the guard page,
            // so element 0 and element -1 both fault.
            if (mprotect(base_, page_, PROT_NONE) != 0) std::abort();
            data_ = reinterpret_cast<double*>(base_ + page_ / 2);
        } else if (where == Guard::After) {
            unsigned char* guard = base_ + data_pages * page_;
            if (mprotect(guard, page_, PROT_NONE) != 0) std::abort();
            data_ = reinterpret_cast<double*>(guard - bytes);
        } else {
            if (mprotect(base_, page_, PROT_NONE) != 0) std::abort();
            data_ = reinterpret_cast<double*>(base_ + page_);
        }
    }
    ~GuardedArray() { munmap(base_, total_); }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    double* data() { return data_; }
    const double* data() const { return data_; }
    size_t size() const { return n_; }
    double& operator[](size_t i) { return data_[i]; }
    double operator[](size_t i) const { return data_[i]; }

    void fill(double v) {
        for (size_t i = 0; i < n_; ++i) data_[i] = v;
    }
    void assign(const std::vector<double>& v) {
        for (size_t i = 0; i < n_ && i < v.size(); ++i) data_[i] = v[i];
    }
    std::vector<double> to_vector() const { return std::vector<double>(data_, data_ + n_); }

private:
    size_t n_ = 0;
    size_t page_ = 0;
    size_t total_ = 0;
    unsigned char* base_ = nullptr;
    double* data_ = nullptr;
};

// Runs f() and tells whether it completed without touching a guard page: a
// SIGSEGV or SIGBUS during the call is caught and reported as false instead of
// ending the test program.  Single-threaded use only.
namespace detail {
inline sigjmp_buf& fault_jump() {
    static sigjmp_buf buf;
    return buf;
}
inline void on_fault(int) { siglongjmp(fault_jump(), 1); }
}  // namespace detail

template <class F>
bool runs_without_fault(F&& f) {
    struct sigaction sa {}, old_segv {}, old_bus {};
    sa.sa_handler = detail::on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGSEGV, &sa, &old_segv);
    sigaction(SIGBUS, &sa, &old_bus);
    volatile bool ok = false;
    if (sigsetjmp(detail::fault_jump(), 1) == 0) {
        f();
        ok = true;
    }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    return ok;
}

// n doubles with `pad` canaries on each side.
class PaddedArray {
public:
    static constexpr uint64_t kCanary = 0x7ff4dead7ff4beefull;  // a signalling NaN

    explicit PaddedArray(size_t n, size_t pad = 8) : n_(n), pad_(pad), store_(n + 2 * pad) {
        for (double& v : store_) v = from_bits(kCanary);
    }
    double* data() { return store_.data() + pad_; }
    const double* data() const { return store_.data() + pad_; }
    size_t size() const { return n_; }
    double& operator[](size_t i) { return data()[i]; }

    void fill(double v) {
        for (size_t i = 0; i < n_; ++i) data()[i] = v;
    }
    // True when no canary was written.
    bool canaries_intact() const {
        for (size_t i = 0; i < pad_; ++i)
            if (bits_of(store_[i]) != kCanary || bits_of(store_[pad_ + n_ + i]) != kCanary)
                return false;
        return true;
    }
    // Canaries are also a recognisable "not written" marker inside the array.
    bool element_untouched(size_t i) const { return bits_of(data()[i]) == kCanary; }

private:
    size_t n_, pad_;
    std::vector<double> store_;
};

// A RowTable of m rows of NCOV doubles, each row its own guarded block, and a
// pointer table that is itself guarded after its last pointer.
class GuardedRowTable {
public:
    static constexpr size_t kNcov = 22;

    explicit GuardedRowTable(size_t m, Guard where = Guard::After) : m_(m) {
        const size_t table_bytes = m * sizeof(double*);
        const size_t doubles = (table_bytes + sizeof(double) - 1) / sizeof(double);
        table_store_ = new GuardedArray(doubles, where);
        table_ = reinterpret_cast<double**>(
            reinterpret_cast<unsigned char*>(table_store_->data()) +
            (doubles * sizeof(double) - table_bytes));
        for (size_t k = 0; k < m; ++k) {
            rows_.push_back(new GuardedArray(kNcov, where));
            table_[k] = rows_.back()->data();
        }
    }
    ~GuardedRowTable() {
        for (GuardedArray* r : rows_) delete r;
        delete table_store_;
    }
    GuardedRowTable(const GuardedRowTable&) = delete;
    GuardedRowTable& operator=(const GuardedRowTable&) = delete;

    double* const* table() const { return table_; }
    double* row(size_t k) { return table_[k]; }
    size_t rows() const { return m_; }
    void fill(double v) {
        for (GuardedArray* r : rows_) r->fill(v);
    }
    // Rows copied into one block of m * NCOV doubles, row-major.
    std::vector<double> flatten() const {
        std::vector<double> out;
        for (GuardedArray* r : rows_) out.insert(out.end(), r->data(), r->data() + kNcov);
        return out;
    }

private:
    size_t m_;
    GuardedArray* table_store_ = nullptr;
    double** table_ = nullptr;
    std::vector<GuardedArray*> rows_;
};

// A plain RowTable: m rows allocated one by one.
class RowTable {
public:
    static constexpr size_t kNcov = 22;
    explicit RowTable(size_t m, double fill = 0.0) : rows_(m), ptrs_(m) {
        for (size_t k = 0; k < m; ++k) {
            rows_[k].assign(kNcov, fill);
            ptrs_[k] = rows_[k].data();
        }
    }
    double* const* table() const { return ptrs_.data(); }
    double* row(size_t k) { return ptrs_[k]; }
    std::vector<double> flatten() const {
        std::vector<double> out;
        for (const auto& r : rows_) out.insert(out.end(), r.begin(), r.end());
        return out;
    }

private:
    std::vector<std::vector<double>> rows_;
    std::vector<double*> ptrs_;
};

}  // namespace hzt
