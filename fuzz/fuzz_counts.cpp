// Fuzzer for the event and at-risk counts: ds and somdsom (full build only),
// nbriskb and nbrisk.
//
// Lengths as each routine reads its counts: ds writes real_count_runs(m)
// elements (m used as a real; +inf or 2^31 and above run no time), somdsom
// trunc(m) each, nbriskb trunc(idx[n-1]), nbrisk real_count_runs(len).
// Valid input (every slot within those slots; for nbrisk also n >= 1 and
// step >= 0): the literal versions' bits.  Invalid: every output element NaN.
#include "harness.hpp"

using namespace hzf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 4);
    const double n = in.count();
    const int32_t nn = read_count(n);
    if (nn > kMaxN) return 0;
    const std::vector<double> idxv = in.indices(nn);
    const std::vector<double> statusv = in.values(len(nn));
    const double mcell = in.count();  // ds, somdsom: m; nbrisk: len
    const double step = in.count();
    const int32_t last = nn >= 1 ? read_count(idxv.back()) : 0;
    if (last > kMaxM) return 0;

    // ds and somdsom are held by the full build only.
    const Build& b = build(c.reduced && c.routine >= 2);
    Buffers buf(c.guard_before);
    const double* idx = buf.in(idxv);
    const double* status = buf.in(statusv);
    const double* ncell = buf.cell(n);
    const double* m = buf.cell(mcell);
    const double* st = buf.cell(step);

    switch (c.routine) {
        case 0: {  // ds: m used as a real
            const int32_t runs = real_count_runs(mcell);
            if (runs > kMaxM) return 0;
            double* nevent = buf.out(len(runs));
            b.api.ds(idx, status, ncell, m, nevent);
            buf.check_inputs("ds");
            if (runs == 0) return 0;  // the literal loop would not end for +inf
            if (!slots_in_range(idxv, nn, runs))
                return expect_nan("ds", b, "nevent", nevent, len(runs)), 0;
            std::vector<double> want(len(runs));
            plain::ds(idxv.data(), statusv.data(), &n, &mcell, want.data());
            expect_bits("ds", b, "nevent", nevent, want.data(), len(runs));
            break;
        }
        case 1: {  // somdsom: m truncated
            const int32_t mm = read_count(mcell);
            if (mm > kMaxM) return 0;
            double* nrisk = buf.out(len(mm));
            double* nevent = buf.out(len(mm));
            b.api.somdsom(idx, status, ncell, m, nrisk, nevent);
            buf.check_inputs("somdsom");
            if (mm < 1) return 0;
            if (!slots_in_range(idxv, nn, mm)) {
                expect_nan("somdsom", b, "nrisk", nrisk, len(mm));
                expect_nan("somdsom", b, "nevent", nevent, len(mm));
                return 0;
            }
            std::vector<double> r(len(mm)), e(len(mm));
            plain::somdsom(idxv.data(), statusv.data(), &n, &mcell, r.data(), e.data());
            expect_bits("somdsom", b, "nrisk", nrisk, r.data(), len(mm));
            expect_bits("somdsom", b, "nevent", nevent, e.data(), len(mm));
            break;
        }
        case 2: {  // nbriskb: m = trunc(idx[n-1]); len and step ignored
            const size_t mlen = nn >= 1 ? len(last) : 0;
            double* nrisk = buf.out(mlen);
            b.api.nbriskb(idx, ncell, m, st, nrisk);
            buf.check_inputs("nbriskb");
            if (mlen == 0) return 0;
            if (!slots_in_range(idxv, nn, last))
                return expect_nan("nbriskb", b, "nrisk", nrisk, mlen), 0;
            std::vector<double> want(mlen);
            plain::nbriskb(idxv.data(), &n, &mcell, &step, want.data());
            expect_bits("nbriskb", b, "nrisk", nrisk, want.data(), mlen);
            break;
        }
        default: {  // nbrisk: len (in the m cell here) used as a real
            const int32_t points = nn >= 1 ? real_count_runs(mcell) : 0;
            if (points > kMaxM) return 0;
            double* grid = buf.out(len(points));
            b.api.nbrisk(idx, ncell, m, st, grid);
            buf.check_inputs("nbrisk");
            if (points == 0) return 0;
            if (!slots_in_range(idxv, nn, last) || read_count(step) < 0)
                return expect_nan("nbrisk", b, "nriskgrid", grid, len(points)), 0;
            std::vector<double> want(len(points));
            plain::nbrisk(idxv.data(), &n, &mcell, &step, want.data());
            expect_bits("nbrisk", b, "nriskgrid", grid, want.data(), len(points));
            break;
        }
    }
    return 0;
}
