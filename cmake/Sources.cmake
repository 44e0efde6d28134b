# Sources are found by name: files ending in _win build only for Windows, files ending in _posix
# only elsewhere, so the portability line shows in every listing.
file(GLOB_RECURSE _all_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.c)
# The plugin's exported entry points live in the DLL target only.
list(FILTER _all_sources EXCLUDE REGEX "/src/plugin/exports_win\\.cpp$")
if(WIN32)
  list(FILTER _all_sources EXCLUDE REGEX "_posix\\.(cpp|c)$")
else()
  list(FILTER _all_sources EXCLUDE REGEX "_win\\.(cpp|c)$")
endif()
set(LUMORA_SOURCES ${_all_sources})

# Test sources: *_win_test.cpp run under Wine, every other *_test.cpp natively.
file(GLOB_RECURSE LUMORA_NATIVE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER LUMORA_NATIVE_TEST_SOURCES EXCLUDE REGEX "_win_test\\.cpp$")
file(GLOB_RECURSE LUMORA_WIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_win_test.cpp)
