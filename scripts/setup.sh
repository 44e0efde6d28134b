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
  netpbm imagemagick libjpeg-turbo-progs libimage-exiftool-perl icnsutils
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
  version=$(apt-cache showsrc "$name" | awk '/^Version:/{print $2}' | sort -V | tail -n 1)
  dir="$deps/src/$name-$version"
  if [ ! -f "$dir/.done" ]; then
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source --download-only -q "$name" >/dev/null)
    echo "$version" > "$dir/.done"
  fi
  echo "$dir"
}

# The upstream tarball of a fetched source package (not its signature).
orig_tarball() { ls "$1"/*.orig.tar.* | grep -v '\.asc$' | head -n 1; }
debian_tarball() { ls "$1"/*.debian.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1; }

# Unpacks a fetched source package's upstream tarball so that its tree is FOLDER/src.
unpack_source() {
  local dir=$1 folder=$2 top_dir
  tar -xf "$(orig_tarball "$dir")" -C "$folder"
  top_dir=$(find "$folder" -maxdepth 1 -mindepth 1 -type d | head -n1)
  mv "$top_dir" "$folder/src"
}

# nanosvg headers from the SDL2_image source.
if [ ! -f "$deps/nanosvg/nanosvgrast.h" ]; then
  d=$(fetch_source libsdl2-image)
  tmp=$(mktemp -d)
  tar -xf "$(orig_tarball "$d")" -C "$tmp" --wildcards '*/nanosvg.h' '*/nanosvgrast.h'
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
  unpack_source "$jt_dir" "$base"
  # Debian's patches, when present.
  if [ -n "$(debian_tarball "$jt_dir")" ]; then
    tar -xf "$(debian_tarball "$jt_dir")" -C "$base/src"
    if [ -f "$base/src/debian/patches/series" ]; then
      (cd "$base/src" && while read -r p; do
        case "$p" in ''|\#*) continue;; esac
        patch -p1 -s < "debian/patches/$p" || { echo "setup: debian/patches/$p does not apply to libjpeg-turbo" >&2; exit 1; }
      done < debian/patches/series)
    fi
  fi
  common=(-G Ninja -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DWITH_JPEG8=OFF)
  cmake -S "$base/src" -B "$base/build-native" "${common[@]}" -DCMAKE_INSTALL_PREFIX="$base/native" >/dev/null
  cmake --build "$base/build-native" --target install >/dev/null
  cmake -S "$base/src" -B "$base/build-win64" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$base/win64" >/dev/null
  cmake --build "$base/build-win64" --target install >/dev/null
  mkdir -p "$base/transupp"
  cp "$base/src/transupp.c" "$base/src/transupp.h" "$base/transupp/"
  cp "$base/src/jinclude.h" "$base/src/jerror.h" "$base/src/jpegcomp.h" "$base/src/jpegint.h" "$base/transupp/" 2>/dev/null || true
  touch "$base/.done"
fi
ln -sfn "$jt_ver" "$deps/libjpeg-turbo/current"

# bsdtar from libarchive, cross-built for Windows: the tests install it as the Wine prefix's
# system32\tar.exe, the program Windows itself ships under that name.
la_dir=$(fetch_source libarchive)
la_ver=$(cat "$la_dir/.done")
if [ ! -f "$deps/libarchive/$la_ver/.done" ]; then
  rm -rf "$deps/libarchive"; mkdir -p "$deps/libarchive/$la_ver"
  base="$deps/libarchive/$la_ver"
  unpack_source "$la_dir" "$base"
  cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_PCRE2POSIX=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_TEST=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TAR=ON -DENABLE_TAR_SHARED=OFF \
    -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >"$base/configure.log" 2>&1 \
    || { tail -n 30 "$base/configure.log"; exit 1; }
  cmake --build "$base/build" --target bsdtar >"$base/build.log" 2>&1 || { tail -n 30 "$base/build.log"; exit 1; }
  cp "$(find "$base/build" -name 'bsdtar.exe' | head -n1)" "$base/tar.exe"
  touch "$base/.done"
fi
ln -sfn "$la_ver" "$deps/libarchive/current"

echo "setup: done"
