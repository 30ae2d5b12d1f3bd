// Fuzzer for the risk-set sums and first moments: soms0, soms0b, soms0c
// (full build only) and soms1.
//
// n is read from its cell; m = trunc(idx[n-1]).  Valid input (every slot in
// 0 .. m-1): the literal versions' bits.  Invalid input: every output element
// (s0: m, s0b: n, the m rows of s1) NaN.  n < 1 or m < 1: outputs of length 0.
#include "harness.hpp"

using namespace hzf;

namespace {

struct Data {
    double n;
    int32_t nn, m;
    bool valid;
    std::vector<double> x, idx, beta, w;
};

// Decodes n, idx, x, beta and w; false when the counts exceed the bounds.
bool decode(Input& in, Data& d) {
    d.n = in.count();
    d.nn = read_count(d.n);
    if (d.nn > kMaxN) return false;
    d.idx = in.indices(d.nn);
    d.m = d.nn >= 1 ? read_count(d.idx.back()) : 0;
    if (d.m > kMaxM) return false;
    d.valid = d.nn >= 1 && slots_in_range(d.idx, d.nn, d.m);
    d.x = in.values(len(d.nn) * NCOV);
    d.beta = in.values(NCOV);
    d.w = in.values(len(d.nn));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Control c = control(in, 4);
    Data d;
    if (!decode(in, d)) return 0;
    // soms0c is held by the full build only.
    const Build& b = build(c.reduced && c.routine != 2);
    use_exponential_of(b);
    Buffers buf(c.guard_before);
    const double* x = buf.in(d.x);
    const double* idx = buf.in(d.idx);
    const double* ncell = buf.cell(d.n);
    const double* beta = buf.in(d.beta);
    const double* w = buf.in(d.w);
    const size_t m = d.nn >= 1 ? len(d.m) : 0;  // nothing is written when n < 1
    const size_t nout = d.nn >= 1 ? len(d.nn) : 0;

    switch (c.routine) {
        case 0: {
            double* s0 = buf.out(m);
            b.api.soms0(x, idx, ncell, beta, s0);
            buf.check_inputs("soms0");
            if (!d.valid) return expect_nan("soms0", b, "s0", s0, m), 0;
            std::vector<double> want(m);
            plain::soms0(d.x.data(), d.idx.data(), &d.n, d.beta.data(), want.data());
            expect_bits("soms0", b, "s0", s0, want.data(), m);
            break;
        }
        case 1: {
            double* s0b = buf.out(nout);
            b.api.soms0b(x, idx, ncell, beta, s0b);
            buf.check_inputs("soms0b");
            if (!d.valid) return expect_nan("soms0b", b, "s0b", s0b, nout), 0;
            std::vector<double> want(nout);
            plain::soms0b(d.x.data(), d.idx.data(), &d.n, d.beta.data(), want.data());
            expect_bits("soms0b", b, "s0b", s0b, want.data(), nout);
            break;
        }
        case 2: {
            double* s0 = buf.out(m);
            b.api.soms0c(w, idx, ncell, s0);
            buf.check_inputs("soms0c");
            if (!d.valid) return expect_nan("soms0c", b, "s0", s0, m), 0;
            std::vector<double> want(m);
            plain::soms0c(d.w.data(), d.idx.data(), &d.n, want.data());
            expect_bits("soms0c", b, "s0", s0, want.data(), m);
            break;
        }
        default: {
            const RowBlock s1 = buf.table(m);
            b.api.soms1(x, idx, ncell, beta, s1.table);
            buf.check_inputs("soms1");
            for (size_t k = 0; k < m; ++k)  // the rows are written, the pointers never
                if (s1.table[k] != s1.block + k * RowBlock::kStride)
                    fail("soms1", b.name, "row pointer written", k, 0, 0);
            if (!s1.canaries_intact()) fail("soms1", b.name, "written between rows", 0, 0, 0);
            const std::vector<double> got = s1.flatten();
            if (!d.valid) return expect_nan("soms1", b, "s1", got.data(), got.size()), 0;
            hzt::RowTable want(m);
            plain::soms1(d.x.data(), d.idx.data(), &d.n, d.beta.data(), want.table());
            expect_bits("soms1", b, "s1", got.data(), want.flatten().data(), got.size());
            break;
        }
    }
    return 0;
}
