/* A C program built against an installed hazkit: Kaplan-Meier and
 * Nelson-Aalen on a five-subject fixture solved by hand.
 *
 *   idx = (1, 1, 2, 4, 4), status = (1, 0, 1, 0, 1), m = 4
 *   at risk (5, 3, 2, 2), events (1, 1, 0, 1)
 *   surv   = (4/5, 8/15, 8/15, 4/15)
 *   cumhaz = (1/5, 8/15, 8/15, 31/30)
 * Built with HAZKIT_CONSUMER_FULL for the full build, which also exports
 * akaplan.  It includes the C header by its earlier path, <hazkit.h>, which
 * forwards to <hazkit/hazkit.h>. */
#include <hazkit.h>

#include <math.h>
#include <stdio.h>

static int failures = 0;

static void expect(const char *what, int k, double got, double want) {
    if (fabs(got - want) > 1e-15) {
        printf("%s[%d] = %.17g, expected %.17g\n", what, k, got, want);
        ++failures;
    }
}

int main(void) {
    const double idx[5] = {1, 1, 2, 4, 4};
    const double status[5] = {1, 0, 1, 0, 1};
    const double n = 5, m = 4;
    const double surv_want[4] = {4.0 / 5, 8.0 / 15, 8.0 / 15, 4.0 / 15};
    const double cumhaz_want[4] = {1.0 / 5, 1.0 / 5 + 1.0 / 3, 1.0 / 5 + 1.0 / 3,
                                   1.0 / 5 + 1.0 / 3 + 1.0 / 2};
    double surv[4], var[4], cumhaz[4];
    int k;

    kaplan(idx, &n, &m, status, surv, var);
    nelson(idx, &n, &m, status, cumhaz, var);
    for (k = 0; k < 4; ++k) {
        expect("surv", k, surv[k], surv_want[k]);
        expect("cumhaz", k, cumhaz[k], cumhaz_want[k]);
    }
#ifdef HAZKIT_CONSUMER_FULL
    akaplan(idx, &n, &m, status, surv);
    for (k = 0; k < 4; ++k) expect("akaplan surv", k, surv[k], surv_want[k]);
#endif
    if (failures == 0) printf("C consumer: ok (HAZKIT_NCOV = %d)\n", HAZKIT_NCOV);
    return failures == 0 ? 0 : 1;
}
