// Literal versions of the library routines; see plain.hpp.
#include "plain/plain.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace plain {

namespace {

// Computes survival-analysis quantities from subjects that each carry a 1-based time index:
// risk-set sums, counts at risk, survival and hazard curves, and per-subject likelihood terms. The
// common pattern is to scatter subjects into time slots, then add the slots from last to first, so
// that slot k holds the total over subjects with slot k or later. Routines that take beta first
// pass through clin and expo to get one weight per subject, and the curve routines then accumulate
// forward over the slots. The sole shared state is this function pointer: it starts null and expo
// calls it unchecked, so set_expo must run before anything that reaches expo.
expo_fn g_expo = nullptr;

// m = trunc(idx[n-1]).
int32_t last_index(const double* idx, int32_t n) { return read_count(idx[n - 1]); }

// RowTable of m rows, each a block of its own, released in reverse.
struct RowTable {
    std::vector<double*> rows;
    // Row contents are left uninitialised by malloc; soms1 clears them before it adds anything.
    explicit RowTable(int32_t m) {
        rows.resize(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; ++k)
            rows[static_cast<size_t>(k)] = static_cast<double*>(std::malloc(NCOV * sizeof(double)));
    }
    // Frees the rows first to last; the vector then releases the pointer array itself.
    ~RowTable() {
        for (double* r : rows) std::free(r);
    }
    // A copy would hold the same row pointers and free them a second time.
    RowTable(const RowTable&) = delete;
    RowTable& operator=(const RowTable&) = delete;
    // The pointers stay owned by the RowTable and are valid for as long as it lives.
    double* const* table() const { return rows.data(); }
};

}  // namespace

void set_expo(expo_fn fn) { g_expo = fn; }
expo_fn get_expo() { return g_expo; }

int32_t read_count(double v) {
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(v)) return INT32_MIN;
    const double t = std::trunc(v);
    // The range is tested after truncation, so 2147483647.9 is still accepted as 2147483647, while
    // 2147483648.0 gives INT32_MIN. Both bounds are exact in double.
    if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// Maps the 1-based index to a 0-based slot: 1.0 gives 0 and 2.7 gives trunc(1.7) = 1.
int32_t slot_of(double idx) { return read_count(idx - 1.0); }

// Linear predictor, covariate loop outside:
//   for c, for j: eta[j] = beta[c]*x[j][c] + eta[j].
void clin(const double* x, const double* n, const double* beta, double* eta) {
    const int32_t nn = read_count(*n);
    // Clearing comes first because the passes below accumulate into eta. Row j of x starts at j *
    // NCOV.
    for (int32_t j = 0; j < nn; ++j) eta[j] = 0.0;
    for (int c = 0; c < NCOV; ++c)
        for (int32_t j = 0; j < nn; ++j) eta[j] = beta[c] * x[j * NCOV + c] + eta[j];
}

// One argument per call: the installed exponential's single-element path, so
// that its chunks and vector lanes over a whole array are held to it.
void expo(const double* eta, const double* n, double* w) {
    // The count is itself passed as a pointer to double, hence a cell holding 1.0.
    const double one = 1.0;
    const int32_t nn = read_count(*n);
    for (int32_t i = 0; i < nn; ++i) g_expo(eta + i, &one, w + i);
}

void soms0(const double* x, const double* idx, const double* n, const double* beta,
           double* s0) {
    const int32_t nn = read_count(*n);
    // The slot count is taken from the last subject, so that subject must hold the largest index;
    // the others may come in any order.
    const int32_t m = last_index(idx, nn);
    std::vector<double> eta(static_cast<size_t>(nn)), w(static_cast<size_t>(nn));
    clin(x, n, beta, eta.data());
    expo(eta.data(), n, w.data());
    for (int32_t k = 0; k < m; ++k) s0[k] = 0.0;
    // Tied subjects add into the same slot in subject order, and that order fixes how the sum
    // rounds.
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        s0[k] = w[static_cast<size_t>(j)] + s0[k];
    }
    // Turns per-slot sums into risk-set sums. It starts at m - 2 because the last slot is already
    // its own total; slot sums 3, 0, 4 become 7, 4, 4.
    for (int32_t k = m - 2; k >= 0; --k) s0[k] = s0[k] + s0[k + 1];
}

