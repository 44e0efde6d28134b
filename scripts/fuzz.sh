#!/usr/bin/env bash
# Fuzzes one target (or each in turn) with libFuzzer for a while, starting from its seed corpus.
#   scripts/fuzz.sh [TARGET] [SECONDS]     e.g. scripts/fuzz.sh small_raster 300
# New inputs go to build/fuzz/corpus/TARGET, crashes to build/fuzz/crashes/TARGET.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
target=${1:-}
seconds=${2:-60}
cmake --preset fuzz >/dev/null
targets=()
if [ -n "$target" ]; then
  targets=("$target")
else
  for f in fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); targets+=("$n"); done
fi
# Only the fuzzers asked for, not the whole tree of the preset.
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t"
  crashes="build/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  echo "== fuzzing $t for ${seconds}s"
  LSAN_OPTIONS=suppressions=$top/fuzz/lsan.supp "build/fuzz/bin/fuzz_$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" -print_final_stats=1
done
