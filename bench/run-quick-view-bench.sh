#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times a quick-view walk under Wine: a
# 1280 x 800 Lister window stepped through a 12 MP picture in each format (made here once, from
# one ImageMagick picture, by each format's reference encoder), an animated WebP and a comic
# archive; then closes during each load, then four windows and four thumbnails of a 24 MP HEIC.
# Usage: [RUNS=N] [MEMORY_ONLY=1] run-quick-view-bench.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target quick_view_win_bench lumora_plugin
dir=build/win64-bench/quick-view
mkdir -p "$dir"
cd "$dir"
if [ ! -f .done ]; then
  convert -size 1000x750 -seed 12 plasma:navy-gold -resize 4000x3000! -attenuate 0.2 +noise Gaussian -depth 8 src.ppm
  convert src.ppm src.png
  cjpeg -quality 90 -outfile qv.jpg src.ppm
  cjpeg -quality 90 -progressive -outfile qv_progressive.jpg src.ppm
  heif-enc -q 50 src.png -o qv.heic >/dev/null 2>&1
  avifenc -s 8 -j 2 src.png qv.avif >/dev/null
  cjxl --quiet -e 4 -d 1.5 src.png qv.jxl >/dev/null 2>&1
  cwebp -quiet -q 80 src.png -o qv.webp
  opj_compress -i src.ppm -o qv.jp2 -r 20 >/dev/null
  cp src.png qv.png
  convert src.ppm -compress lzw qv.tif
  frames=()
  for i in $(seq 0 39); do
    convert src.ppm -crop 1280x720+$((i * 60))+$((i * 50)) +repage frame$i.png
    frames+=(-d 60 frame$i.png)
  done
  img2webp -loop 0 -lossy -q 70 "${frames[@]}" -o qv_anim.webp >/dev/null 2>&1
  for i in 1 2 3; do convert src.ppm -crop 2000x1500+$((i * 400))+$((i * 300)) +repage -quality 90 page$i.jpg; done
  zip -q -X qv.cbz page1.jpg page2.jpg page3.jpg
  convert -size 64x48 xc:gray qv_frame_small.png
  convert src.ppm -resize 6000x4000! src24.png
  heif-enc -q 50 src24.png -o qv_24mp.heic >/dev/null 2>&1
  rm -f frame*.png page*.jpg src24.png
  touch .done
fi
cd "$top"
rm -f "$dir/memory-phase"
out=$(mktemp)
DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
  xvfb-run -a -s "-screen 0 1920x1080x24" scripts/wine-run.sh build/win64-bench/bin/quick_view_win_bench.exe \
  --runs "${RUNS:-3}" ${MEMORY_ONLY:+--memory-only} --plugin "Z:$top/build/win64-bench/bin/Lumora.wlx64" \
  "Z:$top/$dir" | tee "$out" &
bench=$!
peak=0
while kill -0 "$bench" 2>/dev/null; do
  if [ -f "$dir/memory-phase" ]; then
    for pid in $(pgrep -f 'quick_view_win_bench\.exe' || true); do
      rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    done
    sleep 0.02
  else
    sleep 0.2
  fi
done
wait "$bench"
budget=$(awk '/^memory-budget-mib:/ { print $2 }' "$out")
rm -f "$out"
if [ -n "$budget" ]; then
  awk -v peak="$peak" -v budget="$budget" 'BEGIN {
    p = peak / 1024; over = p - budget; if (over < 0) over = 0
    printf "memory: %.0f MiB over budget (peak resident %.0f MiB of the whole process, budget %d MiB; goal <= 256)\n", over, p, budget }'
fi
