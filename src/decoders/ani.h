// Windows animated cursors (ANI): a RIFF "ACON" file holding one icon or cursor file per frame.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Appends one frame per display step to image.frames and sets isAnimation when there is more
// than one. Every icon chunk is decoded with decodeEmbedded; one that fails fails the whole file
// and nothing is appended.
bool decodeAnimatedCursor(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded);

}  // namespace lumora
