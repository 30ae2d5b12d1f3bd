#!/usr/bin/env bash
# The ELF surface of one built library:
#   - its defined dynamic symbols are exactly the names of its export list;
#   - it needs no C++ runtime and no unwinder (no such undefined symbols);
#   - its NEEDED entries are libc, plus libm where the build takes its
#     exponential from libm: always for the reduced build, and for the full
#     build only while its own exponential still includes <cmath>; the Cox
#     engine (third argument 2: as many exports as its list) is like the full
#     build, with its own exponential and logarithm;
#   - its SONAME is its file name.
# In a sanitizer build (fifth argument 1) the runtime and NEEDED checks are
# left out: the instrumentation brings references of its own.
# Usage: check_elf_surface.sh <library> <exports-file> <full 0|1|2> <exp_own.hpp> [sanitized 0|1]
set -euo pipefail
lib=$1 list=$2 full=$3 own_exp=$4 sanitized=${5:-0}
fail=0
say() { echo "$(basename "$lib"): $*"; }

expected=$(LC_ALL=C sort -u "$list")
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | LC_ALL=C sort -u)
if [ "$expected" != "$actual" ]; then
  say "defined dynamic symbols differ from $(basename "$list")"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
  fail=1
fi
count=$(echo "$actual" | grep -c . || true)
case "$full" in
  1) want=17 ;;
  0) want=12 ;;
  *) want=$(echo "$expected" | grep -c .) ;;
esac
if [ "$count" != "$want" ]; then
  say "exports $count names, expected $want"
  fail=1
fi

if [ "$sanitized" = 0 ]; then
  runtime=$(nm -D --undefined-only "$lib" | awk '{print $NF}' |
    grep -E '^(_Z|__cxa_(throw|begin|end|allocate|guard|pure|atexit)|__gxx_|_Unwind_|__gcc_personality)' || true)
  if [ -n "$runtime" ]; then
    say "needs C++ runtime or unwinder symbols:"
    echo "$runtime" | sed 's/^/  /'
    fail=1
  fi
  if readelf -V "$lib" | grep -Eq 'GLIBCXX|CXXABI|GCC_[0-9]'; then
    say "carries libstdc++ or libgcc_s version references"
    fail=1
  fi

  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  allowed="libc.so.6"
  if [ "$full" = 0 ]; then
    allowed="$allowed libm.so.6"
  elif grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(cmath|math\.h)>' "$own_exp"; then
    allowed="$allowed libm.so.6"
    say "note: the own exponential still includes <cmath>; libm allowed for now"
  fi
  echo "$needed" | grep -qx libc.so.6 || { say "does not need libc.so.6"; fail=1; }
  for n in $needed; do
    case " $allowed " in
      *" $n "*) ;;
      *) say "unexpected NEEDED entry $n (allowed: $allowed)"; fail=1 ;;
    esac
  done
fi

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "$(basename "$lib")" ]; then
  say "SONAME '$soname' is not the file name $(basename "$lib")"
  fail=1
fi

[ "$fail" = 0 ] && say "export surface, NEEDED and SONAME as listed"
exit "$fail"
