// The exported residual routines of hazkit_cox, coxresid and coxrobust: read
// and check every argument, build the sorted data, run the residual pass
// (models/cox_residuals.hpp), and on any failure leave NaN in every result
// whose length is known and the reason in the status block.
#define HAZKIT_BUILDING 1
#include "include/hazkit/hazkit_cox.h"

#include <cmath>

#include "models/cox_data.hpp"
#include "models/cox_fit.hpp"
#include "models/cox_residuals.hpp"

using namespace hazkit::cox;

namespace {

constexpr double kNaN = __builtin_nan("");
constexpr int64_t kMaxLength = int64_t{1} << 53;

// Argument positions after the data.
enum ResidArg : int {
    // Each output's array position is followed by that of its length cell, as in coxresid's
    // parameter list; inserting a parameter there shifts everything after it here.
    kResCoef = 14, kResVar, kResNVar, kResOpts, kResNOpts,
    kResMartingale, kResNMartingale, kResDeviance, kResNDeviance, kResScore, kResNScore,
    kResDfbeta, kResNDfbeta, kResDfbetas, kResNDfbetas, kResSchoenfeld, kResNSchoenfeld,
    kResScaled, kResNScaled, kResEventTime, kResNEventTime, kResEventStratum,
    kResNEventStratum, kResEventRow, kResNEventRow
};
// coxrobust has no length cell for var, so its positions part from those of coxresid after
// kRobVar.
enum RobustArg : int { kRobCoef = 14, kRobVar, kRobOpts, kRobNOpts, kRobCluster, kRobNCluster };

// The outputs of coxresid: array, length cell, and the length due when present.
constexpr int kOutputs = 10;
// due is -1 while the length can't be worked out; a stated length is never negative, so it can't
// match and the array is then left alone.
struct Output {
    double* array;
    const double* length;
    int arg;  // the length cell's position
    int64_t due;
};

void put_status(double* block, const Status& s) {
    block[0] = s.code;
    block[1] = s.arg;
    block[2] = static_cast<double>(s.row);
}

void nan_fill(double* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] = kNaN;
}

// n and p alone, to size the results of a call that failed later.
bool read_sizes(const double* n, const double* p, int64_t& nn, int64_t& pp) {
    // Takes the same limits as the other entries. p is read only once n is good, so pp keeps the
    // caller's value when n is refused.
    return read_whole(n, 1, kMaxLength - 1, nn) && read_whole(p, 0, int64_t{1} << 20, pp);
}

// The number of rows with status 1 when every status is 0 or 1; -1 otherwise.
int64_t event_rows(const double* status, int64_t n) {
    // A NaN status differs from both 0 and 1 and so gives -1 as well.
    int64_t d = 0;
    for (int64_t j = 0; j < n; ++j) {
        if (status[j] != 0.0 && status[j] != 1.0) return -1;
        d += status[j] == 1.0;
    }
    return d;
}

// coef: finite or NaN (an aliased coefficient); row = element.
Status check_coef(const double* coef, int32_t p, int arg) {
    // Only infinity is refused. The first one found ends the scan, and its place is reported
    // counting from 1.
    for (int32_t a = 0; a < p; ++a)
        if (std::isinf(coef[a])) return Status{HAZKIT_COX_NOT_FINITE, arg, a + 1};
    return Status{};
}

// NaN and infinity are both refused, and a count of 0 gives an ok status without reading v.
Status check_finite(const double* v, int64_t count, int arg) {
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return Status{HAZKIT_COX_NOT_FINITE, arg, i + 1};
    return Status{};
}

}  // namespace

