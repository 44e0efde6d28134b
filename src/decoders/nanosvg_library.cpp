// The one unit that carries nanosvg's parser and rasteriser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>

// The headers come from SDL2_image's copy, which marks its sort callback with SDL's calling
// convention macro.
#ifndef SDLCALL
#define SDLCALL
#endif
// The whole SVG colour keyword list (darkslateblue, fuchsia, lime and the rest), not only the
// dozen basic names the parser knows by default; an unknown name paints grey.
#define NANOSVG_ALL_COLOR_KEYWORDS
#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <nanosvg.h>
#include <nanosvgrast.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