void soms0b(const double* x, const double* idx, const double* n, const double* beta,
            double* s0b) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    std::vector<double> eta(static_cast<size_t>(nn)), w(static_cast<size_t>(nn));
    std::vector<double> s0(static_cast<size_t>(m));
    clin(x, n, beta, eta.data());
    expo(eta.data(), n, w.data());
    for (int32_t k = 0; k < m; ++k) s0[static_cast<size_t>(k)] = 0.0;
    for (int32_t j = 0; j < nn; ++j) {
        const auto k = static_cast<size_t>(slot_of(idx[j]));
        s0[k] = w[static_cast<size_t>(j)] + s0[k];
    }
    for (int32_t k = m - 2; k >= 0; --k)
        s0[static_cast<size_t>(k)] = s0[static_cast<size_t>(k)] + s0[static_cast<size_t>(k) + 1];
    // Copies each slot's risk-set sum back to its subjects, so the output has n elements rather
    // than m and tied subjects get the same value.
    for (int32_t j = 0; j < nn; ++j) s0b[j] = s0[static_cast<size_t>(slot_of(idx[j]))];
}

// Same sums as soms0, but with the weights supplied by the caller, so the installed exponential is
// not needed.
void soms0c(const double* w, const double* idx, const double* n, double* s0) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    for (int32_t k = 0; k < m; ++k) s0[k] = 0.0;
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        s0[k] = w[j] + s0[k];
    }
    for (int32_t k = m - 2; k >= 0; --k) s0[k] = s0[k] + s0[k + 1];
}

// Weighted covariate sums over the risk sets: s1[k][c] is the total of w * x[c] over subjects in
// slot k or later. Rows are reached through pointers and need not be contiguous.
void soms1(const double* x, const double* idx, const double* n, const double* beta,
           double* const* s1) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    std::vector<double> eta(static_cast<size_t>(nn)), w(static_cast<size_t>(nn));
    clin(x, n, beta, eta.data());
    expo(eta.data(), n, w.data());
    for (int32_t k = 0; k < m; ++k)
        for (int c = 0; c < NCOV; ++c) s1[k][c] = 0.0;
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        for (int c = 0; c < NCOV; ++c)
            s1[k][c] = (w[static_cast<size_t>(j)] * x[j * NCOV + c]) + s1[k][c];
    }
    // Row k + 1 must already be cumulated when row k reads it, hence the descending order.
    for (int32_t k = m - 2; k >= 0; --k)
        for (int c = 0; c < NCOV; ++c) s1[k][c] = s1[k][c] + s1[k + 1][c];
}

void ds(const double* idx, const double* status, const double* n, const double* m,
        double* nevent) {
    const int32_t nn = read_count(*n);
    // The bound is compared as a double, so a fractional count clears one slot more than its
    // truncation: 3.5 clears slots 0 to 3. ahazc passes such a value straight through.
    for (int32_t i = 0; static_cast<double>(i) < *m; ++i) nevent[i] = 0.0;
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        nevent[k] = status[j] + nevent[k];
    }
}

void somdsom(const double* idx, const double* status, const double* n, const double* m,
             double* nrisk, double* nevent) {
    const int32_t nn = read_count(*n);
    const int32_t mm = read_count(*m);
    for (int32_t i = 0; i < mm; ++i) {
        nrisk[i] = 0.0;
        nevent[i] = 0.0;
    }
    // With indices 1, 1, 2, 4, 4 and m = 4 the slot counts are 2, 1, 0, 2, which the reverse pass
    // turns into 5, 3, 2, 2 at risk. Event counts stay per slot and are not cumulated.
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        nrisk[k] = nrisk[k] + 1.0;
        nevent[k] = status[j] + nevent[k];
    }
    for (int32_t k = mm - 2; k >= 0; --k) nrisk[k] = nrisk[k] + nrisk[k + 1];
}

namespace {

// Number at risk per slot: clear, scatter-add of 1, reverse cumulation.
void count_at_risk(const double* idx, int32_t n, int32_t m, double* nrisk) {
    for (int32_t k = 0; k < m; ++k) nrisk[k] = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = slot_of(idx[j]);
        nrisk[k] = nrisk[k] + 1.0;
    }
    for (int32_t k = m - 2; k >= 0; --k) nrisk[k] = nrisk[k] + nrisk[k + 1];
}

}  // namespace

