// QOI, the "Quite OK Image" format: one picture of 8-bit RGB or RGBA pixels.
#pragma once

#include "core/image_model.h"

namespace lumora {

bool decodeQoi(ByteView bytes, Frame& frame);

}  // namespace lumora
