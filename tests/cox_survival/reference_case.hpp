// One case of R's stored Cox reference values (tests/models/data/
// cox_reference.json, described in tests/models/README.md), as the arrays
// and count cells that the entry points of hazkit_cox take.
#pragma once

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hzt {

// null (R's NA) reads as NaN.
inline std::vector<double> doubles(const nlohmann::json& v) {
    std::vector<double> out;
    if (v.is_null()) return out;
    for (const auto& e : v)
        out.push_back(e.is_null() ? std::numeric_limits<double>::quiet_NaN() : e.get<double>());
    return out;
}

struct ReferenceCase {
    std::string name;
    nlohmann::json raw;
    double n = 0, p = 0;
    std::vector<double> time, status, start, strata, weights, offset, x, coef, var;
    double nstart = 0, nstrata = 0, nweights = 0, noffset = 0;
    double ties = 1;  // 0 Breslow, 1 Efron

    explicit ReferenceCase(const nlohmann::json& c) : raw(c) {
        name = c["name"].get<std::string>();
        n = c["n"].get<double>();
        p = c["p"].get<double>();
        time = doubles(c["time"]);
        status = doubles(c["status"]);
        start = doubles(c["start"]);
        strata = doubles(c["strata"]);
        weights = doubles(c["weights"]);
        offset = doubles(c["offset"]);
        x = doubles(c["x"]);
        coef = doubles(c["fit"]["coef"]);
        var = doubles(c["fit"]["var"]);
        nstart = static_cast<double>(start.size());
        nstrata = static_cast<double>(strata.size());
        nweights = static_cast<double>(weights.size());
        noffset = static_cast<double>(offset.size());
        ties = c["ties"].get<std::string>() == "efron" ? 1.0 : 0.0;
        // Absent arrays still need a pointer that may be read as nothing.
        for (auto* v : {&start, &strata, &weights, &offset, &x})
            if (v->empty()) v->push_back(0.0);
    }
};

inline nlohmann::json load_reference() {
    std::ifstream in(HAZKIT_COX_REFERENCE_JSON);
    return nlohmann::json::parse(in);
}

// |got - want| <= rel |want| + abs_floor; NaN matches NaN only.
inline bool close_to(double got, double want, double rel, double abs_floor) {
    if (std::isnan(want)) return std::isnan(got);
    return std::fabs(got - want) <= rel * std::fabs(want) + abs_floor;
}

}  // namespace hzt
