# Sources are found by name: files ending in _win build only for Windows, files ending in _posix
# only elsewhere, so the portability line shows in every listing.
#
# src/ is layered; each folder is one static library that may use only the folders before it:
#   core -> colour -> decoders -> metadata -> load -> save -> viewer -> plugin
# (tests/layout_check.py keeps the includes to that order.)
set(LUMORA_LAYERS core colour decoders metadata load save viewer plugin)

# The sources of one folder of src/ for the current target, into the variable `out`.
function(lumora_layer_sources folder out)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  # The plugin's exported entry points live in the DLL target only.
  list(FILTER _sources EXCLUDE REGEX "/src/plugin/exports_win\\.cpp$")
  if(WIN32)
    list(FILTER _sources EXCLUDE REGEX "_posix\\.(cpp|c)$")
  else()
    list(FILTER _sources EXCLUDE REGEX "_win\\.(cpp|c)$")
  endif()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

# Test sources: *_win_test.cpp run under Wine, every other *_test.cpp natively.
file(GLOB_RECURSE LUMORA_NATIVE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER LUMORA_NATIVE_TEST_SOURCES EXCLUDE REGEX "_win_test\\.cpp$")
file(GLOB_RECURSE LUMORA_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_win_test.cpp)
