#!/usr/bin/env bash
# R and Python hosts: builds both libraries in a build tree of its own,
# installs the R package into a private library there, and runs the R
# (testthat) and Python (pytest) suites once against each build.  The README's
# sessions run too once the README holds them.
#
#   HAZKIT_HOSTS_BUILD  build tree (default: build-hosts in the source tree)
#   PYTHON              interpreter with numpy and pytest (default /usr/bin/python3)
#   HAZKIT_README       README whose sessions run (default: README.md of the tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${HAZKIT_HOSTS_BUILD:-"$root/build-hosts"}
python=${PYTHON:-/usr/bin/python3}
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHAZKIT_TEST=OFF -DHAZKIT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target hazkit_tarn hazkit

full="$build/libhazkit_tarn.so"
reduced="$build/libhazkit.so"
rlib="$build/r-library"
rm -rf "$rlib"
mkdir -p "$rlib"
R CMD INSTALL --no-multiarch -l "$rlib" "$root/bindings/r" >"$build/r-install.log" 2>&1 ||
  { cat "$build/r-install.log"; exit 1; }

export HAZKIT_LIBRARY_FULL="$full" HAZKIT_LIBRARY_REDUCED="$reduced"
export HAZKIT_README=${HAZKIT_README:-$root/README.md}
export HAZKIT_REFERENCE_JSON="$root/bindings/python/tests/data/survival_reference.json"
export PYTHONDONTWRITEBYTECODE=1

failed=()
for lib in "$full" "$reduced"; do
  name=$(basename "$lib")
  echo "--- R host on $name"
  if ! (cd "$root/bindings/r/tests" &&
        HAZKIT_LIBRARY="$lib" R_LIBS="$rlib" Rscript -e '
          library(testthat)
          library(hazkit)
          test_dir("testthat", package = "hazkit", load_package = "installed",
                   reporter = "summary", stop_on_failure = TRUE)'); then
    failed+=("R/$name")
  fi
  echo "--- Python host on $name"
  if ! HAZKIT_LIBRARY="$lib" "$python" -m pytest -q -rs -p no:cacheprovider \
       "$root/bindings/python/tests"; then
    failed+=("Python/$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "hosts: failed: ${failed[*]}"
  exit 1
fi
echo "hosts: R and Python suites passed on both builds"
