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

# TIFFs whose IFD0 tags exiftool wrote: orientation 6 with a make, resolutions and software;
# orientation 9 (out of range) with an XMP orientation 3 as text; orientation 0.
convert -size 8x4 xc:red -depth 8 orient6.tif
cp orient6.tif orient9_xmp3.tif
cp orient6.tif orient0.tif
exiftool -q -overwrite_original -n -Orientation=6 -Make=ExampleCam -XResolution=72 -YResolution=300/7 \
  -Software="lumora test" orient6.tif
exiftool -q -overwrite_original -n -Orientation=9 -XMP-tiff:Orientation=3 orient9_xmp3.tif
exiftool -q -overwrite_original -n -Orientation=0 orient0.tif

touch .done
