#!/usr/bin/env bash
# The colour engine's cost against decoding the same 24 MP PNG, natively (Google Benchmark,
# native-release) and under Wine (build/win64-bench). Each prints its ratio line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target lumora_bench
build/native-release/bin/lumora_bench --benchmark_filter='Png24MP|Adobe24MP|ColourRatio'
cmake --preset win64 -B build/win64-bench -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF >/dev/null
cmake --build build/win64-bench --target colour_win_bench
picture=build/native-release/bench-fixtures/colour_adobe_24mp.png
DISPLAY= LUMORA_WINEPREFIX=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix} \
  scripts/wine-run.sh build/win64-bench/bin/colour_win_bench.exe "$top/$picture"
