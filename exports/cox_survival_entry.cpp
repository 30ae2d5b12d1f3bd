// coxsurv: survival curves of a fitted Cox model for covariate profiles
// (models/cox_survival.hpp).  Reads and checks every argument, then sorts the
// data and computes the curves; on any failure NaN in every result whose
// length is known and the reason in the status block.
#define HAZKIT_BUILDING 1
#include "include/hazkit/hazkit_cox.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "models/cox_data.hpp"
#include "models/cox_fit.hpp"
#include "models/cox_survival.hpp"

using namespace hazkit::cox;

namespace {

constexpr double kNaN = __builtin_nan("");
constexpr int64_t kMaxCells = int64_t{1} << 53;

// Argument positions of coxsurv after the data.
enum SurvArg : int {
    // Positions continue from x at 13, following coxsurv's parameter list up to capacity at 24.
    // The outputs after it are not checked and have no position.
    kCoef = 14, kVar, kOpts, kNOpts, kK, kNewX, kNewOffset, kNNewOffset, kCurveOpts,
    kNCurveOpts, kCapacity
};

void fill_nan(double* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] = kNaN;
}

// The curve options: [0] the level of the bands in (0, 1), [1] the hazard
// (0 Breslow, 1 Efron), by default the fit's ties.
Status read_curve_options(const double* copts, const double* ncopts, bool ties_efron, CurveIn& c) {
    // The list may be shorter than the full set: m = 0 keeps both defaults, and m = 1 sets the
    // level and keeps the hazard taken from the fit's ties.
    int64_t m = 0;
    if (!read_whole(ncopts, 0, HAZKIT_COX_SURV_NOPTS, m))
        return Status{HAZKIT_COX_BAD_LENGTH, kNCurveOpts, 0};
    c.conf = 0.95;
    c.efron = ties_efron;
    for (int64_t i = 0; i < m; ++i) {
        const double v = copts[i];
        // Prepared before the tests so that each can return it: NaN or infinity gives the
        // not-finite code, a finite value out of range gives the bad-value code, both with the
        // option's 1-based place.
        const Status bad{std::isfinite(v) ? HAZKIT_COX_BAD_VALUE : HAZKIT_COX_NOT_FINITE, kCurveOpts,
                         i + 1};
        if (i == HAZKIT_COX_SURV_OPT_CONF) {
            // Written as a negated range so that NaN fails it too. Both ends, 0 and 1, are
            // excluded.
            if (!(v > 0.0 && v < 1.0)) return bad;
            c.conf = v;
        } else if (i == HAZKIT_COX_SURV_OPT_HAZARD) {
            if (v != 0.0 && v != 1.0) return bad;
            c.efron = v == 1.0;
        }
    }
    return Status{};
}

}  // namespace

