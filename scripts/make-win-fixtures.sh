#!/usr/bin/env bash
# Makes the picture files the Windows tests read, with ImageMagick and netpbm on the Linux side
# (Wine sees them through its Z: drive). Usage: make-win-fixtures.sh OUTDIR
set -euo pipefail
out=$1
script=$(readlink -f "$0")
mkdir -p "$out"
cd "$out"
[ -f .done ] && [ .done -nt "$script" ] && exit 0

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

# Colour management: 12 x 8 pictures of rgb(200,50,50) carrying an ICC profile (ImageMagick only
# attaches a profile to a picture that has none), each profile beside its picture and exiftool's
# reading of its description (when it has one) in NAME.desc. Debian's profiles: icc-profiles-free
# (version 2, "desc") and colord-data (version 4, "mluc").
icc=/usr/share/color/icc
# A copy of the Adobe-RGB-compatible profile padded to 4200 bytes with "sRGB" starting at $2.
srgb_at() {
  cp "$icc/compatibleWithAdobeRGB1998.icc" "$1"
  truncate -s 4200 "$1"
  printf 'sRGB' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
  printf '\x00\x00\x10\x68' | dd of="$1" bs=1 conv=notrunc status=none
}
srgb_at icc_srgb_4095.icc 4095
srgb_at icc_srgb_4096.icc 4096
# The same profile with its "desc" tag's type renamed, so it names nothing.
perl -0777 -pe 'my $n = unpack("N", substr($_, 128, 4));
  for my $i (0 .. $n - 1) { my ($sig, $o) = unpack("a4 N", substr($_, 132 + 12 * $i, 8));
    if ($sig eq "desc") { substr($_, $o, 4) = "XXXX"; last } }' \
  "$icc/compatibleWithAdobeRGB1998.icc" > icc_unnamed.icc
cp "$icc/compatibleWithAdobeRGB1998.icc" icc_adobe_v2.icc
cp "$icc/colord/ProPhotoRGB.icc" icc_prophoto_v4.icc
cp "$icc/sRGB.icc" icc_srgb.icc
# sRGB profiles of other makers: Little CMS's version 4 one (colord) and Artifex's.
cp "$icc/colord/sRGB.icc" icc_srgb_v4.icc
cp "$icc/ghostscript/srgb.icc" icc_srgb_artifex.icc
for p in icc_adobe_v2 icc_prophoto_v4 icc_srgb icc_srgb_v4 icc_srgb_artifex icc_srgb_4095 icc_srgb_4096 icc_unnamed; do
  convert -size 12x8 xc:'rgb(200,50,50)' -depth 8 -profile $p.icc png24:$p.png
  [ $p = icc_unnamed ] || exiftool -a -s3 -ProfileDescription $p.png | head -n 1 > $p.desc
done
# Two pages with the profile on each.
convert -size 12x8 xc:'rgb(200,50,50)' -size 10x6 xc:blue -depth 8 -profile icc_adobe_v2.icc icc_pages.tif
# More profiles for the colour engine: ghostscript's ROMM RGB (ProPhoto) on a PNG; a JPEG with the
# Adobe profile; a CMYK JPEG with ghostscript's CMYK profile (187 KB, so three APP2 segments);
# a PNG whose profile's colourant tags have an unknown type (exiftool writes it as it is). Beside each,
# ImageMagick's own conversion to sRGB (perceptual, black-point compensation) as NAME.srgb.pam
# and its plain decode as NAME.plain.pam.
cp "$icc/ghostscript/rommrgb.icc" icc_romm.icc
cp "$icc/ghostscript/default_cmyk.icc" icc_cmyk.icc
convert -seed 4 -size 24x16 plasma: -depth 8 -profile icc_romm.icc png24:icc_romm.png
convert -seed 4 -size 24x16 plasma: -depth 8 -profile icc_adobe_v2.icc -quality 95 icc_adobe.jpg
convert -seed 3 -size 24x16 plasma: -colorspace CMYK -depth 8 -profile icc_cmyk.icc -quality 95 icc_cmyk.jpg
perl -0777 -pe 'my $n = unpack("N", substr($_, 128, 4));
  for my $i (0 .. $n - 1) { my ($sig, $o) = unpack("a4 N", substr($_, 132 + 12 * $i, 8));
    substr($_, $o, 4) = "XXXX" if $sig =~ /^[rgb]XYZ$/ }' icc_adobe_v2.icc > icc_damaged.icc
