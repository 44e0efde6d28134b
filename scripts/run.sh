#!/usr/bin/env bash
# Shows a picture in Lumora.wlx64 inside the stand-in Lister window (lumora-host) under Wine.
#   scripts/run.sh [FILE]
# Without FILE it shows build/win64/demo.png, a picture with transparency made by the build.
# The window opens in your X display when DISPLAY works (close it with Esc); otherwise it runs in
# a private Xvfb display and closes by itself. Either way a screenshot of the plugin window is
# written to lumora-screenshot.png in the repository root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64

file=${1:-$top/build/win64/demo.png}
[ -f "$file" ] || { echo "run.sh: no such file: $file" >&2; exit 2; }
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
shot=$top/lumora-screenshot.png
rm -f "$shot"
args=(--ini "$top/build/win64/lumora-host.ini" --size 1024x700 --screenshot "$shot")

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "run.sh: showing $file in display $DISPLAY (Esc closes the window)"
  scripts/wine-run.sh build/win64/bin/lumora-host.exe "${args[@]}" "$file" || rc=$?
else
  echo "run.sh: no usable X display; running in Xvfb"
  DISPLAY= scripts/wine-run.sh build/win64/bin/lumora-host.exe "${args[@]}" --exit-after 500 "$file" || rc=$?
fi
rc=${rc:-0}
if [ -f "$shot" ]; then
  echo "run.sh: screenshot of the plugin window: $shot"
else
  echo "run.sh: no screenshot was written" >&2
fi
exit "$rc"
