#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times the plugin window under Wine on a
# 6000 x 4000 JPEG (cjpeg, quality 90) and PNG made from one ImageMagick picture, in a
# 1920 x 1080 Xvfb screen. Usage: run-plugin-bench.sh [PICTURE...] (default: both).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target plugin_paint_win_bench lumora_plugin
base=build/win64-bench/bench-6000x4000
[ -f "$base.ppm" ] || convert -size 1500x1000 -seed 11 plasma:steelblue-orange -resize 6000x4000! \
  -attenuate 0.3 +noise Gaussian -depth 8 ppm:"$base.ppm"
[ -f "$base.png" ] || convert "$base.ppm" PNG24:"$base.png"
[ -f "$base.jpg" ] || cjpeg -quality 90 -outfile "$base.jpg" "$base.ppm"
pictures=("$@")
[ ${#pictures[@]} -gt 0 ] || pictures=("$top/$base.jpg" "$top/$base.png")
for picture in "${pictures[@]}"; do
  echo "== $(basename "$picture")"
  DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
    xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/win64-bench/bin/plugin_paint_win_bench.exe \
    --runs "${RUNS:-5}" "$picture"
done