convert -size 12x8 xc:'rgb(200,50,50)' -depth 8 png24:icc_damaged.png
exiftool -q -overwrite_original '-icc_profile<=icc_damaged.icc' icc_damaged.png
for f in icc_adobe_v2.png icc_prophoto_v4.png icc_romm.png icc_adobe.jpg icc_cmyk.jpg; do
  convert "$f" -intent Perceptual -black-point-compensation -profile "$icc/sRGB.icc" -depth 8 -alpha on \
    pam:"${f%.*}.srgb.pam"
  convert "$f" -depth 8 -alpha on pam:"${f%.*}.plain.pam"
done
# TIFFs whose IFD0 tags exiftool wrote: orientation 6 with a make, resolutions and software;
# orientation 9 (out of range) with an XMP orientation 3 as text; orientation 0.
convert -size 8x4 xc:red -depth 8 orient6.tif
cp orient6.tif orient9_xmp3.tif
cp orient6.tif orient0.tif
exiftool -q -overwrite_original -n -Orientation=6 -Make=ExampleCam -XResolution=72 -YResolution=300/7 \
  -Software="lumora test" orient6.tif
exiftool -q -overwrite_original -n -Orientation=9 -XMP-tiff:Orientation=3 orient9_xmp3.tif
exiftool -q -overwrite_original -n -Orientation=0 orient0.tif
# Plugin window pictures. Half opaque (40,160,90), half fully transparent, 100 x 60; the same
# at 800 x 600 for the down-scaled path; four opaque quadrants red, lime / blue, yellow,
# 100 x 50; and a file that no decoder takes.
convert -size 50x60 xc:'rgb(40,160,90)' -size 50x60 xc:none +append +repage -depth 8 PNG32:plugin_half.png
convert -size 400x600 xc:'rgb(200,60,30)' -size 400x600 xc:none +append +repage -depth 8 PNG32:plugin_big.png
convert \( -size 50x25 xc:red -size 50x25 xc:lime +append \) \( -size 50x25 xc:blue -size 50x25 xc:yellow +append \) \
  -append +repage -depth 8 PNG24:plugin_quads.png
printf 'this is not a picture\n' > plugin_broken.png
# Cursors: three 32 x 32 icons (red, lime, blue) as ICO files, the second turned into a cursor
# file (type 2, hotspot 3,4); an animated cursor holding them in a LIST "fram" with an anih rate of
# 6 jiffies and a seq 0,1,2,1 (flags 3); and the cursor file on its own.
for c in red lime blue; do convert -size 32x32 xc:$c -depth 8 cur_$c.png; convert cur_$c.png cur_$c.ico; done
perl -e 'local $/; open my $f, "<:raw", "cur_lime.ico" or die; my $d = <$f>;
  substr($d, 2, 2) = pack("v", 2); substr($d, 10, 4) = pack("vv", 3, 4);
  open my $o, ">:raw", "cur_lime.cur" or die; print $o $d;'
perl -e 'sub rd { local $/; open my $f, "<:raw", $_[0] or die; <$f> }
  sub chunk { my ($id, $d) = @_; my $c = $id . pack("V", length $d) . $d; $c .= "\0" if length($d) % 2; $c }
  my $anih = pack("V9", 36, 3, 4, 0, 0, 0, 0, 6, 3);
  my $fram = "fram" . join("", map { chunk("icon", rd($_)) } "cur_red.ico", "cur_lime.cur", "cur_blue.ico");
  my $body = "ACON" . chunk("anih", $anih) . chunk("seq ", pack("V4", 0, 1, 2, 1)) . chunk("LIST", $fram);
  open my $o, ">:raw", "spin.ani" or die; print $o "RIFF" . pack("V", length $body) . $body;'
