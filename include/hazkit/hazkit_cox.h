/*
 * hazkit_cox: the Cox proportional-hazards model by maximum partial likelihood.
 *
 * The same calling convention as hazkit.h: every argument is a pointer to
 * doubles, counts arrive in one-element count cells, no routine returns a
 * value.  Unlike the routines of hazkit.h these check everything and report
 * through a status block of three doubles:
 *   status[0]  a code below (0: success)
 *   status[1]  the 1-based position of the offending argument (0: none)
 *   status[2]  the 1-based row of the offending element (0: none)
 * On any failure every result is NaN.  Nothing is read or written beyond the
 * lengths that the count cells and length cells state.
 *
 * Data, one row per observation, in any order (the engine sorts them):
 *   n        count cell: rows (a whole number, 1 <= n < 2^53)
 *   p        count cell: covariates (a whole number >= 0)
 *   time     n: the event or censoring time; for counting-process data the
 *            stop time of the interval (start, stop]
 *   status   n: 1 for an event at `time`, 0 for a censoring
 *   start    n or absent: interval starts, start < time; the row is at risk at
 *            every event time t with start < t <= time
 *   strata   n or absent: any finite values; rows with equal values share a
 *            baseline hazard, strata ordered by value
 *   weights  n or absent: case weights, finite and >= 0
 *   offset   n or absent: a fixed term of the linear predictor
 *   x        n rows of p doubles, row-major
 * An optional array is absent when its length cell (the argument after it)
 * holds 0; otherwise the length cell must hold n.
 */
#ifndef HAZKIT_COX_H
#define HAZKIT_COX_H

#if defined(HAZKIT_BUILDING) && !defined(_WIN32)
#  define HAZKIT_COX_API __attribute__((visibility("default")))
#else
#  define HAZKIT_COX_API
#endif

/* Status codes, status[0]. */
#define HAZKIT_COX_OK 0          /* success */
#define HAZKIT_COX_BAD_COUNT 1   /* a count cell is not a whole number in range */
#define HAZKIT_COX_BAD_LENGTH 2  /* a length cell is neither 0 nor the length due */
#define HAZKIT_COX_NOT_FINITE 3  /* NaN or an infinity where a finite number is due */
#define HAZKIT_COX_BAD_VALUE 4   /* status not 0/1, weight < 0, start >= time, an
                                    option or stratum code out of range */
#define HAZKIT_COX_NO_MEMORY 5   /* scratch memory could not be obtained */

/* Options, opts[0 .. nopts-1]; an element beyond nopts takes its default. */
#define HAZKIT_COX_OPT_TIES 0     /* 0 Breslow, 1 Efron; default 1 */
#define HAZKIT_COX_OPT_MAXITER 1  /* Newton-Raphson iterations, whole >= 0; default 20 */
#define HAZKIT_COX_OPT_EPS 2      /* convergence: |1 - l_old/l_new| <= eps; default 1e-9 */
#define HAZKIT_COX_OPT_TOLCHOL 3  /* pivot tolerance of the Cholesky, relative to the
                                     largest diagonal element; default 2^-39 */
#define HAZKIT_COX_OPT_TOLINF 4   /* a coefficient tends to infinity when the step
                                     still due exceeds eps and tolinf * |coef|;
                                     default sqrt(eps) */
#define HAZKIT_COX_NOPTS 5

/* Results of coxfit, info[0 .. HAZKIT_COX_NINFO-1]. */
#define HAZKIT_COX_INFO_LOGLIK0 0   /* log partial likelihood at the initial values */
#define HAZKIT_COX_INFO_LOGLIK 1    /* ... at the final coefficients */
#define HAZKIT_COX_INFO_SCORE 2     /* score test at the initial values */
#define HAZKIT_COX_INFO_WALD 3      /* Wald test of the final coefficients */
#define HAZKIT_COX_INFO_LR 4        /* likelihood-ratio test, 2 (loglik - loglik0) */
#define HAZKIT_COX_INFO_DF 5        /* degrees of freedom: coefficients not aliased */
#define HAZKIT_COX_INFO_ITER 6      /* Newton-Raphson iterations made */
#define HAZKIT_COX_INFO_CODE 7      /* convergence code, below */
#define HAZKIT_COX_INFO_EVENTS 8    /* number of events (rows with status 1 and a
                                       positive weight; an event of weight 0 is none) */
