#!/usr/bin/env bash
# lumora.exe transform under Wine rewrites PNG, TIFF and BMP files in their own format; netpbm,
# ImageMagick and exiftool read the results on the Linux side: a 4-bit palette PNG turned right
# keeps its palette, a three-page TIFF flipped keeps its three pages, a BMP turned left keeps its
# pixels per metre, a GIF animation is refused with the exact text and no temporary file.
# Usage: transform_check.sh BINDIR FIXTURES
set -euo pipefail
bin=$1
fixtures=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-transform.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The tool's error text, without xvfb-run's own lines.
lumora() {
  local rc=0
  timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora.exe" "$@" > /dev/null 2> "$out/err.raw" || rc=$?
  grep -v '^X connection' "$out/err.raw" | tr -d '\r' > "$out/err.txt" || true
  return $rc
}
rgba() { convert "$1" -depth 8 rgba:- | od -An -v -tx1; }
palette() { exiftool -b -Palette "$1" | od -An -v -tx1; }

cp "$fixtures/save_pal16.png" "$out/pal16.png"
lumora transform "$out/pal16.png" "$out/pal16.png" --rotate-right || { cat "$out/err.txt"; fail "palette PNG"; }
[ "$(exiftool -s3 -ColorType "$out/pal16.png")" = Palette ] || fail "palette PNG: colour type"
[ "$(exiftool -s3 -BitDepth "$out/pal16.png")" = 4 ] || fail "palette PNG: bit depth"
[ "$(palette "$out/pal16.png")" = "$(palette "$fixtures/save_pal16.png")" ] || fail "palette PNG: palette"
[ "$(rgba "$out/pal16.png")" = "$(convert "$fixtures/save_pal16.png" -rotate 90 -depth 8 rgba:- | od -An -v -tx1)" ] \
  || fail "palette PNG: pixels"
[ "$(identify -format %wx%h "$out/pal16.png")" = 7x13 ] || fail "palette PNG: size"

lumora transform "$fixtures/save_pages.tif" "$out/pages.tif" --flip-v || { cat "$out/err.txt"; fail "TIFF"; }
[ "$(identify -format '%wx%h ' "$out/pages.tif")" = "20x10 30x15 40x20 " ] || fail "TIFF: pages"
for page in 0 1 2; do
  [ "$(rgba "$out/pages.tif[$page]")" = "$(convert "$fixtures/save_pages.tif[$page]" -flip -depth 8 rgba:- | od -An -v -tx1)" ] \
    || fail "TIFF: page $page"
done

lumora transform "$fixtures/save_72x96.bmp" "$out/res.bmp" --rotate-left || { cat "$out/err.txt"; fail "BMP"; }
ppm() { od -An -v -tu4 -j38 -N8 "$1"; }
[ "$(ppm "$out/res.bmp")" = "$(ppm "$fixtures/save_72x96.bmp")" ] || fail "BMP: pixels per metre $(ppm "$out/res.bmp")"
[ "$(rgba "$out/res.bmp")" = "$(convert "$fixtures/save_72x96.bmp" -rotate 270 -depth 8 rgba:- | od -An -v -tx1)" ] \
  || fail "BMP: pixels"

rc=0
lumora transform "$fixtures/anim.gif" "$out/anim.gif" --rotate-right --reencode || rc=$?
[ $rc -eq 1 ] || fail "GIF: exit status $rc"
[ "$(cat "$out/err.txt")" = "Multi-frame images cannot be rewritten in place." ] || fail "GIF: $(cat "$out/err.txt")"
[ ! -e "$out/anim.gif" ] && [ ! -e "$out/anim.gif.lm~tmp" ] || fail "GIF: a file was written"
echo "transform: ok"
