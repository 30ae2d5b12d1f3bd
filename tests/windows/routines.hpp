// The 17 routines as a table of function pointers bound by name, and one
// runner that calls any of them on named input arrays and returns its
// outputs.  Both sides of the Linux/Windows comparison use this header: the
// Linux generator binds through dlsym, the Windows tests through
// GetProcAddress, and both call every routine in exactly the same way.
//
// Outputs are sized from the counts as the routine reads them and prefilled
// with kUntouched, so an element a routine does not write compares equal on
// both sides only if neither side wrote it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hazkit.h"
#include "support/api.hpp"

namespace hzw {

inline constexpr int kNcov = HAZKIT_NCOV;

// A signalling-NaN pattern that no routine computes.
inline double untouched() {
    const uint64_t b = 0x7ff4dead0000beefull;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

using Routines = hzt::Api;

// The names of the full build, in the order of its export list.
inline const char* const kAllNames[] = {
    "ahazc", "akaplan", "clin",    "comlik", "comlik1", "ds",     "expo",   "hazc",  "kaplan",
    "nbrisk", "nbriskb", "nelson", "somdsom", "soms0",  "soms0b", "soms0c", "soms1"};

// Routines whose results pass through the exponential.
inline bool uses_exp(const std::string& routine) {
    return routine == "expo" || routine == "soms0" || routine == "soms0b" ||
           routine == "soms1" || routine == "comlik" || routine == "comlik1" ||
           routine == "hazc";
}

// resolve(name) returns the address of an exported name or null.
template <class Resolve>
Routines bind(Resolve&& resolve) {
    return hzt::bind_routines(resolve);
}

inline bool has(const Routines& r, const std::string& name) {
    if (name == "clin") return r.clin != nullptr;
    if (name == "expo") return r.expo != nullptr;
    if (name == "soms0") return r.soms0 != nullptr;
    if (name == "soms0b") return r.soms0b != nullptr;
    if (name == "soms0c") return r.soms0c != nullptr;
    if (name == "soms1") return r.soms1 != nullptr;
    if (name == "ds") return r.ds != nullptr;
    if (name == "somdsom") return r.somdsom != nullptr;
    if (name == "nbriskb") return r.nbriskb != nullptr;
    if (name == "nbrisk") return r.nbrisk != nullptr;
    if (name == "kaplan") return r.kaplan != nullptr;
    if (name == "akaplan") return r.akaplan != nullptr;
    if (name == "nelson") return r.nelson != nullptr;
    if (name == "comlik") return r.comlik != nullptr;
    if (name == "comlik1") return r.comlik1 != nullptr;
    if (name == "hazc") return r.hazc != nullptr;
    if (name == "ahazc") return r.ahazc != nullptr;
    return false;
}

using Arrays = std::vector<std::pair<std::string, std::vector<double>>>;

// One call: the routine's name and its inputs by argument name (count cells
// are one-element arrays).
struct Case {
    std::string routine;
    std::string label;
    Arrays in;

    const std::vector<double>& input(const std::string& name) const {
        for (const auto& a : in)
            if (a.first == name) return a.second;
        static const std::vector<double> none;
        return none;
    }
};

// A count cell read by truncation toward zero, as the library reads it, for
// sizing outputs: anything that does not read as a positive count gives 0.
inline size_t count_of(double v) {
    if (!(v >= 1.0) || v >= 2147483648.0) return 0;
    return static_cast<size_t>(v);
}
// A count used as a real: a loop runs while its counter is below the value.
inline size_t real_count_of(double v) {
    if (!(v > 0.0) || v >= 2147483648.0) return 0;
    return static_cast<size_t>(std::ceil(v));
}

// Where run() puts the arrays of a call.  Direct hands over the vectors'
// own storage; a placement may instead copy inputs and outputs into buffers
// of its own (against guard pages, say), and collect() copies the outputs
// back after the call.
struct Direct {
    const double* input(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }
    double* output(std::vector<double>& v) { return v.data(); }
    void collect() {}
};

// Calls c.routine through r and returns its outputs by name; an empty result
// if the routine is missing from r or an input is missing from c.
template <class Place>
Arrays run_placed(const Routines& r, const Case& c, Place& place) {
    auto in = [&](const char* name) -> const double* { return place.input(c.input(name)); };
    if (c.input("n").empty() || !has(r, c.routine)) return {};
    const double* n = in("n");
    const size_t nn = count_of(*n);
    const double* idx = in("idx");
    // m from the last time index, where the routine reads it so.
    const std::vector<double>& idx_v = c.input("idx");
    const double* last_idx = nn >= 1 && nn <= idx_v.size() ? &idx_v[nn - 1] : nullptr;
    const size_t m_idx = last_idx != nullptr ? count_of(*last_idx) : 0;
    const std::string& f = c.routine;

    Arrays res;
    // The outputs, named and sized, each prefilled with untouched().
    auto outputs = [&](std::initializer_list<std::pair<const char*, size_t>> spec) {
        for (const auto& [name, len] : spec) res.emplace_back(name, std::vector<double>(len, untouched()));
        std::vector<double*> p;
        for (auto& a : res) p.push_back(place.output(a.second));
        return p;
    };

    if (f == "clin") {
        auto o = outputs({{"eta", nn}});
        r.clin(in("x"), n, in("beta"), o[0]);
    } else if (f == "expo") {
        auto o = outputs({{"w", nn}});
        r.expo(in("eta"), n, o[0]);
    } else if (f == "soms0") {
        auto o = outputs({{"s0", m_idx}});
        r.soms0(in("x"), idx, n, in("beta"), o[0]);
    } else if (f == "soms0b") {
        auto o = outputs({{"s0b", nn}});
        r.soms0b(in("x"), idx, n, in("beta"), o[0]);
    } else if (f == "soms0c") {
        auto o = outputs({{"s0", m_idx}});
        r.soms0c(in("w"), idx, n, o[0]);
    } else if (f == "soms1") {
        auto o = outputs({{"s1", m_idx * kNcov}});
        std::vector<double*> rows(m_idx);
        for (size_t k = 0; k < m_idx; ++k) rows[k] = o[0] + k * kNcov;
        r.soms1(in("x"), idx, n, in("beta"), rows.data());
    } else if (f == "ds") {
        auto o = outputs({{"nevent", real_count_of(c.input("m")[0])}});
        r.ds(idx, in("status"), n, in("m"), o[0]);
    } else if (f == "somdsom") {
        const size_t m = count_of(c.input("m")[0]);
        auto o = outputs({{"nrisk", m}, {"nevent", m}});
        r.somdsom(idx, in("status"), n, in("m"), o[0], o[1]);
    } else if (f == "nbriskb") {
        auto o = outputs({{"nrisk", m_idx}});
        r.nbriskb(idx, n, in("len"), in("step"), o[0]);
    } else if (f == "nbrisk") {
        auto o = outputs({{"nriskgrid", real_count_of(c.input("len")[0])}});
        r.nbrisk(idx, n, in("len"), in("step"), o[0]);
    } else if (f == "kaplan") {
        const size_t m = count_of(c.input("m")[0]);
        auto o = outputs({{"surv", m}, {"hvar", m}});
        r.kaplan(idx, n, in("m"), in("status"), o[0], o[1]);
    } else if (f == "nelson") {
        const size_t m = count_of(c.input("m")[0]);
        auto o = outputs({{"cumhaz", m}, {"hvar", m}});
        r.nelson(idx, n, in("m"), in("status"), o[0], o[1]);
    } else if (f == "akaplan") {
        auto o = outputs({{"surv", count_of(c.input("m")[0])}});
        r.akaplan(idx, n, in("m"), in("status"), o[0]);
    } else if (f == "comlik") {
        auto o = outputs({{"lik", nn}});
        r.comlik(in("x"), idx, n, in("beta"), o[0]);
    } else if (f == "comlik1") {
        auto o = outputs({{"resid", nn * kNcov}});
        r.comlik1(in("x"), idx, n, in("beta"), o[0]);
    } else if (f == "hazc") {
        auto o = outputs({{"haz", m_idx}, {"dhaz", m_idx * kNcov}, {"hvar", m_idx}});
        r.hazc(in("x"), idx, in("status"), n, in("beta"), o[0], o[1], o[2]);
    } else if (f == "ahazc") {
        auto o = outputs({{"haz", last_idx != nullptr ? real_count_of(*last_idx) : 0}});
        r.ahazc(in("w"), idx, in("status"), n, o[0]);
    } else {
        return {};
    }
    place.collect();
    return res;
}

inline Arrays run(const Routines& r, const Case& c) {
    Direct direct;
    return run_placed(r, c, direct);
}

// ---- The text form of the vectors: one token per line element, doubles as
// the 16 hex digits of their bits, so nothing is lost in printing.
//
//   hazkit-vectors 1 <build>
//   case <routine> <label without spaces>
//   in <name> <count> <hex> ...
//   out <name> <count> <hex> ...
//   end

inline std::string hex_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    char buf[17];
    static const char digits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        buf[i] = digits[b & 15];
        b >>= 4;
    }
    buf[16] = '\0';
    return buf;
}