# Viewer input: a 3-frame animation, red, lime and blue, 40 x 30, delays 3, 10 and 25 hundredths;
# a red picture at alpha 128 (premultiplied 0, 0, 128 in blue, green, red).
convert -dispose None -delay 3 -size 40x30 xc:red -delay 10 xc:lime -delay 25 xc:blue -loop 0 plugin_three.gif
convert -size 4x2 xc:'rgba(255,0,0,0.50196)' -depth 8 PNG32:plugin_halfred.png
# Thumbnails: quadrants red, lime / blue, yellow as a 600 x 400 JPEG, a 400 x 600 PNG, and the
# JPEG tagged with orientation 6 by exiftool (upright it is 400 x 600 with blue at its top-left);
# a 300 x 150 PNG half opaque rgb(40,160,90), half transparent.
quads() { convert \( -size $1 xc:red -size $1 xc:lime +append \) \( -size $1 xc:blue -size $1 xc:yellow +append \) \
  -append +repage "${@:2}"; }
quads 300x200 -quality 95 thumb_landscape.jpg
quads 200x300 -depth 8 PNG24:thumb_portrait.png
cp thumb_landscape.jpg thumb_rot6.jpg
exiftool -q -overwrite_original -n -Orientation=6 thumb_rot6.jpg
convert -size 150x150 xc:'rgb(40,160,90)' -size 150x150 xc:none +append +repage -depth 8 PNG32:thumb_alpha.png
# Pictures told apart by colour for the window moving on to the next file: 300 x 200 lime, a
# 60 x 40 half-transparent one (opaque blue left half).
convert -size 300x200 xc:lime -depth 8 PNG24:next_lime.png
convert -size 30x40 xc:blue -size 30x40 xc:none +append +repage -depth 8 PNG32:next_half.png

# Archives shown page by page, unpacked under Wine by tar.exe (bsdtar without LZMA, so 7z
# archives are stored with -m0=Copy and uncompressed headers). Pages 1, 2, 9 (not a picture)
# and 10 at the top, widths 11, 12, 13 for 1, 2, 10; chapter2 (14 wide) before Chapter10 (15 wide, JPEG); a camera RAW
# name; no pages: text, XML, a thumbnails database and resource-fork shadows.
rm -rf arc textonly.7z && mkdir -p arc/comic/chapter2 arc/comic/Chapter10 arc/comic/__MACOSX arc/shadows/__MACOSX
convert -size 11x7 xc:red -depth 8 PNG24:arc/comic/1.png
convert -size 12x7 xc:lime -depth 8 PNG24:arc/comic/2.png
convert -size 13x7 xc:blue -depth 8 PNG24:arc/comic/10.png
printf 'not a picture\n' > arc/comic/9.png
convert -size 14x7 xc:yellow -depth 8 PNG24:arc/comic/chapter2/a.png
convert -size 15x7 xc:cyan arc/comic/Chapter10/b.jpg
printf 'camera raw stand-in\n' > arc/comic/shot.nef
printf 'notes\n' > arc/comic/notes.txt
printf '<ComicInfo/>\n' > arc/comic/ComicInfo.xml
printf 'thumbs\n' > arc/comic/Thumbs.db
cp arc/comic/1.png arc/comic/._1.png
cp arc/comic/2.png arc/comic/__MACOSX/._2.png
(cd arc/comic && zip -q -r -X ../../comic.cbz . && 7z a -m0=Copy -mhc=off -bd -bso0 -bsp0 ../../comic.7z .)
cp comic.cbz comic.zip
cp comic.cbz SHOUT.CBZ
cp comic.7z comic.cb7
# Only resource-fork shadows and text: no page.
cp arc/comic/1.png arc/shadows/._cover.jpg
cp arc/comic/1.png arc/shadows/__MACOSX/._cover.jpg
printf 'readme\n' > arc/shadows/readme.txt
(cd arc/shadows && zip -q -r -X ../../shadows.zip .)
# A 7z of text only: nothing tells before it is unpacked that it holds no page.
mkdir -p arc/textonly && printf 'readme\n' > arc/textonly/readme.txt
(cd arc/textonly && 7z a -m0=Copy -bd -bso0 -bsp0 ../../textonly.7z readme.txt)
# Entries that lead outside the extraction folder: "../", "/", "C:/" and "..\" names (the last
# three written under placeholders of the same length and renamed in the archive's bytes), a
# link to C:\ with a file behind it, and one honest page.
mkdir -p arc/escape/in arc/link1 arc/link2/link
for n in dotdot root drive backslash link; do cp arc/comic/1.png arc/escape/lumora_escape_$n.png; done
cp arc/comic/2.png arc/escape/in/inside.png
(cd arc/escape/in && cp ../lumora_escape_root.png Xlumora_escape_root.png \
  && cp ../lumora_escape_drive.png C_Xlumora_escape_drive.png \
  && cp ../lumora_escape_backslash.png ..Xlumora_escape_backslash.png \
  && zip -q -X ../../../escape.zip inside.png ../lumora_escape_dotdot.png Xlumora_escape_root.png \
       C_Xlumora_escape_drive.png ..Xlumora_escape_backslash.png)
