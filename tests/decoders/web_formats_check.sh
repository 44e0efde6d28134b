#!/usr/bin/env bash
# WebP and AVIF through the command-line tool, natively or under Wine: files written now by
# Debian's encoders (cwebp, webpmux, avifenc), the expected pixels from its reference decoders
# (dwebp, avifdec) and, for composition and rotation, from ImageMagick and netpbm.
# Usage: web_formats_check.sh LUMORA [RUNNER...]   (RUNNER e.g. scripts/wine-run.sh)
set -euo pipefail
lumora=$(readlink -f "$1"); shift
runner=("$@")
[ ${#runner[@]} -eq 0 ] || runner[0]=$(readlink -f "${runner[0]}")
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-webfmt.XXXXXX")
trap 'rm -rf "$out"' EXIT
cd "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
lumora() { timeout 300 "${runner[@]}" "$lumora" "$@"; }

# Premultiplied red, green, blue, alpha per pixel, one pixel a line, and the size.
premultiplied() { pamtable "$1" | tr '|' '\n' | awk 'NF { a = $4; printf "%d %d %d %d\n", int($1*a/255+0.5), int($2*a/255+0.5), int($3*a/255+0.5), a }'; }
size_of() { pamfile "$1" | sed -E 's/.* ([0-9]+) by ([0-9]+).*/\1x\2/'; }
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
to_pam() { pngtopam -alphapam "$1" > "$2"; }

# Source pictures: an opaque gradient with a disc, the same with an alpha ramp, a small
# half-transparent patch.
convert -size 64x48 gradient:'#d02010'-'#1040e0' -fill '#30c040' -draw 'circle 30,22 42,30' PNG24:rgb.png
convert -size 64x48 gradient:white-black gray.png
convert rgb.png gray.png -alpha off -compose CopyOpacity -composite PNG32:rgba.png
convert -size 20x14 xc:'#ffe000' -alpha set -channel A -evaluate set 50% +channel PNG32:patch.png

# WebP stills: lossy and lossless, with and without alpha, against dwebp.
cwebp -quiet -q 70 rgb.png -o lossy.webp
cwebp -quiet -q 70 -alpha_q 100 rgba.png -o lossy_alpha.webp
cwebp -quiet -lossless rgb.png -o lossless.webp
cwebp -quiet -lossless -exact rgba.png -o lossless_alpha.webp
for f in lossy lossy_alpha lossless lossless_alpha; do
  dwebp -quiet "$f.webp" -pam -o "$f.want.pam"
  # Alpha goes through premultiplication and back: one step of rounding either way.
  convert_check "webp_$f" "$f.webp" "$f.want.pam" 1
done

# Animated WebP: an opaque frame for 80 ms, a half-transparent patch blended over it at (8, 6)
# for 30 ms, then the first picture again for 10 ms, which plays for 100 ms as in GIFs.
cwebp -quiet -lossless rgb.png -o a1.webp
cwebp -quiet -lossless -exact patch.png -o a2.webp
webpmux -frame a1.webp +80+0+0+0-b -frame a2.webp +30+8+6+0+b -frame a1.webp +10+0+0+0-b -loop 0 -o anim.webp > /dev/null 2>&1
dwebp -quiet a1.webp -pam -o anim0.want.pam
convert rgb.png patch.png -geometry +8+6 -composite PNG32:anim1.png
to_pam anim1.png anim1.want.pam
convert_check anim_frame0 anim.webp anim0.want.pam 0 0
convert_check anim_frame1 anim.webp anim1.want.pam 2 1
convert_check anim_frame2 anim.webp anim0.want.pam 0 2
lumora info --frames anim.webp > anim.info 2>&1 || fail "lumora info anim.webp"
for line in 'Frames:  3  (animation)' 'frame 0: 64 x 48, 80 ms' 'frame 1: 64 x 48, 30 ms' 'frame 2: 64 x 48, 100 ms'; do
  tr -d '\r' < anim.info | grep -qxF "$line" || fail "anim.webp: no line '$line' in: $(tr -d '\r' < anim.info | tr '\n' '/')"
done

# Exif orientation 6 in a WebP: shown turned a quarter clockwise.
cp lossy.webp oriented.webp
exiftool -q -overwrite_original -n -Orientation=6 oriented.webp
pamflip -cw lossy.want.pam > oriented.want.pam
convert_check webp_orientation oriented.webp oriented.want.pam 0

# An ICC profile in a WebP is named in the details.
convert rgb.png -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc PNG24:profiled.png
cwebp -quiet -metadata icc -q 70 profiled.png -o profiled.webp
description=$(exiftool -s3 -ProfileDescription profiled.webp)
[ -n "$description" ] || fail "exiftool reads no profile description from profiled.webp"
lumora info profiled.webp 2>&1 | tr -d '\r' | grep -qxF "Color profile:  $description" || fail "profiled.webp: profile '$description' not named"

# A Windows build made before scripts/setup.sh finished libheif has no built-in AVIF.
if [ "${LUMORA_BUILT_IN_AVIF:-1}" = 0 ]; then
  echo "web formats: AVIF left out (this build has no libheif)"
  avif=0
else
  avif=1
fi

if [ "$avif" = 1 ]; then
  # AVIF: 8 and 10 bits, alpha, a rotation, against avifdec (another YUV to RGB conversion, hence
  # the tolerance), and a sequence frame by frame.
  avifenc -s 9 -d 8 rgb.png avif8.avif > /dev/null
  avifenc -s 9 -d 10 rgb.png avif10.avif > /dev/null
  avifenc -s 9 -d 8 rgba.png avif_alpha.avif > /dev/null
  avifenc -s 9 -d 8 --irot 1 rgb.png avif_rot.avif > /dev/null
  for f in avif8 avif10 avif_alpha avif_rot; do
    avifdec -d 8 "$f.avif" "$f.want.png" > /dev/null
    to_pam "$f.want.png" "$f.want.pam"
  done
  convert_check avif_8bit avif8.avif avif8.want.pam 3
  convert_check avif_10bit avif10.avif avif10.want.pam 3
  convert_check avif_alpha avif_alpha.avif avif_alpha.want.pam 3
  # irot 1 turns the stored picture a quarter anticlockwise for display; avifdec writes it as stored.
  pamflip -ccw avif_rot.want.pam > avif_rot.turned.pam
  convert_check avif_rotation avif_rot.avif avif_rot.turned.pam 3
  # A 10-bit 4:2:0 sequence with an alpha track, frame by frame against avifdec (chroma
  # interpolated bilinearly, as the decoder does; 16-bit output, without libyuv's 8-bit
  # shortcuts), with the track's delays: 70 ms, 5 ms (played for 100 ms as in GIFs) and 400 ms.
  convert rgba.png -flop PNG32:flopped.png
  convert rgba.png -flip PNG32:flipped.png
  avifenc -s 9 -j 1 -d 10 -y 420 --timescale 1000 --duration 70 rgba.png --duration 5 flopped.png \
    --duration 400 flipped.png sequence.avifs > /dev/null
  for n in 0 1 2; do
    avifdec -d 16 --index "$n" sequence.avifs "sequence$n.want16.png" > /dev/null
    convert "sequence$n.want16.png" -depth 8 "sequence$n.want.png"
    to_pam "sequence$n.want.png" "sequence$n.want.pam"
    convert_check "avif_sequence_frame$n" sequence.avifs "sequence$n.want.pam" 2 "$n"
  done
  lumora info --frames sequence.avifs > sequence.info 2>&1 || fail "lumora info sequence.avifs"
  for line in 'Format:  AVIF (animated)' 'Frames:  3  (animation)' 'frame 0: 64 x 48, 70 ms' 'frame 1: 64 x 48, 100 ms' \
              'frame 2: 64 x 48, 400 ms'; do
    tr -d '\r' < sequence.info | grep -qxF "$line" || fail "sequence.avifs: no line '$line' in: $(tr -d '\r' < sequence.info | tr '\n' '/')"
  done
fi

# Damaged and truncated files fail with the failure text and nothing worse.
head -c 300 lossy.webp > truncated.webp
{ head -c 40 lossy.webp; head -c 2000 /dev/zero | tr '\0' '\177'; } > damaged.webp
broken=(truncated.webp damaged.webp)
if [ "$avif" = 1 ]; then
  head -c 400 avif8.avif > truncated.avif
  { head -c 64 avif8.avif; head -c 2000 /dev/zero | tr '\0' '\177'; } > damaged.avif
  broken+=(truncated.avif damaged.avif)
fi
for f in "${broken[@]}"; do
  set +e
  lumora convert "$f" "$f.got.pam" > "$f.log" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "$f: exit code $rc, want 1"
  tr -d '\r' < "$f.log" | grep -q "Unsupported or damaged image" || fail "$f: no failure text: $(head -c 200 "$f.log")"
  [ ! -e "$f.got.pam" ] || fail "$f: an output was written"
done

[ "$failures" -eq 0 ] || { echo "web formats: $failures failures"; exit 1; }
echo "web formats: ok"
