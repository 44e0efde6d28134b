#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root; idempotent).
# Debian packages through apt, then Debian source packages built into a cache outside the clone
# (LUMORA_DEPS_CACHE, by default /var/cache/lumora/deps), one folder per package and version, so
# that a second run, or a fresh clone on the same machine, rebuilds nothing. The clone's ignored
# deps/ is a link to that cache (CMake's LUMORA_DEPS_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build build-essential clang libclang-rt-14-dev llvm
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 xvfb xauth x11-utils
  libstb-dev libtinyexr-dev zlib1g-dev libz-mingw-w64-dev
  googletest libgtest-dev libbenchmark-dev nasm
  netpbm imagemagick libjpeg-turbo-progs libimage-exiftool-perl icnsutils libqoi-dev
  dpkg-dev zip unzip p7zip-full icc-profiles-free colord-data libgs10-common
  meson pkg-config ccache
  libwebp-dev libavif-dev libdav1d-dev libheif-dev libde265-dev libjxl-dev libhwy-dev libbrotli-dev
  libopenjp2-7-dev liblcms2-dev libpng-dev libtiff-dev libraw-dev
  webp libavif-bin libheif-examples heif-thumbnailer libjxl-tools libopenjp2-tools liblcms2-utils
  libtiff-tools libraw-bin libvips-tools apngasm python3-pil
)

