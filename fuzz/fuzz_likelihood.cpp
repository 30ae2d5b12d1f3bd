// Fuzzer for the partial-likelihood terms: comlik and comlik1.
//
// n from its cell, m = trunc(idx[n-1]); n < 1 writes nothing.  Valid input
// (every slot in 0 .. m-1): the literal versions' bits.  Invalid: every
// element of lik (n) or resid (n rows of NCOV) NaN.
#include "harness.hpp"

using namespace hzf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 2);
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return 0;
    const std::vector<double> idxv = in.indices(nn);
    const int32_t m = nn >= 1 ? read_count(idxv.back()) : 0;
    if (m > kMaxM) return 0;
    const std::vector<double> xv = in.values(len(nn) * NCOV), betav = in.values(NCOV);
    const bool valid = nn >= 1 && slots_in_range(idxv, nn, m);

    const Build& b = build(c.reduced);
    use_exponential_of(b);
    Buffers buf(c.guard_before);
    const double* x = buf.in(xv);
    const double* idx = buf.in(idxv);
    const double* ncell = buf.cell(n);
    const double* beta = buf.in(betav);
    const size_t count = len(nn) * (c.routine == 0 ? 1 : NCOV);
    const char* name = c.routine == 0 ? "comlik" : "comlik1";
    double* out = buf.out(count);

    if (c.routine == 0)
        b.api.comlik(x, idx, ncell, beta, out);
    else
        b.api.comlik1(x, idx, ncell, beta, out);
    buf.check_inputs(name);
    if (nn < 1) return 0;
    if (!valid) return expect_nan(name, b, "output", out, count), 0;
    std::vector<double> want(count);
    if (c.routine == 0)
        plain::comlik(xv.data(), idxv.data(), &n, betav.data(), want.data());
    else
        plain::comlik1(xv.data(), idxv.data(), &n, betav.data(), want.data());
    expect_bits(name, b, "output", out, want.data(), count);
    return 0;
}
