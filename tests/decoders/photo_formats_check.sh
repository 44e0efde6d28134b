#!/usr/bin/env bash
# HEIC/HEIF, JPEG XL and JPEG 2000 through the command-line tool, natively or under Wine: files
# written now by Debian's encoders (heif-enc, cjxl, opj_compress), the expected pixels from its
# reference decoders (heif-convert, djxl, opj_decompress) and, for composition, ImageMagick.
# Usage: photo_formats_check.sh LUMORA [RUNNER...]   (RUNNER e.g. scripts/wine-run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lumora=$(readlink -f "$1"); shift
runner=("$@")
[ ${#runner[@]} -eq 0 ] || runner[0]=$(readlink -f "${runner[0]}")
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-photofmt.XXXXXX")
trap 'rm -rf "$out"' EXIT
cd "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
lumora() { timeout 300 "${runner[@]}" "$lumora" "$@"; }

# Premultiplied red, green, blue, alpha per pixel, one pixel a line, and the size.
premultiplied() { pamtable "$1" | tr '|' '\n' | awk 'NF { a = $4; printf "%d %d %d %d\n", int($1*a/255+0.5), int($2*a/255+0.5), int($3*a/255+0.5), a }'; }
size_of() { pamfile "$1" | head -n 1 | sed -E 's/^[^,]*, ([0-9]+) by ([0-9]+).*/\1x\2/'; }
# same_pixels NAME GOT.pam WANT.pam TOLERANCE: sizes equal and no sample further apart.
same_pixels() {
  local name=$1 got=$2 want=$3 tolerance=$4 worst
  [ "$(size_of "$got")" = "$(size_of "$want")" ] || { fail "$name: size $(size_of "$got"), want $(size_of "$want")"; return; }
  worst=$(paste -d' ' <(premultiplied "$got") <(premultiplied "$want") |
          awk '{ for (i = 1; i <= 4; i++) { d = $i - $(i + 4); if (d < 0) d = -d; if (d > m) m = d } } END { print m + 0 }')
  [ "$worst" -le "$tolerance" ] || fail "$name: samples differ by up to $worst (allowed $tolerance)"
}
# convert_check NAME FILE WANT.pam TOLERANCE [FRAME]
convert_check() {
  local name=$1 file=$2 want=$3 tolerance=$4 frame=${5:-0}
  if ! lumora convert "$file" "$name.got.pam" --frame "$frame" > "$name.log" 2>&1; then
    fail "$name: lumora convert failed: $(tr -d '\r' < "$name.log" | head -n 3)"
    return
  fi
  same_pixels "$name" "$name.got.pam" "$want" "$tolerance"
}
# A PNG as 8-bit RGB_ALPHA PAM (pamdepth rounds deeper samples to the nearest value).
# built_in HEIC|JXL|JPEG2000: the build has that decoder (a Windows build made before set-up
# finished its library leaves the format to the platform, which under Wine has none).
built_in() { local v="LUMORA_BUILT_IN_$1"; [ "${!v:-1}" = 1 ] || { echo "skipped: $1 is not built in"; return 1; }; }
to_pam() {
  pngtopam -alphapam "$1" 2>/dev/null | pamdepth 255 > "$2.tmp"
  if pamfile "$2.tmp" | grep -q GRAYSCALE_ALPHA; then pamchannel -tupletype=RGB_ALPHA 0 0 0 1 < "$2.tmp" > "$2"; else mv "$2.tmp" "$2"; fi
  rm -f "$2.tmp"
}
# failure_check FILE: the failure text, exit code 1 and no output file.
failure_check() {
  local f=$1 rc
  set +e
  lumora convert "$f" "$f.got.pam" > "$f.log" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "$f: exit code $rc, want 1"
  tr -d '\r' < "$f.log" | grep -q "Unsupported or damaged image" || fail "$f: no failure text: $(head -c 200 "$f.log")"
  [ ! -e "$f.got.pam" ] || fail "$f: an output was written"
}
# info_has FILE LINE...: lumora info --frames FILE prints each line.
info_has() {
  local f=$1; shift
  lumora info --frames "$f" > "$f.info" 2>&1 || { fail "lumora info $f"; return; }
  for line in "$@"; do
    tr -d '\r' < "$f.info" | grep -qxF "$line" || fail "$f: no line '$line' in: $(tr -d '\r' < "$f.info" | tr '\n' '/')"
  done
}

# Source pictures: an opaque gradient with a disc (8 and 16 bits), the same with an alpha ramp, a
# 16-bit grey ramp. No gAMA chunk, so that the encoders take them as sRGB.
png=(-define png:exclude-chunks=gAMA,cHRM,bKGD)
convert -size 64x48 gradient:'#d02010'-'#1040e0' -fill '#30c040' -draw 'circle 30,22 42,30' "${png[@]}" PNG24:rgb.png
convert -size 64x48 -depth 16 gradient:'#d02010'-'#1040e0' -fill '#30c040' -draw 'circle 30,22 42,30' "${png[@]}" PNG48:rgb16.png
convert -size 64x48 gradient:white-black gray.png
convert rgb.png gray.png -alpha off -compose CopyOpacity -composite "${png[@]}" PNG32:rgba.png
convert -size 48x64 -depth 16 gradient:white-black -rotate 90 grey16.pgm

if built_in HEIC; then
# HEIC: 8 and 10 bits, alpha, against heif-convert. Its chroma is 4:4:4 here: libheif takes the
# nearest chroma sample of a subsampled picture, where the decoder interpolates (4:2:0 pictures
# are checked by the native tests).
heif-enc -q 85 -p chroma=444 rgb.png -o h8.heic > /dev/null
heif-enc -q 85 -p chroma=444 -b 10 rgb16.png -o h10.heic > /dev/null
heif-enc -q 85 -p chroma=444 rgba.png -o halpha.heic > /dev/null
# The container's rotation (a quarter anticlockwise) and mirroring, which heif-enc cannot write.
python3 "$here/heif_transform.py" h8.heic hrot.heic 1
python3 "$here/heif_transform.py" halpha.heic hrotmir.heic 3 1
for f in h8 h10 halpha hrot hrotmir; do
  heif-convert "$f.heic" "$f.want.png" > /dev/null
  to_pam "$f.want.png" "$f.want.pam"
done
convert_check heic_8bit h8.heic h8.want.pam 1
convert_check heic_10bit h10.heic h10.want.pam 1
convert_check heic_alpha halpha.heic halpha.want.pam 1
convert_check heic_rotated hrot.heic hrot.want.pam 1
convert_check heic_rotated_mirrored hrotmir.heic hrotmir.want.pam 1
# heif-convert applies the container's transformations itself; the turned picture must also be
# the stored one turned.
pamflip -ccw h8.want.pam > h8.turned.pam
same_pixels heic_rotation_reference hrot.want.pam h8.turned.pam 0
# An Exif orientation in a HEIC is not applied again: the picture stays as stored.
convert rgb.png -quality 95 oriented.jpg
exiftool -q -overwrite_original -n -Orientation=6 oriented.jpg
heif-enc -q 85 -p chroma=444 oriented.jpg -o hexif.heic > /dev/null
heif-convert hexif.heic hexif.want.png > /dev/null
to_pam hexif.want.png hexif.want.pam
convert_check heic_exif_orientation hexif.heic hexif.want.pam 1
# A collection: the other top-level picture is the second frame; .hif and .heics route the same.
heif-enc -q 85 -p chroma=444 rgb.png rgba.png -o collection.heif > /dev/null
heif-convert collection.heif coll.png > /dev/null
to_pam coll-1.png coll0.want.pam
to_pam coll-2.png coll1.want.pam
convert_check heif_collection_0 collection.heif coll0.want.pam 1 0
convert_check heif_collection_1 collection.heif coll1.want.pam 1 1
info_has collection.heif 'Frames:  2' 'frame 1: 64 x 48, 100 ms'
cp h8.heic h8.hif
cp h8.heic h8.heics
convert_check heic_as_hif h8.hif h8.want.pam 1
convert_check heic_as_heics h8.heics h8.want.pam 1
fi

if built_in JXL; then
# JPEG XL: lossy and lossless, 16 bits, against djxl.
cjxl rgb.png lossy.jxl -d 1 > /dev/null 2>&1
cjxl rgba.png lossless.jxl -d 0 > /dev/null 2>&1
cjxl rgb16.png lossless16.jxl -d 0 > /dev/null 2>&1
for f in lossy lossless lossless16; do
  djxl "$f.jxl" "$f.want.png" > /dev/null 2>&1
  to_pam "$f.want.png" "$f.want.pam"
done
convert_check jxl_lossy lossy.jxl lossy.want.pam 0
convert_check jxl_lossless lossless.jxl lossless.want.pam 1
to_pam rgba.png rgba.pam
convert_check jxl_lossless_source lossless.jxl rgba.pam 1
# 16-bit samples to the nearest 8-bit value (pamdepth rounds): not one off.
convert_check jxl_16bit lossless16.jxl lossless16.want.pam 0
# The codestream's orientation (from the PNG's Exif) turns the picture a quarter clockwise.
cp rgb.png oriented.png
exiftool -q -overwrite_original -n -Orientation=6 oriented.png
cjxl oriented.png oriented.jxl -d 0 > /dev/null 2>&1
djxl oriented.jxl oriented.want.png > /dev/null 2>&1
to_pam oriented.want.png oriented.want.pam
convert_check jxl_orientation oriented.jxl oriented.want.pam 0
to_pam rgb.png rgb.pam
pamflip -cw rgb.pam > rgb.cw.pam
convert_check jxl_orientation_source oriented.jxl rgb.cw.pam 0
# An animation: 80 ms, a yellow patch over the first picture for 30 ms, the first
# picture again for 10 ms (plays 100 ms as in GIFs). Lossless, so ImageMagick's composited
# frames are the expected pixels.
convert -size 20x14 xc:'#ffe000' patch.png
convert -dispose none -delay 8 rgb.png -delay 3 -page +8+6 patch.png -delay 1 -page +0+0 rgb.png -loop 0 anim.gif
cjxl anim.gif anim.jxl -d 0 > /dev/null 2>&1
convert anim.gif -coalesce "${png[@]}" PNG32:animf%d.png
for i in 0 1 2; do
  to_pam "animf$i.png" "anim$i.want.pam"
  convert_check "jxl_anim_frame$i" anim.jxl "anim$i.want.pam" 0 "$i"
done
info_has anim.jxl 'Frames:  3  (animation)' 'frame 0: 64 x 48, 80 ms' 'frame 1: 64 x 48, 30 ms' 'frame 2: 64 x 48, 100 ms'
fi

if built_in JPEG2000; then
# JPEG 2000: a lossless codestream, lossy and RGBA JP2, 16-bit grey, and sYCC with subsampled
# chroma (written from planes by opj_compress), against opj_decompress.
opj_compress -i rgb.png -o lossless.j2k > /dev/null 2>&1
opj_compress -i rgb.png -r 20 -o lossy.jp2 > /dev/null 2>&1
opj_compress -i rgba.png -o rgba.jp2 > /dev/null 2>&1
opj_compress -i grey16.pgm -o grey16.jp2 > /dev/null 2>&1
convert rgb.png -colorspace YCbCr -depth 8 -separate gray:plane%d.raw
convert -size 64x48 -depth 8 gray:plane1.raw -filter point -resize 32x24\! gray:cb.raw
convert -size 64x48 -depth 8 gray:plane2.raw -filter point -resize 32x24\! gray:cr.raw
cat plane0.raw cb.raw cr.raw > ycc.raw
opj_compress -i ycc.raw -F 64,48,3,8,u@1x1:2x2:2x2 -o sycc.jp2 > /dev/null 2>&1
for f in lossless.j2k lossy.jp2 rgba.jp2 grey16.jp2 sycc.jp2; do
  opj_decompress -i "$f" -o "$f.want.png" > /dev/null 2>&1
  to_pam "$f.want.png" "$f.want.pam"
done
convert_check j2k_lossless lossless.j2k lossless.j2k.want.pam 0
convert_check jp2_lossy lossy.jp2 lossy.jp2.want.pam 0
convert_check jp2_rgba rgba.jp2 rgba.jp2.want.pam 1
convert_check jp2_grey16 grey16.jp2 grey16.jp2.want.pam 0
convert_check jp2_sycc sycc.jp2 sycc.jp2.want.pam 0
# The other names of both kinds; the kind comes from the bytes.
for ext in j2c jpc; do cp lossless.j2k "lossless.$ext"; convert_check "j2k_as_$ext" "lossless.$ext" lossless.j2k.want.pam 0; done
for ext in jpf jpx; do cp lossy.jp2 "lossy.$ext"; convert_check "jp2_as_$ext" "lossy.$ext" lossy.jp2.want.pam 0; done
info_has lossless.j2k 'Format:  JPEG 2000 (codestream)'
info_has lossy.jp2 'Format:  JPEG 2000'
fi

# Damaged and truncated files fail with the failure text and nothing worse.
built_in HEIC || touch h8.heic
built_in JXL || touch lossy.jxl
built_in JPEG2000 || touch lossy.jp2 lossless.j2k
head -c 300 h8.heic > truncated.heic
head -c 100 lossy.jxl > truncated.jxl
head -c 200 lossy.jp2 > truncated.jp2
head -c 150 lossless.j2k > truncated.j2k
{ head -c 64 h8.heic; head -c 2000 /dev/zero | tr '\0' '\177'; } > damaged.heic
{ head -c 16 lossy.jxl; head -c 2000 /dev/zero | tr '\0' '\177'; } > damaged.jxl
{ head -c 60 lossy.jp2; head -c 2000 /dev/zero | tr '\0' '\177'; } > damaged.jp2
{ head -c 40 lossless.j2k; head -c 2000 /dev/zero | tr '\0' '\377'; } > damaged.j2k
for f in truncated.heic truncated.jxl truncated.jp2 truncated.j2k damaged.heic damaged.jxl damaged.jp2 damaged.j2k; do
  case $f in *.heic) built_in HEIC || continue ;; *.jxl) built_in JXL || continue ;; *) built_in JPEG2000 || continue ;; esac
  failure_check "$f"
done

[ "$failures" -eq 0 ] || { echo "photo formats: $failures failures"; exit 1; }
echo "photo formats: ok"
