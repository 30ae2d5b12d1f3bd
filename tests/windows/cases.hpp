// The calls that the Linux/Windows comparison makes: every routine on a small
// hand fixture, on random data sets of every shape (ties, empty slots, a
// single time, fractional events, ill-conditioned weights and covariates), on
// fractional count cells, and expo on a sweep of its whole range with the
// edges of overflow and underflow.
//
// Only the Linux side builds these (the inputs go into the vectors file with
// their bits), so the random generators' use of libm cannot make the two
// sides' inputs differ.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/generators.hpp"
#include "windows/routines.hpp"

namespace hzw {

struct Data {
    std::string label;
    std::vector<double> x, idx, status, beta, w;
    double n = 0;
};

// Seven subjects, a tie at the second and third times, a censoring, and no
// subject at time 4 (an empty slot).
inline Data hand_fixture() {
    Data d;
    d.label = "hand7";
    d.n = 7;
    d.idx = {1, 1, 2, 3, 3, 3, 5};
    d.status = {1, 0, 1, 1, 0, 1, 1};
    d.w = {0.5, 2.0, 1.0, 0.25, 4.0, 1.5, 3.0};
    d.x.assign(7 * kNcov, 0.0);
    d.beta.assign(kNcov, 0.0);
    for (int j = 0; j < 7; ++j)
        for (int c = 0; c < kNcov; ++c)
            d.x[static_cast<size_t>(j * kNcov + c)] = static_cast<double>((j * 5 + c * 3) % 9 - 4) / 4.0;
    for (int c = 0; c < kNcov; ++c) d.beta[static_cast<size_t>(c)] = static_cast<double>(c % 5 - 2) / 8.0;
    d.beta[7] = -0.0;
    return d;
}

inline Data from_dataset(const hzt::Dataset& s) {
    Data d;
    d.label = s.label;
    for (char& ch : d.label)
        if (ch == ' ') ch = '_';
    d.n = s.n;
    d.x = s.x;
    d.idx = s.idx;
    d.status = s.status;
    d.beta = s.beta;
    d.w = s.w;
    return d;
}

// Every routine on one data set; m and len as the caller would pass them.
inline void add_all_routines(std::vector<Case>& cases, const Data& d, double m, double len,
                             double step) {
    const std::vector<double> n{d.n}, mc{m}, lc{len}, sc{step};
    auto add = [&](const char* routine, Arrays in) {
        cases.push_back(Case{routine, d.label, std::move(in)});
    };
    add("clin", {{"x", d.x}, {"n", n}, {"beta", d.beta}});
    for (const char* f : {"soms0", "soms0b", "soms1", "comlik", "comlik1"})
        add(f, {{"x", d.x}, {"idx", d.idx}, {"n", n}, {"beta", d.beta}});
    add("soms0c", {{"w", d.w}, {"idx", d.idx}, {"n", n}});
    add("ds", {{"idx", d.idx}, {"status", d.status}, {"n", n}, {"m", mc}});
    add("somdsom", {{"idx", d.idx}, {"status", d.status}, {"n", n}, {"m", mc}});
    add("nbriskb", {{"idx", d.idx}, {"n", n}, {"len", lc}, {"step", sc}});
    add("nbrisk", {{"idx", d.idx}, {"n", n}, {"len", lc}, {"step", sc}});
    for (const char* f : {"kaplan", "akaplan", "nelson"})
        add(f, {{"idx", d.idx}, {"n", n}, {"m", mc}, {"status", d.status}});
    add("hazc", {{"x", d.x}, {"idx", d.idx}, {"status", d.status}, {"n", n}, {"beta", d.beta}});
    add("ahazc", {{"w", d.w}, {"idx", d.idx}, {"status", d.status}, {"n", n}});
}

// expo's arguments: an even sweep of [-760, 720], a random cloud in [-40, 40],
// small arguments, the neighbourhoods of the overflow threshold (~709.78) and
// of the ends of the normal and subnormal results (~-708.40, ~-745.13), and
// the special values.
inline std::vector<double> expo_arguments() {
    std::vector<double> v;
    for (int i = 0; i <= 4000; ++i) v.push_back(-760.0 + 1480.0 * static_cast<double>(i) / 4000.0);
    hzt::Rng rng(0x5eed0001);
    for (int i = 0; i < 3000; ++i) v.push_back(rng.uniform(-40.0, 40.0));
    for (int e = -60; e <= 0; ++e) {
        v.push_back(std::ldexp(1.0, e));
        v.push_back(-std::ldexp(1.0, e));
        v.push_back(std::ldexp(1.0, e) * 1.3);
    }
    for (double edge : {709.782712893384, -708.3964185322641, -745.1332191019411,
                        -745.1332191019412, 0.6931471805599453, 1.0, -1.0}) {
        double a = edge, b = edge;
        for (int k = 0; k < 8; ++k) {
            v.push_back(a);
            v.push_back(b);
            a = std::nextafter(a, std::numeric_limits<double>::infinity());
            b = std::nextafter(b, -std::numeric_limits<double>::infinity());
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double s : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                     1e300, -1e300, 1e-300, 710.0, -746.0})
        v.push_back(s);
    return v;
}

inline std::vector<Case> comparison_cases() {
    std::vector<Case> cases;
    {
        const Data h = hand_fixture();
        add_all_routines(cases, h, 5, 5, 1);
        // Fractional count cells: n = 3.9 reads as 3 (m then from idx[2] = 2),
        // ds's m = 2.5 runs three slots, nbrisk's len = 2.5 three grid points.
        Data f = h;
        f.label = "hand7_fractional_counts";
        f.n = 3.9;
        add_all_routines(cases, f, 2.5, 2.5, 2);
    }
    for (uint64_t seed = 1; seed <= 3; ++seed)
        for (int s = 0; s < static_cast<int>(hzt::Shape::Count); ++s) {
            const Data d = from_dataset(hzt::random_dataset(seed, static_cast<hzt::Shape>(s)));
            const double m = d.idx.back();
            add_all_routines(cases, d, m, std::floor(m / 2) + 0.5, 2);
        }
    // Broken input with a defined outcome: a time slot below 0 or at m and
    // beyond (outputs NaN), a NaN index, counts that read as negative (NaN,
    // -1, beyond the 32-bit range: nothing written).  Whatever the Linux
    // build does with these, the Windows build must do bit for bit.
    {
        const Data h = hand_fixture();
        const std::pair<const char*, std::vector<double>> broken_idx[] = {
            {"slot_below_0", {1, 1, 2, 0, 3, 3, 5}},
            {"slot_beyond_m", {1, 1, 7, 3, 3, 3, 5}},
            {"nan_index", {1, 1, 2, std::numeric_limits<double>::quiet_NaN(), 3, 3, 5}}};
        for (const auto& [label, idx] : broken_idx) {
            Data d = h;
            d.label = std::string("hand7_") + label;
            d.idx = idx;
            add_all_routines(cases, d, 5, 5, 1);
        }
        for (double n : {std::numeric_limits<double>::quiet_NaN(), -1.0, 1e10}) {
            Data d = h;
            d.label = "hand7_count_" + std::to_string(static_cast<long long>(n == n ? n : -999));
            d.n = n;
            add_all_routines(cases, d, 5, 5, 1);
        }
        // m cells that disagree with the indices: m = 3 leaves slots 3 and 4
        // of the subjects outside 0 .. m-1.
        Data d = h;
        d.label = "hand7_m_below_last_index";
        add_all_routines(cases, d, 3, 5, 1);
    }
    const std::vector<double> eta = expo_arguments();
    cases.push_back(Case{"expo", "sweep", {{"eta", eta}, {"n", {static_cast<double>(eta.size())}}}});
    return cases;
}

}  // namespace hzw
