// SVG drawings rendered once with nanosvg: the longer side at 1800 pixels, small drawings
// enlarged at most eightfold.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Appends one frame and sets pixelFormatText ("vector, rendered at WxH"); false, leaving the
// image alone, when the drawing cannot be parsed or has no positive size.
bool renderSvg(ByteView bytes, LoadedImage& image);

}  // namespace lumora