#define HAZKIT_COX_INFO_STRATA 9    /* number of strata */
#define HAZKIT_COX_NINFO 10

/* Convergence codes, info[HAZKIT_COX_INFO_CODE]. */
#define HAZKIT_COX_CONVERGED 0      /* the relative change of loglik fell to eps */
#define HAZKIT_COX_MAXITER 1        /* the iteration limit came first */
#define HAZKIT_COX_INFINITE 2       /* loglik converged while some coefficient still
                                       runs to infinity (monotone likelihood) */

/* Per-coefficient flags, flags[0 .. p-1]. */
#define HAZKIT_COX_FITTED 0
#define HAZKIT_COX_ALIASED 1        /* aliased by other columns (or constant): NaN */
#define HAZKIT_COX_TENDS_TO_INFINITY 2

/* Options of coxsurv, curve_opts[0 .. ncurve_opts-1]; an element beyond
   ncurve_opts takes its default. */
#define HAZKIT_COX_SURV_OPT_CONF 0    /* level of the bands, in (0, 1); default 0.95 */
#define HAZKIT_COX_SURV_OPT_HAZARD 1  /* hazard increments: 0 Breslow, 1 Efron;
                                         default the fit's ties (opts) */
#define HAZKIT_COX_SURV_NOPTS 2

/* Time transforms of coxzph, transform[0]. */
#define HAZKIT_COX_ZPH_KM 0        /* 1 - the Kaplan-Meier estimate just before t */
#define HAZKIT_COX_ZPH_RANK 1      /* the rank of t among the rows' times */
#define HAZKIT_COX_ZPH_IDENTITY 2  /* t */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Fits the model by Newton-Raphson from `init` (p values, or absent: zeros).
 * Arguments 1-17 as described above, then
 *   init, ninit  p or absent          opts, nopts  options (nopts <= NOPTS)
 * Results:
 *   coef   p     coefficients (NaN where aliased)
 *   var    p*p   variance matrix, row-major (rows and columns of aliased
 *                coefficients are 0)
 *   means  p     the weighted covariate means the fit is centred at
 *   flags  p     per-coefficient flags
 *   lp     n     linear predictors in the caller's row order,
 *                offset + sum_c coef[c] * (x[c] - means[c])
 *   info   HAZKIT_COX_NINFO
 *   status 3     status block
 */
HAZKIT_COX_API void coxfit(const double *n, const double *p, const double *time,
                           const double *status, const double *start, const double *nstart,
                           const double *strata, const double *nstrata, const double *weights,
                           const double *nweights, const double *offset, const double *noffset,
                           const double *x, const double *init, const double *ninit,
                           const double *opts, const double *nopts, double *coef, double *var,
                           double *means, double *flags, double *lp, double *info,
                           double *status_block);

/*
 * One step of the fit over a range of times (lo, hi], range = {lo, hi}
 * (lo may be -inf, hi +inf): at coefficients `coef`, with the covariates
 * centred at `centre` (p, or absent: 0), the contributions of the event
 * times in the range to the log partial likelihood, its score and its
 * information.  Rows whose time lies in (lo, hi] enter the risk sets; rows
 * whose start lies in [lo, hi) leave them; other rows are ignored, so a host
 * may pass every row or only those of the range.
 *
 * Stratum codes here are whole numbers 1 .. K.  The risk-set sums of the
 * rows at risk just above hi come in `carry` and the sums just above lo go
 * out in `carry_out`, K blocks of 2 + p + p(p+1)/2 doubles each (ncarry =
 * K * that; zeros for the first range): the number of rows at risk, the sum
 * of w exp(eta), of w exp(eta) x (p) and of w exp(eta) x x' (upper triangle,
 * row by row).  Running the ranges from the last to the first, each with the
 * carry of the one after it, gives in the sum of their contributions the
 * quantities of a single step over all times.  (A step that carries sums in
 * runs them on across removals; one that carries nothing in holds every row
 * it needs and, as a whole fit does, forms them afresh from the rows at risk
 * where removals have cancelled most of their digits, so that a range split
 * in two may then differ from the whole in the last digits.)
 *   loglik 1, score p, imat p*p (row-major, symmetric), carry_out ncarry,
 *   status 3.
 */
