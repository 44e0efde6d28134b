// OpenEXR through tinyexr, tone mapped to one 8-bit frame.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Reads the picture's red, green, blue and alpha as floats (the library's channel rules: one
// channel fills all four values; otherwise "R", "G" and "B" are used and "A" defaults to 1),
// tone maps it and appends the frame. A file without plain R, G and B shows the first layer that
// has them ("paint.R", "paint.G", "paint.B", with "paint.A" if present) and names it in
// `pixelFormatText`. False, with nothing appended, on any error.
bool decodeExr(ByteView bytes, LoadedImage& image);

}  // namespace lumora
