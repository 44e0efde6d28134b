#!/usr/bin/env bash
# Makes the picture files the Windows tests read, with ImageMagick and netpbm on the Linux side
# (Wine sees them through its Z: drive). Usage: make-win-fixtures.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
[ -f .done ] && [ .done -nt "$0" ] && exit 0

# A photographic picture with an alpha ramp, as PNG and BMP (BMP keeps no alpha).
convert -seed 3 -size 67x45 plasma: \( -size 67x45 gradient:white-black \) -alpha off \
  -compose copy_opacity -composite -depth 8 rgba.png
convert -seed 4 -size 53x31 plasma: -depth 8 -type TrueColor rgb.bmp
convert rgb.bmp -depth 8 rgb_ref.pam
convert rgba.png -depth 8 rgba_ref.pam

# Icons: 16, 48 and 32 pixels in that file order.
for s in 16 48 32; do convert -size ${s}x${s} xc:"rgb($s,100,200)" -depth 8 icon$s.png; done
convert icon16.png icon48.png icon32.png sizes.ico

# A three-page TIFF.
convert -size 20x10 xc:red -size 30x15 xc:lime -size 40x20 xc:blue -depth 8 pages.tif

# An animation on a 30 x 20 transparent canvas: a red square that moves, disposal 2, and one
# frame with disposal 3 restoring the canvas before it; delays 0, 2 and 50 hundredths.
convert -dispose None -delay 0 -page 30x20+0+0 -size 10x10 xc:red \
  -dispose Background -delay 2 -page 30x20+10+5 -size 10x10 xc:lime \
  -dispose Previous -delay 50 -page 30x20+20+10 -size 10x10 xc:blue \
  -dispose None -delay 7 -page 30x20+0+15 -size 5x5 xc:yellow \
  -loop 0 anim.gif

# Plugin window pictures. Half opaque (40,160,90), half fully transparent, 100 x 60; the same
# at 800 x 600 for the down-scaled path; four opaque quadrants red, lime / blue, yellow,
# 100 x 50; and a file that no decoder takes.
convert -size 50x60 xc:'rgb(40,160,90)' -size 50x60 xc:none +append +repage -depth 8 PNG32:plugin_half.png
convert -size 400x600 xc:'rgb(200,60,30)' -size 400x600 xc:none +append +repage -depth 8 PNG32:plugin_big.png
convert \( -size 50x25 xc:red -size 50x25 xc:lime +append \) \( -size 50x25 xc:blue -size 50x25 xc:yellow +append \) \
  -append +repage -depth 8 PNG24:plugin_quads.png
printf 'this is not a picture\n' > plugin_broken.png

touch .done