inline bool double_of(const std::string& hex, double& v) {
    if (hex.size() != 16) return false;
    uint64_t b = 0;
    for (char ch : hex) {
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else
            return false;
        b = (b << 4) | static_cast<uint64_t>(d);
    }
    std::memcpy(&v, &b, sizeof v);
    return true;
}

inline std::string array_line(const char* kind, const std::string& name,
                              const std::vector<double>& v) {
    std::string s = std::string(kind) + " " + name + " " + std::to_string(v.size());
    for (double d : v) s += " " + hex_of(d);
    return s + "\n";
}

inline uint64_t ulp_apart(double a, double b) {
    uint64_t ua, ub;
    std::memcpy(&ua, &a, 8);
    std::memcpy(&ub, &b, 8);
    const uint64_t sign = uint64_t{1} << 63;
    ua = (ua & sign) ? sign - (ua & ~sign) : sign + ua;
    ub = (ub & sign) ? sign - (ub & ~sign) : sign + ub;
    return ua > ub ? ua - ub : ub - ua;
}

// How far `got` may be from `want` (same length) where the results pass
// through the platform's exp: expo within 1 ulp, the rest within 64 ulp of
// the largest finite element of the array; non-finite elements must agree in
// their bits.  Empty when within bounds, else the first element outside.
inline std::string outside_platform_exp_tolerance(const std::string& routine,
                                                  const std::string& name,
                                                  const std::vector<double>& want,
                                                  const std::vector<double>& got) {
    double scale = 0;
    for (double v : want)
        if (std::isfinite(v)) scale = std::fmax(scale, std::fabs(v));
    for (size_t k = 0; k < want.size(); ++k) {
        const double w = want[k], g = got[k];
        if (std::memcmp(&w, &g, 8) == 0) continue;
        const std::string where =
            name + "[" + std::to_string(k) + "]: " + hex_of(w) + " against " + hex_of(g);
        if (!std::isfinite(w) || !std::isfinite(g)) return where + " (not finite on one side)";
        if (routine == "expo") {
            if (ulp_apart(w, g) > 1) return where + " (more than 1 ulp)";
        } else if (std::fabs(w - g) > 64 * 0x1p-52 * scale) {
            return where + " (beyond 64 ulp of the largest element)";
        }
    }
    return {};
}

}  // namespace hzw
