// A look at a Radiance header before stb_image allocates for it.
#pragma once

#include "image/image_model.h"

namespace lumora {

// False when the bytes are a Radiance picture ("#?RADIANCE" or "#?RGBE" line, header lines, a
// blank line, then "-Y height +X width", read as stb_image reads them) whose declared size its
// data could not carry: even run-length data needs about one byte per 16 pixels, so more than
// 64 pixels per byte of data is refused. True otherwise, including anything that is not a
// Radiance header, which the library then judges itself.
bool radianceSizeIsPlausible(ByteView bytes);

}  // namespace lumora
