// The orientation tag of a TIFF-structured block (a RAW file's header, an Exif block).
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// The orientation (1 to 8) of the first image file directory of a TIFF-structured file; 1 when
// there is none or anything is inconsistent.
uint32_t rawTiffOrientation(ByteView bytes);

}  // namespace lumora
