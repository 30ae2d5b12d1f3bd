#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/<family>/ (seed-*): the worked
examples and the broken edges that each harness must hold, encoded the way
harness.hpp decodes its input.  The other files of the corpus were found by
fuzzing and kept by libFuzzer's -merge.

    python3 fuzz/make_seeds.py        (from the repository root or anywhere)
"""
import json
import math
import os
import struct

NAN = float("nan")
INF = float("inf")
P31 = 2147483648.0

# Must match kCountSpecials and kValueSpecials in harness.hpp, in order.
COUNT_SPECIALS = [
    0.5, 0.7, 0.999, 1.5, 2.5, 2.9, 3.9, 4.9, -0.5, -1.0, -2.7, -0.0, NAN, -NAN, INF, -INF,
    2147483647.0, 2147483647.5, 2147483648.0, 2147483648.5, -2147483648.0, -2147483648.5,
    -2147483649.0, 4294967296.0, 4294967297.0, 1e300, -1e300, 1e-300, 4.9e-324, 2.0**53,
    -(2.0**53), 1e10, 65536.5, 4096.0, 4097.0, 0.0, 1.0, 2.0, 3.0, 255.0, 256.0, 257.0, 512.0,
    513.0, 700.0, -2147483647.0, -3.0, 1.0000000000000002]
VALUE_SPECIALS = [
    NAN, -NAN, INF, -INF, 0.0, -0.0, 1.0, 2.0, 0.5, 1.0 / 3.0, 0.1, 36.0, 700.0, 709.78, 710.0,
    800.0, -700.0, -745.0, -746.0, 1e300, -1e300, 1e-300, 4.9e-324, -4.9e-324,
    1.7976931348623157e308, -1.7976931348623157e308, 2.0**52, 2.0**-52, 1e16, -1e16, 3.0, 0.25,
    1.5, -1.0, -2.0, 1.0 - 2.0**-53]


def bits(v):
    return struct.pack("<d", v)


def special_index(table, v):
    for i, s in enumerate(table):
        if bits(s) == bits(v):
            return i
    return None


def count(v):
    v = float(v)
    if bits(v) != bits(-0.0) and float(v).is_integer() and 0 <= v < 128:
        return bytes([int(v)])
    if bits(v) != bits(-0.0) and float(v).is_integer() and 128 <= v < 1024:
        return bytes([128]) + struct.pack("<H", int(v))
    i = special_index(COUNT_SPECIALS, v)
    if i is not None:
        return bytes([192 + i])
    return bytes([248]) + bits(v)


def value(v):
    v = float(v)
    if bits(v) == bits(-0.0):
        return bytes([64])
    if not math.isnan(v) and not math.isinf(v) and (v * 16).is_integer():
        t = int(v * 16)
        if 0 <= t < 64:
            return bytes([t])
        if -63 <= t < 0:
            return bytes([64 - t])
    i = special_index(VALUE_SPECIALS, v)
    if i is not None:
        return bytes([128 + i])
    return bytes([240]) + bits(v)


def values(pattern):
    """A pattern of 1 .. 32 values, repeated by the harness over the vector."""
    assert 1 <= len(pattern) <= 32
    return bytes([len(pattern) - 1]) + b"".join(value(v) for v in pattern)


def indices(idx):
    """Every element exactly (mode 7), no corruption."""
    if not idx:
        return b""
    return bytes([7]) + b"".join(count(v) for v in idx) + bytes([0])


def control(routine, reduced=False, before=False):
    return bytes([routine | (16 if reduced else 0) | (32 if before else 0)])


W = [1, 1, 2, 4, 4]          # the worked example: slots 0, 0, 1, 3, 3
STATUS = [1, 0, 1, 0, 1]
X = [0.25, -0.5, 1.0, 0.0, 2.0, -1.5, 0.75]   # 7 values laid over n rows of 22
BETA = [0.1, -0.2, 0.3, 0.0, -0.0, 0.05]
WEIGHTS = [1, 2, 3, 4, 5]
SORTED300 = [1 + j // 3 for j in range(300)]  # 300 subjects, ties of three, m = 100


def write(family, name, data):
    here = os.path.dirname(os.path.abspath(__file__))
    d = os.path.join(here, "corpus", family)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def frame():
    # clin = 0, expo = 1
    write("frame", "clin-worked", control(0) + count(5) + values(X) + values(BETA))
    write("frame", "clin-n-3.9", control(0, True) + count(3.9) + values(X) + values(BETA))
    write("frame", "clin-n-nan", control(0, before=True) + count(NAN))
    write("frame", "clin-n-300", control(0, True, True) + count(300) + values(X) + values(BETA))
    special = [NAN, INF, -INF, 710.0, -746.0, 0.0, -0.0, 709.78, -745.0, 1.0]
    write("frame", "expo-specials", control(1) + count(len(special)) + values(special))
    write("frame", "expo-specials-reduced", control(1, True, True) + count(len(special)) + values(special))


def risk_set():
    # soms0 = 0, soms0b = 1, soms0c = 2, soms1 = 3
    cases = {
        "worked": (5, W),
        "n-300": (300, SORTED300),
        "nan-index": (5, [1, 1, NAN, 4, 4]),
        "zero-index": (5, [1, 0, 2, 4, 4]),
        "index-above-last": (5, [1, 1, 7, 4, 4]),
        "last-index-nan": (5, [1, 1, 2, 4, NAN]),
        "fractional": (3, [0.5, 1.5, 2.9]),
        "unsorted": (5, [4, 1, 2, 1, 4]),
        "n-0": (0, []),
        "n-nan": (NAN, []),
    }
    for r, name in enumerate(["soms0", "soms0b", "soms0c", "soms1"]):
        for case, (n, idx) in cases.items():
            data = count(n) + indices(idx) + values(X) + values(BETA) + values(WEIGHTS)
            write("risk_set", f"{name}-{case}", control(r, r % 2 == 1, case == "n-300") + data)


def counts():
    # ds = 0, somdsom = 1, nbriskb = 2, nbrisk = 3; the m cell is nbrisk's len
    def c(r, name, n, idx, m, step, before=False):
        write("counts", name, control(r, r >= 2, before) + count(n) + indices(idx) +
              values(STATUS) + count(m) + count(step))
    c(0, "ds-worked", 5, W, 4, 0)
    c(0, "ds-m-3.5", 5, W, 3.5, 0, True)
    c(0, "ds-m-inf", 5, W, INF, 0)
    c(0, "ds-m-2p31", 5, W, P31, 0)
    c(0, "ds-m-nan-n-0", 0, [], NAN, 0)
    c(1, "somdsom-worked", 5, W, 4, 0)
    c(1, "somdsom-m-beyond", 5, W, 6, 0)
    c(1, "somdsom-n-0-m-nan", 0, [], NAN, 0)     # m - 2 overflowed in the cumulation
    c(1, "somdsom-n-neg-m-2p31", -1, [], P31, 0, True)
    c(2, "nbriskb-worked", 5, W, 0, 0)
    c(2, "nbriskb-single-index-3", 1, [3], 0, 0)
    c(3, "nbrisk-len-3-step-2", 5, W, 3, 2)
    c(3, "nbrisk-len-2.5-step-1", 5, W, 2.5, 1)
    c(3, "nbrisk-len-2.5-step-4-m-9", 5, [1, 3, 5, 9, 9], 2.5, 4, True)
    c(3, "nbrisk-len-nan-step-0", 5, W, NAN, 0)
    c(3, "nbrisk-len-inf-step-0", 5, W, INF, 0)
    c(3, "nbrisk-len-2p31-step-0", 5, W, P31, 0)
    c(3, "nbrisk-step-neg", 5, W, 3, -1.0, True)
    c(3, "nbrisk-step-nan", 5, W, 3, NAN)
    c(3, "nbrisk-step-0", 5, W, 3, 0)


def survival():
    # kaplan = 0, akaplan = 1, nelson = 2
    for r, name in enumerate(["kaplan", "akaplan", "nelson"]):
        def c(case, n, idx, m, before=False):
            write("survival", f"{name}-{case}", control(r, r != 1, before) + count(n) +
                  indices(idx) + values(STATUS) + count(m))
        c("worked", 5, W, 4)
        c("m-1", 5, [1, 1, 1, 1, 1], 1)
        c("m-beyond", 5, W, 6, True)
        c("m-0", 5, W, 0)
        c("m-nan", 5, W, NAN)
        c("nan-index", 5, [1, NAN, 2, 4, 4], 4)
        c("n-0", 0, [], 3, True)


def likelihood():
    # comlik = 0, comlik1 = 1
    for r, name in enumerate(["comlik", "comlik1"]):
        def c(case, n, idx, x=X, beta=BETA, before=False):
            write("likelihood", f"{name}-{case}", control(r, r == 1, before) + count(n) +
                  indices(idx) + values(x) + values(beta))
        c("worked", 5, W)
        c("n-2.5", 2.5, [1, 2])
        c("n-300", 300, SORTED300, before=True)
        c("overflowing-risk", 5, W, x=[800.0, 1.0], beta=[1.0])
        c("underflowing-risk", 5, W, x=[-800.0], beta=[1.0])
        c("nan-index", 5, [1, 1, 2, NAN, 4])
        c("n-0", 0, [])


def breslow():
    # hazc = 0, ahazc = 1
    def c(r, name, n, idx, w=WEIGHTS, before=False):
        write("breslow", name, control(r, r == 0, before) + count(n) + indices(idx) +
              values(STATUS) + values(X) + values(BETA) + values(w))
    c(0, "hazc-worked", 5, W)
    c(0, "hazc-m-1", 3, [1, 1, 1])
    c(0, "hazc-n-300", 300, SORTED300, before=True)
    c(0, "hazc-nan-index", 5, [1, 1, NAN, 4, 4])
    c(0, "hazc-n-0", 0, [])
    c(1, "ahazc-worked", 5, W)
    c(1, "ahazc-last-3.5", 5, [1, 1, 2, 3, 3.5])
    c(1, "ahazc-last-inf", 5, [1, 1, 2, 4, INF])
    c(1, "ahazc-last-2p31", 5, [1, 1, 2, 4, P31], before=True)
    c(1, "ahazc-last-nan", 5, [1, 1, 2, 4, NAN])
    c(1, "ahazc-zero-weights", 5, W, w=[1.0, 1.0, 0.0, 0.0, 0.0])


# ---------------------------------------------------------------------------
# The hazkit_cox harnesses (cox_input.hpp): every case of the R oracle,
# tests/models/data/cox_reference.json, as a literal data set, fitted with
# the case's ties and R's control, and stepped at R's coefficients over all
# times; then a few of them broken at one edge each.

def cox_column(vs):
    """A column given literally (mode 0), no corruption."""
    out = bytes([0]) + b"".join(value(v) for v in vs)
    return out + bytes([0]) if vs else out


def cox_optional(arr, n):
    """A length cell (0: absent, 6: n) and the column."""
    if arr is None:
        return bytes([0]) + cox_column([])
    return bytes([6]) + cox_column(arr)


def cox_data(c, **edit):
    n, p = c["n"], c["p"]
    x = edit.get("x", c["x"] or [])
    out = count(edit.get("n", n)) + bytes([p]) + cox_column(c["time"]) + cox_column(c["status"])
    out += edit.get("start_bytes", cox_optional(c["start"], n))
    out += cox_optional(c["strata"], n)
    out += edit.get("weights_bytes", cox_optional(edit.get("weights", c["weights"]), n))
    out += cox_optional(c["offset"], n)
    return out + cox_column(x)


def cox_options(ties_efron, iter_max, eps):
    """nopts = 5; ties, maxiter 20 or 100, eps 1e-9 or 1e-12, default tolerances."""
    return bytes([5, 1 if ties_efron else 0, 5 if iter_max == 100 else 0,
                  1 if eps == 1e-12 else 0, 0, 0])


def cox():
    here = os.path.dirname(os.path.abspath(__file__))
    ref = os.path.join(here, "..", "tests", "models", "data", "cox_reference.json")
    with open(ref) as f:
        cases = json.load(f)["cases"]
    for c in cases:
        efron = c["ties"] == "efron"
        ctl = c["control"]
        opts = cox_options(efron, ctl["iter_max"], ctl["eps"])
        data = cox_data(c)
        name = c["name"]
        write("cox_fit", name, bytes([0]) + data + bytes([0]) + cox_column([]) + opts)
        coef = [0.0 if v is None else v for v in (c["fit"].get("coef") or [])]
        means = c["fit"].get("means") or []
        if len(coef) != c["p"] or len(means) != c["p"]:
            coef, means = [0.0] * c["p"], [0.0] * c["p"]
        k = max(c["strata"]) if c["strata"] else 1
        if k > 4:
            continue
        # coef, centre = R's means, range (-inf, +inf), ties, K strata, carry
        # of zeros, the split at the middle row's time.
        step = (bytes([1]) + data + cox_column(coef) + bytes([6]) + cox_column(means) +
                bytes([100, 100]) + bytes([1, 1 if efron else 0]) + bytes([k - 1, 0]) +
                bytes([1, 0, 0]) + bytes([len(c["time"]) // 2]))
        write("cox_step", name, step)
    by_name = {c["name"]: c for c in cases}
    hand = by_name["hand_efron"]
    heart = by_name["heart_efron"]
    fit_tail = bytes([0]) + cox_column([]) + cox_options(True, 20, 1e-9)
    def broken(name, data):
        write("cox_fit", name, bytes([1]) + data + fit_tail)
    x_nan = list(hand["x"])
    x_nan[3] = NAN
    broken("hand-x-nan", cox_data(hand, x=x_nan))
    broken("hand-n-nan", cox_data(hand, n=NAN))
    broken("hand-n-2.5", cox_data(hand, n=2.5))
    broken("hand-weights-zero", cox_data(hand, weights=[0.0] * 6))
    broken("hand-weights-negative", cox_data(hand, weights=[1.0, 1.0, -1.0, 1.0, 1.0, 1.0]))
    broken("hand-weights-length-7", cox_data(hand, weights_bytes=bytes([12]) + cox_column([1.0] * 7)))
    broken("hand-weights-length-5", cox_data(hand, weights_bytes=bytes([13]) + cox_column([1.0] * 5)))
    broken("hand-weights-huge", cox_data(hand, weights=[1e300, 1.0, 1e-300, 1.0, 1e300, 1.0]))
    start = list(heart["start"])
    start[5] = heart["time"][5]
    broken("heart-start-at-stop", cox_data(heart, start_bytes=bytes([6]) + cox_column(start)))
    broken("hand-x-1e300", cox_data(hand, x=[1e300, -1e300, 0.0, 1e300, 1e300, 0.0]))


# fuzz_cox_post: every case of the R oracle once for each of the five entry
# points, at R's coefficients, variance and linear predictors (the second byte
# picks coxconc, coxsurv, coxzph, coxresid, coxrobust), with every result
# length cell at its due length; then a few broken at one edge.

def cox_post():
    here = os.path.dirname(os.path.abspath(__file__))
    ref = os.path.join(here, "..", "tests", "models", "data", "cox_reference.json")
    with open(ref) as f:
        cases = json.load(f)["cases"]
    for c in cases:
        p = c["p"]
        coef = [NAN if v is None else v for v in (c["fit"].get("coef") or [])]
        var = [0.0 if v is None else v for v in (c["fit"].get("var") or [])]
        if len(coef) != p or len(var) != p * p:
            coef, var = [0.0] * p, [0.0] * (p * p)
        means = c["fit"].get("means") or [0.0] * p
        means = [0.0 if v is None else v for v in means]
        lp = c["fit"].get("linear_predictors") or [0.0] * c["n"]
        efron = c["ties"] == "efron"
        ctl = c["control"]
        opts = cox_options(efron, ctl["iter_max"], ctl["eps"])
        data = cox_data(c)
        cluster = cox_optional(c.get("cluster"), c["n"])
        name = c["name"]
        write("cox_post", "conc-" + name, bytes([0, 0]) + data + cox_column(lp) + cluster + bytes([0]))
        # one profile at the means, no offsets, default curve options,
        # capacity n
        write("cox_post", "surv-" + name, bytes([0, 1]) + data + cox_column(coef) + cox_column(var) +
              opts + bytes([0]) + cox_column(means) + bytes([0]) + cox_column([]) + bytes([0, 0]))
        write("cox_post", "zph-" + name, bytes([0, 2]) + data + cox_column(coef) + opts + bytes([c["n"] % 3]))
        write("cox_post", "resid-" + name, bytes([0, 3]) + data + cox_column(coef) + bytes([0]) +
              cox_column(var) + opts + bytes([0] * 10))
        write("cox_post", "robust-" + name, bytes([1, 4]) + data + cox_column(coef) + cox_column(var) +
              opts + cluster)
    by_name = {c["name"]: c for c in cases}
    hand = by_name["hand_efron"]
    coef = hand["fit"]["coef"]
    var = hand["fit"]["var"]
    opts = cox_options(True, 20, 1e-9)
    tail = {
        1: cox_column(coef) + cox_column(var) + opts + bytes([0]) + cox_column(hand["fit"]["means"]) +
           bytes([0]) + cox_column([]) + bytes([0, 0]),
        3: cox_column(coef) + bytes([0]) + cox_column(var) + opts + bytes([0] * 10),
        4: cox_column(coef) + cox_column(var) + opts + bytes([0]) + cox_column([]),
    }
    for e, t in tail.items():
        write("cox_post", f"{e}-hand-n-nan", bytes([0, e]) + cox_data(hand, n=NAN) + t)
        x_nan = list(hand["x"])
        x_nan[2] = NAN
        write("cox_post", f"{e}-hand-x-nan", bytes([1, e]) + cox_data(hand, x=x_nan) + t)
        write("cox_post", f"{e}-hand-weights-length-7",
              bytes([0, e]) + cox_data(hand, weights_bytes=bytes([12]) + cox_column([1.0] * 7)) + t)


# fuzz_demo_csv: the demo's bundled data and the R data sets (their first
# rows), and one file for each rule of the reader.

def demo_csv():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.join(here, "..")
    def put(name, text):
        write("demo_csv", name, text if isinstance(text, bytes) else text.encode())
    sources = [("veteran-bundled", os.path.join(root, "examples", "data", "veteran.csv"))]
    for r in ["aml", "heart", "lung", "veteran"]:
        sources.append((r, os.path.join(root, "tests", "models", "data", r + ".csv")))
    for name, path in sources:
        with open(path, "rb") as f:
            put(name, b"".join(f.readlines()[:25]))
    put("row-names", '"","time","status","x"\n"1",9,1,0.5\n"2",13,0,-1\n')
    put("quoted-names", '"a ""b"", c",status,x\n1,1,2\n')
    put("bom-crlf", "\xef\xbb\xbftime,status\r\n1,1\r\n\r\n2,0\r\n")
    put("no-header", "1,1,0.25\n2,0,1e-310\n3,1,-4\n")
    put("underflow", "time,status,x\n1,1,1e-400\n")
    put("negative-time", "time,status\n-1,1\n")
    put("status-2", "1,2\n")
    put("fields-differ", "time,status,x\n1,1\n")
    put("one-field", "time\n1\n")
    put("covariates-23", ",".join(["t", "s"] + ["x%d" % i for i in range(23)]) + "\n")
    put("header-only", "time,status\n")
    put("not-a-number", "time,status\n1,1\n2,inf\n")
    put("blank", " \t\n\n")


if __name__ == "__main__":
    frame()
    risk_set()
    counts()
    survival()
    likelihood()
    breslow()
    cox()
    cox_post()
    demo_csv()