perl -0777 -pi -e 's{Xlumora_escape_root}{/lumora_escape_root}g; s{C_Xlumora_escape_drive}{C:/lumora_escape_drive}g;
  s{\.\.Xlumora_escape_backslash}{..\\lumora_escape_backslash}g' escape.zip
ln -s 'C:\' arc/link1/link
cp arc/escape/lumora_escape_link.png arc/link2/link/
(cd arc/link1 && zip -q -y -X ../../escape.zip link) && (cd arc/link2 && zip -q -X ../../escape.zip link/lumora_escape_link.png)
# A folder walked for pages holding links made here: to a folder of pictures and to a picture.
rm -rf linktree && mkdir -p linktree
cp arc/comic/1.png linktree/page.png
ln -s ../arc/comic linktree/outside
ln -s ../arc/comic/2.png linktree/alias.png

# Encoder fixtures. save_pal200.png: 20 x 20 pixels of 200 colours (straight alpha that survives
# premultiplication: opaque, magenta over 19 alpha levels, transparent black); the first 200 pixels
# take colour (7k mod 200), the next 200 colours 0 to 199 again, so the order of first appearance
# is not the colours' own order. save_pal200.expected lists "r g b a" in that order.
awk 'function colour(c) {
       if (c < 180) return c " " 255 - c " " (c * 5) % 256 " 255";
       if (c < 199) return "255 0 255 " 20 + (c - 180) * 10;
       return "0 0 0 0" }
     BEGIN { print "P7\nWIDTH 20\nHEIGHT 20\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR" > "/dev/stderr";
       for (k = 0; k < 200; k++) { print colour((k * 7) % 200) > "save_pal200.expected"; print colour((k * 7) % 200) }
       for (k = 0; k < 200; k++) print colour(k) }' 2> save_pal200.head > save_pal200.txt
{ cat save_pal200.head; tr -s ' \n' '\n' < save_pal200.txt | LC_ALL=C awk 'NF { printf "%c", $1 + 0 }'; } > save_pal200.pam
pamtopng save_pal200.pam > save_pal200.png
# 257 opaque colours on 19 x 14 pixels (the last nine repeat the first ones).
awk 'BEGIN { print "P3\n19 14\n255"; for (i = 0; i < 266; i++) { c = i % 257; print c % 256, (c >= 256 ? 200 : 0), 77 } }' \
  | pnmtopng > save_pal257.png
rm -f save_pal200.head save_pal200.txt save_pal200.pam
# A 13 x 7 PNG of 16 palette colours (4 bits) with two text chunks.
printf 'Title A sixteen-colour test\nAuthor Lumora tests\n' > save_text.txt
awk 'BEGIN { print "P3\n13 7\n255"; for (y = 0; y < 7; y++) for (x = 0; x < 13; x++) {
       c = (x + 3 * y) % 16; print c * 16, 255 - c * 13, (c * 37) % 256 } }' | pnmtopng -text save_text.txt > save_pal16.png
