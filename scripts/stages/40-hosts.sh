#!/usr/bin/env bash
# R and Python hosts: builds both libraries in a build tree of its own,
# installs the R package into a private library there (R CMD INSTALL, which
# puts the libraries inside the package) and the Python package into a venv
# there (pip install --no-build-isolation, no network), and runs the R
# (testthat) and Python (pytest) suites once against each build named by
# HAZKIT_LIBRARY (with HAZKIT_COX_LIBRARY naming the Cox engine), then once
# more against the installed packages with nothing set, as a user would after
# installing them.  The README's sessions run too.
# hazkit.dask's tests run once, on the full build and the Cox engine.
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
cmake --build "$build" -j "$jobs" --target hazkit_hosts hazkit_cox

full="$build/libhazkit_tarn.so"
reduced="$build/libhazkit.so"
cox="$build/libhazkit_cox.so"
rlib="$build/r-library"
rm -rf "$rlib"
mkdir -p "$rlib"
# Both installs build the libraries in this build tree instead of a temporary one.
export HAZKIT_BUILD_DIR="$build" HAZKIT_JOBS="$jobs"
R CMD INSTALL --no-multiarch -l "$rlib" "$root/bindings/r" >"$build/r-install.log" 2>&1 ||
  { cat "$build/r-install.log"; exit 1; }
venv="$build/venv"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir \
  "$root/bindings/python" >"$build/pip-install.log" 2>&1 ||
  { cat "$build/pip-install.log"; exit 1; }
# pip builds in the tree: leave none of it behind.
rm -rf "$root/bindings/python/build" "$root/bindings/python/hazkit.egg-info"

export HAZKIT_LIBRARY_FULL="$full" HAZKIT_LIBRARY_REDUCED="$reduced"
# The Cox engine is one library beside either build.
export HAZKIT_COX_LIBRARY="$cox"
export HAZKIT_README=${HAZKIT_README:-$root/README.md}
export HAZKIT_COX_REFERENCE_DIR="$root/tests/models/data"
export HAZKIT_REFERENCE_JSON="$root/bindings/python/tests/data/survival_reference.json"
export PYTHONDONTWRITEBYTECODE=1

# hazkit.dask's tests start clusters of worker processes: they run once, on
# the full build and the Cox engine of this build tree.
dask_tests="$root/bindings/python/tests/test_dask.py"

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
       --ignore="$dask_tests" "$root/bindings/python/tests"; then
    failed+=("Python/$name")
  fi
done

echo "--- Python host on Dask (distributed.LocalCluster)"
if ! HAZKIT_LIBRARY="$full" HAZKIT_COX_LIBRARY="$build/libhazkit_cox.so" "$python" -m pytest \
     -q -rs -p no:cacheprovider "$dask_tests"; then
  failed+=("Python/dask")
fi

# The installed packages alone: each loads the full build it carries.
echo "--- R host, installed package, nothing set"
if ! (cd "$root/bindings/r/tests" &&
      env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY R_LIBS="$rlib" Rscript -e '
        library(testthat)
        library(hazkit)
        stopifnot(hz_library()$build == "full",
                  startsWith(hz_library()$path, normalizePath(.libPaths()[1])),
                  startsWith(hz_cox_library()$path, normalizePath(.libPaths()[1])))
        test_dir("testthat", package = "hazkit", load_package = "installed",
                 reporter = "summary", stop_on_failure = TRUE)'); then
  failed+=("R/installed")
fi
echo "--- Python host, installed package, nothing set"
if ! (cd "$build" &&
      env -u HAZKIT_LIBRARY -u HAZKIT_COX_LIBRARY HAZKIT_TEST_INSTALLED=1 "$venv/bin/python" -m pytest -q -rs \
        -p no:cacheprovider --ignore="$dask_tests" "$root/bindings/python/tests"); then
  failed+=("Python/installed")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "hosts: failed: ${failed[*]}"
  exit 1
fi
echo "hosts: R and Python suites passed on both builds and as installed packages"
