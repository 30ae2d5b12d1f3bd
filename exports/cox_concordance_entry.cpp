// coxconc: reads and checks every argument, runs the concordance walk
// (models/concordance.hpp), and on any failure leaves NaN in
// every result whose length is known and the reason in the status block.
#define HAZKIT_BUILDING 1
#include "include/hazkit/hazkit_cox.h"

#include <cmath>

#include "models/concordance.hpp"
#include "models/cox_data.hpp"

using namespace hazkit::cox;

namespace {

constexpr double kNaN = __builtin_nan("");
constexpr int64_t kMaxLength = int64_t{1} << 53;

// Argument positions of coxconc after the data; lp takes x's place.
enum ConcArg : int { kConcLp = kArgX, kConcCluster, kConcNCluster, kConcResult, kConcPer, kConcNPer };

}  // namespace

extern "C" {

HAZKIT_COX_API void coxconc(const double* n, const double* p, const double* time,
                            const double* status, const double* start, const double* nstart,
                            const double* strata, const double* nstrata, const double* weights,
                            const double* nweights, const double* offset, const double* noffset,
                            const double* lp, const double* cluster, const double* ncluster,
                            double* result, double* per_stratum, const double* nper,
                            double* status_block) {
    Input in;
    Status st;
    int64_t pp = 0;
    // The data as coxfit reads it, lp in the place of a one-column x.
    const double one = 1.0;
    if (!read_whole(n, 1, kMaxLength - 1, in.n)) {
        st = Status{HAZKIT_COX_BAD_COUNT, kArgN, 0};
    } else if (!read_whole(p, 0, int64_t{1} << 20, pp)) {
        st = Status{HAZKIT_COX_BAD_COUNT, kArgP, 0};
    } else {
        st = read_input(n, &one, time, status, start, nstart, strata, nstrata, weights, nweights,
                        offset, noffset, lp, in);
    }
    const double* cluster_values = nullptr;
    int64_t per = 0;
    if (st.ok()) {
        int64_t k = 0;
        if (!read_whole(ncluster, 0, kMaxLength, k) || (k != 0 && k != in.n)) {
            st = Status{HAZKIT_COX_BAD_LENGTH, kConcNCluster, 0};
        } else if (k == in.n) {
            cluster_values = cluster;
            for (int64_t j = 0; j < in.n && st.ok(); ++j)
                if (!std::isfinite(cluster[j])) st = Status{HAZKIT_COX_NOT_FINITE, kConcCluster, j + 1};
        }
    }
    if (st.ok() && !read_whole(nper, 0, kMaxLength, per))
        st = Status{HAZKIT_COX_BAD_LENGTH, kConcNPer, 0};
    if (st.ok()) {
        const int code = concordance(in, lp, cluster_values, ConcordanceOut{result, per_stratum, per});
        if (code != HAZKIT_COX_OK) st = Status{code, code == HAZKIT_COX_BAD_LENGTH ? kConcNPer : 0, 0};
    }
    status_block[0] = st.code;
    status_block[1] = st.arg;
    status_block[2] = static_cast<double>(st.row);
    if (st.ok()) return;
    for (int i = 0; i < HAZKIT_COX_NCONC; ++i) result[i] = kNaN;
    int64_t stated = 0;
    if (read_whole(nper, 0, kMaxLength, stated))
        for (int64_t i = 0; i < stated; ++i) per_stratum[i] = kNaN;
}

}  // extern "C"
