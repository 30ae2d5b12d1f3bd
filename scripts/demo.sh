#!/usr/bin/env bash
# Builds hazkit-demo (no test framework needed) and runs it on the bundled
# lung cancer trial: prints the Cox model and the survival table, and leaves
# the Kaplan-Meier plot in build-demo/hazkit-km.svg.
#
#   bash scripts/demo.sh                     # the bundled trial
#   bash scripts/demo.sh --data my.csv       # time,status,covariates... per row
#
# Arguments go to the demo (see --help); HAZKIT_DEMO_BUILD moves the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HAZKIT_DEMO_BUILD:-$root/build-demo}

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v c++ >/dev/null 2>&1 || command -v g++ >/dev/null 2>&1 || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
  echo "demo: needs ${missing[*]} (on Debian: apt-get install ${missing[*]})" >&2
  exit 1
fi

configure=(-DCMAKE_BUILD_TYPE=Release -DHAZKIT_TEST=OFF -DHAZKIT_BENCH=OFF)
# The generator is chosen once, when the build directory is new.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  configure+=(-G Ninja)
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

mkdir -p "$build"
cmake -S "$root" -B "$build" "${configure[@]}" >"$build/demo-configure.log" 2>&1 ||
  { cat "$build/demo-configure.log" >&2; exit 1; }
cmake --build "$build" --target hazkit-demo -j "$jobs" >/dev/null ||
  cmake --build "$build" --target hazkit-demo -j 1
exec "$build/examples/hazkit-demo" --plot "$build/hazkit-km.svg" "$@"
