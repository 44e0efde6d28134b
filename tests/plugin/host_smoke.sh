#!/usr/bin/env bash
# lumora-host under Wine: the plugin loads a picture through its exports, the screenshot shows it
# where it belongs, Esc handed back by the plugin closes the host, and a file that cannot be
# shown makes the host exit with 1; the window moves on to the next file, takes new flags, and
# thumbnails come back. Usage: host_smoke.sh BINDIR FIXTURES
set -euo pipefail
bin=$1
fixtures=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-host-smoke.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
pixel() { convert "$out/shot.png" -alpha off -format "%[pixel:p{$1,$2}]" info:; }

# No --exit-after: only the Esc that the plugin hands back ends the run.
# Keys the viewer does not use come back (Up, Ctrl+Left, Alt+F1); Right, T and F1 stay with it
# (T twice and F1 twice leave the picture as it was).
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --size 480x300 \
  --keys "Right Up T T F1 F1 Ctrl+Left Alt+F1 Esc" --screenshot "$out/shot.png" "$fixtures/plugin_half.png" \
  > "$out/log.txt" 2>&1 || { cat "$out/log.txt"; fail "host did not close on Esc"; }
handed=$(grep "handed to the host" "$out/log.txt" | tr -d '\r' | paste -sd, -)
[ "$handed" = "key handed to the host: 0x26,key handed to the host: 0x25,system key handed to the host: 0x70,key handed to the host: 0x1B" ] \
  || fail "keys handed back: $handed"
[ "$(identify -format '%wx%h' "$out/shot.png")" = 480x300 ] || fail "screenshot size"
# 100 x 60 at 100 %: top-left (190, 120); opaque left half, checkerboard from (190, 120) on the right.
[ "$(pixel 5 5)" = "srgb(32,32,34)" ] || fail "background $(pixel 5 5)"
[ "$(pixel 190 120)" = "srgb(40,160,90)" ] || fail "picture $(pixel 190 120)"
[ "$(pixel 240 120)" = "srgb(255,255,255)" ] || fail "white cell $(pixel 240 120)"
[ "$(pixel 246 120)" = "srgb(200,200,200)" ] || fail "grey cell $(pixel 246 120)"
[ "$(pixel 289 179)" = "srgb(200,200,200)" ] || fail "last cell $(pixel 289 179)"
[ "$(pixel 290 179)" = "srgb(32,32,34)" ] || fail "right of the picture $(pixel 290 179)"

set +e
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --exit-after 0 \
  "$fixtures/plugin_broken.png" > "$out/log2.txt" 2>&1
rc=$?
set -e
[ $rc -eq 1 ] || { cat "$out/log2.txt"; fail "exit status $rc for a file that cannot be shown"; }
grep -q "ListLoadW returned null" "$out/log2.txt" || fail "no message for the failed load"

# --next: the same window shows the 300 x 200 lime picture, fitted by --flags 66 (fit, centred):
# 400 x 267 at (0, 67). --newparams 64 then shows it at 100 %, centred: 300 x 200 at (50, 100).
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --size 400x400 --flags 66 \
  --next "$fixtures/next_lime.png" --screenshot "$out/shot.png" --exit-after 0 "$fixtures/plugin_quads.png" \
  > "$out/log5.txt" 2>&1 || { cat "$out/log5.txt"; fail "--next"; }
grep -q "ListLoadNextW: 0" "$out/log5.txt" && grep -q "window kept" "$out/log5.txt" || { cat "$out/log5.txt"; fail "next: $(cat "$out/log5.txt")"; }
[ "$(pixel 0 66)" = "srgb(32,32,34)" ] && [ "$(pixel 0 67)" = "srgb(0,255,0)" ] || fail "next picture fitted: $(pixel 0 67)"
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --size 400x400 --flags 66 \
  --next "$fixtures/next_lime.png" --newparams 64 --screenshot "$out/shot.png" --exit-after 0 "$fixtures/plugin_quads.png" \
  > "$out/log6.txt" 2>&1 || { cat "$out/log6.txt"; fail "--newparams"; }
grep -q "ListSendCommand 2: 0" "$out/log6.txt" || { cat "$out/log6.txt"; fail "command 2 result"; }
[ "$(pixel 49 100)" = "srgb(32,32,34)" ] && [ "$(pixel 50 100)" = "srgb(0,255,0)" ] || fail "new flags: $(pixel 50 100)"
# A next file that cannot be shown: 1, and the host's own fallback (a new window) fails as well.
set +e
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --next "$fixtures/plugin_broken.png" \
  --exit-after 0 "$fixtures/plugin_quads.png" > "$out/log7.txt" 2>&1
rc=$?
set -e
[ $rc -eq 1 ] && grep -q "ListLoadNextW: 1" "$out/log7.txt" || { cat "$out/log7.txt"; fail "exit status $rc for a next file that cannot be shown"; }

# --thumbnail: the bitmap of ListGetPreviewBitmapW from a worker thread, against ImageMagick's
# upright and resized picture; no thumbnail of a file that is no picture.
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --thumbnail 200x200 \
  "$out/thumb.png" "$fixtures/thumb_rot6.jpg" > "$out/log3.txt" 2>&1 || { cat "$out/log3.txt"; fail "thumbnail"; }
[ "$(identify -format '%wx%h' "$out/thumb.png")" = 133x200 ] || fail "thumbnail size $(identify -format '%wx%h' "$out/thumb.png")"
convert "$fixtures/thumb_rot6.jpg" -auto-orient -resize '133x200!' "$out/ref.png"
mae=$({ compare -metric MAE "$out/thumb.png" "$out/ref.png" null: 2>&1 || true; } | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
awk -v m="$mae" 'BEGIN { exit !(m != "" && m < 0.02) }' || fail "thumbnail differs from ImageMagick's: MAE $mae"
set +e
timeout 120 "$top/scripts/wine-run.sh" "$bin/lumora-host.exe" --ini "$out/wincmd.ini" --thumbnail 200x200 \
  "$out/none.png" "$fixtures/plugin_broken.png" > "$out/log4.txt" 2>&1
rc=$?
set -e
[ $rc -eq 1 ] && [ ! -e "$out/none.png" ] || { cat "$out/log4.txt"; fail "exit status $rc for a thumbnail of no picture"; }
echo "host smoke: ok"
