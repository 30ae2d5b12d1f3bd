// Correctly rounded exp and the error of a result in ulps, from MPFR.
//
// The reference exp(x) is formed with 160 bits, far more than the hardest
// double arguments of exp need to round correctly (about 2^-113 relative), and
// then rounded to double once (mpfr_get_d rounds into the subnormal range
// correctly).  The ulp of a reference value v in [2^(E-1), 2^E) is 2^(E-53),
// and 2^-1074 for every v below 2^-1022.
//
// One ExpReference per thread: it owns its MPFR variables.
#pragma once

#include <mpfr.h>

#include <cmath>
#include <limits>

namespace hazkit_test {

class ExpReference {
public:
    ExpReference() { mpfr_inits2(160, arg_, ref_, diff_, static_cast<mpfr_ptr>(nullptr)); }
    ~ExpReference() { mpfr_clears(arg_, ref_, diff_, static_cast<mpfr_ptr>(nullptr)); }
    ExpReference(const ExpReference&) = delete;
    ExpReference& operator=(const ExpReference&) = delete;

    // exp(x) correctly rounded to double (x finite).
    double correctly_rounded(double x) {
        set(x);
        return mpfr_get_d(ref_, MPFR_RNDN);
    }

    // |y - exp(x)| in ulps of exp(x), x finite.  An infinite y is exact when
    // exp(x) rounds to infinity and infinitely wrong otherwise.
    double ulp_error(double x, double y) {
        set(x);
        if (std::isinf(y)) {
            return std::isinf(mpfr_get_d(ref_, MPFR_RNDN))
                       ? 0.0
                       : std::numeric_limits<double>::infinity();
        }
        if (std::isnan(y)) return std::numeric_limits<double>::infinity();
        // ref in [2^(E-1), 2^E), ulp 2^(E-53), never below 2^-1074.  A ref that
        // underflowed to zero has no exponent (mpfr_get_exp gives a value near
        // LONG_MIN, which minus 53 would overflow): it too takes the smallest ulp.
        const long big_e = mpfr_zero_p(ref_) ? -1074 + 53 : mpfr_get_exp(ref_);
        const long e = big_e < -1074 + 53 ? -1074 : big_e - 53;
        mpfr_set_d(diff_, y, MPFR_RNDN);
        mpfr_sub(diff_, diff_, ref_, MPFR_RNDN);
        mpfr_mul_2si(diff_, diff_, -e, MPFR_RNDN);
        return std::fabs(mpfr_get_d(diff_, MPFR_RNDN));
    }

private:
    void set(double x) {
        mpfr_set_d(arg_, x, MPFR_RNDN);
        mpfr_exp(ref_, arg_, MPFR_RNDN);
    }

    mpfr_t arg_, ref_, diff_;
};

}  // namespace hazkit_test
