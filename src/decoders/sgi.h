// SGI images (Silicon Graphics .sgi/.rgb): verbatim or run-length coded channels of 8 or 16
// bits, one to four channels, scanlines stored bottom row first.
#pragma once

#include "core/image_model.h"

namespace lumora {

bool decodeSgi(ByteView bytes, Frame& frame);

}  // namespace lumora
