#include "riskset/event_counts.hpp"

#include "frame/cumulation.hpp"

namespace hazkit {

bool events_per_slot(const double* idx, const double* status, int32_t n, int32_t runs,
                     double* nevent) noexcept {
    clear(nevent, runs);
    if (!scatter_add(nevent, runs, idx, status, n)) {
        fill_nan(nevent, runs);
        return false;
    }
    return true;
}

bool at_risk_and_events(const double* idx, const double* status, int32_t n, int32_t m,
                        double* nrisk, double* nevent) noexcept {
    clear(nrisk, m);
    clear(nevent, m);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = slot_of(idx[j]);
        if (!slot_in_range(k, m)) {
            fill_nan(nrisk, m);
            fill_nan(nevent, m);
            return false;
        }
        nrisk[k] = nrisk[k] + 1.0;
        nevent[k] = status[j] + nevent[k];
    }
    reverse_cumulate(nrisk, m);
    return true;
}

bool at_risk(const double* idx, int32_t n, int32_t m, double* nrisk) noexcept {
    clear(nrisk, m);
    if (!scatter_count(nrisk, m, idx, n)) {
        fill_nan(nrisk, m);
        return false;
    }
    reverse_cumulate(nrisk, m);
    return true;
}

void at_risk_on_grid(const double* idx, int32_t n, int32_t m, double len, int32_t step,
                     double* grid) noexcept {
    const int32_t points = real_count_runs(len);  // elements written in all
    if (points == 0) return;
    if (step < 0) {  // a negative stride would read before the first slot
        fill_nan(grid, points);
        return;
    }
    Scratch nrisk(m);
    if (!nrisk.ok() || !at_risk(idx, n, m, nrisk.get())) {
        fill_nan(grid, points);
        return;
    }
    // Filled points c.  Here m >= 1 (a bad slot returned above) and len is a
    // finite positive count, so the product is a number and c <= points.
    int32_t c;
    if (len * static_cast<double>(step) <= static_cast<double>(m))
        c = read_count(len);
    else
        c = (m - 1) / step + 1;
    for (int32_t i = 0; i < c; ++i) grid[i] = nrisk.get()[static_cast<int64_t>(i) * step];
    for (int32_t i = c; i < points; ++i) grid[i] = 0.0;  // while double(i) < len
}

}  // namespace hazkit
