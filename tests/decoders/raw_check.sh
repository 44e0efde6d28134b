#!/usr/bin/env bash
# Camera RAW through the command-line tool, natively or under Wine: DNGs written now by the tests'
# DNG writer (tests/support/make_dng.cpp, compiled here), developed by `lumora convert` (upright by
# the file's orientation) and by LibRaw's own dcraw_emu with the camera's white balance (-w).
# Usage: raw_check.sh LUMORA [RUNNER...]   (RUNNER e.g. scripts/wine-run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lumora=$(readlink -f "$1"); shift
runner=("$@")
[ ${#runner[@]} -eq 0 ] || runner[0]=$(readlink -f "${runner[0]}")
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-raw.XXXXXX")
trap 'rm -rf "$out"' EXIT
cd "$out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
lumora() { timeout 300 "${runner[@]}" "$lumora" "$@"; }
# Natively the same LibRaw develops both sides; the Windows build is LibRaw compiled by
# scripts/setup.sh without OpenMP, whose floating point may round a sample the other way.
tolerance=$([ ${#runner[@]} -eq 0 ] && echo 0 || echo 1)

g++ -std=c++20 -O1 -I "$here/../support" "$here/../support/make_dng.cpp" -o make_dng

size_of() { pamfile "$1" | head -n 1 | sed -E 's/^[^,]*, ([0-9]+) by ([0-9]+).*/\1x\2/'; }
samples() { pamtable "$1" | tr '|' '\n' | awk 'NF { print $1, $2, $3 }'; }
# raw_case NAME WIDTH HEIGHT ORIENTATION [mm] [subifd]
raw_case() {
  local name=$1 worst; shift
  ./make_dng "$name.dng" "$@"
  dcraw_emu -w "$name.dng" > /dev/null 2>&1 || { fail "$name: dcraw_emu failed"; return; }
  if ! lumora convert "$name.dng" "$name.got.pam" > "$name.log" 2>&1; then
    fail "$name: lumora convert failed: $(tr -d '\r' < "$name.log" | head -n 3)"
    return
  fi
  [ "$(size_of "$name.got.pam")" = "$(size_of "$name.dng.ppm")" ] ||
    { fail "$name: size $(size_of "$name.got.pam"), want $(size_of "$name.dng.ppm")"; return; }
  worst=$(paste -d' ' <(samples "$name.got.pam") <(samples "$name.dng.ppm") |
          awk '{ for (i = 1; i <= 3; i++) { d = $i - $(i + 3); if (d < 0) d = -d; if (d > m) m = d } } END { print m + 0 }')
  [ "$worst" -le "$tolerance" ] || fail "$name: samples differ by up to $worst (allowed $tolerance)"
}

raw_case plain 96 64 1
raw_case turned_right 96 64 6 mm
raw_case turned_left 95 63 8 subifd
raw_case mirrored 96 64 2 mm subifd
raw_case larger 640 480 3

# The details name the development.
lumora info plain.dng > plain.info 2>&1 || fail "lumora info plain.dng"
tr -d '\r' < plain.info | grep -qxF "Format:  RAW (developed by LibRaw)" || fail "info: $(tr -d '\r' < plain.info | tr '\n' '/')"

[ "$failures" -eq 0 ] && echo "raw check: all passed"
exit $((failures > 0))
