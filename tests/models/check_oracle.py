"""Checks the shape of the stored Cox reference values (data/cox_reference.json,
made by r_cox_oracle.R) and that its cases agree with the CSV data sets beside it.

    python3 check_oracle.py data/cox_reference.json

Every array must have the length its case's n, p and event count give; no
number may be NaN or infinite; the rows a case took from a data set must hold
that data set's times, statuses and numeric covariates exactly.  Standard
library only.
"""
import csv
import json
import os
import sys

DATASETS = {
    # data set: (time column, start column, status column, status of an event)
    "lung": ("time", None, "status", 2.0),
    "aml": ("time", None, "status", 1.0),
    "veteran": ("time", None, "status", 1.0),
    "heart": ("stop", "start", "event", 1.0),
}


class Shape:
    def __init__(self):
        self.errors = []

    def fail(self, where, message):
        self.errors.append(f"{where}: {message}")

    def array(self, where, value, length, allow_null=False, integral=False):
        """value must be a list of `length` numbers (null entries only if allow_null)."""
        if not isinstance(value, list):
            self.fail(where, f"expected an array, got {type(value).__name__}")
            return False
        if len(value) != length:
            self.fail(where, f"length {len(value)}, expected {length}")
            return False
        for i, v in enumerate(value):
            if v is None:
                if not allow_null:
                    self.fail(where, f"null at {i}")
                    return False
            elif isinstance(v, bool) or not isinstance(v, (int, float)):
                self.fail(where, f"not a number at {i}")
                return False
            elif integral and v != int(v):
                self.fail(where, f"not an integer at {i}")
                return False
        return True

    def optional(self, where, value, length, **kw):
        return value is None or self.array(where, value, length, **kw)

    def number(self, where, value, allow_null=False):
        if value is None and allow_null:
            return
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            self.fail(where, f"expected a number, got {value!r}")


def reject_constant(name):
    raise ValueError(f"non-finite number {name} in the JSON")


def check_fit(s, w, fit, n, p, nevents):
    s.array(w + ".coef", fit["coef"], p, allow_null=True)
    s.array(w + ".var", fit["var"], p * p)
    if fit["var_type"] not in ("model", "robust"):
        s.fail(w + ".var_type", repr(fit["var_type"]))
    s.array(w + ".loglik", fit["loglik"], 2)
    s.array(w + ".means", fit["means"], p)
    s.array(w + ".linear_predictors", fit["linear_predictors"], n)
    for key in ("score_test", "wald_test", "lr_test"):
        s.number(w + "." + key, fit.get(key), allow_null=(p == 0))
    if not isinstance(fit["df"], int) or fit["df"] != sum(c is not None for c in fit["coef"]):
        s.fail(w + ".df", "is not the number of estimated coefficients")
    if p and not isinstance(fit["iter"], int):
        s.fail(w + ".iter", "not an integer")
    if fit["nevent"] != nevents:
        s.fail(w + ".nevent", f"{fit['nevent']}, but status has {nevents} events")
    if fit["warning"] is not None and not isinstance(fit["warning"], str):
        s.fail(w + ".warning", "neither text nor null")


