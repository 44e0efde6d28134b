#!/usr/bin/env bash
# Opening pictures far beyond the memory budget (shrink-on-load) under Wine: makes a 40000 x 25000
# picture with libvips as JPEG (quality 90), PNG, tiled TIFF (LZW) and JPEG 2000, then for each
# prints the time to the first picture shown and to the reduced picture, and the process's peak
# working set against the budget (huge_pictures_bench.exe --measure, a process per picture, as
# the viewer loads it for a 1920 x 1080 view), beside the same run's vipsthumbnail to 1920 x 1080
# (and djpeg -scale 1/8 for the JPEG), each ratio next to its goal.
# Usage: run-huge-bench.sh [WIDTHxHEIGHT] (default 40000x25000; smaller when disk is short).
# BUDGET_MB=N opens them under that budget instead of the default one.
# BENCH_EXE=path uses an already built huge_pictures_bench.exe.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
size=${1:-40000x25000}
width=${size%x*}
height=${size#*x}
exe=${BENCH_EXE:-}
if [ -z "$exe" ]; then
  cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
  cmake --build build/win64-bench --target huge_pictures_bench
  exe=build/win64-bench/bin/huge_pictures_bench.exe
fi
dir=${HUGE_DIR:-/tmp/lumora-huge-bench}
mkdir -p "$dir"
echo "free disk: $(df -h --output=avail "$dir" | tail -1 | tr -d ' ')"
echo "pictures: $width x $height"
# Three bands of gradients that wrap every 256 pixels: every row differs, and each format
# compresses it below the loader's 1 GiB file limit.
if [ ! -f "$dir/source.v" ]; then
  (cd "$dir" && vips xyz xy.v "$width" "$height" && vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1 \
    && vips add x.v y.v xpy.v && vips linear xpy.v d.v 0.5 0 && vips bandjoin 'x.v y.v d.v' j.v \
    && vips cast j.v source.v uchar && rm -f xy.v x.v y.v xpy.v d.v j.v)
fi
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || return 1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
make_picture() {
  case "$1" in
    huge.jpg) vips jpegsave source.v huge.jpg --Q 90 ;;
    huge.png) vips pngsave source.v huge.png --compression 1 ;;
    huge.tif) vips tiffsave source.v huge.tif --tile --tile-width 256 --tile-height 256 --compression lzw ;;
    huge.jp2) vips jp2ksave source.v huge.jp2 --tile-width 1024 --tile-height 1024 ;;
  esac
}
for file in huge.jpg huge.png huge.tif huge.jp2; do
  echo
  if [ ! -f "$dir/$file" ]; then
    made=$( (cd "$dir" && ms make_picture "$file") ) || { echo "$file: cannot be made"; continue; }
    echo "$file: made in $made ms, $(du -m "$dir/$file" | cut -f1) MiB"
  else
    echo "$file: $(du -m "$dir/$file" | cut -f1) MiB"
  fi
  line=$(DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
    scripts/wine-run.sh "$exe" --measure "Z:$dir/$file" ${BUDGET_MB:-} | tr -d '\r')
  case "$line" in *first=*) ;; *) echo "  does not open: $line"; continue ;; esac
  get() { echo "$line" | sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
  first=$(get first); full=$(get full); peak=$(get peak); budget=$(get budget)
  echo "  shown: $(get width) x $(get height) (reduced: $(get reduced))"
  thumb=$(ms vipsthumbnail "$dir/$file" -s 1920x1080 -o "$dir/thumb.jpg") || thumb=0
  awk -v f="$first" -v t="$thumb" 'BEGIN { printf "  first paint: %d ms   (vipsthumbnail to 1920x1080: %d ms; ratio %.2f x, goal <= 1.5)\n", f, t, (t > 0 ? f / t : -1) }'
  echo "  reduced picture complete: $full ms"
  awk -v p="$peak" -v b="$budget" 'BEGIN { printf "  peak memory: %d MiB   (budget %d MiB; goal <= budget + 256 = %d MiB: %s)\n", p, b, b + 256, p <= b + 256 ? "met" : "missed" }'
  if [ "$file" = huge.jpg ]; then
    eighth=$(ms djpeg -scale 1/8 -outfile /dev/null "$dir/$file") || eighth=0
    awk -v f="$first" -v e="$eighth" 'BEGIN { printf "  djpeg -scale 1/8: %d ms; first paint / djpeg = %.2f x\n", e, (e > 0 ? f / e : -1) }'
  fi
  echo "  region at 100 %: not measured (regions as you zoom are not built)"
done
[ -n "${KEEP:-}" ] || rm -rf "$dir"