rm -f save_text.txt
# Three LZW pages of different sizes whose content shows a flip; a 24-bit BMP of 72 x 96 dpi; a
# 4:2:0 JPEG of 30 x 20 pixels (not whole 16-pixel blocks), and the same bytes named .png.
convert -seed 5 -size 20x10 plasma: -seed 6 -size 30x15 plasma: -seed 7 -size 40x20 plasma: -depth 8 \
  -compress LZW save_pages.tif
convert -seed 8 -size 21x13 plasma: -depth 8 -type TrueColor -density 72x96 -units PixelsPerInch bmp3:save_72x96.bmp
convert -seed 9 -size 30x20 plasma: -sampling-factor 2x2 -quality 90 save_30x20.jpg
cp save_30x20.jpg save_jpeg_named.png

# Batch conversion: ten pictures of ten formats in batch/, each of its own size (21 x 11 up to
# 30 x 20) so that every output shows its source; the GIF is animated and the TIFF has two pages
# (the first frame is the larger one). A truncated PNG; a 16 x 8 TIFF, red in its top-left 8 x 4
# quarter and blue elsewhere, with orientation 6 written by exiftool; a 900 x 700 gradient for the
# slow runs.
rm -rf batch && mkdir -p batch
convert -size 21x11 xc:'rgb(250,10,10)' -depth 8 PNG24:batch/b01.png
convert -size 22x12 xc:'rgb(10,250,10)' -depth 8 -type TrueColor bmp3:batch/b02.bmp
convert -dispose None -delay 10 -size 23x13 xc:blue -delay 10 -size 23x13 xc:red -loop 0 batch/b03.gif
convert -size 24x14 xc:yellow -size 10x5 xc:blue -depth 8 batch/b04.tif
convert -size 25x15 xc:cyan -quality 90 batch/b05.jpg
convert -size 26x16 xc:magenta -depth 8 ppm:- | pamtoqoi > batch/b06.qoi
convert -size 27x17 xc:'rgb(90,90,200)' -depth 8 ppm:- | ppmtopcx -24bit 2>/dev/null > batch/b07.pcx
convert -size 28x18 xc:'rgb(200,90,90)' -depth 8 batch/b08.ppm
convert -size 29x19 xc:'rgb(90,200,90)' -depth 8 ppm:- | pnmtosgi > batch/b09.sgi
convert -size 30x20 xc:'rgb(120,30,60)' -depth 8 ppm:- | pnmtorast 2>/dev/null > batch/b10.ras
head -c 80 batch/b01.png > batch_damaged.png
convert -size 16x8 xc:blue \( -size 8x4 xc:red \) -geometry +0+0 -composite -depth 8 -type TrueColor batch_orient6.tif
exiftool -q -overwrite_original -n -Orientation=6 batch_orient6.tif
convert -size 900x700 gradient:'rgb(200,30,30)'-'rgb(30,30,200)' -depth 8 PNG24:batch_slow.png
# Save commands: a 1000 x 750 JPEG of 16 x 16 blocks (4:2:0; 750 is 14 pixels short of whole
# blocks, 1000 is 8 short), a 48 x 32 one of whole blocks, and a 12-frame animation of 8 x 6
# full frames in 12 colours.
convert -seed 10 -size 1000x750 plasma: ppm:- | cjpeg -sample 2x2 -quality 90 -outfile save_1000x750.jpg
convert -seed 11 -size 48x32 plasma: ppm:- | cjpeg -sample 2x2 -quality 90 -outfile save_48x32.jpg
convert -dispose None -delay 5 -size 8x6 xc:red xc:lime xc:blue xc:yellow xc:cyan xc:magenta xc:white xc:black \
  xc:gray50 xc:orange xc:purple xc:navy -loop 0 save_anim12.gif

