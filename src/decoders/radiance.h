// A walk over a Radiance picture before stb_image reads it, for the two ways its reader fails
// badly instead of returning an error.
#pragma once

#include "core/image_model.h"

namespace lumora {

// False when the bytes are a Radiance picture (read exactly as stb_image reads it) that the
// library must not be given:
// - its declared size is beyond what its data could carry (even run-length data needs about a
//   byte per 16 pixels, so more than 64 pixels per byte of data, beyond a small allowance, is
//   refused before the library allocates for the declared size);
// - its run-length data ends where a run count is due, where the library would read zeroes for
//   ever.
// True for everything else, including anything that is not a Radiance picture.
bool radianceSafeForStb(ByteView bytes);

// True when the bytes are a Radiance picture without its "#?RADIANCE" (or "#?RGBE") first line
// but with a header the library can read after it: lines of text up to an empty line, one of them
// "FORMAT=32-bit_rle_rgbe", then a size line "-Y <height> +X <width>". Radiance's own tools and
// other readers take such files; the library needs the first line, so it is given a copy with one.
bool radianceWithoutFirstLine(ByteView bytes);

// The line those pictures are given.
inline constexpr char kRadianceFirstLine[] = "#?RADIANCE\n";

}  // namespace lumora
