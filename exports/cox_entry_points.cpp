// The exported routines of hazkit_cox: read and check every argument, build
// the sorted data, run the model, and on any failure leave NaN in every
// result whose length is known and the reason in the status block.
#define HAZKIT_BUILDING 1
#include "include/hazkit/hazkit_cox.h"

#include <cmath>
#include <cstdlib>

#include "models/cox_data.hpp"
#include "models/cox_fit.hpp"
#include "models/cox_likelihood.hpp"

using namespace hazkit::cox;

namespace {

constexpr double kNaN = __builtin_nan("");

// A count of 0 or less writes nothing, so a model without covariates (p = 0) needs no separate
// case on the failure path.
void nan_fill(double* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] = kNaN;
}

// The block is three doubles: the code, the 1-based argument position (0 when no argument is to
// blame) and the 1-based element or row (0 when the argument as a whole is meant).
void put_status(double* block, const Status& s) {
    block[0] = s.code;
    block[1] = s.arg;
    block[2] = static_cast<double>(s.row);
}

// The largest counts read_input accepts, to size the results of a failed call.
constexpr int64_t kMaxRows = (int64_t{1} << 53) - 1;
// The square of this bound is 2^40, so pp * pp stays well inside int64_t when the p by p results
// are sized.
constexpr int64_t kMaxCols = int64_t{1} << 20;

// Argument positions of coxfit after the data.
enum FitArg : int { kFitInit = 14, kFitNInit, kFitOpts, kFitNOpts };
// ... and of coxstep.
enum StepArg : int {
    // Positions count from 1 in the order of coxstep's parameter list: n is 1, x is 13 and coef is
    // 14. The enumerators must follow that list, because the status block reports them to the
    // caller.
    kStepCoef = 14, kStepCentre, kStepNCentre, kStepRange, kStepOpts, kStepNOpts, kStepCarry,
    kStepNCarry
};

}  // namespace

