// A placement for run_placed() that puts every array of a call against a
// page the process may not touch: with After the element after the last one
// is the guard page's first byte, with Before the element before the first
// one is its last.  A read or write beyond an array's length faults at once,
// and the crash guard turns the fault into a failed test.  An empty array is
// a pointer into the guard page itself.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace hzw {

class GuardPages {
public:
    enum Side { After, Before };
    explicit GuardPages(Side side) : side_(side) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
    }
    ~GuardPages() {
        for (const Block& b : blocks_) VirtualFree(b.base, 0, MEM_RELEASE);
    }
    GuardPages(const GuardPages&) = delete;
    GuardPages& operator=(const GuardPages&) = delete;

    const double* input(const std::vector<double>& v) { return place(v, nullptr); }
    double* output(std::vector<double>& v) { return place(v, &v); }
    // Copies every output back into its vector.
    void collect() {
        for (const Block& b : blocks_)
            if (b.back != nullptr && !b.back->empty())
                std::memcpy(b.back->data(), b.data, b.back->size() * sizeof(double));
    }

private:
    struct Block {
        void* base;
        double* data;
        std::vector<double>* back;
    };

    double* place(const std::vector<double>& v, std::vector<double>* back) {
        const size_t bytes = v.size() * sizeof(double);
        const size_t data_pages = (bytes + page_ - 1) / page_;
        const size_t total = (data_pages + 1) * page_;
        auto* base = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base == nullptr) std::abort();
        DWORD old;
        unsigned char* guard = side_ == After ? base + data_pages * page_ : base;
        if (!VirtualProtect(guard, page_, PAGE_NOACCESS, &old)) std::abort();
        double* data;
        if (v.empty())
            data = reinterpret_cast<double*>(guard + page_ / 2);
        else if (side_ == After)
            data = reinterpret_cast<double*>(guard - bytes);
        else
            data = reinterpret_cast<double*>(base + page_);
        if (!v.empty()) std::memcpy(data, v.data(), bytes);
        blocks_.push_back(Block{base, data, back});
        return data;
    }

    Side side_;
    size_t page_ = 4096;
    std::vector<Block> blocks_;
};

}  // namespace hzw
