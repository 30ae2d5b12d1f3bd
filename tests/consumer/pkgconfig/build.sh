#!/usr/bin/env bash
# A consumer built with nothing but pkg-config: build.sh <install prefix> <out dir>.
# Compiles consumer.c against both builds and consumer.cpp against the reduced
# one and the Cox engine, and runs the three programs.
set -euo pipefail
prefix=$1
out=$2
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
# The prefix's pkgconfig directory, wherever GNUInstallDirs put the libraries.
pcdir=$(dirname "$(find "$prefix" -name hazkit.pc -path '*/pkgconfig/*' | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
cc=${CC:-cc}
cxx=${CXX:-c++}

build() {  # <packages> <output> <compiler> <source> [flags...]
  local pkg=$1 exe=$2 compiler=$3 source=$4; shift 4
  local libdir
  libdir=$(pkg-config --variable=libdir ${pkg%% *})
  # shellcheck disable=SC2046
  "$compiler" "$@" -Wall -Wextra -Werror $(pkg-config --cflags $pkg) "$source" \
    -o "$out/$exe" $(pkg-config --libs $pkg) -Wl,-rpath,"$libdir"
}

build hazkit c_reduced "$cc" "$src/consumer.c" -std=c99 -lm
build hazkit_tarn c_full "$cc" "$src/consumer.c" -std=c99 -DHAZKIT_CONSUMER_FULL -lm
build "hazkit hazkit_cox" cpp "$cxx" "$src/consumer.cpp" -std=c++20

for exe in c_reduced c_full cpp; do
  "$out/$exe"
done
echo "pkg-config consumer: ok ($(pkg-config --modversion hazkit))"
