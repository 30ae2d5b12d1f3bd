// Shared fixtures of the C++ interface tests.
#pragma once

#include <hazkit/hazkit.hpp>

#include <bit>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#ifndef HAZKIT_TEST_FULL
#error "HAZKIT_TEST_FULL must be 0 or 1"
#endif

namespace cpp_api_test {

// Small deterministic generator (64-bit LCG, top bits): the same data on
// every platform.
class lcg {
public:
    explicit lcg(uint64_t seed) : s_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    double uniform() {  // [0, 1)
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s_ >> 11) * 0x1p-53;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint64_t s_;
};

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace cpp_api_test

// examples/data/veteran.csv, compiled in by the build.
extern const char* const hazkit_test_veteran_csv;

namespace cpp_api_test {

// The bundled trial: time, status and the 8 covariates in file order.
struct veteran {
    std::vector<double> time, status, x;
    std::size_t n = 0, p = 0;
};

inline veteran read_veteran() {
    veteran v;
    std::istringstream in(hazkit_test_veteran_csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string cell;
        std::size_t c = 0;
        while (std::getline(f, cell, ',')) {
            const double d = std::stod(cell);
            if (c == 0) v.time.push_back(d);
            else if (c == 1) v.status.push_back(d);
            else v.x.push_back(d);
            ++c;
        }
        v.p = c - 2;
        ++v.n;
    }
    return v;
}

}  // namespace cpp_api_test