# The half-transparent picture as lossless WebP and AVIF, which Wine has no codec for.
cwebp -quiet -lossless -exact plugin_half.png -o plugin_half.webp
avifenc -s 10 -l plugin_half.png plugin_half.avif >/dev/null
# And as lossless JPEG XL and JPEG 2000 (from a copy without gAMA, which opj_compress would
# apply to the samples).
convert plugin_half.png -define png:exclude-chunks=gAMA,cHRM,bKGD PNG32:plugin_half_plain.png
cjxl plugin_half_plain.png plugin_half.jxl -d 0 >/dev/null 2>&1
opj_compress -i plugin_half_plain.png -o plugin_half.jp2 >/dev/null 2>&1

# Background loading. Photograph-like JPEGs by cjpeg at quality 90: 3000 x 2000 (above 2
# megapixels, so a preview comes first; 4:4:4, since Wine's JPEG decoder enlarges subsampled
# colour in another way than libjpeg-turbo's, which is not what the comparison is about) and
# 6000 x 4000 (long enough to decode that a window can be closed or given another file
# meanwhile). 64 x 32, left half red and right half blue, with the Exif orientation 6 exiftool
# wrote; 64 x 48 with the Adobe-RGB-compatible profile and exiftool's reading of its
# description; and a sound header whose scan asks for a DC Huffman table (3) the file does not
# define.
convert -size 750x500 -seed 5 plasma:steelblue-orange -resize 3000x2000! -depth 8 ppm:- | cjpeg -quality 90 -sample 1x1 -outfile loader_big.jpg
convert -size 1500x1000 -seed 6 plasma:olive-pink -resize 6000x4000! -depth 8 ppm:- | cjpeg -quality 90 -outfile loader_huge.jpg
convert -size 32x32 xc:red -size 32x32 xc:blue +append -depth 8 ppm:- | cjpeg -quality 95 -outfile loader_orient6.jpg
exiftool -q -overwrite_original -n -Orientation=6 loader_orient6.jpg
convert -size 64x48 xc:'rgb(200,50,50)' -depth 8 -profile icc_adobe_v2.icc -quality 95 loader_profile.jpg
exiftool -a -s3 -ICC_Profile:ProfileDescription loader_profile.jpg | head -n 1 > loader_profile.desc
convert rgb.bmp -depth 8 ppm:- | cjpeg -quality 90 -outfile loader_damaged.jpg
perl -0777 -pi -e 'my $i = index($_, "\xFF\xDA"); die "no scan" if $i < 0; substr($_, $i + 6, 1) = "\x33";' loader_damaged.jpg
# A download cut short: the first 60 % of the 3000 x 2000 JPEG (djpeg shows the rows it holds and
# warns). A JPEG whose frame header claims 64507 x 64507 pixels (loader_orient6.jpg's, patched).
head -c $(( $(stat -c %s loader_big.jpg) * 6 / 10 )) loader_big.jpg > loader_cut.jpg
cp loader_orient6.jpg loader_claims_huge.jpg
perl -0777 -pi -e 'my $i = index($_, "\xFF\xC0"); die "no frame" if $i < 0; substr($_, $i + 5, 4) = "\xFB\xFB\xFB\xFB";' loader_claims_huge.jpg
# A camera RAW stand-in built like the TIFF-based ones: ImageMagick's 16 x 12 TIFF for the
# sensor data, then a 320 x 240 green JPEG by cjpeg as the embedded preview, then more data (the
# preview scan needs bytes behind a stream's end).
convert -size 16x12 xc:gray40 -define tiff:endian=lsb tiff:loader_raw_sensor.tif
convert -size 320x240 xc:'rgb(40,160,90)' -depth 8 ppm:- | cjpeg -quality 90 -outfile loader_raw_preview.jpg
{ cat loader_raw_sensor.tif loader_raw_preview.jpg; head -c 64 /dev/zero; } > loader_raw.nef

