// Apple icon containers (ICNS): the largest picture among the PNG- and JPEG 2000-coded elements,
// the run-length coded "ARGB" ones (ic04, ic05) and the classic ones (the run-length coded 24-bit
// icons with their 8-bit masks, and the 1-, 4- and 8-bit icons in the standard Mac palettes with
// their 1-bit masks).
#pragma once

#include "core/image_model.h"

namespace lumora {

// Appends exactly one frame on success: the picture with the largest area; among equal areas a PNG
// or JPEG 2000 element before any other, a deeper one before a shallower one, else the first.
// Elements that do not decode are skipped. A JPEG 2000 element's colour profile is not applied.
bool decodeIcns(ByteView bytes, LoadedImage& image, const EmbeddedDecodeFn& decodeEmbedded);

}  // namespace lumora
