// Plain, literal versions of the 17 library routines, kept as the reference
// that the library's faster kernels must match bit for bit.
//
// Every routine here follows its algorithm step by step and in the stated
// order, with no fusion and no shortcuts:
//   - clin runs the covariate loop outside and the subject loop inside, making
//     NCOV passes over eta;
//   - soms0, soms0b and soms1 form eta and w in their own n-sized vectors with
//     separate clin and expo calls;
//   - comlik calls clin and expo itself and then soms0, which forms the
//     relative risks a second time;
//   - comlik1 and hazc build a RowTable of m separately allocated rows;
//   - kaplan, akaplan and nelson take nrisk and nevent from somdsom, hazc and
//     ahazc take nevent from ds, through one-element count cells.
//
// The signatures are those of the exported routines (every argument a pointer
// to doubles).  The exponential is the library's own `expo`, installed once
// with set_expo() before any routine that forms relative risks is called, so
// that the reference and the library agree to the last bit; plain::expo calls
// it on one element at a time (each element's bits may not depend on the
// length of the array or on where it lies in it).
//
// Only valid input is defined here: n >= 1 wherever idx[n-1] is read, every
// time slot in 0 .. m-1, outputs as long as their counts, no overlap.  Broken
// input may read or write out of bounds; the library's answers to it are
// tested on their own.  The one extension: ahazc with a fractional last index
// sizes its scratch by the slots its loops visit (ceil of the index), the
// extra slot's risk-set sum being 0.
#pragma once

#include <cstdint>

namespace plain {

inline constexpr int NCOV = 22;

using expo_fn = void (*)(const double* eta, const double* n, double* w);

// The exponential used by every routine below; must be set before use.
void set_expo(expo_fn fn);
expo_fn get_expo();

// Count cell read by truncation toward zero; NaN, +-inf and values whose
// truncation leaves int32 read as INT32_MIN.
int32_t read_count(double v);

// Time slot: trunc(idx - 1.0), read like a count.
int32_t slot_of(double idx);

void clin(const double* x, const double* n, const double* beta, double* eta);
void expo(const double* eta, const double* n, double* w);  // the installed one, per element

void soms0(const double* x, const double* idx, const double* n, const double* beta,
           double* s0);
void soms0b(const double* x, const double* idx, const double* n, const double* beta,
            double* s0b);
void soms0c(const double* w, const double* idx, const double* n, double* s0);
void soms1(const double* x, const double* idx, const double* n, const double* beta,
           double* const* s1);

void ds(const double* idx, const double* status, const double* n, const double* m,
        double* nevent);
void somdsom(const double* idx, const double* status, const double* n, const double* m,
             double* nrisk, double* nevent);
void nbriskb(const double* idx, const double* n, const double* len, const double* step,
             double* nrisk);
void nbrisk(const double* idx, const double* n, const double* len, const double* step,
            double* nriskgrid);

void kaplan(const double* idx, const double* n, const double* m, const double* status,
            double* surv, double* hvar);
void akaplan(const double* idx, const double* n, const double* m, const double* status,
             double* surv);
void nelson(const double* idx, const double* n, const double* m, const double* status,
            double* cumhaz, double* hvar);

void comlik(const double* x, const double* idx, const double* n, const double* beta,
            double* lik);
void comlik1(const double* x, const double* idx, const double* n, const double* beta,
             double* resid);

void hazc(const double* x, const double* idx, const double* status, const double* n,
          const double* beta, double* haz, double* dhaz, double* hvar);
void ahazc(const double* w, const double* idx, const double* status, const double* n,
           double* haz);

}  // namespace plain