# Quick view: one 3000 x 2000 picture in every format a folder walk meets (JPEG, progressive JPEG,
# HEIC, AVIF, JPEG XL, WebP, JPEG 2000, PNG, TIFF), a 12-frame 640 x 360 WebP animation and a
# comic archive of three pages; each decodes long enough that a step or a close can come during
# it. A WebP whose header is sound and whose data is not.
convert -size 750x500 -seed 7 plasma:navy-gold -resize 3000x2000! -depth 8 qv_src.ppm
convert qv_src.ppm qv.png
cjpeg -quality 90 -outfile qv.jpg qv_src.ppm
cjpeg -quality 90 -progressive -outfile qv_progressive.jpg qv_src.ppm
heif-enc -q 50 qv.png -o qv.heic >/dev/null 2>&1
avifenc -s 10 -j 2 qv.png qv.avif >/dev/null
cjxl --quiet -e 3 -d 2 qv.png qv.jxl >/dev/null 2>&1
cwebp -quiet -q 80 qv.png -o qv.webp
opj_compress -i qv_src.ppm -o qv.jp2 -r 20 >/dev/null
convert qv_src.ppm -compress lzw qv.tif
frames=()
for i in $(seq 0 11); do
  convert qv_src.ppm -crop 640x360+$((i * 150))+$((i * 100)) +repage qv_frame$i.png
  frames+=(-d 80 qv_frame$i.png)
done
img2webp -loop 0 -lossy -q 60 "${frames[@]}" -o qv_anim.webp >/dev/null 2>&1
rm -rf arc_qv && mkdir -p arc_qv
for i in 1 2 3; do convert qv_src.ppm -crop 1500x1000+$((i * 300))+$((i * 200)) +repage -quality 90 arc_qv/page$i.jpg; done
(cd arc_qv && zip -q -X ../qv.cbz page1.jpg page2.jpg page3.jpg)
{ head -c 40 qv.webp; head -c 200000 /dev/urandom; } > qv_damaged.webp
rm -f qv_frame*.png

# The smaller picture first: a 1024 x 768 photograph-like picture as HEIC and AVIF with a 320 x
# 240 thumbnail item (heif-enc -t) and the references of both stages (heif-thumbnailer decodes
# the stored thumbnail, heif-convert the picture), as HEIC without one, as lossy JPEG XL with its
# DC pass as djxl -s 8 writes it averaged over 8 x 8 blocks, and as an interlaced PNG (without
# gAMA and cHRM, which cjxl would take for the picture's colour space).
convert -size 256x192 -seed 12 plasma:tan-navy -resize 1024x768! -depth 8 -type TrueColor \
  -define png:exclude-chunks=gAMA,cHRM,bKGD preview_source.png