# Windows dependencies (and the few built for both targets), one row each: NAME (the cache
# folder $cache/NAME and the function recipe_NAME below), SOURCE (Debian's source package), KEY
# (the recipe's key, raised when recipe_NAME changes; "_" in it is a space and {X} package X's
# version, for the builds that compile against libjpeg-turbo directly) and the packages whose
# prefixes its build searches. Adding a dependency: a row here, its recipe_NAME, one
# lumora_built_library line in cmake/Dependencies.cmake (which makes it lumora::NAME) and a row in
# the README's table of dependencies; a library only the tests or tools need ends there.
win64_dependencies=(
  # NAME        SOURCE          KEY                              USES
  "nanosvg       libsdl2-image   1"
  "libjpeg-turbo libjpeg-turbo   1"
  "libarchive    libarchive      1"
  "libwebp       libwebp         1"
  "dav1d         dav1d           1"
  "libde265      libde265        1"
  "libheif       libheif         1                                libde265 dav1d"
  "lcms2         lcms2           1"
  "libpng1.6     libpng1.6       1"
  "openjpeg2     openjpeg2       1"
  "tiff          tiff            1_jpeg={libjpeg-turbo}           libwebp"
  "brotli        brotli          1"
  "highway       highway         1"
  "jpeg-xl       jpeg-xl         2                                brotli highway lcms2"
  "libraw        libraw          1_libjpeg-turbo={libjpeg-turbo}  "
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

# The cache of built source packages, shared by every clone on this machine.
cache=${LUMORA_DEPS_CACHE:-/var/cache/lumora/deps}
$SUDO mkdir -p "$cache"
[ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"
# One set-up at a time per cache.
exec 9>"$cache/.lock"
flock 9

# deps/ in the clone points at the cache; an older deps/ folder of the clone is replaced.
if [ -L "$top/deps" ]; then
  [ "$(readlink "$top/deps")" = "$cache" ] || ln -sfn "$cache" "$top/deps"
elif [ -e "$top/deps" ]; then
  mv "$top/deps" "$top/deps.old.$$"
  ln -s "$cache" "$top/deps"
  rm -rf "$top/deps.old.$$"
else
  ln -s "$cache" "$top/deps"
fi
deps=$cache

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
nice_build=(nice -n 10)
jobs=2

# Fetches source package NAME into $cache/src/NAME/VERSION once and prints that folder. The newest
# version apt lists is tried first, then the suites one by one, newest first, since a mirror may
# lack the files of a version its index names; the version chosen is remembered per newest listed
# version, so a later run asks the network nothing.
fetch_source() {
  local name=$1 newest chosen="" suite tmp dir
  newest=$(apt-cache showsrc "$name" | awk '/^Version:/{print $2}' | sort -V | tail -n 1)
  [ -n "$newest" ] || { echo "setup: no source package $name" >&2; return 1; }
  if [ -f "$cache/src/$name/chosen-for-$newest" ]; then
    chosen=$(cat "$cache/src/$name/chosen-for-$newest")
    [ -f "$cache/src/$name/$chosen/.done" ] && { echo "$cache/src/$name/$chosen"; return 0; }
  fi
  mkdir -p "$cache/src/$name"
  for suite in "" "/$codename-security" "/$codename-updates" "/$codename"; do
    tmp=$(mktemp -d "$cache/src/$name/fetch.XXXXXX")
    if (cd "$tmp" && apt-get source --download-only -q "$name$suite" >"$tmp/.log" 2>&1) &&
       ls "$tmp"/*.dsc >/dev/null 2>&1; then
      chosen=$(awk '/^Version:/{print $2; exit}' "$tmp"/*.dsc)
      dir="$cache/src/$name/$chosen"
      rm -rf "$dir"; mv "$tmp" "$dir"; rm -f "$dir/.log"
      echo "$chosen" > "$dir/.done"
      echo "$chosen" > "$cache/src/$name/chosen-for-$newest"
      [ "$chosen" = "$newest" ] || echo "setup: $name $newest cannot be fetched; using $chosen" >&2
      echo "$dir"
      return 0
    fi
    rm -rf "$tmp"
  done
  echo "setup: cannot fetch the source package $name (any version)" >&2
  return 1
}
source_version() { cat "$1/.done"; }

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

# Applies Debian's patches (debian/patches/series) to FOLDER/src in order, each exactly (no fuzz);
# a patch that does not apply stops the set-up.
apply_debian_patches() {
  local dir=$1 folder=$2 p opts
  [ -n "$(debian_tarball "$dir")" ] || return 0
  tar -xf "$(debian_tarball "$dir")" -C "$folder/src"
  [ -f "$folder/src/debian/patches/series" ] || return 0
  while read -r p opts; do
    case "$p" in ''|\#*) continue;; esac
    # shellcheck disable=SC2086
    if ! (cd "$folder/src" && patch -p1 --fuzz=0 --forward --no-backup-if-mismatch -s $opts < "debian/patches/$p"); then
      echo "setup: Debian patch $p does not apply to $(basename "$dir")" >&2
      return 1
    fi
  done < "$folder/src/debian/patches/series"
}

# Runs a build step quietly into LOG, showing the end of LOG when it fails.
quiet() {
  local log=$1; shift
  "$@" >>"$log" 2>&1 || { echo "setup: failed: $*" >&2; tail -n 40 "$log" >&2; return 1; }
}

# The build of cache entry NAME from Debian source package SOURCE at $cache/NAME/VERSION: its
# upstream tarball unpacked with Debian's patches applied, then recipe_NAME SRC PREFIX LOG run with
# the prefixes of the packages it uses in DEP_PREFIXES. The Windows build goes to PREFIX
# ($cache/NAME/VERSION/win64: include, lib, lib/pkgconfig); a recipe may put what else it makes
# (a native build, headers, a program) beside it in $cache/NAME/VERSION. KEY names the recipe's
# options: when it changes, or a package used changes version, the package is built again
# ({X} in KEY stands for package X's version). NAME/current links the version in use.
declare -A prefix_of version_of unpatched
build_win64() {
  local name=$1 source=$2 key=$3; shift 3
  local dir ver base stamp built dep t0 t1 x
  dir=$(fetch_source "$source")
  ver=$(source_version "$dir")
  base="$cache/$name/$ver"
  key=${key//_/ }
  for x in "${!version_of[@]}"; do key=${key//"{$x}"/${version_of[$x]}}; done
  stamp="$key"
  for dep in "$@"; do stamp+=" $dep=${prefix_of[$dep]}"; done
  built=$(cat "$base/.done" 2>/dev/null || echo none)
  # An empty stamp is key 1: libjpeg-turbo and libarchive were built so before builds had keys.
  [ -n "$built" ] || built=1
  if [ "$built" != "$stamp" ]; then
    t0=$(date +%s)
    rm -rf "$base"; mkdir -p "$base"
    unpack_source "$dir" "$base"
    [ -n "${unpatched[$name]:-}" ] || apply_debian_patches "$dir" "$base"
    DEP_PREFIXES=()
    for dep in "$@"; do DEP_PREFIXES+=("${prefix_of[$dep]}"); done
    # Dependencies are found only in the prefixes named, never on the build machine.
    local pcdirs="" d
    for d in "${DEP_PREFIXES[@]}"; do pcdirs+="${pcdirs:+:}$d/lib/pkgconfig"; done
    cat > "$base/toolchain.cmake" <<TC
include($top/cmake/mingw-w64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH ${DEP_PREFIXES[*]})
TC
    PKG_CONFIG_LIBDIR="${pcdirs:-/nonexistent}" PKG_CONFIG_PATH="" \
      "recipe_${name//[-.]/_}" "$base/src" "$base/win64" "$base/build.log"
    rm -rf "$base/src" "$base/build"
    printf '%s' "$stamp" > "$base/.done"
    t1=$(date +%s)
    echo "setup: built $name $ver in $((t1 - t0)) s"
  fi
  ln -sfn "$ver" "$cache/$name/current"
  prefix_of[$name]="$cache/$name/$ver/win64"
  version_of[$name]=$ver
}

# CMake options every Windows build shares.
win64_cmake() {
  local src=$1 prefix=$2 log=$3; shift 3
  quiet "$log" cmake -S "$src" -B "$(dirname "$src")/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(dirname "$src")/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}
win64_cmake_build() {
  local src=$1 log=$2; shift 2
  quiet "$log" "${nice_build[@]}" cmake --build "$(dirname "$src")/build" -j "$jobs" "$@"
}

recipe_brotli() {
  win64_cmake "$1" "$2" "$3" -DBROTLI_DISABLE_TESTS=ON
  win64_cmake_build "$1" "$3" --target install
  # Only the static libraries, under the names a linker looks for.
  rm -rf "$2/bin"; rm -f "$2"/lib/*.dll.a
  local a; for a in "$2"/lib/lib*-static.a; do mv "$a" "${a%-static.a}.a"; done
}
recipe_highway() {
  win64_cmake "$1" "$2" "$3" -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
    -DHWY_FORCE_STATIC_LIBS=ON -DHWY_WARNINGS_ARE_ERRORS=OFF
  win64_cmake_build "$1" "$3" --target install
}
# lcms2's own Windows builds export its functions from a DLL; compiled here directly as a plain
# static library instead.
recipe_lcms2() {
  local src=$1 prefix=$2 log=$3 obj f
  obj="$(dirname "$src")/build"; mkdir -p "$obj" "$prefix/lib" "$prefix/include" "$prefix/lib/pkgconfig"
  for f in "$src"/src/*.c; do
    quiet "$log" "${nice_build[@]}" x86_64-w64-mingw32-gcc-posix -O2 -DHasTHREADS=1 -I"$src/include" \
      -c "$f" -o "$obj/$(basename "${f%.c}").o"
  done
  quiet "$log" x86_64-w64-mingw32-ar rcs "$prefix/lib/liblcms2.a" "$obj"/*.o
  cp "$src/include/lcms2.h" "$src/include/lcms2_plugin.h" "$prefix/include/"
  printf 'prefix=%s\nName: lcms2\nDescription: Little CMS\nVersion: 2\nLibs: -L${prefix}/lib -llcms2\nCflags: -I${prefix}/include\n' \
    "$prefix" > "$prefix/lib/pkgconfig/lcms2.pc"
}
recipe_libwebp() {
  win64_cmake "$1" "$2" "$3" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  win64_cmake_build "$1" "$3" --target install
}
recipe_dav1d() {
  local src=$1 prefix=$2 log=$3
  quiet "$log" meson setup "$(dirname "$src")/build" "$src" --cross-file "$top/cmake/mingw-w64.meson" \
    --prefix "$prefix" --libdir lib --buildtype release --default-library static \
    -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_docs=false
  quiet "$log" "${nice_build[@]}" ninja -C "$(dirname "$src")/build" -j "$jobs" install
}
recipe_openjpeg2() {
  win64_cmake "$1" "$2" "$3" -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_DOC=OFF
  win64_cmake_build "$1" "$3" --target install
}
recipe_libde265() {
  win64_cmake "$1" "$2" "$3" -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
  win64_cmake_build "$1" "$3" --target install
}
# Decoding only: HEVC through libde265 and AV1 through dav1d, both linked in (no plugins).
recipe_libheif() {
  win64_cmake "$1" "$2" "$3" -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DWITH_GDK_PIXBUF=OFF \
    -DWITH_FUZZERS=OFF -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
    -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF \
    -DWITH_LIBSHARPYUV=OFF -DWITH_JPEG_DECODER=OFF -DWITH_JPEG_ENCODER=OFF -DWITH_OpenJPEG_ENCODER=OFF
  win64_cmake_build "$1" "$3" --target install
}
# The command-line tool's PNG writer: the static library alone, against mingw's zlib (the one the
# Windows build links anyway).
recipe_libpng1_6() {
  win64_cmake "$1" "$2" "$3" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_FRAMEWORK=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
  win64_cmake_build "$1" "$3" --target install
}
# libtiff, the library alone (no tools, tests, contrib or documents): Deflate through mingw's
# zlib, JPEG-in-TIFF through the libjpeg-turbo build above, WebP through libwebp. ZSTD, LZMA, JBIG,
# LERC and libdeflate are left out: none of those libraries has a Windows build here.
recipe_tiff() {
  local jt="$deps/libjpeg-turbo/current/win64"
  win64_cmake "$1" "$2" "$3" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dzstd=OFF -Dlzma=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF -Djpeg12=OFF -Dzlib=ON -Djpeg=ON -Dwebp=ON \
    -DJPEG_INCLUDE_DIR="$jt/include" -DJPEG_LIBRARY="$jt/lib/libjpeg.a" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
  win64_cmake_build "$1" "$3" --target install
  rm -rf "$2/lib/cmake"
}
# The decoder library and its thread pool only: no encoder, tools, tests or documents.
# The static libraries are compiled as their own static users would see them: without it every
# decoder function would be marked for export and become an export of the plugin.
recipe_jpeg_xl() {
  local src=$1 prefix=$2 log=$3 build
  build="$(dirname "$src")/build"
  win64_cmake "$src" "$prefix" "$log" -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON \
    -DJPEGXL_FORCE_SYSTEM_LCMS2=ON -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_SKCMS=OFF \
    -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF \
    -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_JNI=OFF \
    -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_PLUGINS=OFF \
    -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_FUZZERS=OFF \
    -DJPEGXL_ENABLE_DEVTOOLS=OFF -DJPEGXL_WARNINGS_AS_ERRORS=OFF -DJPEGXL_BUNDLE_LIBPNG=OFF \
    "-DCMAKE_C_FLAGS=-DJXL_STATIC_DEFINE -DJXL_THREADS_STATIC_DEFINE" \
    "-DCMAKE_CXX_FLAGS=-DJXL_STATIC_DEFINE -DJXL_THREADS_STATIC_DEFINE"
  win64_cmake_build "$src" "$log" --target jxl_dec-static jxl_threads-static
  mkdir -p "$prefix/lib" "$prefix/include/jxl"
  cp "$build/lib/libjxl_dec.a" "$build/lib/libjxl_threads.a" "$prefix/lib/"
  cp "$src"/lib/include/jxl/*.h "$build"/lib/include/jxl/*.h "$prefix/include/jxl/"
}

# LibRaw compiled directly into a static library from the sources its Makefile.am lists (its own
# build makes the samples and a shared library too): no OpenMP, Little CMS or JasPer; libjpeg-turbo
# for lossy DNG, as Debian's own build (--enable-jpeg); LIBRAW_NODLL, so that nothing of it is
# exported from the plugin. Its header folder keeps its name (<libraw/libraw.h> on both targets).
recipe_libraw() {
  local src=$1 prefix=$2 log=$3 obj f jpeg="$deps/libjpeg-turbo/current/win64"
  obj="$(dirname "$src")/build"; mkdir -p "$obj" "$prefix/lib" "$prefix/include/libraw"
  for f in $(sed -n '/^lib_libraw_a_SOURCES/,/^$/p' "$src/Makefile.am" | tr -d '\\' | tr -s ' \t' '\n\n' | grep '\.cpp$'); do
    quiet "$log" "${nice_build[@]}" x86_64-w64-mingw32-g++-posix -O2 -w -DLIBRAW_NODLL -DUSE_JPEG \
      -I"$src" -I"$jpeg/include" -c "$src/$f" -o "$obj/$(echo "${f%.cpp}" | tr / _).o"
  done
  quiet "$log" x86_64-w64-mingw32-ar rcs "$prefix/lib/libraw.a" "$obj"/*.o
  cp "$src"/libraw/*.h "$prefix/include/libraw/"
}

# nanosvg's two headers, taken from the SDL2_image source (it has no package of its own); the
# same for both targets.
recipe_nanosvg() {
  mkdir -p "$(dirname "$1")/headers/include"
  find "$1" -name 'nanosvg.h' -o -name 'nanosvgrast.h' | xargs -I{} cp {} "$(dirname "$1")/headers/include/"
}

# libjpeg-turbo, static, for both targets (native/, win64/; their configuration headers stay in
# build-native/ and build-win64/); transupp.c and the private headers it needs kept in transupp/.
recipe_libjpeg_turbo() {
  local src=$1 log=$3 base common
  base=$(dirname "$src")
  common=(-G Ninja -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DWITH_JPEG8=OFF)
  quiet "$log" cmake -S "$src" -B "$base/build-native" "${common[@]}" -DCMAKE_INSTALL_PREFIX="$base/native"
  quiet "$log" "${nice_build[@]}" cmake --build "$base/build-native" -j "$jobs" --target install
  quiet "$log" cmake -S "$src" -B "$base/build-win64" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$2"
  quiet "$log" "${nice_build[@]}" cmake --build "$base/build-win64" -j "$jobs" --target install
  mkdir -p "$base/transupp"
  cp "$src/transupp.c" "$src/transupp.h" "$base/transupp/"
  cp "$src/jinclude.h" "$src/jerror.h" "$src/jpegcomp.h" "$src/jpegint.h" "$base/transupp/" 2>/dev/null || true
}

# bsdtar from libarchive, cross-built for Windows: the tests install it as the Wine prefix's
# system32\tar.exe, the program Windows itself ships under that name.
recipe_libarchive() {
  local src=$1 log=$3 base
  base=$(dirname "$src")
  quiet "$log" cmake -S "$src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_PCRE2POSIX=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_TEST=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TAR=ON -DENABLE_TAR_SHARED=OFF \
    -DBUILD_SHARED_LIBS=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
  quiet "$log" "${nice_build[@]}" cmake --build "$base/build" -j "$jobs" --target bsdtar
  cp "$(find "$base/build" -name 'bsdtar.exe' | head -n1)" "$base/tar.exe"
}
# The test tool is built from the upstream tarball as released.
unpatched[libarchive]=1

# Built in this order: the ones the plugin and the command-line tool link first, libjxl, the
# slowest, last. libavif is not built: AVIF decodes through libheif with dav1d.
for row in "${win64_dependencies[@]}"; do
  # shellcheck disable=SC2086
  build_win64 $row
done

echo "setup: done"
