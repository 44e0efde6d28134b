// PCX pictures (ZSoft Paintbrush): 1, 2, 4 or 8 bits per plane in 1 to 4 planes, run-length
// coded scanlines. DCX files reach this decoder as the bytes of their first page.
#pragma once

#include "core/image_model.h"

namespace lumora {

bool decodePcx(ByteView bytes, Frame& frame);

}  // namespace lumora
