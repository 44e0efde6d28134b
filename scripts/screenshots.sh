#!/usr/bin/env bash
# Regenerates the screenshots in docs/ with the stand-in host (lumora-host.exe) under Wine in a
# private Xvfb display: the demo picture over the checkerboard, the help overlay (F1) and the
# details panel (I) of a photograph.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh >/dev/null
cmake --preset win64 >/dev/null
cmake --build --preset win64 >/dev/null
mkdir -p docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 11 -size 900x600 plasma:orange-navy -blur 0x2 -depth 8 "$work/photo.jpg"
exiftool -q -overwrite_original -Make=ExampleCam -Model="Lumora Test" -Artist="Lumora" \
  -DateTimeOriginal="2026:12:16 09:00:00" -ExposureTime=1/250 -FNumber=5.6 "$work/photo.jpg" || true
convert "$work/photo.jpg" -depth 8 "$work/photo.tif"
exiftool -q -overwrite_original -Make=ExampleCam -Model="Lumora Test" -Software="lumora" "$work/photo.tif" || true

cp build/win64/demo.png "$work/demo.png"
# Run from the pictures' folder with bare file names, so the panels show names, not paths.
shot() {
  local out=$1; shift
  (cd "$work" && DISPLAY= "$top/scripts/wine-run.sh" "$top/build/win64/bin/lumora-host.exe" --ini host.ini \
    --size 1000x660 --exit-after 800 --screenshot "$top/$out" "$@" >/dev/null 2>&1)
  echo "wrote $out"
}
shot docs/screenshot-transparency.png demo.png
shot docs/screenshot-help.png --keys F1 demo.png
shot docs/screenshot-details.png --keys I photo.tif
