#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times the display scaler and the
# libjpeg-turbo route under Wine on a 6000 x 4000 JPEG (quality 90) made by ImageMagick and cjpeg.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target area_scale_win_bench
picture=build/win64-bench/bench-6000x4000-q90.jpg
[ -f "$picture" ] || convert -size 1500x1000 -seed 11 plasma:steelblue-orange -resize 6000x4000! \
  -attenuate 0.3 +noise Gaussian -depth 8 ppm:- | cjpeg -quality 90 -outfile "$picture"
DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
  xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/win64-bench/bin/area_scale_win_bench.exe \
  --runs "${RUNS:-5}" "$top/$picture"
