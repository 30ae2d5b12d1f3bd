#include "pairwise.hpp"

#include <cstddef>
#include <map>

namespace conc_test {

// For each event row i and each other row j of its stratum:
//   j at risk at t = time_i (start_j < t <= time_j) and outliving i
//   (time_j > t or j censored): a comparable pair of weight w_i w_j, its kind
//   by the sign of lp_i - lp_j; both counted in the partners' sums m of i
//   and of j;
//   j an event at t, j > i: one tied pair, tied.xy when lp_i = lp_j.
// Then npair, somers, dfbeta and var as hazkit_cox.h states them.
Pairwise pairwise(const Rows& d) {
    const std::size_t n = d.time.size();
    auto w = [&](std::size_t j) { return d.weights.empty() ? 1.0 : d.weights[j]; };
    auto stratum = [&](std::size_t j) { return d.strata.empty() ? 0.0 : d.strata[j]; };
    Pairwise r;
    std::vector<std::array<double, 3>> m(n, {0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < n; ++i) {
        if (d.status[i] != 1.0) continue;
        const double t = d.time[i];
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || stratum(j) != stratum(i)) continue;
            if (d.time[j] < t || (!d.start.empty() && !(d.start[j] < t))) continue;
            if (d.time[j] == t && d.status[j] == 1.0) {
                if (j > i) r.counts[d.lp[i] == d.lp[j] ? 4 : 3] += w(i) * w(j);
                continue;
            }
            const int kind = d.lp[i] > d.lp[j] ? 0 : d.lp[i] < d.lp[j] ? 1 : 2;
            r.counts[kind] += w(i) * w(j);
            m[i][kind] += w(j);
            m[j][kind] += w(i);
        }
    }
    const double c = r.counts[0], dd = r.counts[1], tx = r.counts[2];
    const double npair = dd + c + tx;
    const double somers = (dd - c) / npair;
    r.concordance = (c + tx / 2.0) / npair;
    std::map<double, double> groups;  // cluster -> sum of dfbeta
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double f = w(j) * ((m[j][1] - m[j][0]) / npair -
                                 (somers / npair) * (m[j][1] + m[j][0] + m[j][2]));
        if (d.cluster.empty())
            sum += f * f;
        else
            groups[d.cluster[j]] += f;
    }
    for (const auto& g : groups) sum += g.second * g.second;
    r.var = sum / 4.0;
    return r;
}

}  // namespace conc_test
