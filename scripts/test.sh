#!/usr/bin/env bash
# Set-up, both builds, every test: native tests directly, Windows tests under Wine in one Xvfb
# display. Exits non-zero on any failure and ends with CTest's own summary lines.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# One compiler cache for every clone on this machine: a fresh clone rebuilds only what changed.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
fi

status=0
step() { echo "== $*"; "$@" || status=1; }

step cmake --preset native >/dev/null
step cmake --build --preset native
step cmake --preset win64 >/dev/null
step cmake --build --preset win64
[ $status -eq 0 ] || { echo "build failed"; exit 1; }

# One X display for every Windows test, and one Wine server kept up for the whole run.
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$n
    break
  done
  sleep 1
fi
cleanup() {
  WINEPREFIX="$top/build/win64/wineprefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
}
trap cleanup EXIT

native_log=$(mktemp)
win_log=$(mktemp)
(cd build/native && ctest -j2 --output-on-failure --timeout 600) 2>&1 | tee "$native_log"
native_rc=${PIPESTATUS[0]}
(cd build/win64 && ctest -j2 --output-on-failure --timeout 900) 2>&1 | tee "$win_log"
win_rc=${PIPESTATUS[0]}

# One closing line for both runs: CTest's "N% tests passed, F tests failed out of T" of each.
count() { grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 |
          sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/'; }
read -r native_failed native_total <<<"$(count "$native_log")"
read -r win_failed win_total <<<"$(count "$win_log")"
native_failed=${native_failed:-1}; native_total=${native_total:-0}
win_failed=${win_failed:-1}; win_total=${win_total:-0}
rm -f "$native_log" "$win_log"
echo
echo "== native:  $((native_total - native_failed)) of $native_total passed; windows: $((win_total - win_failed)) of $win_total passed"
echo "tests: $((native_total - native_failed + win_total - win_failed)) passed, $((native_failed + win_failed)) failed"
[ "$native_rc" -eq 0 ] && [ "$win_rc" -eq 0 ] || exit 1
exit 0