extern "C" {

// Each stage runs only while st is still ok, so the first failure is the one reported and the
// later arguments are not examined. The results are written by fit alone on success and
// overwritten with NaN on failure.
HAZKIT_COX_API void coxfit(const double* n, const double* p, const double* time,
                           const double* status, const double* start, const double* nstart,
                           const double* strata, const double* nstrata, const double* weights,
                           const double* nweights, const double* offset, const double* noffset,
                           const double* x, const double* init, const double* ninit,
                           const double* opts, const double* nopts, double* coef, double* var,
                           double* means, double* flags, double* lp, double* info,
                           double* status_block) {
    Input in;
    Options o;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    // Stays null when no starting values are given, and fit receives that null.
    const double* init_values = nullptr;
    if (st.ok()) {
        int64_t k = 0;
        // ninit must be 0 or exactly p. With p = 3, the counts 0 and 3 pass, while 2 is refused
        // with the position of ninit.
        if (!read_whole(ninit, 0, in.p, k) || (k != 0 && k != in.p)) {
            st = Status{HAZKIT_COX_BAD_LENGTH, kFitNInit, 0};
        } else if (k == in.p && in.p > 0) {
            init_values = init;
            // The loop condition includes st.ok(), so the scan ends at the first value that is not
            // finite and its 1-based place is kept.
            for (int32_t a = 0; a < in.p && st.ok(); ++a)
                if (!std::isfinite(init[a])) st = Status{HAZKIT_COX_NOT_FINITE, kFitInit, a + 1};
        }
    }
    if (st.ok()) st = read_options(opts, nopts, kFitOpts, kFitNOpts, o);
    if (st.ok()) {
        Sorted s;
        const FitOut out{coef, var, means, flags, lp, info};
        // The short circuit keeps fit from running on data that build_sorted could not build. A
        // false from either one is reported as lack of memory, with no argument named.
        if (!build_sorted(in, nullptr, 0, s) || !fit(s, init_values, o, out))
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
    }
    put_status(status_block, st);
    if (st.ok()) return;
    // info has a fixed length, so it can be filled even when neither n nor p is readable.
    nan_fill(info, HAZKIT_COX_NINFO);
    // The counts are read again from the arguments because read_input may have failed before
    // filling in. p and n are tested separately, so a bad p still leaves lp filled with NaN, and a
    // bad n still leaves the p-sized results filled.
    int64_t nn = 0, pp = 0;
    if (read_whole(p, 0, kMaxCols, pp)) {
        nan_fill(coef, pp);
        nan_fill(var, pp * pp);
        nan_fill(means, pp);
        nan_fill(flags, pp);
    }
    if (read_whole(n, 1, kMaxRows, nn)) nan_fill(lp, nn);
}

// One likelihood pass at given coefficients over a time range. The state in carry is copied to
// carry_out and advanced there, one block per stratum, so the number of strata comes from ncarry
// and not from the labels.
HAZKIT_COX_API void coxstep(const double* n, const double* p, const double* time,
                            const double* status, const double* start, const double* nstart,
                            const double* strata, const double* nstrata, const double* weights,
                            const double* nweights, const double* offset, const double* noffset,
                            const double* x, const double* coef, const double* centre,
                            const double* ncentre, const double* range, const double* opts,
                            const double* nopts, const double* carry, const double* ncarry,
                            double* loglik, double* score, double* imat, double* carry_out,
                            double* status_block) {
    Input in;
    Options o;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    int64_t ncar = 0, strata_count = 0;
    const double* centre_values = nullptr;
    if (st.ok()) {
        // Every coefficient must be finite here; NaN is refused as well as infinity.
        for (int32_t a = 0; a < in.p && st.ok(); ++a)
            if (!std::isfinite(coef[a])) st = Status{HAZKIT_COX_NOT_FINITE, kStepCoef, a + 1};
    }
    if (st.ok()) {
        int64_t k = 0;
        if (!read_whole(ncentre, 0, in.p, k) || (k != 0 && k != in.p)) {
            st = Status{HAZKIT_COX_BAD_LENGTH, kStepNCentre, 0};
        } else if (k == in.p && in.p > 0) {
            centre_values = centre;
            for (int32_t a = 0; a < in.p && st.ok(); ++a)
                if (!std::isfinite(centre[a])) st = Status{HAZKIT_COX_NOT_FINITE, kStepCentre, a + 1};
        }
    }
    // NaN is looked for before the order of the bounds, since a NaN would also fail the comparison
    // below and be reported as a bad value. Infinite bounds pass, so a range open at either end
    // can be given.
    if (st.ok() && (std::isnan(range[0]) || std::isnan(range[1])))
        st = Status{HAZKIT_COX_NOT_FINITE, kStepRange, std::isnan(range[0]) ? 1 : 2};
    // Equal bounds are refused too: 5 and 5 give a bad value at element 2.
    if (st.ok() && !(range[0] < range[1])) st = Status{HAZKIT_COX_BAD_VALUE, kStepRange, 2};
    if (st.ok()) st = read_options(opts, nopts, kStepOpts, kStepNOpts, o);
    if (st.ok()) {
        // ncarry must be a positive whole multiple of the block for one stratum. If a block had 6
        // cells, 18 cells would mean 3 strata and 20 would be refused.
        const int64_t block = carry_size(in.p);
        if (!read_whole(ncarry, block, int64_t{1} << 53, ncar) || ncar % block != 0) {
            st = Status{HAZKIT_COX_BAD_LENGTH, kStepNCarry, 0};
        } else {
            strata_count = ncar / block;
            // The bound keeps strata_count within int32_t, to which it is cast for build_sorted.
            if (strata_count > (int64_t{1} << 30)) st = Status{HAZKIT_COX_BAD_LENGTH, kStepNCarry, 0};
        }
    }
    if (st.ok()) {
        for (int64_t i = 0; i < ncar && st.ok(); ++i)
            if (!std::isfinite(carry[i])) st = Status{HAZKIT_COX_NOT_FINITE, kStepCarry, i + 1};
    }
    // Labels must be whole numbers from 1 to the number of carry blocks. With 3 blocks, 2 passes
    // while 2.5, 4 and NaN fail; NaN fails because the range test is negated.
    if (st.ok() && in.strata != nullptr) {
        for (int64_t j = 0; j < in.n && st.ok(); ++j) {
            const double v = in.strata[j];
            if (!(v >= 1.0 && v <= static_cast<double>(strata_count)) || v != std::trunc(v))
                st = Status{HAZKIT_COX_BAD_VALUE, kArgStrata, j + 1};
        }
    }
    if (st.ok()) {
        Sorted s;
        const int64_t pp = in.p;
        const int64_t tri = triangle(in.p);
        // The pass's scratch, the upper triangle of imat, and, without a
        // centre, p zeros to centre at (the data are then neither centred
        // at their means nor scaled).
        const int64_t zeros = centre_values == nullptr ? pp : 0;
        // One allocation holds three parts in this order: the pass's scratch, the tri cells of the
        // triangle, then the zeros. The pointers below rely on that order.
        const int64_t size = pass_scratch_size(in.n, in.p) + tri + zeros;
        auto* scratch = static_cast<double*>(std::malloc(static_cast<size_t>(size) * sizeof(double)));
        double* tri_imat = scratch != nullptr ? scratch + pass_scratch_size(in.n, in.p) : nullptr;
        if (scratch != nullptr && zeros > 0) {
            double* zero_centre = tri_imat + tri;
            for (int64_t a = 0; a < zeros; ++a) zero_centre[a] = 0.0;
            centre_values = zero_centre;
        }
        // Both failures end in the same code, and the free below accepts a null scratch.
        if (scratch == nullptr || !build_sorted(in, centre_values, static_cast<int32_t>(strata_count), s)) {
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
        } else {
            PassScratch w = split_pass_scratch(scratch, in.n, in.p);
            // malloc leaves the triangle undefined and score is the caller's memory, so both are
            // cleared before the pass is given them as its totals.
            for (int64_t i = 0; i < tri; ++i) tri_imat[i] = 0.0;
            for (int64_t a = 0; a < pp; ++a) score[a] = 0.0;
            for (int64_t i = 0; i < ncar; ++i) carry_out[i] = carry[i];
            Totals t{0.0, score, tri_imat};
            likelihood_pass(s, coef, o.efron, range[0], range[1], carry_out, w, t);
            *loglik = t.loglik;
            // tri_imat holds the upper triangle row by row. For p = 3, ab runs 0 to 5 over (0,0),
            // (0,1), (0,2), (1,1), (1,2), (2,2), and each cell is written to both mirrored places
            // of imat.
            int64_t ab = 0;
            for (int64_t a = 0; a < pp; ++a)
                for (int64_t b = a; b < pp; ++b, ++ab) {
                    imat[a * pp + b] = tri_imat[ab];
                    imat[b * pp + a] = tri_imat[ab];
                }
        }
        // centre_values may point into scratch, so this must come after the last use of it.
        std::free(scratch);
    }
    put_status(status_block, st);
    if (st.ok()) return;
    *loglik = kNaN;
    // As in coxfit, the lengths are read afresh and separately. carry_out is filled to the length
    // ncarry states, even when that length was itself refused for not being a multiple of the
    // block.
    int64_t pp = 0, nc = 0;
    if (read_whole(p, 0, kMaxCols, pp)) {
        nan_fill(score, pp);
        nan_fill(imat, pp * pp);
    }
    if (read_whole(ncarry, 0, int64_t{1} << 53, nc)) nan_fill(carry_out, nc);
}

}  // extern "C"
