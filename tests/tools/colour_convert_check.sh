#!/usr/bin/env bash
# lumora.exe convert under Wine converts embedded profiles to sRGB as the native tool does: its
# output for the Adobe RGB PNG, the Adobe RGB JPEG (profile read from the APP2 segments) and the
# CMYK JPEG is within 2 (CMYK: 4, Little CMS's optimised colour table) of ImageMagick's own
# conversion (perceptual, black-point compensation), the reference the native tool's test uses too. Usage: colour_convert_check.sh BINDIR FIXTURES
set -euo pipefail
bin=$1
fixtures=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-colour.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for f in icc_adobe_v2.png icc_adobe.jpg icc_cmyk.jpg; do
  stem=${f%.*}
  timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora.exe" convert "$fixtures/$f" "$out/$stem.pam" > "$out/log.txt" 2>&1 \
    || { cat "$out/log.txt"; fail "lumora.exe convert $f"; }
  # The largest difference of any channel (peak absolute error, as a fraction of full scale).
  peak=$(compare -metric PAE "$out/$stem.pam" "$fixtures/$stem.srgb.pam" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true)
  [ -n "$peak" ] || fail "$f: compare gave no result"
  limit=2; [ "$stem" != icc_cmyk ] || limit=4
  awk -v p="$peak" -v l="$limit" 'BEGIN { exit !(p * 255 <= l + 0.01) }' || fail "$f: a channel differs from ImageMagick's conversion by $peak"
done
echo "lumora.exe convert: profiles converted as ImageMagick converts them"
