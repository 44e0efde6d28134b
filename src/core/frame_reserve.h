// Frames filled in order by decoders that produce every pixel.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// As allocateFrame, but the pixels start empty with room for the whole picture, for a decoder that
// produces every pixel in order and appends them (a zero fill first would cost a pass over memory
// the size of the frame). A size it refuses leaves the frame untouched; memory it cannot have
// throws as allocateFrame does.
bool reserveFrame(Frame& frame, int32_t width, int32_t height);

}  // namespace lumora
