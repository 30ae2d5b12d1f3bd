/* The public header compiled as C: it must declare every routine with C
 * linkage and nothing C++.  Calls clin and expo and checks their results. */
#include "hazkit/hazkit.h"

#include <stdio.h>

int main(void) {
    double x[2 * HAZKIT_NCOV];
    double beta[HAZKIT_NCOV];
    double eta[2] = {-1.0, -1.0};
    double w[2] = {-1.0, -1.0};
    const double n = 2.0;
    int c;
    for (c = 0; c < HAZKIT_NCOV; ++c) {
        x[c] = 1.0;
        x[HAZKIT_NCOV + c] = (double)c;
        beta[c] = c == 3 ? 0.5 : 0.0;
    }
    clin(x, &n, beta, eta);
    expo(eta, &n, w);
    /* row 0: 0.5 * 1 = 0.5; row 1: 0.5 * 3 = 1.5; exp(0) is not involved. */
    if (eta[0] != 0.5 || eta[1] != 1.5) {
        printf("clin gave %.17g %.17g, expected 0.5 1.5\n", eta[0], eta[1]);
        return 1;
    }
    if (!(w[0] > 1.6487 && w[0] < 1.6488 && w[1] > 4.4816 && w[1] < 4.4817)) {
        printf("expo gave %.17g %.17g\n", w[0], w[1]);
        return 1;
    }
    return 0;
}
