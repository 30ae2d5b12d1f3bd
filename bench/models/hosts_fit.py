"""Writes the data of hosts_fit.sh and times the Python host's fit on it.

    hosts_fit.py write <dir> <n> <p>     time.bin, status.bin, x.bin (float64)
    hosts_fit.py time <dir> <n> <p> <runs>

The data: x N(0, 1), hazard exp(x beta) with beta_c = (-1)^c / (c + 1)
... / 4, exponential event times, an independent exponential censoring
(about a third censored); seed 1.  `time` prints the best wall time and the
best CPU time (user + system) of CoxPH().fit() on a pandas DataFrame, of
fit_arrays() on the arrays and of coxfit called through ctypes on the arrays
("direct"), in seconds, with the final log-likelihood; the three take turns."""

import sys
import time as clock

import numpy as np


def write(d, n, p):
    rng = np.random.default_rng(1)
    x = rng.standard_normal((n, p))
    beta = np.array([(-1) ** c / (c + 1) for c in range(p)]) / 4
    t = rng.exponential(1.0, n) / np.exp(x @ beta)
    c = rng.exponential(2.0, n)
    np.minimum(t, c).astype(np.float64).tofile(f"{d}/time.bin")
    (t <= c).astype(np.float64).tofile(f"{d}/status.bin")
    np.ascontiguousarray(x, dtype=np.float64).tofile(f"{d}/x.bin")


def read(d, n, p):
    return (np.fromfile(f"{d}/time.bin"), np.fromfile(f"{d}/status.bin"),
            np.fromfile(f"{d}/x.bin").reshape(n, p))


def time_fits(d, n, p, runs):
    import pandas as pd
    import hazkit
    t, s, x = read(d, n, p)
    names = [f"x{j + 1}" for j in range(p)]
    df = pd.DataFrame(x, columns=names)
    df.insert(0, "status", s)
    df.insert(0, "time", t)
    from hazkit._cox import _coxfit
    lib = hazkit.cox_library()
    opts = np.array([1.0])
    labels = np.arange(n)

    def direct():  # coxfit through ctypes on the prepared arrays, nothing else
        info = _coxfit(lib, t, s, None, None, None, None, x, None, opts, labels)[5]
        return info[1]
    fits = {"frame": lambda: hazkit.CoxPH().fit(df, "time", "status").log_likelihood_,
            "arrays": lambda: hazkit.CoxPH().fit_arrays(t, s, x, names=names).log_likelihood_,
            "direct": direct}
    best = {k: [np.inf, np.inf, None] for k in fits}
    # The fits take turns, so that a change of the machine's load touches all.
    for _ in range(runs):
        for what, fit in fits.items():
            t0, c0 = clock.perf_counter(), clock.process_time()
            ll = fit()
            b = best[what]
            b[0] = min(b[0], clock.perf_counter() - t0)
            b[1] = min(b[1], clock.process_time() - c0)
            b[2] = ll
    for what, (wall, cpu, ll) in best.items():
        print(f"{what} {wall:.4f} {cpu:.4f} {ll:.17g}")


if __name__ == "__main__":
    cmd, d, n, p = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if cmd == "write":
        write(d, n, p)
    else:
        time_fits(d, n, p, int(sys.argv[5]))
