#!/usr/bin/env bash
# lumora.exe convert under Wine writes PNG through libpng and the other formats through the platform
# encoders; netpbm and exiftool read the results back on the Linux side. 200 colours: an 8-bit
# indexed PNG whose palette (with its tRNS alpha) lists the colours in order of first appearance
# and whose pixels are the source's; 257 colours: an 8-bit RGBA PNG with the source's pixels.
# TIFF and BMP keep the pixels of an opaque picture exactly, JPEG within its loss.
# Usage: encode_check.sh BINDIR FIXTURES
set -euo pipefail
bin=$1
fixtures=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-encode-png.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
pixels() { pngtopam -alphapam "$1" | pamtable | tr '|' '\n' | awk 'NF { print $1, $2, $3, $4 }'; }
convert_with_lumora() {
  timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora.exe" convert "$1" "$2" > "$out/log.txt" 2>&1 \
    || { cat "$out/log.txt"; fail "lumora.exe convert $1"; }
  [ ! -e "$2.lm~tmp" ] || fail "temporary file left beside $2"
}

convert_with_lumora "$fixtures/save_pal200.png" "$out/pal200.png"
[ "$(exiftool -s3 -ColorType "$out/pal200.png")" = Palette ] || fail "200 colours: $(exiftool -s3 -ColorType "$out/pal200.png")"
[ "$(exiftool -s3 -BitDepth "$out/pal200.png")" = 8 ] || fail "200 colours: bit depth"
exiftool -b -Palette "$out/pal200.png" | od -An -v -tu1 | tr -s ' ' '\n' | awk 'NF' | paste -d' ' - - - > "$out/rgb.txt"
# exiftool prints a short tRNS as numbers and a long one as its bytes.
if exiftool -s3 -Transparency "$out/pal200.png" | grep -q '^(Binary'; then
  exiftool -b -Transparency "$out/pal200.png" | od -An -v -tu1
else
  exiftool -s3 -Transparency "$out/pal200.png"
fi | tr -s ' ' '\n' | awk 'NF' > "$out/alpha.txt"
# tRNS may leave out opaque entries at the end.
awk 'NR == FNR { alpha[FNR] = $1; next } { print $0, (FNR in alpha ? alpha[FNR] : 255) }' "$out/alpha.txt" "$out/rgb.txt" \
  > "$out/palette.txt"
diff "$fixtures/save_pal200.expected" "$out/palette.txt" > "$out/diff.txt" || { head "$out/diff.txt"; fail "palette order"; }
[ "$(pixels "$out/pal200.png")" = "$(pixels "$fixtures/save_pal200.png")" ] || fail "200 colours: pixels"

convert_with_lumora "$fixtures/save_pal257.png" "$out/pal257.png"
[ "$(exiftool -s3 -ColorType "$out/pal257.png")" = "RGB with Alpha" ] || fail "257 colours: $(exiftool -s3 -ColorType "$out/pal257.png")"
[ "$(exiftool -s3 -BitDepth "$out/pal257.png")" = 8 ] || fail "257 colours: bit depth"
[ "$(pixels "$out/pal257.png")" = "$(pixels "$fixtures/save_pal257.png" | awk '{ $4 = 255; print }')" ] \
  || fail "257 colours: pixels"
rgb() { convert "$1" -depth 8 rgb:- | od -An -v -tx1; }
for ext in tif bmp jpg; do
  convert_with_lumora "$fixtures/rgb.bmp" "$out/rgb.$ext"
  [ "$(identify -format '%m %wx%h' "$out/rgb.$ext")" = "$(case $ext in tif) echo TIFF;; bmp) echo BMP3;; jpg) echo JPEG;; esac) 53x31" ] \
    || fail "$ext: $(identify -format '%m %wx%h' "$out/rgb.$ext")"
done
[ "$(rgb "$out/rgb.tif")" = "$(rgb "$fixtures/rgb.bmp")" ] || fail "TIFF pixels"
[ "$(rgb "$out/rgb.bmp")" = "$(rgb "$fixtures/rgb.bmp")" ] || fail "BMP pixels"
# The same picture within JPEG's loss (Wine's encoder writes quality 75 whatever it is asked for);
# another picture would differ by about 0.3.
error=$( (compare -metric RMSE "$out/rgb.jpg" "$fixtures/rgb.bmp" null: 2>&1 || true) | sed 's/.*(\(.*\))/\1/')
awk -v e="$error" 'BEGIN { exit !(e < 0.08) }' || fail "JPEG differs by $error"
echo "encode: ok"
