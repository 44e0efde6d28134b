#!/usr/bin/env bash
# Whole-process timings of the command-line tool (native optimised build) on a 6000 x 4000 QOI
# with an alpha ramp, made by ImageMagick and netpbm: `lumora convert X.qoi X.pam` against netpbm's
# qoitopam doing the same job on the same file, interleaved, median of ROUNDS (default 5) wall-clock
# runs each. Also prints the times of `lumora info` and of converting to PNG.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target lumora >/dev/null
tool=$top/build/native-release/bin/lumora
work=$top/build/native-release/convert-bench
mkdir -p "$work"
qoi=$work/big.qoi
if [ ! -f "$qoi" ]; then
  convert -seed 1 -size 6000x4000 plasma: \( -size 6000x4000 gradient:white-black \) -alpha off \
    -compose copy_opacity -composite -depth 8 pam:- | pamtoqoi > "$qoi"
fi
rounds=${ROUNDS:-5}

seconds() {  # wall-clock seconds of one run of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=() theirs=() info=() png=()
for ((i = 0; i < rounds; ++i)); do
  theirs+=("$(seconds sh -c "qoitopam '$qoi' > '$work/ref.pam'")")
  ours+=("$(seconds "$tool" convert "$qoi" "$work/out.pam")")
  info+=("$(seconds "$tool" info "$qoi")")
done
for ((i = 0; i < ${PNG_ROUNDS:-1}; ++i)); do png+=("$(seconds "$tool" convert "$qoi" "$work/out.png")"); done
t_ours=$(printf '%s\n' "${ours[@]}" | median)
t_theirs=$(printf '%s\n' "${theirs[@]}" | median)
printf 'lumora convert QOI to PAM: %.3f s, qoitopam: %.3f s\n' "$t_ours" "$t_theirs"
printf 'lumora info: %.3f s; lumora convert QOI to PNG: %.3f s\n' "$(printf '%s\n' "${info[@]}" | median)" \
  "$(printf '%s\n' "${png[@]}" | median)"
ratio=$(echo "$t_ours / $t_theirs" | bc -l)
printf 'lumora convert QOI to PAM against qoitopam: %.2f x (goal <= 1.00)%s\n' "$ratio" \
  "$(echo "$ratio <= 1.0" | bc -l | grep -q 1 && echo || echo '  MISSED')"