extern "C" {

// The caller states in capacity how many times the output arrays can hold. The number needed is
// known only after sorting, and it is returned in ntimes even when capacity was too small, so that
// the call can be repeated with larger arrays.
HAZKIT_COX_API void coxsurv(const double* n, const double* p, const double* time,
                            const double* status, const double* start, const double* nstart,
                            const double* strata, const double* nstrata, const double* weights,
                            const double* nweights, const double* offset, const double* noffset,
                            const double* x, const double* coef, const double* var,
                            const double* opts, const double* nopts, const double* k,
                            const double* newx, const double* newoffset,
                            const double* nnewoffset, const double* curve_opts,
                            const double* ncurve_opts, const double* capacity, double* ntimes,
                            double* out_time, double* out_stratum, double* n_risk,
                            double* n_event, double* surv, double* std_err, double* cumhaz,
                            double* std_chaz, double* lower, double* upper,
                            double* status_block) {
    Input in;
    Options o;
    CurveIn c;
    int64_t kk = 0, cap = 0;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    const int64_t pp = in.p;
    if (st.ok()) {
        // A NaN coefficient passes and goes on to the curves, whereas var below must be finite
        // throughout.
        for (int64_t a = 0; a < pp && st.ok(); ++a)
            if (std::isinf(coef[a])) st = Status{HAZKIT_COX_NOT_FINITE, kCoef, a + 1};
        for (int64_t a = 0; a < pp * pp && st.ok(); ++a)
            if (!std::isfinite(var[a])) st = Status{HAZKIT_COX_NOT_FINITE, kVar, a + 1};
    }
    if (st.ok()) st = read_options(opts, nopts, kOpts, kNOpts, o);
    if (st.ok()) {
        // Keeps k p within 2^53, so the cells of newx can be counted without overflow. With p = 4,
        // k may be at most 2^51.
        const int64_t limit = pp > 0 ? kMaxCells / pp : kMaxCells;
        if (!read_whole(k, 1, limit, kk)) st = Status{HAZKIT_COX_BAD_COUNT, kK, 0};
    }
    // kk is at least 1 here because st.ok() is tested first, so the division is defined; the bound
    // keeps capacity times k within 2^53.
    if (st.ok() && (!read_whole(capacity, 0, kMaxCells / kk, cap)))
        st = Status{HAZKIT_COX_BAD_COUNT, kCapacity, 0};
    if (st.ok()) {
        c.k = kk;
        c.coef = coef;
        c.var = var;
        c.newx = newx;
        // The p values of one profile lie together in newx, and the row reported is the profile,
        // not the cell: with p = 3, a bad value at j = 7 is in profile 3. For p = 0 the loop does
        // not run, so j / pp is never reached.
        for (int64_t j = 0; j < kk * pp && st.ok(); ++j)
            if (!std::isfinite(newx[j])) st = Status{HAZKIT_COX_NOT_FINITE, kNewX, j / pp + 1};
    }
    if (st.ok()) {
        // Offsets are given for all k profiles or for none; c.newoffset is set only in the first
        // case.
        int64_t m = 0;
        if (!read_whole(nnewoffset, 0, kk, m) || (m != 0 && m != kk)) {
            st = Status{HAZKIT_COX_BAD_LENGTH, kNNewOffset, 0};
        } else if (m == kk) {
            c.newoffset = newoffset;
            for (int64_t j = 0; j < kk && st.ok(); ++j)
                if (!std::isfinite(newoffset[j])) st = Status{HAZKIT_COX_NOT_FINITE, kNewOffset, j + 1};
        }
    }
    // Must follow read_options, since o.efron supplies the default hazard.
    if (st.ok()) st = read_curve_options(curve_opts, ncurve_opts, o.efron, c);
    double count = kNaN;
    if (st.ok()) {
        RowOrder s;
        // The extra cell keeps the request above zero bytes when p = 0; malloc may return null for
        // zero bytes, which would be taken for lack of memory.
        double* mean = static_cast<double*>(std::malloc(static_cast<size_t>(pp + 1) * sizeof(double)));
        double offset_mean = 0.0;
        if (mean != nullptr) r_centre(in, mean, offset_mean);
        if (mean == nullptr || !build_row_order(in, s)) {
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
        } else {
            const int64_t nt = curve_times(s);
            // Set before the comparison with capacity, so ntimes carries the number needed also
            // when the arrays are too short. With 50 times and a capacity of 20, the call fails
            // but reports 50.
            count = static_cast<double>(nt);
            if (nt > cap) {
                st = Status{HAZKIT_COX_BAD_LENGTH, kCapacity, 0};
            } else {
                const CurveOut out{out_time, out_stratum, n_risk, n_event, surv,
                                   std_err,  cumhaz,      std_chaz, lower, upper};
                if (!survival_curves(in, s, mean, offset_mean, c, out))
                    st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
            }
        }
        std::free(mean);
    }
    *ntimes = st.code == HAZKIT_COX_NO_MEMORY ? kNaN : count;
    status_block[0] = st.code;
    status_block[1] = st.arg;
    status_block[2] = static_cast<double>(st.row);
    if (st.ok()) return;
    // The results' lengths: capacity, and k with it for the curves.
    const bool k_known = read_whole(k, 1, kMaxCells, kk);
    // k and capacity are read again, as the checks above may have stopped before reaching them.
    // Dividing by kk keeps cap * kk within 2^53; if capacity is unreadable no array length is
    // known and nothing is filled.
    if (!read_whole(capacity, 0, k_known ? kMaxCells / kk : kMaxCells, cap)) return;
    double* const per_time[] = {out_time, out_stratum, n_risk, n_event};
    double* const per_curve[] = {surv, std_err, cumhaz, std_chaz, lower, upper};
    for (double* a : per_time) fill_nan(a, cap);
    // Without k the arrays with one cell per time have already been filled; those with a cell for
    // each time and profile have no known length.
    if (!k_known) return;
    for (double* a : per_curve) fill_nan(a, cap * kk);
}

}  // extern "C"