HAZKIT_COX_API void coxstep(const double *n, const double *p, const double *time,
                            const double *status, const double *start, const double *nstart,
                            const double *strata, const double *nstrata, const double *weights,
                            const double *nweights, const double *offset, const double *noffset,
                            const double *x, const double *coef, const double *centre,
                            const double *ncentre, const double *range, const double *opts,
                            const double *nopts, const double *carry, const double *ncarry,
                            double *loglik, double *score, double *imat, double *carry_out,
                            double *status_block);

/* Results of coxconc, result[0 .. HAZKIT_COX_NCONC-1]. */
#define HAZKIT_COX_CONC_CONCORDANCE 0  /* Harrell's C: (concordant + tied.x / 2) / pairs */
#define HAZKIT_COX_CONC_STD 1          /* its standard error, sqrt of the next */
#define HAZKIT_COX_CONC_VAR 2          /* its infinitesimal-jackknife variance */
#define HAZKIT_COX_CONC_CONCORDANT 3   /* weighted pair counts, summed over strata: */
#define HAZKIT_COX_CONC_DISCORDANT 4
#define HAZKIT_COX_CONC_TIED_X 5       /* comparable pairs tied in the predictor */
#define HAZKIT_COX_CONC_TIED_Y 6       /* events at the same time, predictors differ */
#define HAZKIT_COX_CONC_TIED_XY 7      /* events at the same time, predictors equal */
#define HAZKIT_COX_NCONC 8

/*
 * Harrell's concordance of a linear predictor with the survival times, as
 * R's concordance() reports it for a Cox fit (timewt "n"), with its
 * infinitesimal-jackknife variance; O(n log n).
 * Arguments 1-12 are coxfit's data arguments (p is checked as there and not
 * used), then
 *   lp       n    the linear predictor of each row, e.g. coxfit's lp (which
 *                 holds the offset: offset, noffset are checked as in coxfit
 *                 and not used); a larger lp is a higher hazard
 *   cluster, ncluster  n or absent: any finite values, rows with equal values
 *                 form one cluster of the variance
 * Results:
 *   result   HAZKIT_COX_NCONC   concordance, std, var and the pair counts
 *   per_stratum, nper  5 K or absent (nper 0): the five counts of each of
 *                 the K strata (distinct values of strata, ascending; K = 1
 *                 without strata), stratum by stratum
 *   status   3    status block
 * Pairs are formed within a stratum only, each of weight w_i w_j (case
 * weights; 1 when absent).  An event row i at time t and a row j at risk at
 * t that outlives it (time_j > t, or time_j = t with j censored; for
 * (start, stop] data also start_j < t) are comparable: concordant when
 * lp_i > lp_j, discordant when lp_i < lp_j, tied.x when equal.  Two event
 * rows at the same time are one pair, tied.xy when their lp are equal,
 * tied.y otherwise.  Times and predictors are equal only when their doubles
 * are (R's concordance() first merges times closer than about 1.5e-8
 * relative, aeqSurv(): round such times before the call to get its counts).
 * With C, D, T the concordant, discordant and tied.x sums and
 * npair = D + C + T,
 *   concordance = (C + T/2) / npair
 *   var = sum_j dfbeta_j^2 / 4   (with clusters: sums of dfbeta per cluster)
 *   dfbeta_j = w_j ((m_j^D - m_j^C) / npair - ((D - C) / npair^2) (m_j^D + m_j^C + m_j^T))
 * where m_j^X is the sum of the partners' weights over j's pairs of kind X.
 * No comparable pair (npair = 0, e.g. no event): concordance, std and var
 * are NaN and the status is 0.
 */
