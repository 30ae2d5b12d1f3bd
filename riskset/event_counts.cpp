#include "riskset/event_counts.hpp"

#include "frame/cumulation.hpp"
#include "riskset/time_order.hpp"

namespace hazkit::kernels {

namespace {

// Subjects in time order (riskset/time_order.hpp).  Each returns false,
// having written only within its outputs, when the subjects are not in order;
// the scatter-add kernels below then overwrite everything.
bool events_sorted(const double* idx, const double* status, int32_t n, int32_t runs,
                   double* nevent) noexcept {
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, c, nullptr, nevent, 0);
    };
    const int32_t last = for_sorted_chunks(idx, n, runs, chunk, status, status);
    if (last == -2) return false;
    for (int32_t k = last + 1; k < runs; ++k) nevent[k] = 0.0;
    return true;
}

bool at_risk_sorted(const double* idx, int32_t n, int32_t m, double* nrisk) noexcept {
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        chunk_risk_and_events(scan, flags, nullptr, cnt, j0, n, prev, c, nrisk, nullptr, 0);
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk);
    if (last == -2) return false;
    for (int32_t k = last + 1; k < m; ++k) nrisk[k] = 0.0;
    return true;
}

bool at_risk_and_events_sorted(const double* idx, const double* status, int32_t n, int32_t m,
                               double* nrisk, double* nevent) noexcept {
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int flags, int32_t cnt, int32_t j0, int32_t prev) {
        chunk_risk_and_events(scan, flags, status + j0, cnt, j0, n, prev, c, nrisk, nevent, 0);
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk, status, status);
    if (last == -2) return false;
    for (int32_t k = last + 1; k < m; ++k) {
        nrisk[k] = 0.0;
        nevent[k] = 0.0;
    }
    return true;
}

// nbrisk's filled points for subjects in time order: point i is the number at
// risk at slot i*step, n minus the first subject whose slot is i*step or later.
bool grid_sorted(const double* idx, int32_t n, int32_t m, int32_t c, int32_t step,
                 double* grid) noexcept {
    int32_t g = 0;
    int64_t next = 0;  // slot of point g
    auto chunk = [&](const ChunkScan& scan, int, int32_t cnt, int32_t j0, int32_t) {
        const int32_t* sl = scan.sl;
        int32_t i = 0;
        while (g < c && next <= sl[cnt - 1]) {
            // First subject from i on whose slot is next or later (one
            // exists: the chunk's last).  Points fall every `step` slots: a
            // few subjects apart (distinct times), a short linear search
            // finds it; many apart (ties), a branch-free binary search over
            // the rest of the chunk.  Its range [at, at + len) always ends
            // with a slot >= next and everything before `at` is below it, so
            // it closes on the answer.
            for (int32_t t = 0; t < 16 && sl[i] < next; ++t) ++i;
            if (sl[i] < next) {
                const int32_t* at = sl + i;
                for (int32_t len = cnt - i; len > 1;) {
                    const int32_t half = len / 2;
                    at = at[half - 1] < next ? at + half : at;
                    len -= half;
                }
                i = static_cast<int32_t>(at - sl);
            }
            grid[g] = static_cast<double>(n - (j0 + i));
            ++g;
            next += step;
        }
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk);
    if (last == -2) return false;
    for (; g < c; ++g) grid[g] = 0.0;  // beyond the last subject's slot
    return true;
}

}  // namespace

bool events_per_slot(const double* idx, const double* status, int32_t n, int32_t runs,
                     double* nevent) noexcept {
    if (events_sorted(idx, status, n, runs, nevent)) return true;
    clear(nevent, runs);
    if (!scatter_add(nevent, runs, idx, status, n)) {
        fill_nan(nevent, runs);
        return false;
    }
    return true;
}

bool at_risk_and_events(const double* idx, const double* status, int32_t n, int32_t m,
                        double* nrisk, double* nevent) noexcept {
    if (at_risk_and_events_sorted(idx, status, n, m, nrisk, nevent)) return true;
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
    if (at_risk_sorted(idx, n, m, nrisk)) return true;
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
    // Filled points c.  With m >= 1 and len a finite positive count the
    // product is a number and c <= points.
    const auto filled = [&]() -> int32_t {
        if (len * static_cast<double>(step) <= static_cast<double>(m)) return read_count(len);
        return (m - 1) / step + 1;
    };
    int32_t c = 0;
    if (m >= 1) c = filled();
    if (m < 1 || !grid_sorted(idx, n, m, c, step, grid)) {
        // Out of time order: the whole nrisk vector, then the points.
        Scratch nrisk(m);
        if (!nrisk.ok() || !at_risk(idx, n, m, nrisk.get())) {
            fill_nan(grid, points);
            return;
        }
        c = filled();  // here m >= 1: a bad slot returned above
        for (int32_t i = 0; i < c; ++i) grid[i] = nrisk.get()[static_cast<int64_t>(i) * step];
    }
    for (int32_t i = c; i < points; ++i) grid[i] = 0.0;  // while double(i) < len
}

}  // namespace hazkit
