// Apple icon containers (ICNS): the largest of the PNG-coded elements.
#pragma once

#include "core/image_model.h"

namespace lumora {

// Appends exactly one frame on success: the PNG element with the largest area, the first of equals.
// Elements that are not PNG data, or that do not decode, are skipped.
bool decodeIcns(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded);

}  // namespace lumora
