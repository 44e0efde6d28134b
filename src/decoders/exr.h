// OpenEXR through tinyexr, tone mapped to one 8-bit frame.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Reads the picture's red, green, blue and alpha as floats (the library's channel rules: one
// channel fills all four values; otherwise "R", "G" and "B" are required and "A" defaults to 1),
// tone maps it and appends the frame. False, with nothing appended, on any error.
bool decodeExr(ByteView bytes, LoadedImage& image);

}  // namespace lumora
