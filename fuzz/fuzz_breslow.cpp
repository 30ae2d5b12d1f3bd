// Fuzzer for Breslow's baseline hazard: hazc and ahazc (full build only).
//
// hazc: m = trunc(idx[n-1]); n < 1 or m < 1 writes nothing; outputs haz (m),
// dhaz (m rows of NCOV), hvar (m).  ahazc: the last index used as a real, so
// haz holds real_count_runs(idx[n-1]) elements (a last index of +inf or of
// 2^31 and above runs no time).  Valid input (every slot in
// 0 .. trunc(idx[n-1]) - 1): the literal versions' bits.  Invalid: every
// output element NaN.
#include "harness.hpp"

using namespace hzf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 2);
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return 0;
    const std::vector<double> idxv = in.indices(nn);
    const double last = nn >= 1 ? idxv.back() : 0.0;
    const int32_t m = nn >= 1 ? read_count(last) : 0;
    if (m > kMaxM) return 0;
    const std::vector<double> statusv = in.values(len(nn));
    const std::vector<double> xv = in.values(len(nn) * NCOV), betav = in.values(NCOV);
    const std::vector<double> wv = in.values(len(nn));
    const bool valid = nn >= 1 && slots_in_range(idxv, nn, m);

    const Build& b = build(c.reduced && c.routine == 0);
    use_exponential_of(b);
    Buffers buf(c.guard_before);
    const double* x = buf.in(xv);
    const double* idx = buf.in(idxv);
    const double* status = buf.in(statusv);
    const double* ncell = buf.cell(n);
    const double* beta = buf.in(betav);
    const double* w = buf.in(wv);

    if (c.routine == 0) {
        const size_t mm = len(m);  // 0 when n < 1
        double* haz = buf.out(mm);
        double* dhaz = buf.out(mm * NCOV);
        double* hvar = buf.out(mm);
        b.api.hazc(x, idx, status, ncell, beta, haz, dhaz, hvar);
        buf.check_inputs("hazc");
        if (mm == 0) return 0;
        if (!valid) {
            expect_nan("hazc", b, "haz", haz, mm);
            expect_nan("hazc", b, "dhaz", dhaz, mm * NCOV);
            expect_nan("hazc", b, "hvar", hvar, mm);
            return 0;
        }
        std::vector<double> h(mm), dh(mm * NCOV), hv(mm);
        plain::hazc(xv.data(), idxv.data(), statusv.data(), &n, betav.data(), h.data(),
                    dh.data(), hv.data());
        expect_bits("hazc", b, "haz", haz, h.data(), mm);
        expect_bits("hazc", b, "dhaz", dhaz, dh.data(), mm * NCOV);
        expect_bits("hazc", b, "hvar", hvar, hv.data(), mm);
        return 0;
    }
    const int32_t runs = nn >= 1 ? real_count_runs(last) : 0;
    if (runs > kMaxM) return 0;
    double* haz = buf.out(len(runs));
    b.api.ahazc(w, idx, status, ncell, haz);
    buf.check_inputs("ahazc");
    if (runs == 0) return 0;
    if (!valid) return expect_nan("ahazc", b, "haz", haz, len(runs)), 0;
    std::vector<double> want(len(runs));
    plain::ahazc(wv.data(), idxv.data(), statusv.data(), &n, want.data());
    expect_bits("ahazc", b, "haz", haz, want.data(), len(runs));
    return 0;
}
