#!/usr/bin/env python3
"""Checks a built DLL's PE tables, as objdump -p prints them.

  check_pe.py --objdump <objdump> --dll <file.dll> --exports <list> --format <fmt>

<list> is the build's export list (exports/<name>.exports): one name a line,
sorted, so that a name's ordinal is its line number.  The DLL must:
  - be of the object format <fmt> (pei-x86-64 or pei-i386);
  - name itself, in its export directory, by its own file name;
  - export exactly the listed names, undecorated, name i at ordinal i
    (ordinal base 1), with no forwarded entry and no export by ordinal only;
  - import from KERNEL32 and the C runtime only, with no delay-loaded import;
  - carry no resources (so no version resource either);
  - with --no-x87-arithmetic (for i686 builds, compiled with -mfpmath=sse):
    do no x87 arithmetic in the library's own functions (the exported
    routines and everything in the hazkit namespace).  Loads and stores
    through the x87 stack stay allowed: i686 returns doubles in st(0), and
    moving a double through it is exact.
Prints every fault found and exits 1 if there was one.
"""
import argparse
import os
import re
import subprocess
import sys

# The C runtime is msvcrt.dll for Debian's MinGW-w64; a toolchain built for
# the universal CRT imports ucrtbase.dll or its api-ms-win-crt-* sets.
ALLOWED_IMPORTS = re.compile(r"^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$",
                             re.IGNORECASE)


def data_directory(text, index):
    """(rva, size) of data-directory entry <index> (hex digit), or None."""
    m = re.search(r"^Entry %x ([0-9a-f]+) ([0-9a-f]+) " % index, text, re.MULTILINE)
    return (int(m.group(1), 16), int(m.group(2), 16)) if m else None


# x87 instructions that round (or compute) at the x87 precision, with the
# operand-size suffixes of objdump's AT&T syntax (faddl, fimuls, fmulp).
X87_ARITHMETIC = re.compile(
    r"^f(i?add|i?sub|i?subr|i?mul|i?div|i?divr)(p|s|l|t|ll)?$|"
    r"^f(sqrt|scale|2xm1|yl2x|yl2xp1|ptan|patan|sin|cos|sincos|rndint|prem|prem1|xtract)$")


def x87_faults(objdump, dll, exported):
    """Functions of the library that use x87 arithmetic, with the instruction."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", dll], check=True,
                          capture_output=True, text=True).stdout
    own = set(exported) | set("_" + n for n in exported)
    faults, function = [], None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            function = m.group(1)
            continue
        m = re.match(r"^\s*[0-9a-f]+:\s+(f\w+)", line)
        if m and function and (function in own or "hazkit" in function) \
                and X87_ARITHMETIC.match(m.group(1)):
            faults.append("x87 arithmetic %s in %s" % (m.group(1), function))
    return sorted(set(faults))


def check(objdump, dll, expected, fmt):
    faults = []
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                         text=True).stdout

    m = re.search(r"file format (\S+)", out)
    if not m or m.group(1) != fmt:
        faults.append("object format %s, expected %s" % (m.group(1) if m else "?", fmt))

    # Export directory: its own name, the ordinal base, the table sizes.
    exp = out.split("The Export Tables", 1)
    if len(exp) != 2:
        return faults + ["no export table"]
    exp = exp[1].split("The Function Table", 1)[0]
    m = re.search(r"^Name\s+[0-9a-f]+\s+(\S+)\s*$", exp, re.MULTILINE)
    own = m.group(1) if m else None
    if own != os.path.basename(dll):
        faults.append("export directory names the DLL %r, its file is %r"
                      % (own, os.path.basename(dll)))
    m = re.search(r"^Ordinal Base\s+(\d+)", exp, re.MULTILINE)
    base = int(m.group(1)) if m else None
    if base != 1:
        faults.append("ordinal base %r, expected 1" % base)
    base = base or 1

    eat = re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*(\d+)\]\s+[0-9a-f]+ (\S+ RVA)", exp,
                     re.MULTILINE)
    forwarded = [o for _, o, kind in eat if kind != "Export RVA"]
    if forwarded:
        faults.append("forwarded exports at ordinals %s" % ", ".join(forwarded))
    if len(eat) != len(expected):
        faults.append("%d entries in the export address table, expected %d"
                      % (len(eat), len(expected)))

    table = exp.split("[Ordinal/Name Pointer] Table", 1)
    names = re.findall(r"^\s*\[\s*(\d+)\] (\S+)\s*$", table[1], re.MULTILINE) \
        if len(table) == 2 else []
    got = [(int(i) + base, name) for i, name in names]
    want = [(i + 1, name) for i, name in enumerate(expected)]
    if got != want:
        extra = sorted(set(got) - set(want))
        missing = sorted(set(want) - set(got))
        if extra:
            faults.append("exported but not listed (ordinal, name): %s" % extra)
        if missing:
            faults.append("listed but not exported (ordinal, name): %s" % missing)
        if not extra and not missing:
            faults.append("export names out of order: %s" % got)

    # Imports.
    dlls = re.findall(r"^\s*DLL Name: (\S+)", out, re.MULTILINE)
    bad = [d for d in dlls if not ALLOWED_IMPORTS.match(d)]
    if bad:
        faults.append("imports from %s (only KERNEL32 and the C runtime allowed)"
                      % ", ".join(bad))
    if not any(d.lower() == "kernel32.dll" for d in dlls):
        faults.append("no import from KERNEL32 found: is the import table readable?")
    delay = data_directory(out, 0xD)
    if delay is None or delay[1] != 0:
        faults.append("delay-load import directory present: %s" % (delay,))

    # Resources (a version resource would live there).
    rsrc = data_directory(out, 2)
    if rsrc is None or rsrc[1] != 0:
        faults.append("resource directory present: %s" % (rsrc,))
    sections = subprocess.run([objdump, "-h", dll], check=True, capture_output=True,
                              text=True).stdout
    if re.search(r"^\s*\d+ \.rsrc\s", sections, re.MULTILINE):
        faults.append(".rsrc section present")
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--dll", required=True)
    ap.add_argument("--exports", required=True)
    ap.add_argument("--format", required=True)
    ap.add_argument("--no-x87-arithmetic", action="store_true")
    a = ap.parse_args()
    with open(a.exports) as f:
        expected = [line.strip() for line in f if line.strip()]
    faults = check(a.objdump, a.dll, expected, a.format)
    if a.no_x87_arithmetic:
        faults += x87_faults(a.objdump, a.dll, expected)
    for fault in faults:
        print("%s: %s" % (os.path.basename(a.dll), fault))
    if not faults:
        print("%s: %d exports at ordinals 1..%d, imports and resources as required%s"
              % (os.path.basename(a.dll), len(expected), len(expected),
                 ", no x87 arithmetic" if a.no_x87_arithmetic else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