HAZKIT_COX_API void coxconc(const double *n, const double *p, const double *time,
                            const double *status, const double *start, const double *nstart,
                            const double *strata, const double *nstrata, const double *weights,
                            const double *nweights, const double *offset, const double *noffset,
                            const double *lp, const double *cluster, const double *ncluster,
                            double *result, double *per_stratum, const double *nper,
                            double *status_block);

/*
 * Survival curves of a fitted model for k covariate profiles, as R's
 * survfit(fit, newdata) gives them: for every stratum and every profile the
 * cumulative hazard and survival at each distinct time of the stratum (event
 * and censoring times, ascending), with the standard error of the cumulative
 * hazard that includes the variance of the coefficients, and log-scale
 * confidence bands.  With the sums over the rows at risk at t (weighted risk
 * r = w exp(eta), eta = x coef + offset, centred; aliased coefficients 0):
 *   S0 = sum r, S1 = sum r x; D = the events' weight at t, d their number,
 *   e0, e1 the events' sums of r and r x,
 *   Breslow  dH = D/S0, dV = D/S0^2, dX = dH S1/S0
 *   Efron    dH = D/d sum_j 1/q_j, dV = D/d sum_j 1/q_j^2,
 *            dX = D/d sum_j (S1 - j/d e1)/q_j^2,  q_j = S0 - (j/d) e0, j < d
 * H, V, X their sums over the times up to t; for a profile x2 with offset o2
 * and risk2 = exp(x2 coef + o2) (both centred as the data),
 *   cumhaz = H risk2, surv = exp(-cumhaz),
 *   std_err^2 = (V + dt' var dt) risk2^2, dt = H x2 - X,
 *   lower, upper = exp(-cumhaz -+ z std_err) (upper at most 1), z the
 *   normal quantile of (1 + level)/2; NaN where surv is 0.
 * The covariates are centred as R centres them: at their weighted means,
 * except that a column whose values all lie in {-1, 0, 1} is not centred; the
 * offset at its weighted mean.  Rows with time in (start, stop] are at risk
 * at the times t with start < t <= stop.
 *
 * Arguments 1-13 as coxfit's, then
 *   coef         p     the fit's coefficients (NaN: aliased, taken as 0)
 *   var          p*p   their variance, row-major (model-based or robust)
 *   opts, nopts        coxfit's options; ties sets the default hazard
 *   k            count cell: profiles, >= 1
 *   newx         k*p   the profiles, row-major, in x's columns
 *   newoffset, nnewoffset   k or absent (0): the profiles' offsets
 *   curve_opts, ncurve_opts options, HAZKIT_COX_SURV_OPT_* (ncurve_opts <= 2)
 *   capacity     count cell: rows T_cap of the results below
 * Results: with T the number of distinct (stratum, time) pairs (T <= n;
 * a call with capacity 0 returns it in ntimes with the status
 * HAZKIT_COX_BAD_LENGTH naming capacity, argument 24):
 *   ntimes       1        T (NaN when the data are invalid)
 *   time         T_cap    the times, stratum by stratum, each ascending
 *   stratum      T_cap    the stratum (1 .. K, strata ranked by value) of each time
 *   n_risk       T_cap    weighted number at risk
 *   n_event      T_cap    weighted number of events
 *   surv, std_err, cumhaz, std_chaz, lower, upper
 *                T_cap*k  row-major, time by profile: element t*k + j is
 *                         profile j at time t; std_chaz equals std_err (the
 *                         survival is exp(-cumhaz), so both are the standard
 *                         error of cumhaz and of log(surv))
 *   status       3        status block
 * Rows T .. T_cap-1 of the results are not written (on a failure every
 * result is NaN, as always).
 */
