#!/usr/bin/env python3
"""Turns one run of hazkit_bench (its JSON output) into a Markdown table.

For every routine of each build and every size: ns per subject, and the floor
ratio, the time over floor_bytes / read bandwidth, where the bandwidth is that
of read_bw/<n> in the same run.  With ties (about n/10 distinct times) and
with distinct times (m = n) side by side, written "ties / distinct".

    hazkit_bench --benchmark_out=run.json --benchmark_out_format=json
    python3 bench/floor_table.py run.json [--ns]

--ns adds the ns per subject at each size beside the ratios.
--cpu takes each benchmark's CPU time instead of its wall-clock time (for a
shared machine, where a pinned core may still be shared with others).
"""
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
ORDER = ["clin", "expo", "soms0", "soms0b", "soms0c", "soms1", "ds", "somdsom",
         "nbriskb", "nbrisk", "kaplan", "akaplan", "nelson", "comlik", "comlik1",
         "hazc", "ahazc"]
BUILDS = [("tarn", "full build (libhazkit_tarn, own exponential)"),
          ("reduced", "reduced build (libhazkit, platform exp)")]


def load(path):
    with open(path) as f:
        doc = json.load(f)
    runs = {}
    for b in doc["benchmarks"]:
        kind = b.get("run_type", "iteration")
        if kind == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        for suffix in ("/iterations:1", "/real_time"):
            name = name.replace(suffix, "")
        # A median, where repetitions were run, wins over single iterations.
        if kind == "iteration" and name in runs and runs[name][0] == "aggregate":
            continue
        runs[name] = (kind, b)
    return doc.get("context", {}), {k: v[1] for k, v in runs.items()}


def fmt_size(n):
    e = len(str(n)) - 1
    return "1e%d" % e if n == 10 ** e else str(n)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    show_ns = "--ns" in argv
    clock = "cpu_time" if "--cpu" in argv else "real_time"
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    context, runs = load(args[0])
    bw = {}
    for name, b in runs.items():
        if name.startswith("read_bw/"):
            n = int(name.split("/")[1])
            # bytes_per_second is per wall-clock second (the benchmarks use
            # real time); per CPU second it scales by the ratio of the times.
            bw[n] = b["bytes_per_second"] * b["real_time"] / b[clock]
    sizes = sorted(bw)
    if not sizes:
        sys.stderr.write("no read_bw benchmark in %s\n" % args[0])
        return 1

    def cell(build, routine, pattern, n):
        b = runs.get("%s/%s/%s/%d" % (build, routine, pattern, n))
        if b is None:
            return None
        t_ns = b[clock] * UNIT_NS[b["time_unit"]]
        floor_ns = b["floor_bytes"] / bw[n] * 1e9
        return t_ns / n, t_ns / floor_ns

    out = []
    out.append("Times: %s. Read bandwidth (read_bw, GB/s): " % clock.replace("_", " ") +
               ", ".join("n=%s %.1f" % (fmt_size(n), bw[n] / 1e9) for n in sizes))
    if context:
        out.append("")
        out.append("Host: %s CPUs at %s MHz." % (
            context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")))
    for build, title in BUILDS:
        out.append("")
        out.append("Floor ratio, %s; cells are ties / distinct times%s." % (
            title, ", then ns per subject" if show_ns else ""))
        out.append("")
        head = ["routine"] + ["n=%s" % fmt_size(n) for n in sizes]
        out.append("| " + " | ".join(head) + " |")
        out.append("|" + "---|" * len(head))
        for r in ORDER:
            row = [r]
            any_cell = False
            for n in sizes:
                parts = []
                ns_parts = []
                for pattern in ("ties", "distinct", "any"):
                    c = cell(build, r, pattern, n)
                    if c is not None:
                        parts.append("%.2f" % c[1])
                        ns_parts.append("%.2f" % c[0])
                if parts:
                    any_cell = True
                    text = " / ".join(parts)
                    if show_ns:
                        text += " (" + " / ".join(ns_parts) + " ns)"
                    row.append(text)
                else:
                    row.append("-")
            if any_cell:
                out.append("| " + " | ".join(row) + " |")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
