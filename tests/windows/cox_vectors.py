#!/usr/bin/env python3
"""Linux side of the Linux/Windows comparison for hazkit_cox: fits every case
of the R oracle (tests/models/data/cox_reference.json) with the Linux build of
libhazkit_cox, through ctypes, and writes the inputs and results with their
exact bits in the vectors format of tests/windows/routines.hpp:

    cox_vectors.py --lib <libhazkit_cox.so> --json <cox_reference.json> --out <file>

Each case is fitted with its ties and R's control (eps, iter_max).
"""
import argparse
import ctypes
import json
import math
import struct

NAN = float("nan")
NINFO = 10


def hexbits(v):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]


def line(kind, name, values):
    return " ".join([kind, name, str(len(values))] + [hexbits(v) for v in values]) + "\n"


def optional(values):
    return ([], [0.0]) if values is None else (list(map(float, values)), [float(len(values))])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--json", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    lib = ctypes.CDLL(a.lib)
    with open(a.json) as f:
        cases = json.load(f)["cases"]
    written = 0
    with open(a.out, "w") as out:
        out.write("hazkit-vectors 1 hazkit_cox\n")
        for c in cases:
            n, p = c["n"], c["p"]
            start, nstart = optional(c["start"])
            strata, nstrata = optional(c["strata"])
            weights, nweights = optional(c["weights"])
            offset, noffset = optional(c["offset"])
            ctl = c["control"]
            ins = [("n", [float(n)]), ("p", [float(p)]), ("time", list(map(float, c["time"]))),
                   ("status", list(map(float, c["status"]))), ("start", start), ("nstart", nstart),
                   ("strata", strata), ("nstrata", nstrata), ("weights", weights),
                   ("nweights", nweights), ("offset", offset), ("noffset", noffset),
                   ("x", list(map(float, c["x"] or []))), ("init", []), ("ninit", [0.0]),
                   ("opts", [1.0 if c["ties"] == "efron" else 0.0, float(ctl["iter_max"]),
                             float(ctl["eps"])]), ("nopts", [3.0])]
            lens = [("coef", p), ("var", p * p), ("means", p), ("flags", p), ("lp", n),
                    ("info", NINFO), ("status_block", 3)]
            arrays = [(ctypes.c_double * max(1, len(v)))(*v) for _, v in ins]
            outs = [(ctypes.c_double * max(1, k))() for _, k in lens]
            lib.coxfit(*arrays, *outs)
            text = "case coxfit %s\n" % c["name"]
            text += "".join(line("in", name, v) for name, v in ins)
            text += "".join(line("out", name, list(o)[:k]) for (name, k), o in zip(lens, outs))
            out.write(text + "end\n")
            written += 1
    print("cox_vectors: %d cases of hazkit_cox in %s" % (written, a.out))
    return 0 if written > 0 else 1


if __name__ == "__main__":
    raise SystemExit(main())
