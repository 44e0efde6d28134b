# Third-party code comes from Debian packages or from scripts/setup.sh (into LUMORA_DEPS_DIR);
# none of it is kept in the repository.
add_library(lumora_thirdparty INTERFACE)

if(WIN32)
  set(_target win64)
else()
  set(_target native)
endif()

# lumora_built_library(NAME PACKAGE [REQUIRED] [PREFIX folder] [LIBS l...] [DEFINES d...]
#                      [INCLUDES subfolder...] [DEPENDS target...])
# lumora::NAME from what scripts/setup.sh built of PACKAGE: the include and lib folders of
# LUMORA_DEPS_DIR/PACKAGE/current/PREFIX (by default win64, the Windows build). A library missing
# is a warning (only what something links needs it), or with REQUIRED an error.
function(lumora_built_library name package)
  cmake_parse_arguments(_l "REQUIRED" "PREFIX" "LIBS;DEFINES;INCLUDES;DEPENDS" ${ARGN})
  if(NOT _l_PREFIX)
    set(_l_PREFIX win64)
  endif()
  set(_root ${LUMORA_DEPS_DIR}/${package}/current/${_l_PREFIX})
  set(_files)
  foreach(_lib ${_l_LIBS})
    if(NOT EXISTS ${_root}/lib/lib${_lib}.a)
      if(_l_REQUIRED)
        message(FATAL_ERROR "${package} for ${_l_PREFIX} is missing: run scripts/setup.sh")
      endif()
      message(WARNING "${package} for ${_l_PREFIX} is missing (${_root}/lib/lib${_lib}.a): run scripts/setup.sh")
      return()
    endif()
    list(APPEND _files ${_root}/lib/lib${_lib}.a)
  endforeach()
  if(NOT EXISTS ${_root}/include)
    message(FATAL_ERROR "${package} is missing (${_root}/include): run scripts/setup.sh")
  endif()
  set(_includes ${_root}/include)
  foreach(_sub ${_l_INCLUDES})
    list(APPEND _includes ${_root}/include/${_sub})
  endforeach()
  add_library(lumora::${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(lumora::${name} PROPERTIES
    INTERFACE_LINK_LIBRARIES "${_files};${_l_DEPENDS}"
    INTERFACE_INCLUDE_DIRECTORIES "${_includes}"
    INTERFACE_COMPILE_DEFINITIONS "${_l_DEFINES}")
endfunction()

# zlib: Debian's zlib1g-dev natively, libz-mingw-w64-dev for Windows.
if(WIN32)
  add_library(lumora_zlib STATIC IMPORTED GLOBAL)
  set_target_properties(lumora_zlib PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
else()
  find_package(ZLIB REQUIRED)
  add_library(lumora_zlib ALIAS ZLIB::ZLIB)
endif()

# nanosvg's headers (the same for both targets) and libjpeg-turbo, built statically for each.
lumora_built_library(nanosvg nanosvg REQUIRED PREFIX headers)
lumora_built_library(jpeg libjpeg-turbo REQUIRED PREFIX ${_target} LIBS jpeg)
set(LUMORA_JPEG_ROOT ${LUMORA_DEPS_DIR}/libjpeg-turbo/current)
set(LUMORA_TRANSUPP_DIR ${LUMORA_JPEG_ROOT}/transupp)
# transupp.c (libjpeg-turbo's lossless-transformation routines, not part of the library itself),
# compiled for the current target against that target's configuration headers. Users see only
# transupp.h; the library's private headers stay with this target.
add_library(lumora_transupp STATIC ${LUMORA_TRANSUPP_DIR}/transupp.c)
target_include_directories(lumora_transupp PRIVATE ${LUMORA_TRANSUPP_DIR} ${LUMORA_JPEG_ROOT}/build-${_target})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/transupp-include)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/transupp-include/transupp.h)
  file(CREATE_LINK ${LUMORA_TRANSUPP_DIR}/transupp.h ${CMAKE_BINARY_DIR}/transupp-include/transupp.h SYMBOLIC)
endif()
target_include_directories(lumora_transupp SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/transupp-include)
target_link_libraries(lumora_transupp PUBLIC lumora::jpeg)

# Picture libraries as lumora::NAME: Debian's -dev packages natively (through pkg-config), the
# static builds scripts/setup.sh makes from Debian's source packages for Windows. Targets link
# into the plugin only where a route uses them.
if(WIN32)
  lumora_built_library(dav1d dav1d LIBS dav1d)
  lumora_built_library(de265 libde265 LIBS de265 DEFINES LIBDE265_STATIC_BUILD)
  lumora_built_library(webp libwebp LIBS webpdemux webp)
  lumora_built_library(heif libheif LIBS heif DEFINES LIBHEIF_STATIC_BUILD DEPENDS lumora::de265 lumora::dav1d)
  lumora_built_library(brotli brotli LIBS brotlidec brotlicommon)
  lumora_built_library(hwy highway LIBS hwy DEFINES HWY_STATIC_DEFINE)
  lumora_built_library(jxl jpeg-xl LIBS jxl_dec jxl_threads DEFINES JXL_STATIC_DEFINE JXL_THREADS_STATIC_DEFINE
                       DEPENDS lumora::brotli lumora::hwy)
  lumora_built_library(openjp2 openjpeg2 LIBS openjp2 DEFINES OPJ_STATIC INCLUDES openjpeg-2.5)
  lumora_built_library(lcms2 lcms2 LIBS lcms2)
  lumora_built_library(png libpng1.6 LIBS png16 DEPENDS lumora_zlib)
  # libtiff's WebP codec needs libwebp behind it on the link line, where the WebP route has put it
  # already: named again through its resolved path, which the link line keeps as a second mention.
  get_filename_component(_webp_resolved ${LUMORA_DEPS_DIR}/libwebp/current/win64/lib/libwebp.a REALPATH)
  lumora_built_library(tiff tiff LIBS tiff DEPENDS ${_webp_resolved} lumora::jpeg lumora_zlib)
  # LibRaw reads lossy DNG through libjpeg-turbo and converts byte order through Winsock.
  lumora_built_library(raw libraw LIBS raw DEFINES LIBRAW_NODLL DEPENDS lumora::jpeg ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  # lumora_native_library(NAME MODULES...)
  function(lumora_native_library name)
    pkg_check_modules(_lumora_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
    add_library(lumora::${name} ALIAS PkgConfig::_lumora_${name})
  endfunction()
  lumora_native_library(webp libwebpdemux libwebp)
  lumora_native_library(heif libheif)
  lumora_native_library(dav1d dav1d)
  lumora_native_library(avif libavif)
  lumora_native_library(jxl libjxl libjxl_threads)
  lumora_native_library(openjp2 libopenjp2)
  lumora_native_library(lcms2 lcms2)
  lumora_native_library(png libpng)
  lumora_native_library(tiff libtiff-4)
  # The thread-safe LibRaw. Its pkg-config file asks for -fopenmp when linking, which clang turns
  # into a library of its own; the shared library already names the OpenMP runtime it uses.
  lumora_native_library(raw libraw_r)
  get_target_property(_raw_options PkgConfig::_lumora_raw INTERFACE_LINK_OPTIONS)
  if(_raw_options)
    list(REMOVE_ITEM _raw_options -fopenmp)
    set_target_properties(PkgConfig::_lumora_raw PROPERTIES INTERFACE_LINK_OPTIONS "${_raw_options}")
  endif()
endif()

target_link_libraries(lumora_thirdparty INTERFACE lumora_transupp lumora::jpeg lumora_zlib lumora::nanosvg)
# lumora_use_library(LIBRARY SOURCE...): links lumora::LIBRARY into the decoders and gives only the
# named sources its headers and definitions, so every other file compiles the same with or
# without it (and keeps its compiler-cache entries).
function(lumora_use_library library)
  if(NOT TARGET lumora::${library})
    message(WARNING "lumora::${library} is missing: run scripts/setup.sh")
    return()
  endif()
  target_link_libraries(lumora_decoders PUBLIC "$<LINK_ONLY:lumora::${library}>")
  set_property(SOURCE ${ARGN} APPEND PROPERTY INCLUDE_DIRECTORIES
               "$<TARGET_PROPERTY:lumora::${library},INTERFACE_INCLUDE_DIRECTORIES>")
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS
               "$<TARGET_PROPERTY:lumora::${library},INTERFACE_COMPILE_DEFINITIONS>")
endfunction()
# stb_image and tinyexr headers live under /usr/include (libstb-dev, libtinyexr-dev); the mingw
# compiler does not search there, so only their folders are added, not /usr/include itself.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/thirdparty-include)
foreach(_hdr stb tinyexr.h)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/thirdparty-include/${_hdr})
    file(CREATE_LINK /usr/include/${_hdr} ${CMAKE_BINARY_DIR}/thirdparty-include/${_hdr} SYMBOLIC)
  endif()
endforeach()
target_include_directories(lumora_thirdparty SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/thirdparty-include)
