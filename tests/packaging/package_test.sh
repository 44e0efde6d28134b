#!/usr/bin/env bash
# The release archive: layout, the install file's keys, and a plugin inside that exports exactly
# the Lister entry points; made once on the built tree and once from a build folder that does not
# exist yet, as on a fresh clone. Usage: package_test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$(mktemp -d)
# The fresh build folder sits beside BUILD_DIR under a fixed name, so that a compiler cache,
# which sees the folder's paths in the preprocessed sources, serves the next run.
clean=$(cd "$build/.." && pwd)/package-clean
trap 'rm -rf "$work" "$clean"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The script runs as a user runs it, build step included (on this already built tree it only checks).
zip=$(LUMORA_BUILD_DIR="$build" LUMORA_DIST_DIR="$work/dist" bash "$top/scripts/package.sh" | tail -n 1)
version=$(sed -n 's/^project(Lumora VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ "$(basename "$zip")" = "Lumora-$version.zip" ] || fail "archive name $(basename "$zip")"

listing=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' Lumora.ini.sample Lumora.wlx64 pluginst.inf readme.txt | sort)
[ "$listing" = "$expected" ] || fail "archive holds: $listing"

mkdir "$work/x"
unzip -q "$zip" -d "$work/x"
inf=$(tr -d '\r' < "$work/x/pluginst.inf")
[ "$(printf '%s\n' "$inf" | head -n 1)" = "[plugininstall]" ] || fail "first line of pluginst.inf"
key() { printf '%s\n' "$inf" | sed -n "s/^$1=//p"; }
[ "$(key type)" = wlx ] || fail "type=$(key type)"
[ "$(key file)" = Lumora.wlx64 ] || fail "file=$(key file)"
[ -n "$(key defaultdir)" ] || fail "no defaultdir"
desc=$(key description)
[ -n "$desc" ] && [ "$(printf '%s\n' "$desc" | wc -l)" -eq 1 ] || fail "description"
grep -q $'\r$' "$work/x/pluginst.inf" || fail "pluginst.inf needs Windows line ends"

for k in Checkerboard=1 ColorManagement=1 FitMode=-1 ZoomPercent=0 MemoryBudgetMB=0; do
  tr -d '\r' < "$work/x/Lumora.ini.sample" | grep -qx "$k" || fail "sample lacks $k"
done
tr -d '\r' < "$work/x/Lumora.ini.sample" | grep -qx '\[Viewer\]' || fail "sample lacks [Viewer]"

x86_64-w64-mingw32-objdump -p "$work/x/Lumora.wlx64" > "$work/headers.txt"
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && /^$/{on=0}' \
  "$work/headers.txt" | sort)
want=$(printf '%s\n' ListCloseWindow ListGetDetectString ListGetPreviewBitmap ListGetPreviewBitmapW ListLoad \
  ListLoadNext ListLoadNextW ListLoadW ListPrint ListPrintW ListSearchText ListSearchTextW ListSendCommand ListSetDefaultParams | sort)
[ "$exports" = "$want" ] || fail "exports: $exports"
cmp -s "$work/x/Lumora.wlx64" "$build/bin/Lumora.wlx64" || fail "the archive's plugin is not the build's"

# From a build folder that does not exist: package.sh configures and builds the plugin itself.
rm -rf "$clean"
zip2=$(LUMORA_BUILD_DIR="$clean" LUMORA_DIST_DIR="$work/dist2" bash "$top/scripts/package.sh" | tail -n 1)
[ -f "$zip2" ] || fail "no archive from a clean build folder"
[ "$(unzip -Z1 "$zip2" | sort)" = "$expected" ] || fail "clean build archive holds: $(unzip -Z1 "$zip2")"
mkdir "$work/y"
unzip -q "$zip2" -d "$work/y"
exports2=$(x86_64-w64-mingw32-objdump -p "$work/y/Lumora.wlx64" | \
  awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && /^$/{on=0}' | sort)
[ "$exports2" = "$want" ] || fail "clean build exports: $exports2"
cmp -s "$work/y/Lumora.wlx64" "$clean/bin/Lumora.wlx64" || fail "the clean archive's plugin is not its build's"
echo "package ok: $zip, and from a clean build folder"
