/*
 * coxfit called directly from C on the data files hosts_fit.sh writes:
 * time, status (n doubles each) and x (n rows of p doubles, row-major).
 * Prints the best wall time and the best CPU time (user + system) of `runs`
 * fits, in seconds, the final log-likelihood (so that the hosts' fits can be
 * checked to be the same fit) and the iterations.
 *
 *   hosts_fit_direct <dir> <n> <p> <runs>
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "hazkit/hazkit_cox.h"

static double *read_doubles(const char *dir, const char *name, size_t count) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "rb");
  double *v = malloc(count * sizeof *v);
  if (!f || !v || fread(v, sizeof *v, count, f) != count) {
    fprintf(stderr, "cannot read %zu doubles from %s\n", count, path);
    exit(1);
  }
  fclose(f);
  return v;
}

static double now(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: hosts_fit_direct <dir> <n> <p> <runs>\n");
    return 2;
  }
  const size_t n = strtoull(argv[2], NULL, 10), p = strtoull(argv[3], NULL, 10);
  const int runs = atoi(argv[4]);
  double *time = read_doubles(argv[1], "time.bin", n);
  double *status = read_doubles(argv[1], "status.bin", n);
  double *x = read_doubles(argv[1], "x.bin", n * p);
  const double dn = (double)n, dp = (double)p, zero = 0, opts[1] = {1}, nopts = 1;
  double *coef = malloc(p * sizeof *coef), *var = malloc(p * p * sizeof *var);
  double *means = malloc(p * sizeof *means), *flags = malloc(p * sizeof *flags);
  double *lp = malloc(n * sizeof *lp), info[HAZKIT_COX_NINFO], st[3];
  double best = 1e300, best_cpu = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double t0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    coxfit(&dn, &dp, time, status, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero, x,
           &zero, &zero, opts, &nopts, coef, var, means, flags, lp, info, st);
    const double t = now(CLOCK_MONOTONIC) - t0, c = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    if (st[0] != 0) {
      fprintf(stderr, "coxfit failed: status %g, argument %g, row %g\n", st[0], st[1], st[2]);
      return 1;
    }
    if (t < best) best = t;
    if (c < best_cpu) best_cpu = c;
  }
  printf("%.4f %.4f %.17g %g\n", best, best_cpu, info[HAZKIT_COX_INFO_LOGLIK],
         info[HAZKIT_COX_INFO_ITER]);
  return 0;
}