def check_residuals(s, w, res, case, n, p):
    status, time = case["status"], case["time"]
    d = sum(status)
    for key in ("martingale", "deviance"):
        s.array(f"{w}.{key}", res[key], n)
    for key in ("score", "dfbeta", "dfbetas"):
        s.array(f"{w}.{key}", res[key], n * p)
    for key in ("schoenfeld", "scaledsch"):
        s.array(f"{w}.{key}", res[key], d * p)
    s.array(w + ".schoenfeld_time", res["schoenfeld_time"], d)
    if case["strata"] is None:
        if res["schoenfeld_strata"] is not None:
            s.fail(w + ".schoenfeld_strata", "given for an unstratified fit")
    else:
        s.array(w + ".schoenfeld_strata", res["schoenfeld_strata"], d, integral=True)
    if not s.array(w + ".schoenfeld_row", res["schoenfeld_row"], d, integral=True):
        return
    # Each Schoenfeld row is an event row of the case, at its time and
    # stratum, ordered by stratum then time.
    key_prev = None
    for j, r in enumerate(res["schoenfeld_row"]):
        if not 1 <= r <= n or status[r - 1] != 1 or time[r - 1] != res["schoenfeld_time"][j]:
            s.fail(w + ".schoenfeld_row", f"entry {j} is not the event row of its time")
            return
        stratum = 0 if case["strata"] is None else case["strata"][r - 1]
        if case["strata"] is not None and stratum != res["schoenfeld_strata"][j]:
            s.fail(w + ".schoenfeld_strata", f"entry {j} is not its row's stratum")
            return
        key = (stratum, time[r - 1])
        if key_prev is not None and key < key_prev:
            s.fail(w + ".schoenfeld_row", f"entry {j} out of (stratum, time) order")
            return
        key_prev = key
    if len(set(res["schoenfeld_row"])) != d:
        s.fail(w + ".schoenfeld_row", "a row appears twice")


def check_survfit(s, w, sf, p, nstrata):
    k = sf["k"]
    if not isinstance(k, int) or k < 1:
        s.fail(w + ".k", "not a positive count")
        return
    s.array(w + ".newdata", sf["newdata"], k * p)
    s.optional(w + ".newdata_offset", sf["newdata_offset"], k)
    t = len(sf["time"])
    s.array(w + ".time", sf["time"], t)
    s.array(w + ".n_risk", sf["n_risk"], t)
    s.array(w + ".n_event", sf["n_event"], t)
    for key in ("surv", "std_err", "cumhaz", "std_chaz"):
        s.array(f"{w}.{key}", sf[key], t * k)
    for key in ("lower", "upper"):   # null where R's band is NA
        s.array(f"{w}.{key}", sf[key], t * k, allow_null=True)
    codes = sf["strata"]
    if nstrata is None:
        if codes is not None:
            s.fail(w + ".strata", "given for an unstratified fit")
        codes = [1] * t
    elif not s.array(w + ".strata", codes, t, integral=True):
        return
    elif sorted(set(codes)) != list(range(1, nstrata + 1)):
        s.fail(w + ".strata", "does not hold every stratum")
    for i in range(1, t):
        if codes[i] < codes[i - 1] or (codes[i] == codes[i - 1] and sf["time"][i] <= sf["time"][i - 1]):
            s.fail(w + ".time", f"entry {i} out of (stratum, time) order")
            return


def check_zph(s, w, zph, p):
    for transform in ("km", "rank", "identity"):
        z = zph[transform]
        ww = f"{w}.{transform}"
        if len(z["names"]) != p + 1 or z["names"][-1] != "GLOBAL":
            s.fail(ww + ".names", "not the p covariates and GLOBAL")
        for key in ("chisq", "df", "p"):
            s.array(f"{ww}.{key}", z[key], p + 1)


def read_dataset(folder, name):
    with open(os.path.join(folder, name + ".csv"), newline="") as f:
        return list(csv.DictReader(f))


def check_against_data(s, w, case, table):
    """The case's rows of the data set hold its times, statuses and covariates."""
    time_col, start_col, status_col, event = DATASETS[case["data"]]
    rows, n, p = case["rows"], case["n"], case["p"]
    if not s.array(w + ".rows", rows, n, integral=True):
        return
    if any(not 1 <= r <= len(table) for r in rows) or len(set(rows)) != n:
        s.fail(w + ".rows", "not distinct rows of the data set")
        return
    for j, r in enumerate(rows):
        row = table[r - 1]
        ok = float(row[time_col]) == case["time"][j]
        ok = ok and (float(row[status_col]) == event) == (case["status"][j] == 1)
        if start_col is not None:
            ok = ok and float(row[start_col]) == case["start"][j]
        for c, name in enumerate(case["colnames"]):
            if name in row:
                ok = ok and float(row[name]) == case["x"][j * p + c]
        if not ok:
            s.fail(w, f"row {j} differs from row {r} of {case['data']}.csv")
            return


