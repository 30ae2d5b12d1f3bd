/*
 * hazkit: survival analysis under the proportional-hazards model.
 *
 * Every argument is a pointer to doubles and no routine returns a value.
 * Counts (n, m, len, step) arrive in one-element "count cells" and are read
 * by truncation toward zero; NaN, infinite and out-of-range counts read as
 * negative.  Subjects are sorted by time: idx[j] is the 1-based index of
 * subject j's distinct time, non-decreasing, last element m.  The covariate
 * matrix x holds n rows of HAZKIT_NCOV doubles, row-major.
 *
 * Inputs come first, outputs last; outputs are overwritten, never added to.
 * Where a result cannot be computed (a time index outside 1..m, scratch that
 * cannot be obtained, a negative stride), the outputs the routine would have
 * written are NaN.
 *
 * libhazkit_tarn exports all 17 routines; libhazkit exports 12 (not ds,
 * somdsom, soms0c, akaplan, ahazc).
 */
#ifndef HAZKIT_H
#define HAZKIT_H

#define HAZKIT_NCOV 22

/* On ELF the build hides everything by default and marks the routines; the
 * export list of each build then keeps exactly its names.  On Windows the
 * module-definition file generated from the same list is the only source of
 * exports. */
#if defined(HAZKIT_BUILDING) && !defined(_WIN32)
#  define HAZKIT_API __attribute__((visibility("default")))
#else
#  define HAZKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Linear predictor: eta[j] = sum_c beta[c] * x[j][c], covariate order. eta: n. */
HAZKIT_API void clin(const double *x, const double *n, const double *beta, double *eta);

/* Element-wise exponential: w[i] = exp(eta[i]). w: n; w may be eta. */
HAZKIT_API void expo(const double *eta, const double *n, double *w);

/* Risk-set sums of the relative risks: s0[k] = sum of w_j, slot(j) >= k. s0: m. */
HAZKIT_API void soms0(const double *x, const double *idx, const double *n,
                      const double *beta, double *s0);

/* Risk-set sum at each subject's own time: s0b[j] = s0[slot(j)]. s0b: n. */
HAZKIT_API void soms0b(const double *x, const double *idx, const double *n,
                       const double *beta, double *s0b);

/* Risk-set sums of caller weights w (full build only). s0: m. */
HAZKIT_API void soms0c(const double *w, const double *idx, const double *n, double *s0);

/* Risk-set first moments: s1[k][c] = sum of w_j * x[j][c], slot(j) >= k.
 * s1 is a table of m row pointers, each to HAZKIT_NCOV doubles; the rows are
 * written, the pointers never. */
HAZKIT_API void soms1(const double *x, const double *idx, const double *n,
                      const double *beta, double *const *s1);

/* Events per distinct time (full build only); m is used as a real: a
 * fractional m clears one slot more than its whole part. nevent: ceil(m). */
HAZKIT_API void ds(const double *idx, const double *status, const double *n,
                   const double *m, double *nevent);

/* Number at risk and events per distinct time (full build only). m each. */
HAZKIT_API void somdsom(const double *idx, const double *status, const double *n,
                        const double *m, double *nrisk, double *nevent);

/* Number at risk per distinct time, m = idx[n-1]; len and step have no effect. */
HAZKIT_API void nbriskb(const double *idx, const double *n, const double *len,
                        const double *step, double *nrisk);

/* Number at risk at distinct times 1, 1+step, 1+2*step, ... then zeros.
 * nriskgrid: ceil(len). */
HAZKIT_API void nbrisk(const double *idx, const double *n, const double *len,
                       const double *step, double *nriskgrid);

/* Kaplan-Meier survival and Greenwood's variance. surv, hvar: m. */
HAZKIT_API void kaplan(const double *idx, const double *n, const double *m,
                       const double *status, double *surv, double *hvar);

/* Kaplan-Meier survival alone (full build only). surv: m. */
HAZKIT_API void akaplan(const double *idx, const double *n, const double *m,
                        const double *status, double *surv);

/* Nelson-Aalen cumulative hazard and its variance. cumhaz, hvar: m. */
HAZKIT_API void nelson(const double *idx, const double *n, const double *m,
                       const double *status, double *cumhaz, double *hvar);

/* Partial-likelihood ratios: lik[j] = w_j / s0[slot(j)]. lik: n. */
HAZKIT_API void comlik(const double *x, const double *idx, const double *n,
                       const double *beta, double *lik);

/* Covariate residuals: resid[j][c] = x[j][c] - s1[slot(j)][c] / s0[slot(j)].
 * resid: n rows of HAZKIT_NCOV. */
HAZKIT_API void comlik1(const double *x, const double *idx, const double *n,
                        const double *beta, double *resid);

/* Breslow cumulative baseline hazard haz (m), its gradient with the sign
 * reversed dhaz (m rows of HAZKIT_NCOV) and variance term hvar (m). */
HAZKIT_API void hazc(const double *x, const double *idx, const double *status,
                     const double *n, const double *beta, double *haz, double *dhaz,
                     double *hvar);

/* Breslow hazard from caller weights (full build only). haz: ceil(idx[n-1]). */
HAZKIT_API void ahazc(const double *w, const double *idx, const double *status,
                      const double *n, double *haz);

#ifdef __cplusplus
}
#endif

#endif /* HAZKIT_H */