// Takes the same arguments as nbrisk but ignores the last two inputs, writing the count at risk
// for each slot up to the last index.
void nbriskb(const double* idx, const double* n, const double*, const double*, double* nrisk) {
    const int32_t nn = read_count(*n);
    count_at_risk(idx, nn, last_index(idx, nn), nrisk);
}

void nbrisk(const double* idx, const double* n, const double* len, const double* step,
            double* nriskgrid) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    const int32_t st = read_count(*step);
    std::vector<double> nrisk(static_cast<size_t>(m));
    count_at_risk(idx, nn, m, nrisk.data());
    int32_t c;
    // Chooses how many grid points fall on existing slots. With m = 10 and step 3, len = 3 gives 9
    // <= 10, so c = 3 and slots 0, 3, 6 are read. For len = 5, 15 > 10, so c = 9 / 3 + 1 = 4:
    // slots 0, 3, 6, 9 are read and the fifth point becomes 0.
    if (*len * static_cast<double>(st) <= static_cast<double>(m))
        c = read_count(*len);
    else
        c = ((m - 1) / st) + 1;
    for (int32_t i = 0; i < c; ++i) nriskgrid[i] = nrisk[static_cast<size_t>(i * st)];
    for (int32_t i = c; static_cast<double>(i) < *len; ++i) nriskgrid[i] = 0.0;
}

void kaplan(const double* idx, const double* n, const double* m, const double* status,
            double* surv, double* hvar) {
    const int32_t mm = read_count(*m);
    std::vector<double> nrisk(static_cast<size_t>(mm)), nevent(static_cast<size_t>(mm));
    somdsom(idx, status, n, m, nrisk.data(), nevent.data());
    const double* r = nrisk.data();
    const double* d = nevent.data();
    // Slot 0 is written before the loop since it has no predecessor, so m must be at least 1.
    surv[0] = 1.0 - d[0] / r[0];
    // Holds the raw running sum of d / ((r - d) * r) for now. If everyone at risk has the event,
    // the divisor is 0 and the sum becomes infinite.
    hvar[0] = d[0] / ((r[0] - d[0]) * r[0]);
    for (int32_t k = 1; k < mm; ++k) {
        surv[k] = (1.0 - d[k] / r[k]) * surv[k - 1];
        hvar[k] = d[k] / ((r[k] - d[k]) * r[k]) + hvar[k - 1];
    }
    // Scaling by surv squared waits for a pass of its own because the recurrence above needs the
    // unscaled hvar[k - 1]. With r = 5 and d = 1 in slot 0, surv is 0.8 and hvar is 0.8 * 0.05 *
    // 0.8 = 0.032. Where surv is 0 and the sum infinite, the product is NaN.
    for (int32_t k = 0; k < mm; ++k) hvar[k] = (surv[k] * hvar[k]) * surv[k];
}

void akaplan(const double* idx, const double* n, const double* m, const double* status,
             double* surv) {
    const int32_t mm = read_count(*m);
    std::vector<double> nrisk(static_cast<size_t>(mm)), nevent(static_cast<size_t>(mm));
    somdsom(idx, status, n, m, nrisk.data(), nevent.data());
    const double* r = nrisk.data();
    const double* d = nevent.data();
    // The same survival recurrence as in kaplan, without the variance.
    surv[0] = 1.0 - d[0] / r[0];
    for (int32_t k = 1; k < mm; ++k) surv[k] = (1.0 - d[k] / r[k]) * surv[k - 1];
}

void nelson(const double* idx, const double* n, const double* m, const double* status,
            double* cumhaz, double* hvar) {
    const int32_t mm = read_count(*m);
    std::vector<double> nrisk(static_cast<size_t>(mm)), nevent(static_cast<size_t>(mm));
    somdsom(idx, status, n, m, nrisk.data(), nevent.data());
    const double* r = nrisk.data();
    const double* d = nevent.data();
    cumhaz[0] = d[0] / r[0];
    // The grouping of the products fixes the rounding, so it should not be rearranged. For r = 5
    // and d = 1 the hazard term is 0.2 and the variance term 4 / 125 = 0.032; when d equals r the
    // variance term is 0.
    hvar[0] = ((r[0] - d[0]) * d[0]) / ((r[0] * r[0]) * r[0]);
    for (int32_t k = 1; k < mm; ++k) {
        cumhaz[k] = d[k] / r[k] + cumhaz[k - 1];
        hvar[k] = ((r[k] - d[k]) * d[k]) / ((r[k] * r[k]) * r[k]) + hvar[k - 1];
    }
}