convert preview_source.png -depth 8 pam:preview_source.pam
convert preview_source.png -interlace PNG preview_interlaced.png
heif-enc -t 320 -q 85 -p chroma=444 preview_source.png -o preview_thumb.heic >/dev/null
heif-enc -A -t 320 -q 85 -p chroma=444 preview_source.png -o preview_thumb.avif >/dev/null
heif-enc -q 85 -p chroma=444 preview_source.png -o preview_plain.heic >/dev/null
for f in thumb.heic thumb.avif plain.heic; do
  name=preview_${f%.*}_${f#*.}
  heif-convert "preview_$f" "$name.png" >/dev/null && convert "$name.png" -depth 8 pam:"${name}_full.pam"
  if [ "${f%.*}" = thumb ]; then
    heif-thumbnailer -s 320 "preview_$f" "${name}_small.png" && convert "${name}_small.png" -depth 8 pam:"${name}_small.pam"
  fi
done
cjxl preview_source.png preview_dc.jxl -d 1 >/dev/null 2>&1
djxl preview_dc.jxl preview_dc_full.ppm >/dev/null 2>&1 && convert preview_dc_full.ppm -depth 8 pam:preview_dc_full.pam
djxl -s 8 preview_dc.jxl preview_dc_8.ppm >/dev/null 2>&1 && convert preview_dc_8.ppm -sample 12.5% -depth 8 pam:preview_dc_small.pam
# A 2000 x 1500 PNG, not interlaced: its rows come in bands.
convert -size 500x375 -seed 14 plasma:maroon-khaki -resize 2000x1500! -depth 8 -type TrueColor \
  -define png:exclude-chunks=gAMA,cHRM,bKGD preview_bands.png
convert preview_bands.png -depth 8 pam:preview_bands.pam

# The JPEG preview the camera RAW tests embed in the DNGs they write (a 400 x 300 picture).
convert -seed 5 -size 200x150 plasma: -depth 8 ppm:- | cjpeg -quality 90 -outfile dng_preview.jpg

# Lossless crop: a 4:2:0 JPEG with Exif and XMP, and jpegtran's crop of 28 x 19 pixels at 13, 9
# (its corner moved to whole 16 x 16 blocks by the library's rule).
convert -seed 13 -size 64x48 plasma: -depth 8 ppm:- | cjpeg -sample 2x2 -quality 90 -outfile crop_64x48.jpg
exiftool -q -overwrite_original -Artist='Crop Tester' -XMP-dc:Title='Cut out' crop_64x48.jpg
jpegtran -copy all -crop 28x19+13+9 -outfile crop_64x48_ref.jpg crop_64x48.jpg

# The libtiff route: a 16-bit grey gradient (Wine's own TIFF decoder turns 16-bit grey into noise)
# with netpbm's row-by-row reading of it at 8 bits, and a TIFF whose first directory links back to
# itself (Wine's decoder faults on it).
convert -size 64x48 gradient:white-black -depth 16 pgm:- | pnmtotiff > tiff_grey16.tif
tifftopnm -byrow tiff_grey16.tif 2>/dev/null | pamdepth 255 | pamtopam > tiff_grey16_ref.pam
convert -size 8x4 xc:red -depth 8 -define tiff:endian=lsb tiff_loop.tif
perl -0777 -pi -e 'my $ifd = unpack("V", substr($_, 4, 4)); my $n = unpack("v", substr($_, $ifd, 2));
  substr($_, $ifd + 2 + 12 * $n, 4) = pack("V", $ifd);' tiff_loop.tif

# An animated PNG (apngasm: three frames of 32 x 24, each shown for 3/25 s, played twice) with
# each frame's pixels as netpbm reads them; and a PSD whose flattened picture is white (as
# Photoshop stores it when told not to keep one), so that its layers are shown, with ImageMagick's
# composition of those layers.
convert -size 32x24 gradient:'#d02010'-'#1040e0' PNG24:apng_f1.png
convert apng_f1.png -fill '#20c040' -draw 'rectangle 6,4 18,16' PNG24:apng_f2.png
convert apng_f2.png -fill '#ffee00' -draw 'circle 24,12 28,16' PNG24:apng_f3.png
apngasm apng_three.png apng_f1.png apng_f2.png apng_f3.png 3 25 -l2 >/dev/null
for i in 1 2 3; do pngtopam apng_f$i.png | pamtopam > apng_f$i.pam; done
convert \( -size 40x30 xc:'#808040' \) \( -size 20x16 xc:'#c03020' \) \
  \( -size 16x12 gradient:'#2040c0'-'#20c040' -repage +14+10 \) -compress None -depth 8 psd_layered.psd
perl -0777 -pe 'substr($_, length($_) - 40 * 30 * 3) = "\xff" x (40 * 30 * 3);' psd_layered.psd > psd_white.psd
convert -size 40x30 xc:none psd_white.psd -delete 1 -background none -flatten -depth 8 -alpha on \
  pam:psd_white_layers.pam

# Shrink-on-load: an 8000 x 8000 JPEG and PNG (256 MB a frame at full size), which a 64 MiB budget
# opens reduced; the JPEG at djpeg's 4/8 scale (the largest whose 64 MB frame fits) is its reference.
convert -seed 21 -size 1000x1000 plasma: -depth 8 shrink_small.ppm
vips resize shrink_small.ppm shrink_big.v 8
vips jpegsave shrink_big.v shrink_8000.jpg --Q 90
vips pngsave shrink_big.v shrink_8000.png --compression 1
djpeg -scale 4/8 -pnm shrink_8000.jpg | pamtopam > shrink_8000_jpeg_half.pam
rm -f shrink_small.ppm shrink_big.v

touch .done
