#!/bin/sh
# Builds the libraries of bindings/CMakeLists.txt from this source tree and
# copies them into <dest>: used by the R package (src/Makefile) and the Python
# package (setup.py) when they are installed from the tree.
#
#   build-libraries.sh <dest>
#   HAZKIT_BUILD_DIR  build tree to use and keep (default: a temporary one)
#   HAZKIT_JOBS       parallel compile jobs (default: the number of CPUs, at most 8)
set -eu
if [ $# -ne 1 ]; then
  echo "usage: build-libraries.sh <dest>" >&2
  exit 2
fi
dest=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
if [ ! -f "$root/CMakeLists.txt" ] || [ ! -f "$root/bindings/CMakeLists.txt" ]; then
  echo "hazkit: the source tree is not at $root; install the package from inside a" \
       "hazkit source tree (bindings/r or bindings/python)" >&2
  exit 1
fi
if ! command -v cmake >/dev/null 2>&1; then
  echo "hazkit: cmake is needed to build the libraries (Debian: apt-get install cmake)" >&2
  exit 1
fi
jobs=${HAZKIT_JOBS:-$( (nproc || echo 2) 2>/dev/null)}
[ "$jobs" -le 8 ] || jobs=8
if [ -n "${HAZKIT_BUILD_DIR:-}" ]; then
  build=$HAZKIT_BUILD_DIR
else
  build=$(mktemp -d -t hazkit-build.XXXXXX)
  trap 'rm -rf "$build"' EXIT
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DHAZKIT_TEST=OFF -DHAZKIT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target hazkit_hosts
mkdir -p "$dest"
cmake --install "$build" --component hazkit_hosts --prefix "$dest" >/dev/null
