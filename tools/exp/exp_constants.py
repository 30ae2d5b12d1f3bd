#!/usr/bin/env python3
"""Regenerates frame/exp_own_data.hpp, the constants of the full build's exp.

    python3 tools/exp/exp_constants.py > frame/exp_own_data.hpp
    python3 tools/exp/exp_constants.py --check frame/exp_own_data.hpp

(--check regenerates and fails when the file differs; the test suite runs it.)

(--table-bits B picks another table size N = 2^B; the kernel reads every
size from the generated header.)

Only the standard library is used: decimal for 2^(i/N) and exp(r) to 60
digits, fractions for exact rounding to double (int / int in Python is
correctly rounded) and for evaluating the rounded polynomial exactly.

The polynomial is a Remez minimax fit of g(r) = (exp(r) - 1 - r) / r^2 by a
cubic on [-a, a], a = ln2 / (2N) widened by 2^-20 for the rounding of k;
exp(r) - 1 is then r + r^2 * (C2 + C3 r + C4 r^2 + C5 r^3).  The error quoted
in the header is measured on the polynomial with its coefficients rounded to
double, evaluated exactly, against exp(r) - 1 at 4001 points of the interval.
"""
import argparse
import sys
import decimal
from decimal import Decimal as D
from fractions import Fraction as F

decimal.getcontext().prec = 60
LN2 = D(2).ln()


def to_double(q):
    """Nearest double to the rational q (ties to even), as a Python float."""
    q = F(q)
    return q.numerator / q.denominator


def hexf(v):
    """C hex-float literal of a double, 13 hex digits of fraction."""
    if v == 0.0:
        return "0x0p+0"
    s = float.hex(v)  # e.g. '0x1.62e42fefa39efp+9'
    mant, exp = s.split("p")
    head, frac = mant.split(".")
    return "%s.%sp%+d" % (head, frac.ljust(13, "0"), int(exp))


def round_bits(q, bits):
    """q rounded to nearest with `bits` significant bits."""
    q = F(q)
    e = 0
    a = abs(q)
    while a >= 2:
        a /= 2
        e += 1
    while a < 1:
        a *= 2
        e -= 1
    scale = F(2) ** (bits - 1 - e)
    return F(round(q * scale)) / scale


def g(r):
    """(exp(r) - 1 - r) / r^2 in Decimal, by its series near 0."""
    r = D(r)
    if abs(r) < D("1e-4"):
        term, s, k = D(1) / 2, D(0), 2
        while True:
            s += term
            term = term * r / (k + 1)
            k += 1
            if abs(term) < D("1e-58"):
                return s
    return (r.exp() - 1 - r) / (r * r)


