// The concordance pair by pair, straight from its definition (hazkit_cox.h,
// coxconc): every ordered pair of rows looked at once, O(n^2).  The reference
// that the tree walk of models/concordance.cpp is checked against.
#pragma once

#include <array>
#include <vector>

namespace conc_test {

struct Rows {
    std::vector<double> time, status, start, strata, weights, lp, cluster;  // optional: empty
};

struct Pairwise {
    std::array<double, 5> counts{};  // concordant, discordant, tied.x, tied.y, tied.xy
    double concordance = 0.0, var = 0.0;
};

Pairwise pairwise(const Rows& d);

}  // namespace conc_test
