// WBMP (type 0), MacPaint and Sun Raster: small single-picture formats.
#pragma once

#include "core/image_model.h"

namespace lumora {

bool decodeWbmp(ByteView bytes, Frame& frame);
bool decodeMacPaint(ByteView bytes, Frame& frame);
bool decodeSunRaster(ByteView bytes, Frame& frame);

}  // namespace lumora