def solve(a, b):
    """Gaussian elimination over Fractions: a x = b."""
    n = len(b)
    m = [row[:] + [bi] for row, bi in zip(a, b)]
    for c in range(n):
        p = max(range(c, n), key=lambda i: abs(m[i][c]))
        m[c], m[p] = m[p], m[c]
        for i in range(n):
            if i != c and m[i][c] != 0:
                f = m[i][c] / m[c][c]
                m[i] = [x - f * y for x, y in zip(m[i], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def remez(a, degree, iterations=8, samples=2000):
    """Minimax polynomial of the given degree for g on [-a, a]."""
    import math
    n = degree + 2
    pts = [F(to_double(a * F(math.cos(math.pi * (n - 1 - j) / (n - 1))))) for j in range(n)]
    coef = None
    for _ in range(iterations):
        rows = [[x ** k for k in range(degree + 1)] + [F((-1) ** j)] for j, x in enumerate(pts)]
        rhs = [F(g(D(x.numerator) / D(x.denominator))) for x in pts]
        sol = solve(rows, rhs)
        coef = sol[:-1]
        grid = [F(-a) + F(2 * a) * i / samples for i in range(samples + 1)]
        err = [F(g(D(x.numerator) / D(x.denominator))) - sum(c * x ** k for k, c in enumerate(coef))
               for x in grid]
        # New reference: the largest |err| within each run of equal sign.
        new, i = [], 0
        while i < len(grid):
            j, best = i, i
            while j < len(grid) and (err[j] >= 0) == (err[i] >= 0):
                if abs(err[j]) > abs(err[best]):
                    best = j
                j += 1
            new.append(grid[best])
            i = j
        if len(new) == n:
            pts = new
    return coef


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table-bits", type=int, default=8)
    ap.add_argument("--check", metavar="HEADER",
                    help="compare with HEADER instead of printing; exit 1 if it differs")
    args = ap.parse_args()
    bits = args.table_bits
    n = 1 << bits

    inv_ln2_n = to_double(F(D(n) / LN2))
    ln2_n = F(LN2 / n)
    # |k| stays below kmax for every argument that reaches the reduction
    # (|x| < 746); ln2/N's high part then has few enough bits that k * hi is
    # exact.
    kmax = int(D(746) * n / LN2) + 2
    kbits = kmax.bit_length()
    hi = round_bits(ln2_n, 53 - kbits)
    lo = to_double(ln2_n - hi)
    hi = to_double(hi)

    a = LN2 / (2 * n) * (1 + D(2) ** -20)
    q = remez(F(a), 3)
    c = [to_double(x) for x in q]

    # Measured error of p(r) = r + r^2 (C2 + C3 r + C4 r^2 + C5 r^3).
    worst_abs, worst_rel = F(0), F(0)
    m = 4000
    for i in range(m + 1):
        r = F(to_double(F(-a) + F(2 * a) * i / m))
        rd = D(r.numerator) / D(r.denominator)
        p = r + r * r * sum(F(ck) * r ** k for k, ck in enumerate(c))
        ref = F(rd.exp() - 1)
        e = abs(p - ref)
        worst_abs = max(worst_abs, e)
        worst_rel = max(worst_rel, e / F(rd.exp()))
    import math
    log_abs = math.log2(worst_abs) if worst_abs else float("-inf")
    log_rel = math.log2(worst_rel) if worst_rel else float("-inf")

    table = []
    for i in range(n):
        v = F(D(2) ** (D(i) / n))
        h = to_double(v)
        t = to_double((v - F(h)) / F(h))
        table.append((h, t))

    out = []
    w = out.append
    w("// Constants of the full build's exponential (frame/exp_own.hpp).")
    w("// Generated by tools/exp/exp_constants.py --table-bits %d; do not edit by hand." % bits)
    w("#pragma once")
    w("")
    w("namespace hazkit::kernels::exp_data {")
    w("")
    w("// Table size N = 2^%d: x = k ln2/N + r, exp(x) = 2^(k/N) exp(r)." % bits)
    w("inline constexpr int kTableBits = %d;" % bits)
    w("inline constexpr int kTableSize = %d;" % n)
    w("")
    w("// N/ln2 rounded, and 1.5 * 2^52: x * N/ln2 + kShift holds round(x N/ln2)")
    w("// in its low mantissa bits while |x N/ln2| < 2^51.")
    w("inline constexpr double kInvLn2N = %s;" % hexf(inv_ln2_n))
    w("inline constexpr double kShift = 0x1.8000000000000p+52;")
    w("")
    w("// ln2/N = kLn2HiN + kLn2LoN to about %d bits.  kLn2HiN has %d significant"
      % (53 - kbits + 53, 53 - kbits))
    w("// bits, so k * kLn2HiN is exact for |k| < 2^%d (every |x| < 746), and" % kbits)
    w("// x - k * kLn2HiN is exact as well (Sterbenz: x and k * kLn2HiN lie within")
    w("// a factor of 2 of each other when k != 0).")
    w("inline constexpr double kLn2HiN = %s;" % hexf(hi))
    w("inline constexpr double kLn2LoN = %s;" % hexf(lo))
    w("")
    w("// exp(r) - 1 ~= r + r^2 (C2 + C3 r + C4 r^2 + C5 r^3) on |r| <= ln2/%d (1 + 2^-20)." % (2 * n))
    w("// Minimax for (exp(r) - 1 - r) / r^2, coefficients rounded to double;")
    w("// measured: abs error %.2f bits (2^%.1f), relative to exp(r) 2^%.1f,"
      % (-log_abs, log_abs, log_rel))
    w("// i.e. %.5f ulp of a result in [1, 2) at most." % float(worst_rel * F(2) ** 53))
    for k, ck in enumerate(c):
        w("inline constexpr double kC%d = %s;" % (k + 2, hexf(ck)))
    w("")
    w("// kTable[2i] (1 + kTable[2i+1]) = 2^(i/N) to about 106 bits: kTable[2i] is")
    w("// 2^(i/N) rounded to double, in [1, 2); kTable[2i+1] the rest relative to")
    w("// it, rounded: |kTable[2i+1]| <= 2^-53.  Aligned so that each pair is one")
    w("// aligned 16-byte load.")
    w("alignas(16) inline constexpr double kTable[2 * kTableSize] = {")
    for i, (h, t) in enumerate(table):
        w("    %s, %s,  // 2^(%d/%d)" % (hexf(h), hexf(t), i, n))
    w("};")
    w("")
    w("}  // namespace hazkit::kernels::exp_data")
    text = "\n".join(out) + "\n"
    if args.check:
        with open(args.check) as f:
            if f.read() != text:
                print("%s differs from what tools/exp/exp_constants.py generates" % args.check)
                return 1
        print("%s is up to date" % args.check)
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