extern "C" {

// Ten optional outputs share one table, outs, which drives both the length checks and the NaN
// fill. A length cell of 0 means the output is not wanted; otherwise it must state exactly the
// length due.
HAZKIT_COX_API void coxresid(const double* n, const double* p, const double* time,
                             const double* status, const double* start, const double* nstart,
                             const double* strata, const double* nstrata, const double* weights,
                             const double* nweights, const double* offset, const double* noffset,
                             const double* x, const double* coef, const double* var,
                             const double* nvar, const double* opts, const double* nopts,
                             double* martingale, const double* nmartingale, double* deviance,
                             const double* ndeviance, double* score, const double* nscore,
                             double* dfbeta, const double* ndfbeta, double* dfbetas,
                             const double* ndfbetas, double* schoenfeld,
                             const double* nschoenfeld, double* scaledsch,
                             const double* nscaledsch, double* event_time,
                             const double* nevent_time, double* event_stratum,
                             const double* nevent_stratum, double* event_row,
                             const double* nevent_row, double* status_block) {
    // The order of the rows matters: the due lengths below are chosen by index, and slot must list
    // the members of ResidualOut in the same order.
    Output outs[kOutputs] = {
        {martingale, nmartingale, kResNMartingale, 0}, {deviance, ndeviance, kResNDeviance, 0},
        {score, nscore, kResNScore, 0},                {dfbeta, ndfbeta, kResNDfbeta, 0},
        {dfbetas, ndfbetas, kResNDfbetas, 0},          {schoenfeld, nschoenfeld, kResNSchoenfeld, 0},
        {scaledsch, nscaledsch, kResNScaled, 0},       {event_time, nevent_time, kResNEventTime, 0},
        {event_stratum, nevent_stratum, kResNEventStratum, 0},
        {event_row, nevent_row, kResNEventRow, 0}};
    // The lengths due: n, n p or d p, d; -1 while unknown (n or p unreadable,
    // n p out of range, or a status that is neither 0 nor 1 for d).
    int64_t nn = 0, pp = 0;
    // The division tests n p against 2^53 without forming a product that could overflow, and pp ==
    // 0 is handled first to avoid dividing by zero.
    const bool sized = read_sizes(n, p, nn, pp) && (pp == 0 || nn <= kMaxLength / pp);
    // The events are counted before read_input has checked the data, so that the lengths are also
    // known for a call that fails there. status is read only when n itself is readable.
    const int64_t d = sized ? event_rows(status, nn) : -1;
    for (int o = 0; o < kOutputs; ++o) {
        // Rows 0 and 1 have n cells, 2 to 4 have n p, 5 and 6 have d p, and 7 to 9 have d. With n
        // = 100, p = 3 and d = 40 that is 100, 300, 120 and 40.
        const int64_t rows = o < 2 ? nn : o < 5 ? nn * pp : o < 7 ? d * pp : d;
        // An unknown d makes only the event-sized outputs unknown; the first five keep their
        // lengths.
        outs[o].due = sized && (o < 5 || d >= 0) ? rows : -1;
    }

    Input in;
    Options opt;
    bool have_var = false;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    if (st.ok()) st = check_coef(coef, in.p, kResCoef);
    if (st.ok()) {
        int64_t k = 0;
        // The cast comes before the product because p may reach 2^20, whose square does not fit in
        // 32 bits.
        const int64_t due = static_cast<int64_t>(in.p) * in.p;
        if (!read_whole(nvar, 0, kMaxLength, k) || (k != 0 && k != due))
            st = Status{HAZKIT_COX_BAD_LENGTH, kResNVar, 0};
        else if (k == due && due > 0)
            have_var = true;
        // var is read only when nvar stated its full length; with nvar = 0 it is not touched and
        // have_var stays false. The same holds for p = 0.
        if (st.ok() && have_var) st = check_finite(var, due, kResVar);
    }
    if (st.ok()) st = read_options(opts, nopts, kResOpts, kResNOpts, opt);
    ResidualOut ro;
    double** slot[kOutputs] = {&ro.martingale, &ro.deviance, &ro.score, &ro.dfbeta, &ro.dfbetas,
                               &ro.schoenfeld, &ro.scaled, &ro.event_time, &ro.event_stratum,
                               &ro.event_row};
    // An unwanted output leaves its pointer in ro unset, which the variance test below takes as
    // not asked for. The first wrong length stops the loop and its cell's position is reported.
    for (int o = 0; o < kOutputs && st.ok(); ++o) {
        int64_t k = 0;
        if (!read_whole(outs[o].length, 0, kMaxLength, k) || (k != 0 && k != outs[o].due))
            st = Status{HAZKIT_COX_BAD_LENGTH, outs[o].arg, 0};
        else if (k > 0)
            *slot[o] = outs[o].array;
    }
    // dfbeta, dfbetas and the scaled Schoenfeld residuals need the variance.
    if (st.ok() && !have_var && in.p > 0 &&
        (ro.dfbeta != nullptr || ro.dfbetas != nullptr || ro.scaled != nullptr))
        st = Status{HAZKIT_COX_BAD_LENGTH, kResNVar, 0};
    if (st.ok()) {
        Sorted s;
        // residuals gets a null variance when none was given; the test above has already refused
        // the outputs that would need it.
        if (!build_sorted(in, nullptr, 0, s) || !residuals(s, coef, have_var ? var : nullptr,
                                                           opt.efron, ro))
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
    }
    put_status(status_block, st);
    if (st.ok()) return;
    // An array is filled only when its cell states exactly the length due, whatever caused the
    // failure. A cell with a wrong length gives no size to write by, so its array stays as the
    // caller left it.
    for (int o = 0; o < kOutputs; ++o) {
        int64_t k = 0;
        if (outs[o].due > 0 && read_whole(outs[o].length, 0, kMaxLength, k) && k == outs[o].due)
            nan_fill(outs[o].array, k);
    }
}

// Follows the same course as coxresid but with fixed results: rvar and score_test are both written
// on every call, and var is required, so p alone gives the length of both matrices.
HAZKIT_COX_API void coxrobust(const double* n, const double* p, const double* time,
                              const double* status, const double* start, const double* nstart,
                              const double* strata, const double* nstrata, const double* weights,
                              const double* nweights, const double* offset, const double* noffset,
                              const double* x, const double* coef, const double* var,
                              const double* opts, const double* nopts, const double* cluster,
                              const double* ncluster, double* rvar, double* score_test,
                              double* status_block) {
    Input in;
    Options opt;
    // Null means that no clusters were given, and robust_variance receives it that way.
    const double* ids = nullptr;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    if (st.ok()) st = check_coef(coef, in.p, kRobCoef);
    if (st.ok()) st = check_finite(var, static_cast<int64_t>(in.p) * in.p, kRobVar);
    if (st.ok()) st = read_options(opts, nopts, kRobOpts, kRobNOpts, opt);
    if (st.ok()) {
        int64_t k = 0;
        // ncluster must be 0 or n. Since n is at least 1, the two cases can't be confused.
        if (!read_whole(ncluster, 0, kMaxLength, k) || (k != 0 && k != in.n))
            st = Status{HAZKIT_COX_BAD_LENGTH, kRobNCluster, 0};
        else if (k == in.n) {
            ids = cluster;
            // Identifiers need only be finite; they need not be whole numbers or in order to pass
            // this check.
            st = check_finite(cluster, in.n, kRobCluster);
        }
    }
    if (st.ok()) {
        Sorted s;
        // robust_variance is reached only if the sort succeeded, and a false from either one
        // becomes the memory status.
        if (!build_sorted(in, nullptr, 0, s) ||
            !robust_variance(s, coef, var, opt.efron, opt.tol_chol, ids, rvar, score_test))
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
    }
    put_status(status_block, st);
    if (st.ok()) return;
    *score_test = kNaN;
    // rvar's length, p * p, is stated by p alone.
    int64_t pp = 0;
    // p is at most 2^20, so the product is at most 2^40. When p is unreadable, rvar is left
    // untouched.
    if (read_whole(p, 0, int64_t{1} << 20, pp)) nan_fill(rvar, pp * pp);
}

}  // extern "C"