HAZKIT_COX_API void coxsurv(const double *n, const double *p, const double *time,
                            const double *status, const double *start, const double *nstart,
                            const double *strata, const double *nstrata, const double *weights,
                            const double *nweights, const double *offset, const double *noffset,
                            const double *x, const double *coef, const double *var,
                            const double *opts, const double *nopts, const double *k,
                            const double *newx, const double *newoffset,
                            const double *nnewoffset, const double *curve_opts,
                            const double *ncurve_opts, const double *capacity, double *ntimes,
                            double *time_out, double *stratum, double *n_risk,
                            double *n_event, double *surv, double *std_err, double *cumhaz,
                            double *std_chaz, double *lower, double *upper,
                            double *status_block);

/*
 * The test of proportional hazards of R's cox.zph (terms = FALSE): the score
 * test, at the fit's coefficients, for adding the covariates g(t) x to the
 * model, g the transformed time less its mean over the event rows.  With
 * c_t the score contribution of the event time t (its events' weighted
 * covariates less their weight times the risk set's mean, Breslow or Efron
 * as the fit's ties) and V_t its information contribution,
 *   u = sum_t g(t) c_t,  I0 = sum_t V_t,  I1 = sum_t g(t) V_t,
 *   I2 = sum_t g(t)^2 V_t,  S = I2 - I1 I0^-1 I1:
 *   covariate j  chisq = u_j^2 / S_jj on 1 degree of freedom
 *   global       chisq = u' S^-1 u on p degrees of freedom
 * (the score of the coefficients themselves taken as 0), p-values from the
 * chi-square upper tail.  Aliased coefficients (NaN) are left out: their
 * results are NaN with df 0, and the global test has one degree of freedom
 * fewer for each.  g: HAZKIT_COX_ZPH_KM 1 - the Kaplan-Meier estimate over
 * all rows (unweighted, unstratified) just before t; HAZKIT_COX_ZPH_RANK the
 * average rank of t among all rows' times; HAZKIT_COX_ZPH_IDENTITY t.  The
 * tests are NaN with df 0 (status 0) when there is no event; a covariate's
 * test is NaN when its S_jj is not positive, the global one when S is
 * singular (one event).
 *
 * Arguments 1-13 as coxfit's, then
 *   coef        p    the fit's coefficients (NaN: aliased)
 *   opts, nopts      coxfit's options: the ties, and the pivot tolerance of
 *                    the factorisations of I0 and S
 *   transform   1    HAZKIT_COX_ZPH_*
 * Results (p + 1 each: the covariates in order, then the global test):
 *   chisq, df, pvalue
 *   status      3    status block
 */
HAZKIT_COX_API void coxzph(const double *n, const double *p, const double *time,
                           const double *status, const double *start, const double *nstart,
                           const double *strata, const double *nstrata, const double *weights,
                           const double *nweights, const double *offset, const double *noffset,
                           const double *x, const double *coef, const double *opts,
                           const double *nopts, const double *transform, double *chisq,
                           double *df, double *pvalue, double *status_block);
