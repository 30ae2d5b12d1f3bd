// coxzph: the test of proportional hazards of a fitted Cox model
// (models/cox_zph.hpp).  Reads and checks every argument, sorts the data and
// computes the tests; on any failure NaN in every result and the reason in
// the status block.
#define HAZKIT_BUILDING 1
#include "include/hazkit/hazkit_cox.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "models/cox_data.hpp"
#include "models/cox_fit.hpp"
#include "models/cox_row_order.hpp"
#include "models/cox_zph.hpp"

using namespace hazkit::cox;

namespace {

constexpr double kNaN = __builtin_nan("");

// Argument positions of coxzph after the data.
enum ZphArg : int { kCoef = 14, kOpts, kNOpts, kTransform };

}  // namespace

extern "C" {

// Checks run in argument order and stop at the first failure. The centre, the row order and the
// test then run in that sequence, because zph_test takes the results of the other two.
HAZKIT_COX_API void coxzph(const double* n, const double* p, const double* time,
                           const double* status, const double* start, const double* nstart,
                           const double* strata, const double* nstrata, const double* weights,
                           const double* nweights, const double* offset, const double* noffset,
                           const double* x, const double* coef, const double* opts,
                           const double* nopts, const double* transform, double* chisq,
                           double* df, double* pvalue, double* status_block) {
    Input in;
    Options o;
    int64_t tr = 0;
    Status st = read_input(n, p, time, status, start, nstart, strata, nstrata, weights, nweights,
                           offset, noffset, x, in);
    if (st.ok()) {
        // Infinity is refused, while a NaN coefficient is let through to zph_test.
        for (int32_t a = 0; a < in.p && st.ok(); ++a)
            if (std::isinf(coef[a])) st = Status{HAZKIT_COX_NOT_FINITE, kCoef, a + 1};
    }
    if (st.ok()) st = read_options(opts, nopts, kOpts, kNOpts, o);
    // The code must be a whole number between the two named ends, which is what allows the cast to
    // TimeTransform below. A NaN is told apart from other refused values, so 1.5 or infinity gives
    // the bad-value code.
    if (st.ok() && !read_whole(transform, HAZKIT_COX_ZPH_KM, HAZKIT_COX_ZPH_IDENTITY, tr))
        st = Status{std::isnan(*transform) ? HAZKIT_COX_NOT_FINITE : HAZKIT_COX_BAD_VALUE,
                    kTransform, 0};
    if (st.ok()) {
        RowOrder s;
        const ZphOut out{chisq, df, pvalue};
        // One cell more than p, so that p = 0 does not ask malloc for zero bytes and get a null
        // that would be read as a failure.
        double* mean = static_cast<double*>(std::malloc(static_cast<size_t>(in.p + 1) * sizeof(double)));
        double offset_mean = 0.0;
        if (mean != nullptr) r_centre(in, mean, offset_mean);
        // The order of the tests matters: each step runs only if the one before it succeeded, and
        // any false is reported as lack of memory.
        if (mean == nullptr || !build_row_order(in, s) ||
            !zph_test(in, s, mean, coef, o.efron, static_cast<TimeTransform>(tr), o.tol_chol, out))
            st = Status{HAZKIT_COX_NO_MEMORY, 0, 0};
        std::free(mean);
    }
    status_block[0] = st.code;
    status_block[1] = st.arg;
    status_block[2] = static_cast<double>(st.row);
    if (st.ok()) return;
    int64_t pp = 0;
    // The results are sized by p alone. If p is unreadable they are left as they were and only the
    // status block tells of the failure.
    if (!read_whole(p, 0, int64_t{1} << 20, pp)) return;
    // The bound is inclusive because each result has p + 1 cells: for p = 3 the cells 0 to 3 are
    // filled, and for p = 0 the single cell 0.
    for (int64_t a = 0; a <= pp; ++a) chisq[a] = df[a] = pvalue[a] = kNaN;
}

}  // extern "C"
