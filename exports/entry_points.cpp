// The exported routines: thin entry points that read the count cells and hand
// typed pointers and plain ints to the kernels.
//
// A routine that must read idx[n-1] reads and writes nothing when n < 1.  The
// kernels check every time slot in the pass that uses it; a slot outside
// 0 .. m-1 turns the outputs into NaN.
#define HAZKIT_BUILDING 1
#include "hazkit/hazkit.h"

#include "estimators/estimators.hpp"
#include "frame/exponential.hpp"
#include "frame/linear_predictor.hpp"
#include "riskset/event_counts.hpp"
#include "riskset/risk_set_sums.hpp"

#ifndef HAZKIT_FULL
#error "HAZKIT_FULL must be defined to 0 or 1 by the build"
#endif

using namespace hazkit::kernels;

namespace {

// m = trunc(idx[n-1]) for the routines that take m from the last index.
int32_t last_slot_count(const double* idx, int32_t n) noexcept { return read_count(idx[n - 1]); }

}  // namespace

extern "C" {

// Counts arrive as doubles behind pointers and are turned into int32_t by read_count. With n below
// 1, eta is left unwritten.
HAZKIT_API void clin(const double* x, const double* n, const double* beta, double* eta) {
    const int32_t nn = read_count(*n);
    if (nn > 0) linear_predictor(x, beta, eta, nn);
}

// Works element by element with no time slots, so n is the only count needed.
HAZKIT_API void expo(const double* eta, const double* n, double* w) {
    const int32_t nn = read_count(*n);
    if (nn > 0) exp_vector(eta, w, nn);
}

// m is not an argument: it is the last entry of idx, so idx[n-1] must hold the largest slot number
// for s0 to have its full length. The return for n < 1 has to come before that read.
HAZKIT_API void soms0(const double* x, const double* idx, const double* n, const double* beta,
                      double* s0) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    risk_set_sums(x, idx, nn, beta, last_slot_count(idx, nn), s0);
}

// Same inputs and same source of m as soms0, but the kernel called is the one that gives its sums
// per subject.
HAZKIT_API void soms0b(const double* x, const double* idx, const double* n, const double* beta,
                       double* s0b) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    risk_set_sums_per_subject(x, idx, nn, beta, last_slot_count(idx, nn), s0b);
}

// s1 is an array of row pointers and not one block. It goes into Rows as the first member, with
// null for the second.
HAZKIT_API void soms1(const double* x, const double* idx, const double* n, const double* beta,
                      double* const* s1) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    risk_set_moments(x, idx, nn, beta, last_slot_count(idx, nn), Rows{s1, nullptr});
}

// ds and somdsom: the reduced build holds them without exporting them (its
// export list leaves them out).
HAZKIT_API void ds(const double* idx, const double* status, const double* n, const double* m,
                    double* nevent) {
    // There is no early return here, as idx[n-1] is not read: m is an argument. It passes through
    // real_count_runs and not read_count, unlike in somdsom, and events_per_slot receives n as
    // read.
    const int32_t nn = read_count(*n);
    events_per_slot(idx, status, nn, real_count_runs(*m), nevent);
}

HAZKIT_API void somdsom(const double* idx, const double* status, const double* n,
                         const double* m, double* nrisk, double* nevent) {
    // Both counts come from the caller and go straight to the kernel, so there is no early return
    // for small values.
    at_risk_and_events(idx, status, read_count(*n), read_count(*m), nrisk, nevent);
}

// The third and fourth parameters are unnamed and ignored, but they keep their place in the
// argument list that callers use. The number of slots comes from idx.
HAZKIT_API void nbriskb(const double* idx, const double* n, const double*, const double*,
                        double* nrisk) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    at_risk(idx, nn, last_slot_count(idx, nn), nrisk);
}

HAZKIT_API void nbrisk(const double* idx, const double* n, const double* len,
                       const double* step, double* nriskgrid) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    // len is passed on as a double, while step is converted to a whole count first.
    at_risk_on_grid(idx, nn, last_slot_count(idx, nn), *len, read_count(*step), nriskgrid);
}

// The test is on m, which is given here, and not on n: with m below 1 neither surv nor hvar is
// written. n is handed to the kernel as read.
HAZKIT_API void kaplan(const double* idx, const double* n, const double* m,
                       const double* status, double* surv, double* hvar) {
    const int32_t mm = read_count(*m);
    if (mm > 0) kaplan_meier(idx, read_count(*n), mm, status, surv, hvar);
}

// Arguments and test on m are those of kaplan; cumhaz takes the place of surv.
HAZKIT_API void nelson(const double* idx, const double* n, const double* m,
                       const double* status, double* cumhaz, double* hvar) {
    const int32_t mm = read_count(*m);
    if (mm > 0) nelson_aalen(idx, read_count(*n), mm, status, cumhaz, hvar);
}

// Takes the same data as soms0 and likewise depends on the last entry of idx for the number of
// slots.
HAZKIT_API void comlik(const double* x, const double* idx, const double* n, const double* beta,
                       double* lik) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    partial_likelihood_ratios(x, idx, nn, beta, last_slot_count(idx, nn), lik);
}

// Differs from comlik only in the kernel it calls, so a change in how n or m is read belongs in
// both.
HAZKIT_API void comlik1(const double* x, const double* idx, const double* n, const double* beta,
                        double* resid) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    partial_likelihood_residuals(x, idx, nn, beta, last_slot_count(idx, nn), resid);
}

// All three results come from a single kernel call, and all stay unwritten when n is below 1.
HAZKIT_API void hazc(const double* x, const double* idx, const double* status, const double* n,
                     const double* beta, double* haz, double* dhaz, double* hvar) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    breslow_hazard(x, idx, status, nn, beta, last_slot_count(idx, nn), haz, dhaz, hvar);
}

#if HAZKIT_FULL

// Takes ready-made weights w where soms0 takes x and beta, so no coefficient is needed.
HAZKIT_API void soms0c(const double* w, const double* idx, const double* n, double* s0) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    weighted_risk_set_sums(w, idx, nn, last_slot_count(idx, nn), s0);
}

// Shares its kernel with kaplan and passes null for hvar, so only the survival curve is returned.
HAZKIT_API void akaplan(const double* idx, const double* n, const double* m,
                        const double* status, double* surv) {
    const int32_t mm = read_count(*m);
    if (mm > 0) kaplan_meier(idx, read_count(*n), mm, status, surv, nullptr);
}

HAZKIT_API void ahazc(const double* w, const double* idx, const double* status, const double* n,
                      double* haz) {
    const int32_t nn = read_count(*n);
    if (nn < 1) return;
    // The last index is handed over as the double it is, without last_slot_count, unlike in hazc;
    // a change to that helper therefore does not reach this routine.
    breslow_hazard_weighted(w, idx, status, nn, idx[nn - 1], haz);
}

#endif

}  // extern "C"
