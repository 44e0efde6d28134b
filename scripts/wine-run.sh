#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix (inside the build folder) and
# an X display. scripts/test.sh starts one Xvfb for the whole run; without DISPLAY this starts
# its own through xvfb-run.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (flock 9; [ -f "$WINEPREFIX/system.reg" ] || { "$wine" wineboot -i >/dev/null 2>&1; "$wineserver" -w 2>/dev/null || true; }) \
    9>"$WINEPREFIX.lock"
fi
# The archive pages run the system's tar.exe: the cross-built bsdtar stands in for it, copied in
# when the prefix lacks it or has an older one (through a temporary name, for parallel runs).
tar_src=$top/deps/libarchive/current/tar.exe
tar_dst=$WINEPREFIX/drive_c/windows/system32/tar.exe
if [ -f "$tar_src" ] && [ -d "${tar_dst%/*}" ] && { [ ! -f "$tar_dst" ] || [ "$tar_src" -nt "$tar_dst" ]; }; then
  cp "$tar_src" "$tar_dst.$$" && mv -f "$tar_dst.$$" "$tar_dst"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$wine" "$@"
fi
exec "$wine" "$@"
