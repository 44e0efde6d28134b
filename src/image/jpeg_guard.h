// A walk over a JPEG's markers before stb_image reads it: its Huffman table reader writes past
// its arrays when a table declares more than 256 codes.
#pragma once

#include "image/image_model.h"

namespace lumora {

// False when the bytes are a JPEG one of whose Huffman tables (in any DHT segment the marker walk
// reaches, between scans too) declares more than 256 codes. True for everything else, including
// anything that is not a JPEG.
bool jpegSafeForStb(ByteView bytes);

}  // namespace lumora
