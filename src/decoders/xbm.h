// XBM (X bitmap): C source text with a width, a height and the bits as hexadecimal bytes.
#pragma once

#include "core/image_model.h"

namespace lumora {

bool decodeXbm(ByteView bytes, Frame& frame);

}  // namespace lumora
