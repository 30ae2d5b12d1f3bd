#!/usr/bin/env bash
# Install and consume.  A fresh Release build of the three libraries is installed
# into a temporary prefix; the installed layout is checked; the consumer
# projects of tests/consumer/ are built against that tree, once through
# CMake's find_package and once through pkg-config, and run; the CMake package
# is used again after the prefix has moved; and the README's first command,
# scripts/demo.sh, builds and runs the demo and leaves a plot that renders.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

step() { echo "--- install: $*"; }
fail() { echo "install stage: $*" >&2; exit 1; }

step "build and install into a temporary prefix"
cmake -S "$root" -B "$work/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DHAZKIT_TEST=OFF -DHAZKIT_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" --target hazkit hazkit_tarn hazkit_cox >/dev/null
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >/dev/null

step "installed layout"
libdir=$(dirname "$(find "$prefix" -name libhazkit.so -type f | head -n 1)")
[ -d "$libdir" ] || fail "libhazkit.so not installed"
for f in "$prefix/include/hazkit.h" "$prefix/include/hazkit.hpp" \
         "$prefix/include/hazkit/hazkit.h" "$prefix/include/hazkit/hazkit.hpp" \
         "$prefix/include/hazkit/layout.hpp" "$prefix/include/hazkit/routines.hpp" \
         "$prefix/include/hazkit/prepare.hpp" "$prefix/include/hazkit/cox.hpp" \
         "$prefix/include/hazkit/hazkit_cox.h" \
         "$libdir/libhazkit.so" "$libdir/libhazkit_tarn.so" "$libdir/libhazkit_cox.so" \
         "$libdir/cmake/hazkit/hazkitConfig.cmake" \
         "$libdir/cmake/hazkit/hazkitConfigVersion.cmake" \
         "$libdir/cmake/hazkit/hazkitTargets.cmake" \
         "$libdir/pkgconfig/hazkit.pc" "$libdir/pkgconfig/hazkit_tarn.pc" \
         "$libdir/pkgconfig/hazkit_cox.pc"; do
  [ -f "$f" ] || fail "missing ${f#"$prefix"/}"
done
grep -qx "prefix=$prefix" "$libdir/pkgconfig/hazkit.pc" ||
  fail "hazkit.pc does not carry the install prefix"
# The installed libraries need nothing of the C++ runtime.
for lib in libhazkit.so libhazkit_tarn.so libhazkit_cox.so; do
  needed=$(readelf -d "$libdir/$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  case "$needed" in
    *libstdc++*|*libgcc_s*) fail "$lib needs $needed" ;;
  esac
  echo "$lib needs: $needed"
done

step "DESTDIR staging keeps the final prefix in the package files"
DESTDIR="$work/stage" cmake --install "$work/build" --prefix /opt/hazkit >/dev/null
staged=$(find "$work/stage/opt/hazkit" -name hazkit_tarn.pc | head -n 1)
[ -n "$staged" ] || fail "nothing staged under DESTDIR"
grep -qx "prefix=/opt/hazkit" "$staged" || fail "staged hazkit_tarn.pc has the wrong prefix"

run_cmake_consumer() {  # <prefix> <build dir>
  cmake -S "$root/tests/consumer/cmake" -B "$2" "${gen[@]}" \
    -DCMAKE_PREFIX_PATH="$1" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" -j "$jobs" >/dev/null
  for exe in consumer_c_reduced consumer_c_full consumer_cpp; do
    "$2/$exe"
  done
}

step "consumer through find_package(hazkit CONFIG)"
run_cmake_consumer "$prefix" "$work/consumer-cmake"

step "consumer through pkg-config"
bash "$root/tests/consumer/pkgconfig/build.sh" "$prefix" "$work/consumer-pc"

step "the CMake package after the prefix has moved"
mv "$prefix" "$work/moved"
run_cmake_consumer "$work/moved" "$work/consumer-moved"

step "the README's first command: scripts/demo.sh"
HAZKIT_DEMO_BUILD="$work/demo" bash "$root/scripts/demo.sh" >"$work/demo.txt"
grep -q "Breslow ties: converged" "$work/demo.txt" || fail "demo: the Cox model did not converge"
svg=$work/demo/hazkit-km.svg
[ -s "$svg" ] || fail "demo left no plot"
xmllint --noout "$svg"
rsvg-convert -f png -o "$work/demo.png" "$svg"
echo "demo: $(grep -c . "$work/demo.txt") lines of output, plot renders ($(wc -c <"$work/demo.png") bytes of PNG)"
echo "install stage: ok"
