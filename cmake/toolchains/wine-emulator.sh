#!/bin/sh
# Runs a cross-built Windows program under wine, in a prefix of the build
# tree's own: CMAKE_CROSSCOMPILING_EMULATOR of the MinGW-w64 toolchain files.
#
#   wine-emulator.sh <wine> <state-dir> <program.exe> [arguments...]
#   wine-emulator.sh <wine> <state-dir> --start | --stop
#
# <state-dir> holds the prefix, a temporary folder and a lock.  The first
# program to run (or --start) creates the prefix and starts a persistent
# wineserver under the lock, with every standard stream redirected: a server
# started by a test itself would hold the test's output pipe open and keep
# CTest waiting on it.  The server leaves by itself a while after its last
# client; --stop ends it at once.
set -u
wine=$1
state=$2
shift 2
export WINEPREFIX="$state/prefix"
export TMPDIR="$state/tmp"
export WINEDEBUG=-all
# No Mono or Gecko installers, no desktop window.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

start() {
  mkdir -p "$WINEPREFIX" "$TMPDIR" || return 1
  (
    flock 9 || exit 1
    # wineserver -p fails with status 2 when a server is already running.
    # Neither the server nor the programs that wineboot leaves running
    # (services, devices, explorer) may inherit the lock (descriptor 9) or a
    # test's output: they would hold either for their whole life.
    wineserver -p120 </dev/null >/dev/null 2>&1 9>&-
    case $? in
      0) fresh=1 ;;
      2) fresh=0 ;;
      *) echo "wine-emulator: cannot start wineserver" >&2; exit 1 ;;
    esac
    if [ ! -f "$WINEPREFIX/.hazkit-booted" ]; then
      wineboot -i </dev/null >"$state/wineboot.log" 2>&1 9>&- ||
        { echo "wine-emulator: wineboot -i failed, see $state/wineboot.log" >&2; exit 1; }
      : >"$WINEPREFIX/.hazkit-booted"
    elif [ $fresh = 1 ]; then
      # A new server for an existing prefix: start the system programs here,
      # not as children of the first test program.
      wineboot </dev/null >>"$state/wineboot.log" 2>&1 9>&- ||
        { echo "wine-emulator: wineboot failed, see $state/wineboot.log" >&2; exit 1; }
    fi
  ) 9>"$state/lock"
}

case ${1:-} in
  --start) start; exit $? ;;
  --stop)
    [ -d "$WINEPREFIX" ] || exit 0
    wineserver -k </dev/null >/dev/null 2>&1
    exit 0 ;;
esac

start || exit 1
exec "$wine" "$@"
