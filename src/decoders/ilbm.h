// Amiga IFF pictures: interleaved bitplanes (ILBM) and chunky pixels (PBM), with palettes of 1 to 8
// planes, Extra-Half-Brite, Hold-And-Modify (6 and 8 planes), 24- and 32-plane true colour,
// ByteRun1 and the mask plane or transparent colour.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Fills the frame and reports in `hasTransparency` whether the picture declares a mask plane or a
// transparent colour (masking 1 or 2), whether or not a pixel ends up transparent. The dispatcher
// binds the flag in a DecodeFn wrapper.
bool decodeIlbm(ByteView bytes, Frame& frame, bool& hasTransparency);

}  // namespace lumora
