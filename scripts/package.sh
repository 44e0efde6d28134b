#!/usr/bin/env bash
# Builds the release archive dist/Lumora-<version>.zip: the file manager's plugin auto-install
# archive (pluginst.inf at its root) with the 64-bit plugin, a settings sample and a readme.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
version=$(sed -n 's/^project(Lumora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt"; exit 1; }
build=${LUMORA_BUILD_DIR:-build/win64}
if [ "${LUMORA_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/setup.sh >/dev/null
  cmake --preset win64 -B "$build" >/dev/null
  cmake --build "$build" --target lumora_plugin
fi
dll=$build/bin/Lumora.wlx64
[ -f "$dll" ] || { echo "missing $dll"; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$dll" "$stage/"
sed "s/@LUMORA_VERSION@/$version/g" packaging/pluginst.inf.in | sed 's/$/\r/' > "$stage/pluginst.inf"
sed 's/$/\r/' packaging/Lumora.ini.sample > "$stage/Lumora.ini.sample"
sed "s/@LUMORA_VERSION@/$version/g" packaging/readme.txt | sed 's/$/\r/' > "$stage/readme.txt"
dist=${LUMORA_DIST_DIR:-$top/dist}
mkdir -p "$dist"
out="$dist/Lumora-$version.zip"
rm -f "$out"
(cd "$stage" && zip -q -X "$out" pluginst.inf Lumora.wlx64 Lumora.ini.sample readme.txt)
echo "$out"
