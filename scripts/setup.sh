#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root; idempotent).
# Debian packages through apt, then source packages unpacked into deps/ (ignored by git),
# cached by version so a second run costs nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/deps"
mkdir -p "$deps"

packages=(
  cmake ninja-build build-essential clang libclang-rt-14-dev llvm
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 xvfb xauth x11-utils
  libstb-dev libtinyexr-dev zlib1g-dev libz-mingw-w64-dev
  googletest libgtest-dev libbenchmark-dev nasm
  netpbm imagemagick libjpeg-turbo-progs libimage-exiftool-perl
  dpkg-dev zip unzip p7zip-full icc-profiles-free colord-data
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source packages need deb-src in the existing Debian sources entry.
src_entry=/etc/apt/sources.list.d/debian.sources
need_update=0
if [ -f "$src_entry" ] && grep -q '^Types: deb$' "$src_entry"; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$src_entry"
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] || [ ! -d /var/lib/apt/lists ] || [ -z "$(ls /var/lib/apt/lists 2>/dev/null | grep -i source || true)" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Source package helper: fetch NAME into deps/src/NAME-VERSION once.
fetch_source() {
  local name=$1 version dir
  version=$(apt-cache showsrc "$name" | awk '/^Version:/{print $2; exit}')
  dir="$deps/src/$name-$version"
  if [ ! -f "$dir/.done" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source --download-only -q "$name" >/dev/null)
    echo "$version" > "$dir/.done"
  fi
  echo "$dir"
}

# nanosvg headers from the SDL2_image source.
if [ ! -f "$deps/nanosvg/nanosvgrast.h" ]; then
  d=$(fetch_source libsdl2-image)
  tmp=$(mktemp -d)
  tar -xf "$d"/libsdl2-image_*.orig.tar.* -C "$tmp" --wildcards '*/nanosvg.h' '*/nanosvgrast.h'
  mkdir -p "$deps/nanosvg"
  find "$tmp" -name 'nanosvg*.h' -exec cp {} "$deps/nanosvg/" \;
  rm -rf "$tmp"
fi

# libjpeg-turbo, static, for both targets; transupp.c kept beside.
jt_dir=$(fetch_source libjpeg-turbo)
jt_ver=$(cat "$jt_dir/.done")
if [ ! -f "$deps/libjpeg-turbo/$jt_ver/.done" ]; then
  rm -rf "$deps/libjpeg-turbo"; mkdir -p "$deps/libjpeg-turbo/$jt_ver"
  base="$deps/libjpeg-turbo/$jt_ver"
  tar -xf "$jt_dir"/libjpeg-turbo_*.orig.tar.* -C "$base"
  srcdir=$(find "$base" -maxdepth 1 -mindepth 1 -type d | head -n1)
  mv "$srcdir" "$base/src"
  # Debian's patches, when present.
  if ls "$jt_dir"/libjpeg-turbo_*.debian.tar.* >/dev/null 2>&1; then
    tar -xf "$jt_dir"/libjpeg-turbo_*.debian.tar.* -C "$base/src"
    if [ -f "$base/src/debian/patches/series" ]; then
      (cd "$base/src" && while read -r p; do
        case "$p" in ''|\#*) continue;; esac
        patch -p1 -s < "debian/patches/$p" || true
      done < debian/patches/series)
    fi
  fi
  common=(-G Ninja -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DWITH_JPEG8=OFF)
  cmake -S "$base/src" -B "$base/build-native" "${common[@]}" -DCMAKE_INSTALL_PREFIX="$base/native" >/dev/null
  cmake --build "$base/build-native" --target install >/dev/null
  cat > "$base/mingw.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
  cmake -S "$base/src" -B "$base/build-win64" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$base/mingw.cmake" \
        -DCMAKE_INSTALL_PREFIX="$base/win64" >/dev/null
  cmake --build "$base/build-win64" --target install >/dev/null
  mkdir -p "$base/transupp"
  cp "$base/src/transupp.c" "$base/src/transupp.h" "$base/transupp/"
  cp "$base/src/jinclude.h" "$base/src/jerror.h" "$base/src/jpegcomp.h" "$base/src/jpegint.h" "$base/transupp/" 2>/dev/null || true
  touch "$base/.done"
fi
ln -sfn "$jt_ver" "$deps/libjpeg-turbo/current"

echo "setup: done"
