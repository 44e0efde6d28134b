#!/usr/bin/env bash
# Hostile files made here, opened under Wine through `lumora.exe info` and through the plugin
# window in lumora-host with a memory budget of 512 MB: each process ends normally, its peak
# memory (measured by the kernel for the Wine process) stays below the budget plus 256 MiB, and
# the result is a clean failure text or a partial picture whose frame count is stated.
# Usage: hostile_files_check.sh BINDIR
set -uo pipefail
bin=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/lumora-hostile.XXXXXX")
trap 'rm -rf "$out"' EXIT
budget_mb=512
limit_kb=$(( (budget_mb + 256) * 1024 ))
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

convert -size 256x256 gradient:red-blue png32:"$out/icon.png" || { echo "FAIL: no icon"; exit 1; }
python3 "$top/tests/tools/make_hostile_files.py" "$out" "$out/icon.png" || { echo "FAIL: no files"; exit 1; }
winpath() { echo "Z:$1" | tr / '\\'; }

# Runs a Windows program under Wine; sets rc, peak_kb and the output in $out/run.txt.
measure() {
  /usr/bin/time -f "%M" -o "$out/time.txt" timeout 300 "$top/scripts/wine-run.sh" "$@" > "$out/run.txt" 2>&1
  rc=$?
  peak_kb=$(tail -n 1 "$out/time.txt" | tr -dc 0-9)
  tr -d '\r' < "$out/run.txt" > "$out/run.clean" && mv "$out/run.clean" "$out/run.txt"
}

# file, expected outcome: "partial N" (N frames in the file), "shown W x H" or the failure text
check_info() {
  local file=$1 expected=$2
  measure "$bin/lumora.exe" info --memory-budget-mb "$budget_mb" "$(winpath "$out/$file")"
  echo "lumora.exe info $file: exit $rc, peak $((peak_kb / 1024)) MiB"
  [ "${peak_kb:-0}" -gt 0 ] && [ "$peak_kb" -lt "$limit_kb" ] || fail "$file: peak ${peak_kb} KiB (limit $limit_kb KiB)"
  case $expected in
    partial*)
      local total=${expected#partial }
      [ $rc -eq 0 ] || { cat "$out/run.txt"; fail "$file: exit $rc"; return; }
      grep -Eq "^[0-9]+ of $total frames shown: memory limit$" "$out/run.txt" || { cat "$out/run.txt"; fail "$file: no frame count"; }
      grep -Eq "^Frames shown:  [0-9]+ of $total  \(the memory limit of $budget_mb MB allows no more\)$" "$out/run.txt" \
        || fail "$file: no details line" ;;
    shown*)
      [ $rc -eq 0 ] || { cat "$out/run.txt"; fail "$file: exit $rc"; return; }
      grep -q "^Dimensions:  ${expected#shown } px$" "$out/run.txt" || { cat "$out/run.txt"; fail "$file: not ${expected#shown }"; } ;;
    *)
      [ $rc -eq 1 ] || { cat "$out/run.txt"; fail "$file: exit $rc, expected 1"; return; }
      grep -qF "$expected" "$out/run.txt" || { cat "$out/run.txt"; fail "$file: not the text '$expected'"; } ;;
  esac
}

check_info anim600.gif "partial 600"
check_info bomb.ani "partial 16000"
check_info bomb.ras "Not enough memory to open this picture"
check_info claim.xpm "Not enough memory to open this picture"
check_info claim.xbm "Unsupported or damaged image"
check_info swollen.xpm "shown 8 x 8"

# The plugin window in the stand-in host, with the budget in the plugin's settings file beside
# the host's: a file it cannot hold is refused (ListLoadW null) and the log says so.
printf '[Viewer]\r\nMemoryBudgetMB=%s\r\n' "$budget_mb" > "$out/Lumora.ini"
prefix=${LUMORA_WINEPREFIX:-$top/build/win64/wineprefix}
# The two animations are checked through lumora.exe above only: under Wine the stand-in host does
# not get back to its own exit timer while a 1920 x 1080 animation plays, each frame's paint
# taking longer than its delay (the display scaling is the fast-open work still to come).
for file in bomb.ras claim.xpm; do
  find "$prefix/drive_c" -name LumoraWLX.log -delete 2>/dev/null
  measure "$bin/lumora-host.exe" --ini "$(winpath "$out/wincmd.ini")" --size 640x400 --keys "Esc" --exit-after 20000 \
    "$(winpath "$out/$file")"
  echo "lumora-host $file: exit $rc, peak $((peak_kb / 1024)) MiB"
  [ "${peak_kb:-0}" -gt 0 ] && [ "$peak_kb" -lt "$limit_kb" ] || fail "host $file: peak ${peak_kb} KiB (limit $limit_kb KiB)"
  log=$(find "$prefix/drive_c" -name LumoraWLX.log 2>/dev/null | head -n 1)
  text=$([ -n "$log" ] && iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r')
  # Both start with their format's mark, so the window opens at once and the load fails in it
  # (the host exits normally); the failure is logged either way.
  [ $rc -eq 0 ] || { cat "$out/run.txt"; fail "host $file: exit $rc, expected 0 (the failure shown in the window)"; continue; }
  echo "$text" | grep -q "Open failed" || { echo "$text"; fail "host $file: no 'Open failed' in the log"; }
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "hostile files: ok"
