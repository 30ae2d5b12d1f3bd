// The risk-set sums and first moments of riskset/risk_set_sums.hpp: soms0,
// soms0b, soms0c, soms1, and the scatter-add pass behind every routine built
// on them when the subjects are not in time order.
#include "riskset/risk_set_sums.hpp"

#include "frame/cumulation.hpp"
#include "frame/linear_predictor.hpp"
#include "riskset/risk_set_pass.hpp"
#include "riskset/time_order.hpp"

namespace hazkit::kernels {

namespace {

void nan_rows(Rows s1, int32_t m) noexcept {
    for (int32_t k = 0; k < m; ++k) fill_nan(s1.row(k), NCOV);
}

// soms1: row k = S1[k], streamed to rows that are aligned when there are
// many of them (kStreamSlots).
struct MomentsOut {
    static constexpr bool kSubjects = false;
    static constexpr bool kNeedW = false;
    Rows s1;
    bool stream;
    void slot(int32_t k, int32_t, int32_t, double, const double* m1) noexcept {
        double* r = s1.row(k);
        put_row(r, m1, stream && aligned16(r));
    }
    void subjects(int32_t, int32_t, const double*, double, const double*) noexcept {}
};

// soms0b: s0b[j] = S0[slot(j)] for the subjects of the slot.
struct PerSubjectOut {
    static constexpr bool kSubjects = true;
    static constexpr bool kNeedW = false;
    double* s0b;
    void slot(int32_t, int32_t, int32_t, double, const double*) noexcept {}
    void subjects(int32_t j0, int32_t j1, const double*, double s, const double*) noexcept {
        for (int32_t j = j0; j < j1; ++j) s0b[j] = s;
    }
};

// Subjects in time order, forward: each chunk's relative risks (formed once,
// as clin then expo), then each slot's own sum T0 straight into s0 by the
// sorted scatter-add, and at the end the reverse cumulation over s0, as the
// scatter-add pass does: its additions in its order.  x streams forward.
// False, s0 partly written, when the subjects are not in order.
// With `below` (not null), *below is left true when every subject's slot is
// at most its own index, slot(j) <= j, and set false otherwise.  With w_out
// (not null), w_out[j] receives the relative risk of subject j.
bool forward_sums(const double* x, const double* idx, int32_t n, const double* beta, int32_t m,
                  double* s0, bool* below = nullptr, double* w_out = nullptr) noexcept {
    double eta[kChunk];
    double w_chunk[kChunk];
    Carry c;
    int32_t above = 0;  // largest slot(j) - j seen, when asked
    auto chunk = [&](const ChunkScan& scan, int, int32_t cnt, int32_t j0, int32_t) {
        double* w = w_out != nullptr ? w_out + j0 : w_chunk;
        relative_risk_stream(x, n, j0, cnt, +1, kChunk, beta, eta, w);
        chunk_scatter_add(scan, w, cnt, cnt, c, s0, 0);
        if (below != nullptr) {
            int32_t most = scan.sl[0] - j0;
            for (int32_t i = 1; i < cnt; ++i) {
                const int32_t d = scan.sl[i] - (j0 + i);
                most = d > most ? d : most;
            }
            above = most > above ? most : above;
        }
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk);
    if (last == -2) return false;
    if (below != nullptr) *below = above <= 0;
    for (int32_t k = last + 1; k < m; ++k) s0[k] = 0.0;
    reverse_cumulate(s0, m);
    return true;
}

}  // namespace

bool forward_risk_set_sums(const double* x, const double* idx, int32_t n, const double* beta,
                           int32_t m, double* s0, double* w) noexcept {
    return n >= 1 && forward_sums(x, idx, n, beta, m, s0, nullptr, w);
}

void risk_set_sums(const double* x, const double* idx, int32_t n, const double* beta,
                   int32_t m, double* s0) noexcept {
    if (n >= 1 && forward_sums(x, idx, n, beta, m, s0)) return;
    risk_set_pass(x, idx, n, beta, m, s0, Rows{}, nullptr);
}

void risk_set_moments(const double* x, const double* idx, int32_t n, const double* beta,
                      int32_t m, Rows s1) noexcept {
    MomentsOut out{s1, m >= kStreamSlots};
    const bool done = moments_pass(x, idx, n, beta, m, out);
    if (out.stream) stream_fence();
    if (done) return;
    risk_set_pass(x, idx, n, beta, m, nullptr, s1, nullptr);
}

bool risk_set_pass(const double* x, const double* idx, int32_t n, const double* beta,
                   int32_t m, double* s0, Rows s1, double* w_out) noexcept {
    if (s0 != nullptr) clear(s0, m);
    if (s1)
        for (int32_t k = 0; k < m; ++k) clear(s1.row(k), NCOV);

    double eta[kBlock];
    double w[kBlock];
    bool ok = true;
    for (int32_t j0 = 0; j0 < n && ok; j0 += kBlock) {
        const int32_t nb = n - j0 < kBlock ? n - j0 : kBlock;
        const double* xb = x + static_cast<int64_t>(j0) * NCOV;
        relative_risk(xb, beta, eta, w, nb);
        if (w_out != nullptr)
            for (int32_t i = 0; i < nb; ++i) w_out[j0 + i] = w[i];
        if (s0 != nullptr && !scatter_add(s0, m, idx + j0, w, nb)) ok = false;
        if (ok && s1) {
            // s1[k][c] = (w_j * x[j][c]) + s1[k][c], subject order
            for (int32_t i = 0; i < nb; ++i) {
                const int32_t k = slot_of(idx[j0 + i]);
                if (!slot_in_range(k, m)) {
                    ok = false;
                    break;
                }
                double* r = s1.row(k);
                const double* xr = xb + static_cast<int64_t>(i) * NCOV;
                for (int c = 0; c < NCOV; ++c) r[c] = (w[i] * xr[c]) + r[c];
            }
        }
    }
    if (!ok) {
        if (s0 != nullptr) fill_nan(s0, m);
        if (s1) nan_rows(s1, m);
        return false;
    }
    if (s0 != nullptr) reverse_cumulate(s0, m);
    if (s1) {
        // s1[k][c] = s1[k][c] + s1[k+1][c], k = m-2 down to 0
        for (int32_t k = m - 2; k >= 0; --k) {
            double* r = s1.row(k);
            const double* next = s1.row(k + 1);
            for (int c = 0; c < NCOV; ++c) r[c] = r[c] + next[c];
        }
    }
    return true;
}

#if HAZKIT_FULL  // soms0c and ahazc: the full build only
bool weighted_risk_set_sums(const double* w, const double* idx, int32_t n, int32_t m,
                            double* s0) noexcept {
    // Subjects in time order: the scatter-add straight from the runs.
    Carry c;
    auto chunk = [&](const ChunkScan& scan, int, int32_t cnt, int32_t j0, int32_t) {
        chunk_scatter_add(scan, w + j0, cnt, n - j0, c, s0, 0);
    };
    const int32_t last = for_sorted_chunks(idx, n, m, chunk, w);
    if (last != -2) {
        for (int32_t k = last + 1; k < m; ++k) s0[k] = 0.0;
        reverse_cumulate(s0, m);
        return true;
    }
    clear(s0, m);
    if (!scatter_add(s0, m, idx, w, n)) {
        fill_nan(s0, m);
        return false;
    }
    reverse_cumulate(s0, m);
    return true;
}
#endif

void risk_set_sums_per_subject(const double* x, const double* idx, int32_t n,
                               const double* beta, int32_t m, double* s0b) noexcept {
    // Subjects in time order with slot(j) <= j for every j (no slot left
    // empty below a subject, so m <= n): soms0's forward pass puts s0 into
    // s0b[0 .. m-1], and from the last subject to the first s0b[j] takes
    // s0[slot(j)].  Element j is overwritten only after every subject that
    // reads it (those of slot j, all at j or above) has been written, so x
    // streams forward once, with no m-sized scratch (at n = 1e5 1.2x to 1.7x
    // the backward pass below, which serves every other input in time order).
    if (n >= 1 && m >= 1 && m <= n) {
        bool below = false;
        if (forward_sums(x, idx, n, beta, m, s0b, &below) && below) {
            for (int32_t j = n - 1; j >= 0; --j) s0b[j] = s0b[slot_of(idx[j])];
            return;
        }
    }
    PerSubjectOut out{s0b};
    if (backward_risk_set_pass<NoColumns>(x, idx, n, beta, m, out)) return;
    Scratch s0(m);
    if (!s0.ok() || !risk_set_pass(x, idx, n, beta, m, s0.get(), Rows{}, nullptr)) {
        fill_nan(s0b, n);
        return;
    }
    for (int32_t j = 0; j < n; ++j) s0b[j] = s0.get()[slot_of(idx[j])];
}

}  // namespace hazkit::kernels
