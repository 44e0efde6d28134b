// The one unit that carries tinyexr's implementation, decompressing ZIP blocks with zlib.
#include <zlib.h>

// tinyexr.h reads these switches as its implementation is compiled, so they must stand before its
// include; with miniz off it calls zlib, whose header therefore comes first.
#define TINYEXR_USE_MINIZ 0
// With this and OpenMP off, tinyexr starts no threads of its own.
#define TINYEXR_USE_THREAD 0
#define TINYEXR_USE_OPENMP 0
#define TINYEXR_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <tinyexr.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
