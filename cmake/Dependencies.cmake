# Third-party code comes from Debian packages or from scripts/setup.sh (into LUMORA_DEPS_DIR);
# none of it is kept in the repository.
add_library(lumora_thirdparty INTERFACE)

if(WIN32)
  set(_target win64)
else()
  set(_target native)
endif()

# libjpeg-turbo, built statically by scripts/setup.sh for each target.
set(LUMORA_JPEG_ROOT ${LUMORA_DEPS_DIR}/libjpeg-turbo/current)
if(NOT EXISTS ${LUMORA_JPEG_ROOT}/${_target}/lib/libjpeg.a)
  message(FATAL_ERROR "libjpeg-turbo for ${_target} is missing: run scripts/setup.sh")
endif()
add_library(lumora_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(lumora_jpeg PROPERTIES
  IMPORTED_LOCATION ${LUMORA_JPEG_ROOT}/${_target}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${LUMORA_JPEG_ROOT}/${_target}/include)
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
target_link_libraries(lumora_transupp PUBLIC lumora_jpeg)

# nanosvg headers from the SDL2_image source package.
set(LUMORA_NANOSVG_DIR ${LUMORA_DEPS_DIR}/nanosvg)

# zlib: Debian's zlib1g-dev natively, libz-mingw-w64-dev for Windows.
if(WIN32)
  add_library(lumora_zlib STATIC IMPORTED GLOBAL)
  set_target_properties(lumora_zlib PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
else()
  find_package(ZLIB REQUIRED)
  add_library(lumora_zlib ALIAS ZLIB::ZLIB)
endif()

target_link_libraries(lumora_thirdparty INTERFACE lumora_transupp lumora_jpeg lumora_zlib)
# stb_image and tinyexr headers live under /usr/include (libstb-dev, libtinyexr-dev); the mingw
# compiler does not search there, so only their folders are added, not /usr/include itself.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/thirdparty-include)
foreach(_hdr stb tinyexr.h)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/thirdparty-include/${_hdr})
    file(CREATE_LINK /usr/include/${_hdr} ${CMAKE_BINARY_DIR}/thirdparty-include/${_hdr} SYMBOLIC)
  endif()
endforeach()
target_include_directories(lumora_thirdparty SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/thirdparty-include ${LUMORA_NANOSVG_DIR})
