// A still WebP picture decoded by libwebp straight to a smaller size (the library scales as it
// decodes, so the full-size picture is never held): what a viewer shows first of a large one.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// Appends the picture scaled to width x height (premultiplied BGRA) to `image` and sets what
// decodeWebp sets for it: format name, Exif orientation, embedded ICC profile. False for an
// animation, a size not smaller than the picture, or anything the library refuses.
bool decodeWebpScaled(ByteView bytes, int32_t width, int32_t height, LoadedImage& image);

}  // namespace lumora