void comlik(const double* x, const double* idx, const double* n, const double* beta,
            double* lik) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    std::vector<double> eta(static_cast<size_t>(nn)), w(static_cast<size_t>(nn));
    std::vector<double> s0(static_cast<size_t>(m));
    clin(x, n, beta, eta.data());
    expo(eta.data(), n, w.data());
    soms0(x, idx, n, beta, s0.data());
    // Each weight is divided by the sum over its own risk set, which includes the subject itself.
    for (int32_t j = 0; j < nn; ++j)
        lik[j] = w[static_cast<size_t>(j)] / s0[static_cast<size_t>(slot_of(idx[j]))];
}

void comlik1(const double* x, const double* idx, const double* n, const double* beta,
             double* resid) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    std::vector<double> s0(static_cast<size_t>(m));
    RowTable s1(m);
    soms0(x, idx, n, beta, s0.data());
    soms1(x, idx, n, beta, s1.table());
    // The residual is the subject's covariate minus the weighted mean of that covariate over its
    // risk set, s1 / s0.
    for (int32_t j = 0; j < nn; ++j) {
        const int32_t k = slot_of(idx[j]);
        for (int c = 0; c < NCOV; ++c)
            resid[j * NCOV + c] =
                x[j * NCOV + c] - (s1.table()[k][c] / s0[static_cast<size_t>(k)]);
    }
}

void hazc(const double* x, const double* idx, const double* status, const double* n,
          const double* beta, double* haz, double* dhaz, double* hvar) {
    const int32_t nn = read_count(*n);
    const int32_t m = last_index(idx, nn);
    std::vector<double> s0(static_cast<size_t>(m)), nevent(static_cast<size_t>(m));
    RowTable s1(m);
    // ds takes its slot count through a pointer to double, so the integer m needs a cell.
    const double mcell = static_cast<double>(m);
    ds(idx, status, n, &mcell, nevent.data());
    soms0(x, idx, n, beta, s0.data());
    soms1(x, idx, n, beta, s1.table());
    // First stores per-slot increments; a slot without events adds 0 as long as its risk-set sum
    // is nonzero. For d = 2 and s = 4 the hazard increment is 0.5 and the variance increment 2 /
    // 16 = 0.125.
    for (int32_t k = 0; k < m; ++k) {
        const double d = nevent[static_cast<size_t>(k)];
        const double s = s0[static_cast<size_t>(k)];
        haz[k] = d / s;
        hvar[k] = d / (s * s);
        for (int c = 0; c < NCOV; ++c) dhaz[k * NCOV + c] = (s1.table()[k][c] * d) / (s * s);
    }
    // Cumulates in ascending order, in place, so that slot k - 1 is already a running total when
    // slot k adds it.
    for (int32_t k = 1; k < m; ++k) {
        haz[k] = haz[k] + haz[k - 1];
        hvar[k] = hvar[k] + hvar[k - 1];
        for (int c = 0; c < NCOV; ++c)
            dhaz[k * NCOV + c] = dhaz[k * NCOV + c] + dhaz[(k - 1) * NCOV + c];
    }
}

void ahazc(const double* w, const double* idx, const double* status, const double* n,
           double* haz) {
    const int32_t nn = read_count(*n);
    const double last = idx[nn - 1];
    // Slots visited by the loops below: k = 0, 1, ... while k < last.
    int32_t visited = 0;
    while (static_cast<double>(visited) < last) ++visited;
    // For a last index of 3.5, four slots are visited. ds clears all four, but soms0c truncates
    // the index to 3, so the fourth sum keeps its initial 0 and haz[3] comes out as 0 / 0, a NaN.
    std::vector<double> s0(static_cast<size_t>(visited), 0.0), nevent(static_cast<size_t>(visited));
    ds(idx, status, n, &last, nevent.data());
    soms0c(w, idx, n, s0.data());
    for (int32_t k = 0; static_cast<double>(k) < last; ++k)
        haz[k] = nevent[static_cast<size_t>(k)] / s0[static_cast<size_t>(k)];
    for (int32_t k = 1; static_cast<double>(k) < last; ++k) haz[k] = haz[k] + haz[k - 1];
}

}  // namespace plain
