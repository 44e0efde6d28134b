#!/usr/bin/env bash
# lumora.exe transform under Wine rewrites PNG, TIFF and BMP files in their own format; netpbm,
# ImageMagick and exiftool read the results on the Linux side: a 4-bit palette PNG turned right
# keeps its palette, a three-page TIFF flipped keeps its three pages, a BMP turned left keeps its
# pixels per metre, a GIF animation is refused with the exact text and no temporary file; a JPEG
# cropped in place with --crop is jpegtran's crop of the same rectangle (the same coefficients,
# so the same decoded pixels, and the same metadata), and a crop of a PNG is refused.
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
# The crop: a 4:2:0 JPEG with Exif, XMP and a comment, cut in place; jpegtran cuts the same
# rectangle (its corner moved to whole 16 x 16 blocks by the same rule).
cjpeg -sample 2x2 -quality 90 -outfile "$out/crop.jpg" <(convert -seed 12 -size 90x70 plasma: ppm:-)
exiftool -q -overwrite_original -Artist='Crop Tester' -Orientation#=6 -XMP-dc:Title='Cut out' "$out/crop.jpg"
jpegtran -copy all -crop 41x30+19+13 -outfile "$out/crop_ref.jpg" "$out/crop.jpg"
lumora transform "$out/crop.jpg" "$out/crop.jpg" --crop 41x30+19+13 || { cat "$out/err.txt"; fail "JPEG crop"; }
# The corner moved by as much as jpegtran's result grew.
read -r rw rh < <(identify -format '%w %h\n' "$out/crop_ref.jpg")
[ "$(cat "$out/err.txt")" = "crop aligned to JPEG blocks of 16 x 16: ${rw}x${rh}+$((19 + 41 - rw))+$((13 + 30 - rh))" ] \
  || fail "JPEG crop: message $(cat "$out/err.txt")"
[ "$(djpeg -pnm "$out/crop.jpg" | od -An -v -tx1)" = "$(djpeg -pnm "$out/crop_ref.jpg" | od -An -v -tx1)" ] \
  || fail "JPEG crop: pixels"
tags() { exiftool -n -s3 -Orientation -Artist -Title -ExifImageWidth -ExifImageHeight "$1"; }
[ "$(tags "$out/crop.jpg")" = "$(tags "$out/crop_ref.jpg")" ] || fail "JPEG crop: metadata $(tags "$out/crop.jpg")"
[ "$(exiftool -n -s3 -Orientation "$out/crop.jpg")" = 6 ] || fail "JPEG crop: orientation"
[ ! -e "$out/crop.jpg.lm~tmp" ] || fail "JPEG crop: temporary file left"
rc=0
lumora transform "$out/pal16.png" "$out/crop.png" --crop 2x2+0+0 || rc=$?
[ $rc -eq 1 ] && [ ! -e "$out/crop.png" ] || fail "PNG crop: exit status $rc"

echo "transform: ok"
