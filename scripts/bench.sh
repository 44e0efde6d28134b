#!/usr/bin/env bash
# Builds the optimised native preset and runs the benchmarks (arguments go to Google Benchmark,
# e.g. --benchmark_filter=Qoi).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset native-release >/dev/null
cmake --build --preset native-release
exec build/native-release/bin/lumora_bench "$@"