def check_case(s, case, tables):
    w = case.get("name", "?")
    n, p = case["n"], case["p"]
    if not (isinstance(n, int) and isinstance(p, int) and n >= 1 and p >= 0):
        s.fail(w, "n or p is not a count")
        return
    if len(case["colnames"]) != p:
        s.fail(w + ".colnames", f"{len(case['colnames'])} names for p = {p}")
    s.array(w + ".x", case["x"], n * p)
    s.array(w + ".time", case["time"], n)
    s.optional(w + ".start", case["start"], n)
    if s.array(w + ".status", case["status"], n, integral=True) and set(case["status"]) - {0, 1}:
        s.fail(w + ".status", "not 0/1")
    s.optional(w + ".strata", case["strata"], n, integral=True)
    s.optional(w + ".weights", case["weights"], n)
    s.optional(w + ".offset", case["offset"], n)
    s.optional(w + ".cluster", case["cluster"], n, integral=True)
    if case["start"] is not None and any(a >= b for a, b in zip(case["start"], case["time"])):
        s.fail(w + ".start", "not below the stop time")
    s.number(w + ".control.eps", case["control"]["eps"])
    s.number(w + ".control.iter_max", case["control"]["iter_max"])
    if case["ties"] not in ("efron", "breslow"):
        s.fail(w + ".ties", repr(case["ties"]))

    if "error" in case:
        if not isinstance(case["error"], str) or not case["error"]:
            s.fail(w + ".error", "empty")
        return
    check_fit(s, w + ".fit", case["fit"], n, p, sum(case["status"]))
    if "loglik_at" in case:
        for j, pair in enumerate(case["loglik_at"]):
            s.array(f"{w}.loglik_at[{j}]", pair, 2)

    if "residuals" in case:
        check_residuals(s, w + ".residuals", case["residuals"], case, n, p)
        # R computes a robust variance for a cluster and for weights that are
        # not all integers (each row its own cluster).
        robust = case["robust"]
        weights = case["weights"] or []
        expect = case["cluster"] is not None or any(v != int(v) for v in weights)
        if (robust is not None) != expect or case["fit"]["var_type"] != ("robust" if expect else "model"):
            s.fail(w + ".robust", "present exactly when there is a cluster or non-integer weights")
        elif robust is not None:
            s.array(w + ".robust.var", robust["var"], p * p)
            s.array(w + ".robust.naive_var", robust["naive_var"], p * p)
            if robust["var"] != case["fit"]["var"]:
                s.fail(w + ".robust.var", "is not fit.var")
        cc = case["concordance"]
        s.number(w + ".concordance.concordance", cc["concordance"])
        s.number(w + ".concordance.std", cc["std"])
        s.array(w + ".concordance.counts", cc["counts"], 5)
        nstrata = None if case["strata"] is None else max(case["strata"])
        s.optional(w + ".concordance.counts_by_stratum", cc["counts_by_stratum"], 5 * (nstrata or 0))
        check_survfit(s, w + ".survfit", case["survfit"], p, nstrata)
        check_zph(s, w + ".zph", case["zph"], p)

    if case["data"] in DATASETS:
        check_against_data(s, w, case, tables[case["data"]])


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    try:
        with open(path) as f:
            doc = json.load(f, parse_constant=reject_constant)
    except ValueError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    folder = os.path.dirname(os.path.abspath(path))
    tables = {name: read_dataset(folder, name) for name in DATASETS}
    s = Shape()
    for key in ("survival_version", "r_version"):
        if not isinstance(doc.get(key), str):
            s.fail(key, "missing")
    cases = doc["cases"]
    names = [c.get("name") for c in cases]
    if len(set(names)) != len(names):
        s.fail("cases", "names are not unique")
    for case in cases:
        try:
            check_case(s, case, tables)
        except (KeyError, TypeError, ValueError) as e:
            s.fail(case.get("name", "?"), f"malformed: {e!r}")
    for e in s.errors:
        print(e, file=sys.stderr)
    if s.errors:
        return 1
    print(f"{len(cases)} cases, shapes consistent")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
