#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times the plugin window under Wine on a
# 6000 x 4000 PNG made by ImageMagick, in a 1920 x 1080 Xvfb screen, and the thumbnail of the same
# picture as a JPEG against WIC's full decode of it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target plugin_paint_win_bench lumora_plugin
picture=build/win64-bench/bench-6000x4000.png
[ -f "$picture" ] || convert -size 1500x1000 -seed 11 plasma:steelblue-orange -resize 6000x4000! \
  -attenuate 0.3 +noise Gaussian -depth 8 PNG24:"$picture"
jpeg=build/win64-bench/bench-6000x4000.jpg
[ -f "$jpeg" ] || convert "$picture" -quality 90 "$jpeg"
DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
  xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/win64-bench/bin/plugin_paint_win_bench.exe \
  --runs "${RUNS:-5}" --jpeg "$top/$jpeg" "$top/$picture"
