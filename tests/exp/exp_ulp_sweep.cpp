// The long accuracy sweep of the full build's exponential (target
// exp_ulp_sweep): N arguments (default 1e8) through libhazkit_tarn's expo,
// each compared with MPFR; prints, per interval and overall, the worst error
// in ulps, where it occurs, and the share of results that are not correctly
// rounded.  Exits 1 if any error exceeds 0.51 ulp.
//
//   hazkit_exp_ulp_sweep [N [threads]]
//
// Three quarters of the arguments are uniform over the whole finite range of
// results, [-745.2, 709.8]; the rest go to [-1, 1], the subnormal results
// [-745.14, -708.39] and the overflow edge [709.0, 709.79].  Each thread
// takes a disjoint slice with its own seed, so the run is reproducible.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "hazkit.h"
#include "mpfr_exp_reference.hpp"

namespace {

struct Part {
    const char* what;
    double lo, hi;
    double share;
};

const Part kParts[] = {
    {"whole range [-745.2, 709.8]", -745.2, 709.8, 0.75},
    {"[-1, 1]", -1.0, 1.0, 0.10},
    {"subnormal results [-745.14, -708.39]", -745.14, -708.39, 0.10},
    {"overflow edge [709.0, 709.79]", 709.0, 709.79, 0.05},
};

struct Tally {
    double worst = 0.0, worst_x = 0.0;
    int64_t count = 0, not_cr = 0;
    void merge(const Tally& o) {
        if (o.worst > worst) {
            worst = o.worst;
            worst_x = o.worst_x;
        }
        count += o.count;
        not_cr += o.not_cr;
    }
};

Tally sweep(const Part& part, int64_t count, uint64_t seed) {
    hazkit_test::ExpReference ref;
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> d(part.lo, part.hi);
    constexpr int kBatch = 4096;
    std::vector<double> x(kBatch), y(kBatch);
    Tally t;
    for (int64_t done = 0; done < count; done += kBatch) {
        const int b = static_cast<int>(count - done < kBatch ? count - done : kBatch);
        for (int i = 0; i < b; ++i) x[i] = d(g);
        const double n = b;
        expo(x.data(), &n, y.data());
        for (int i = 0; i < b; ++i) {
            const double e = ref.ulp_error(x[i], y[i]);
            if (!(e <= t.worst)) {
                t.worst = e;
                t.worst_x = x[i];
            }
            if (y[i] != ref.correctly_rounded(x[i])) ++t.not_cr;
        }
        t.count += b;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t total = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 100000000;
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (threads > 4) threads = 4;  // a shared machine: leave cores to others

    Tally overall;
    int p = 0;
    for (const Part& part : kParts) {
        const auto count = static_cast<int64_t>(static_cast<double>(total) * part.share);
        std::vector<Tally> tallies(threads);
        std::vector<std::thread> pool;
        for (unsigned k = 0; k < threads; ++k) {
            const int64_t slice = count / threads + (k < count % threads ? 1 : 0);
            pool.emplace_back([&, k, slice] {
                tallies[k] = sweep(part, slice, 0x5eed0000u + 97u * static_cast<uint64_t>(p) + k);
            });
        }
        for (auto& th : pool) th.join();
        Tally t;
        for (const Tally& k : tallies) t.merge(k);
        std::printf("%-40s %12" PRId64 " args  max %.5f ulp at %a  not correctly rounded %.4f%%\n",
                    part.what, t.count, t.worst, t.worst_x,
                    100.0 * static_cast<double>(t.not_cr) / static_cast<double>(t.count));
        std::fflush(stdout);
        overall.merge(t);
        ++p;
    }
    std::printf("%-40s %12" PRId64 " args  max %.5f ulp at %a  not correctly rounded %.4f%%\n",
                "all", overall.count, overall.worst, overall.worst_x,
                100.0 * static_cast<double>(overall.not_cr) / static_cast<double>(overall.count));
    return overall.worst <= 0.51 ? 0 : 1;
}
