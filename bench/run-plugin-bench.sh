#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times the plugin window under Wine on a
# 6000 x 4000 JPEG (cjpeg, quality 90) and PNG made from one ImageMagick picture, in a
# 1920 x 1080 Xvfb screen. Usage: run-plugin-bench.sh [PICTURE...] (default: both).
# run-plugin-bench.sh --formats: the formats that show a smaller picture first, 4000 x 3000 each,
# in a 1280 x 800 Lister window: HEIC and AVIF with a 320 x 240 thumbnail item (heif-enc -t),
# lossy JPEG XL (cjxl -d 1) and an interlaced PNG, each beside its full decode alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target plugin_paint_win_bench lumora_plugin
base=build/win64-bench/bench-6000x4000
window=()
if [ "${1:-}" = "--formats" ]; then
  shift
  formats=build/win64-bench/bench-4000x3000
  [ -f "$formats.png" ] || convert -size 1000x750 -seed 11 plasma:steelblue-orange -resize 4000x3000! \
    -attenuate 0.3 +noise Gaussian -depth 8 -define png:exclude-chunks=gAMA,cHRM,bKGD "$formats.png"
  [ -f "$formats-interlaced.png" ] || convert "$formats.png" -interlace PNG "$formats-interlaced.png"
  [ -f "$formats.jxl" ] || cjxl "$formats.png" "$formats.jxl" -d 1 >/dev/null 2>&1
  [ -f "$formats-thumb.heic" ] || heif-enc -t 320 -q 80 "$formats.png" -o "$formats-thumb.heic" >/dev/null
  [ -f "$formats-thumb.avif" ] || heif-enc -A -t 320 -q 80 -p speed=9 "$formats.png" -o "$formats-thumb.avif" >/dev/null
  set -- "$top/$formats-thumb.heic" "$top/$formats-thumb.avif" "$top/$formats.jxl" "$top/$formats-interlaced.png"
  window=(--window 1280x800)
fi
pictures=("$@")
if [ ${#pictures[@]} -eq 0 ]; then
  [ -f "$base.ppm" ] || convert -size 1500x1000 -seed 11 plasma:steelblue-orange -resize 6000x4000! \
    -attenuate 0.3 +noise Gaussian -depth 8 ppm:"$base.ppm"
  [ -f "$base.png" ] || convert "$base.ppm" PNG24:"$base.png"
  [ -f "$base.jpg" ] || cjpeg -quality 90 -outfile "$base.jpg" "$base.ppm"
  pictures=("$top/$base.jpg" "$top/$base.png")
fi
for picture in "${pictures[@]}"; do
  echo "== $(basename "$picture")"
  DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
    xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/win64-bench/bin/plugin_paint_win_bench.exe \
    --runs "${RUNS:-5}" "${window[@]}" "$picture"
done
