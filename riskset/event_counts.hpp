// Events and numbers at risk per distinct time.
//   nevent[k] = sum of status[j] over subjects with slot(j) == k, subject order
//   nrisk[k]  = number of subjects with slot(j) >= k
// For subjects in time order the routines take the counts of each chunk
// (riskset/time_order.hpp); out of order, or with a slot outside 0 .. m-1,
// the scatter-add of frame/cumulation.hpp.
#pragma once

#include "frame/frame.hpp"

namespace hazkit::kernels {

// ds: clears nevent[0 .. runs-1] and scatter-adds status.  `runs` is the
// number of slots that the real-valued m clears (real_count_runs).
// Returns false (nevent NaN) on a slot outside 0 .. runs-1.
bool events_per_slot(const double* idx, const double* status, int32_t n, int32_t runs,
                     double* nevent) noexcept;

// somdsom: nrisk and nevent (m each) in one pass over the subjects; only
// nrisk is reverse-cumulated.  Returns false (both NaN) on a bad slot.
bool at_risk_and_events(const double* idx, const double* status, int32_t n, int32_t m,
                        double* nrisk, double* nevent) noexcept;

// nbriskb: nrisk (m).  Returns false (nrisk NaN) on a bad slot.
bool at_risk(const double* idx, int32_t n, int32_t m, double* nrisk) noexcept;

// nbrisk: the number at risk at slots 0, step, 2*step, ... for the grid
// points, then zeros.  len is the cell's real value (truncated and used as a
// real), step the truncated stride.  Writes real_count_runs(len) elements.
void at_risk_on_grid(const double* idx, int32_t n, int32_t m, double len, int32_t step,
                     double* grid) noexcept;

}  // namespace hazkit::kernels
