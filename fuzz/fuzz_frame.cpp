// Fuzzer for the call frame: clin and expo (expo also in place).
//
// clin must give the literal covariate-outer predictor bit for bit.  expo of
// the reduced build is the platform exp, element by element; the full build's
// own exponential must keep the special values and stay within 1 ulp of the
// platform's (its accuracy proper is measured by the exponential's own tests).
// Both must give the same bits in place as out of place.
#include <cmath>

#include "harness.hpp"

using namespace hzf;

namespace {

void check_clin(Input& in, const Build& b, Buffers& buf) {
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return;
    const std::vector<double> x = in.values(len(nn) * NCOV), beta = in.values(NCOV);
    const double* xin = buf.in(x);
    const double* bin = buf.in(beta);
    const double* ncell = buf.cell(n);
    double* eta = buf.out(len(nn));
    b.api.clin(xin, ncell, bin, eta);
    buf.check_inputs("clin");
    if (nn < 1) return;  // an empty output: any write faulted already
    std::vector<double> want(len(nn));
    plain::clin(x.data(), &n, beta.data(), want.data());
    expect_bits("clin", b, "eta", eta, want.data(), len(nn));
}

void check_expo(Input& in, const Build& b, Buffers& buf, bool reduced) {
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return;
    const std::vector<double> eta = in.values(len(nn));
    const double* ein = buf.in(eta);
    const double* ncell = buf.cell(n);
    double* w = buf.out(len(nn));
    b.api.expo(ein, ncell, w);
    buf.check_inputs("expo");
    double* inplace = buf.out(len(nn));
    for (size_t i = 0; i < len(nn); ++i) inplace[i] = eta[i];
    b.api.expo(inplace, ncell, inplace);
    expect_bits("expo", b, "in place", inplace, w, len(nn));
    for (size_t i = 0; i < len(nn); ++i) {
        const double e = std::exp(eta[i]);
        if (reduced) {
            if (!same_result(w[i], e)) fail("expo", b.name, "w", i, w[i], e);
        } else if (std::isnan(eta[i]) || std::isinf(eta[i]) || std::isinf(e) || e == 0.0) {
            // NaN, the infinities, overflow and total underflow: exact values
            // (NaN for NaN).
            if (!same_result(w[i], e))
                fail("expo", b.name, "special value", i, w[i], e);
        } else if (hzt::ulp_distance(w[i], e) > 1) {
            fail("expo", b.name, "more than 1 ulp from the platform exp", i, w[i], e);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 2);
    const Build& b = build(c.reduced);
    Buffers buf(c.guard_before);
    if (c.routine == 0)
        check_clin(in, b, buf);
    else
        check_expo(in, b, buf, c.reduced);
    return 0;
}
