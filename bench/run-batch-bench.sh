#!/usr/bin/env bash
# Builds the Windows benchmarks (build/win64-bench) and times batch conversion under Wine: 100
# copies of a 2000 x 1500 PNG made by ImageMagick, to JPEG and to PNG, against the sum of the
# single-file load + encode times; the PNG figures per file also against netpbm's
# `pngtopam | pnmtopng` of the same picture (whole processes, natively, median of RUNS runs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target batch_win_bench
picture=build/win64-bench/bench-2000x1500.png
[ -f "$picture" ] || convert -size 500x375 -seed 12 plasma:steelblue-orange -resize 2000x1500! \
  -attenuate 0.3 +noise Gaussian -depth 8 PNG24:"$picture"
# netpbm reads and writes PNG through libpng too: the reference per file, in milliseconds.
reference=$(for _ in $(seq "${RUNS:-9}"); do
  start=$(date +%s%N)
  pngtopam "$picture" | pnmtopng > build/win64-bench/netpbm-out.png
  echo $(( ($(date +%s%N) - start) / 1000 ))
done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }')
echo "netpbm pngtopam | pnmtopng per file: $reference ms"
DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
  scripts/wine-run.sh build/win64-bench/bin/batch_win_bench.exe --count "${COUNT:-100}" --reference-ms "$reference" "$top/$picture"
