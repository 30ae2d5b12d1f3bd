// Fuzzer for Kaplan-Meier and Nelson-Aalen: kaplan, akaplan (full build only)
// and nelson.
//
// m = trunc of the m cell; m < 1 writes nothing.  n (any value; n <= 0 means
// no subjects) goes to the counting step as it is.  Valid input (every slot
// of the first n subjects in 0 .. m-1): the literal versions' bits.  Invalid:
// every element of every output NaN.
#include "harness.hpp"

using namespace hzf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 3);
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return 0;
    const std::vector<double> idxv = in.indices(nn);
    const std::vector<double> statusv = in.values(len(nn));
    const double mcell = in.count();
    const int32_t mm = read_count(mcell);
    if (mm > kMaxM) return 0;
    const size_t m = len(mm);
    const bool valid = slots_in_range(idxv, nn, mm);

    const Build& b = build(c.reduced && c.routine != 1);
    Buffers buf(c.guard_before);
    const double* idx = buf.in(idxv);
    const double* ncell = buf.cell(n);
    const double* mc = buf.cell(mcell);
    const double* status = buf.in(statusv);
    double* out1 = buf.out(m);
    double* out2 = buf.out(c.routine == 1 ? 0 : m);
    static const char* const names[3] = {"kaplan", "akaplan", "nelson"};
    const char* name = names[c.routine];

    if (c.routine == 0)
        b.api.kaplan(idx, ncell, mc, status, out1, out2);
    else if (c.routine == 1)
        b.api.akaplan(idx, ncell, mc, status, out1);
    else
        b.api.nelson(idx, ncell, mc, status, out1, out2);
    buf.check_inputs(name);
    if (m == 0) return 0;
    if (!valid) {
        expect_nan(name, b, "first output", out1, m);
        expect_nan(name, b, "second output", out2, c.routine == 1 ? 0 : m);
        return 0;
    }
    std::vector<double> w1(m), w2(m);
    if (c.routine == 0)
        plain::kaplan(idxv.data(), &n, &mcell, statusv.data(), w1.data(), w2.data());
    else if (c.routine == 1)
        plain::akaplan(idxv.data(), &n, &mcell, statusv.data(), w1.data());
    else
        plain::nelson(idxv.data(), &n, &mcell, statusv.data(), w1.data(), w2.data());
    expect_bits(name, b, "first output", out1, w1.data(), m);
    if (c.routine != 1) expect_bits(name, b, "second output", out2, w2.data(), m);
    return 0;
}
