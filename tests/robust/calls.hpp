// Every routine of both builds as one row of a table: how long its outputs are
// for a data set, and how to call it through a build loaded by path.  The
// allocation-failure and concurrency tests walk this table, so a routine is
// never left out of either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plain/plain.hpp"
#include "support/generators.hpp"
#include "support/library.hpp"

namespace robust {

inline constexpr size_t NCOV = 22;

// The inputs every routine draws from, and the count cells as the host
// passes them.
struct Fixture {
    std::vector<double> x, idx, status, beta, w, eta;
    double n = 0, m = 0, len = 0, step = 0;
    int32_t subjects() const { return plain::read_count(n); }
    int32_t times() const { return plain::read_count(idx[static_cast<size_t>(subjects()) - 1]); }
};

// A valid data set from the shared generators: n subjects with ties and
// empty slots, m = idx[n-1], a grid of len points every `step` times.
inline Fixture make_fixture(uint64_t seed, hzt::Shape shape, double len, double step) {
    hzt::Dataset d = hzt::random_dataset(seed, shape);
    Fixture f;
    f.x = d.x;
    f.idx = d.idx;
    f.status = d.status;
    f.beta = d.beta;
    f.w = d.w;
    f.eta.resize(static_cast<size_t>(d.n));
    for (int32_t j = 0; j < d.n; ++j) f.eta[static_cast<size_t>(j)] = -3.0 + 0.01 * j;
    f.n = d.n;
    f.m = d.idx.back();
    f.len = len;
    f.step = step;
    return f;
}

// Where a call writes: up to three output blocks and, for soms1, a table of
// row pointers.  Plain pointers, so that making one allocates nothing.
struct Out {
    double* p[3];
    double* const* table;
};

// The outputs of one call: up to three blocks, and for soms1 a table of row
// pointers into the first.  Obtained before the call, so that the call itself
// is the only thing that allocates.
class Outputs {
public:
    Outputs(const std::array<size_t, 3>& lengths, bool row_table) {
        for (size_t i = 0; i < 3; ++i) block_[i].assign(lengths[i], 0.0);
        if (row_table)
            for (size_t k = 0; k < lengths[0] / NCOV; ++k) rows_.push_back(block_[0].data() + k * NCOV);
    }
    Out view() { return {{block_[0].data(), block_[1].data(), block_[2].data()}, rows_.data()}; }
    const std::vector<double>& block(size_t i) const { return block_[i]; }
    void fill(double v) {
        for (auto& b : block_) b.assign(b.size(), v);
    }

private:
    std::array<std::vector<double>, 3> block_;
    std::vector<double*> rows_;
};

// ceil(v) for a count used as a real in 0 < v <= 2^31 - 1, else 0.
inline size_t runs(double v) {
    if (!(v > 0.0) || v > 2147483647.0) return 0;
    size_t r = static_cast<size_t>(v);
    return static_cast<double>(r) < v ? r + 1 : r;
}

struct Routine {
    const char* name;
    bool full_only;  // not exported by the reduced build
    bool row_table;  // first output is soms1's RowTable
    std::array<size_t, 3> (*lengths)(const Fixture&);
    void (*call)(const hzt::Api&, const Fixture&, const Out&);
    // The same call on the literal versions (valid input only).
    void (*plain)(const Fixture&, const Out&);
};

namespace detail {
inline size_t n_of(const Fixture& f) { return static_cast<size_t>(f.subjects()); }
inline size_t m_of(const Fixture& f) { return static_cast<size_t>(f.times()); }
inline size_t mcell_of(const Fixture& f) {
    const int32_t m = plain::read_count(f.m);
    return m > 0 ? static_cast<size_t>(m) : 0;
}
}  // namespace detail

// Every routine of the full build, in the order of its export list.
inline const std::vector<Routine>& routines() {
    using detail::m_of;
    using detail::mcell_of;
    using detail::n_of;
    using L = std::array<size_t, 3>;
    static const std::vector<Routine> table = {
        {"ahazc", true, false, [](const Fixture& f) { return L{runs(f.idx.back()), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.ahazc(f.w.data(), f.idx.data(), f.status.data(), &f.n, o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::ahazc(f.w.data(), f.idx.data(), f.status.data(), &f.n, o.p[0]);
         }},
        {"akaplan", true, false, [](const Fixture& f) { return L{mcell_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.akaplan(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::akaplan(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0]);
         }},
        {"clin", false, false, [](const Fixture& f) { return L{n_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.clin(f.x.data(), &f.n, f.beta.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) { plain::clin(f.x.data(), &f.n, f.beta.data(), o.p[0]); }},
        {"comlik", false, false, [](const Fixture& f) { return L{n_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.comlik(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::comlik(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         }},
        {"comlik1", false, false, [](const Fixture& f) { return L{n_of(f) * NCOV, 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.comlik1(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::comlik1(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         }},
        {"ds", true, false, [](const Fixture& f) { return L{runs(f.m), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.ds(f.idx.data(), f.status.data(), &f.n, &f.m, o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::ds(f.idx.data(), f.status.data(), &f.n, &f.m, o.p[0]);
         }},
        {"expo", false, false, [](const Fixture& f) { return L{n_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) { a.expo(f.eta.data(), &f.n, o.p[0]); },
         [](const Fixture& f, const Out& o) { plain::expo(f.eta.data(), &f.n, o.p[0]); }},
        {"hazc", false, false,
         [](const Fixture& f) { return L{m_of(f), m_of(f) * NCOV, m_of(f)}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.hazc(f.x.data(), f.idx.data(), f.status.data(), &f.n, f.beta.data(), o.p[0],
                    o.p[1], o.p[2]);
         },
         [](const Fixture& f, const Out& o) {
             plain::hazc(f.x.data(), f.idx.data(), f.status.data(), &f.n, f.beta.data(), o.p[0],
                         o.p[1], o.p[2]);
         }},
        {"kaplan", false, false, [](const Fixture& f) { return L{mcell_of(f), mcell_of(f), 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.kaplan(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0], o.p[1]);
         },
         [](const Fixture& f, const Out& o) {
             plain::kaplan(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0], o.p[1]);
         }},
        {"nbrisk", false, false, [](const Fixture& f) { return L{runs(f.len), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.nbrisk(f.idx.data(), &f.n, &f.len, &f.step, o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::nbrisk(f.idx.data(), &f.n, &f.len, &f.step, o.p[0]);
         }},
        {"nbriskb", false, false, [](const Fixture& f) { return L{m_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.nbriskb(f.idx.data(), &f.n, &f.len, &f.step, o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::nbriskb(f.idx.data(), &f.n, &f.len, &f.step, o.p[0]);
         }},
        {"nelson", false, false, [](const Fixture& f) { return L{mcell_of(f), mcell_of(f), 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.nelson(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0], o.p[1]);
         },
         [](const Fixture& f, const Out& o) {
             plain::nelson(f.idx.data(), &f.n, &f.m, f.status.data(), o.p[0], o.p[1]);
         }},
        {"somdsom", true, false, [](const Fixture& f) { return L{mcell_of(f), mcell_of(f), 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.somdsom(f.idx.data(), f.status.data(), &f.n, &f.m, o.p[0], o.p[1]);
         },
         [](const Fixture& f, const Out& o) {
             plain::somdsom(f.idx.data(), f.status.data(), &f.n, &f.m, o.p[0], o.p[1]);
         }},
        {"soms0", false, false, [](const Fixture& f) { return L{m_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.soms0(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::soms0(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         }},
        {"soms0b", false, false, [](const Fixture& f) { return L{n_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.soms0b(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::soms0b(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.p[0]);
         }},
        {"soms0c", true, false, [](const Fixture& f) { return L{m_of(f), 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.soms0c(f.w.data(), f.idx.data(), &f.n, o.p[0]);
         },
         [](const Fixture& f, const Out& o) {
             plain::soms0c(f.w.data(), f.idx.data(), &f.n, o.p[0]);
         }},
        {"soms1", false, true, [](const Fixture& f) { return L{m_of(f) * NCOV, 0, 0}; },
         [](const hzt::Api& a, const Fixture& f, const Out& o) {
             a.soms1(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.table);
         },
         [](const Fixture& f, const Out& o) {
             plain::soms1(f.x.data(), f.idx.data(), &f.n, f.beta.data(), o.table);
         }},
    };
    return table;
}

// Both builds, loaded by path once per process.
struct Build {
    const char* name;
    bool full;
    const hzt::Api& api;
};

inline const Build& build(bool full) {
    static hzt::SharedLibrary tarn(HAZKIT_TARN_PATH);
    static hzt::SharedLibrary reduced(HAZKIT_REDUCED_PATH);
    static const hzt::Api tarn_api = hzt::bind_api(tarn);
    static const hzt::Api reduced_api = hzt::bind_api(reduced);
    static const Build builds[2] = {{"hazkit", false, reduced_api}, {"hazkit_tarn", true, tarn_api}};
    return builds[full ? 1 : 0];
}

inline bool loaded(bool full) { return build(full).api.clin != nullptr; }

}  // namespace robust
