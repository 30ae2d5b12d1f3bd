// Risk-set sums and first moments.
//   s0[k]    = sum of w_j          over subjects with slot(j) >= k
//   s1[k][c] = sum of w_j * x[j][c] over subjects with slot(j) >= k
// formed by one scatter-add in subject order and one reverse cumulation
// (last slot to first).  One of riskset's two public headers (with
// riskset/event_counts.hpp): the routines, and for the estimators the pass of
// riskset/risk_set_pass.hpp for subjects in time order.
#pragma once

#include "frame/frame.hpp"
#include "riskset/risk_set_pass.hpp"

namespace hazkit::kernels {

// Rows of a per-time matrix: either a table of m row pointers (a RowTable) or
// one block of m rows of NCOV doubles.
struct Rows {
    double* const* table = nullptr;
    double* block = nullptr;

    double* row(int32_t k) const noexcept {
        return table != nullptr ? table[k] : block + static_cast<int64_t>(k) * NCOV;
    }
    explicit operator bool() const noexcept { return table != nullptr || block != nullptr; }
};

// The fused pass behind soms0, soms1, comlik, comlik1 and hazc.  For each block
// of subjects it forms eta and w = exp(eta) once (bit for bit clin then expo),
// then scatter-adds w into s0 and w * x[j][c] into the rows of s1, each in
// subject order; finally it reverse-cumulates both.  Outputs that are null are
// skipped; w_out, when given, receives the n relative risks.
// s0: m; s1: m rows; w_out: n.  Requires n >= 1.
// Returns false when a slot lies outside 0 .. m-1: s0 and the rows of s1 are
// then NaN (w_out is left to the caller).
bool risk_set_pass(const double* x, const double* idx, int32_t n, const double* beta,
                   int32_t m, double* s0, Rows s1, double* w_out) noexcept;

// soms0's kernel: s0 (m).  soms1's kernel: the m rows of s1.  Subjects in time
// order take a forward chunk pass (soms0) or the backward pass
// (riskset/risk_set_pass.hpp, soms1), others risk_set_pass; all give the same
// bits.
void risk_set_sums(const double* x, const double* idx, int32_t n, const double* beta,
                   int32_t m, double* s0) noexcept;
void risk_set_moments(const double* x, const double* idx, int32_t n, const double* beta,
                      int32_t m, Rows s1) noexcept;

// Subjects in time order: soms0's forward pass, s0 (m) and each subject's
// relative risk into w (n).  False, s0 and w partly written, when the
// subjects are not in time order (or a slot lies outside 0 .. m-1).
bool forward_risk_set_sums(const double* x, const double* idx, int32_t n, const double* beta,
                           int32_t m, double* s0, double* w) noexcept;

// soms0c's kernel: s0 from caller-supplied weights w (n), s0: m.
// Returns false (s0 NaN) on a slot outside 0 .. m-1.
bool weighted_risk_set_sums(const double* w, const double* idx, int32_t n, int32_t m,
                            double* s0) noexcept;

// soms0b's kernel: s0b[j] = s0[slot(j)], s0b: n.  Subjects out of time order
// need m doubles of scratch.
void risk_set_sums_per_subject(const double* x, const double* idx, int32_t n,
                               const double* beta, int32_t m, double* s0b) noexcept;

}  // namespace hazkit::kernels