/*
 * Residuals of a fit at coefficients `coef` (p; NaN marks an aliased
 * coefficient, taken as 0 as coxfit reports it), as R's survival computes
 * them (residuals.coxph, its defaults).  Arguments 1-13 the data, as above;
 * then
 *   coef   p                     var, nvar   p*p or absent: the model-based
 *   opts, nopts  as coxfit's              variance (coxfit's var); needed
 *                (ties)                   for dfbeta, dfbetas, scaledsch
 * then the results, each an array and its length cell: 0 (not computed,
 * nothing written) or the length stated here, d the number of rows with
 * status 1:
 *   martingale, nmartingale    n     M_i = status_i - exp(eta_i) A_i
 *   deviance, ndeviance        n     sign(M) sqrt(-2 (M + status log(status - M)))
 *   score, nscore              n*p   U_i = status_i (x_i - xbar_i) - exp(eta_i) (x_i A_i - B_i)
 *   dfbeta, ndfbeta            n*p   w_i U_i V
 *   dfbetas, ndfbetas          n*p   dfbeta's column b over sqrt(V[b][b])
 *   schoenfeld, nschoenfeld    d*p   x_i - xbar_i of each event row
 *   scaledsch, nscaledsch      d*p   (schoenfeld V) d + coef (aliased: 0)
 *   event_time, nevent_time    d     the event rows' times
 *   event_stratum, nevent_stratum d  their strata, 1-based, ranked by value
 *   event_row, nevent_row      d     their 1-based caller rows
 *   status 3
 * Rows of n in the caller's order; event rows ordered by stratum, then time
 * ascending, then caller row.  eta_i = offset_i + coef' x_i; A_i and B_i sum,
 * over the event times t with start_i < t <= time_i, the increments of the
 * weighted Breslow hazard, dL = dw / S0, and of dL xbar(t), xbar(t) = S1 / S0
 * (S0, S1 the sums of w exp(eta) and w exp(eta) x over the risk set, dw the
 * events' weight).  Efron's ties: for a time with m tied events and
 * f = r/m, r = 0 .. m-1, the m increments (dw/m) / (S0 - f E0) with means
 * (S1 - f E1) / (S0 - f E0) (E0, E1 the events' sums), the time's own events
 * taking each with weight 1 - f, and xbar of an event the average of the m
 * means.  Score, martingale, deviance and Schoenfeld residuals are
 * unweighted, dfbeta and dfbetas weighted, as R's defaults.  On failure
 * every result whose length cell holds its due length is NaN (the event
 * results only when every status is 0 or 1).
 */
HAZKIT_COX_API void coxresid(const double *n, const double *p, const double *time,
                             const double *status, const double *start, const double *nstart,
                             const double *strata, const double *nstrata, const double *weights,
                             const double *nweights, const double *offset, const double *noffset,
                             const double *x, const double *coef, const double *var,
                             const double *nvar, const double *opts, const double *nopts,
                             double *martingale, const double *nmartingale, double *deviance,
                             const double *ndeviance, double *score, const double *nscore,
                             double *dfbeta, const double *ndfbeta, double *dfbetas,
                             const double *ndfbetas, double *schoenfeld,
                             const double *nschoenfeld, double *scaledsch,
                             const double *nscaledsch, double *event_time,
                             const double *nevent_time, double *event_stratum,
                             const double *nevent_stratum, double *event_row,
                             const double *nevent_row, double *status_block);

/*
 * The robust (sandwich) variance of a fit, as R's survival computes fit$var
 * for cluster() (and for weights that are not whole numbers, each row then
 * its own cluster), and R's robust score test.  Arguments 1-13 the data, then
 *   coef   p     the fit's coefficients (NaN: aliased, taken as 0)
 *   var    p*p   the model-based variance V (coxfit's var)
 *   opts, nopts  as coxfit's (ties; the Cholesky tolerance of the test)
 *   cluster, ncluster  n or absent: any finite values, rows with equal
 *                values forming a cluster; absent: every row its own
 * Results:
 *   rvar        p*p  V G V, G = sum over clusters g (ascending) of T_g T_g',
 *                    T_g = sum of w_i U_i over the cluster's rows (U the score
 *                    residuals of coxresid, rows taken in the engine's sorted
 *                    order: stratum, time descending, caller order); that is
 *                    D'D with D the dfbeta summed by cluster
 *   score_test  1    u' H^- u: T0_g the sums T_g at coef = 0 and eta = 0 (the
 *                    offset left out, as R does), u = sum_g T0_g, H = sum_g
 *                    T0_g T0_g', H^- the generalised inverse (tolerance as coxfit)
 *   status      3
 */
HAZKIT_COX_API void coxrobust(const double *n, const double *p, const double *time,
                              const double *status, const double *start, const double *nstart,
                              const double *strata, const double *nstrata, const double *weights,
                              const double *nweights, const double *offset, const double *noffset,
                              const double *x, const double *coef, const double *var,
                              const double *opts, const double *nopts, const double *cluster,
                              const double *ncluster, double *rvar, double *score_test,
                              double *status_block);

#ifdef __cplusplus
}
#endif

#endif /* HAZKIT_COX_H */
