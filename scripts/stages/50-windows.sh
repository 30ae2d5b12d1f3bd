#!/usr/bin/env bash
# Windows stage: cross-builds hazkit_tarn.dll and hazkit.dll with MinGW-w64
# for x86_64 and i686, checks the export tables of both pairs, and runs the
# Windows tests of the x86_64 build under wine (exports, reload, threads,
# plain versions, bit-identity with the Linux build, crash handling).
#
# Skips, with a message and success, what this machine cannot do: everything
# without the MinGW-w64 compilers; the wine-run tests without wine or without
# the disk for a wine prefix (about 1 GB).  .ci/run installs the packages.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

have() { command -v "$1" >/dev/null 2>&1; }

missing=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump python3; do
  have "$tool" || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: SKIPPED: not installed: ${missing[*]} (see scripts/packages.txt)"
  exit 0
fi

run_wine=1
if ! have wine || ! have wineserver || ! have wineboot; then
  echo "windows: wine-run tests SKIPPED: wine is not installed"
  run_wine=0
else
  free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
  if [ "${free_kb:-0}" -lt 1500000 ]; then
    echo "windows: wine-run tests SKIPPED: $((free_kb / 1024)) MB free, a wine prefix needs about 1 GB"
    run_wine=0
  fi
fi

failed=0
step() {
  echo "--- windows: $*"
  "$@" || { echo "--- windows: FAILED: $*"; failed=1; return 1; }
}

# x86_64: both DLLs, the test program, the Linux side; then the CTest suite
# (the export-table checks, and the wine-run tests when wine can run).
if step cmake --preset mingw64 && step cmake --build --preset mingw64 -j "$jobs"; then
  if [ $run_wine = 1 ]; then
    if step ctest --preset mingw64 -j "$jobs"; then
      # The figures of the Linux/Windows comparison, for the log.
      ctest --preset mingw64 -R '^windows\.linux_identity' -V 2>&1 |
        sed -n 's/^[0-9]*: \([a-z_]*: [0-9]* cases: .*\)/--- windows: \1/p'
    fi
  else
    step ctest --preset mingw64 -L pe
  fi
fi
# The suite's last test stops the wineserver; make sure of it if it failed early.
if [ $run_wine = 1 ] && [ -d build-mingw64/wine/prefix ]; then
  WINEPREFIX="$root/build-mingw64/wine/prefix" wineserver -k >/dev/null 2>&1 || true
fi

# i686: the DLLs alone, checked by their export tables (cdecl, undecorated
# names at their ordinals); 32-bit programs are not run.
if step cmake --preset mingw32 && step cmake --build --preset mingw32 -j "$jobs"; then
  for lib in hazkit_tarn hazkit hazkit_cox; do
    step python3 tests/windows/check_pe.py --objdump i686-w64-mingw32-objdump \
      --dll "build-mingw32/$lib.dll" --exports "exports/$lib.exports" --format pei-i386 \
      --no-x87-arithmetic
  done
  # The check must see the decoration that a stdcall routine gets on i686,
  # and arithmetic left on the x87 unit.
  fault=build-mingw32/check-faults
  mkdir -p "$fault"
  cat >"$fault/faults.c" <<'C'
void __stdcall clin(const double *x, const double *n, const double *b, double *e)
{ (void)x; (void)n; (void)b; (void)e; }
double hazkit_x87(double a, double b) { return a * b + a; }
C
  if i686-w64-mingw32-gcc-posix -O2 -mfpmath=387 -shared -o "$fault/hazkit.dll" "$fault/faults.c"; then
    out=$(python3 tests/windows/check_pe.py --objdump i686-w64-mingw32-objdump \
      --dll "$fault/hazkit.dll" --exports exports/hazkit.exports --format pei-i386 \
      --no-x87-arithmetic)
    if [ $? -ne 0 ] && grep -q "'clin@16'" <<<"$out" && grep -q "x87 arithmetic" <<<"$out"; then
      echo "--- windows: the i686 check rejects a stdcall-decorated clin@16 and x87 arithmetic"
    else
      echo "--- windows: FAILED: the i686 check let clin@16 or x87 arithmetic pass"
      echo "$out"
      failed=1
    fi
  else
    echo "--- windows: FAILED: cannot build the DLL of deliberate faults"
    failed=1
  fi
fi

exit $failed
