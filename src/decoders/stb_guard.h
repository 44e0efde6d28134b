// Walks over JPEG and PNG files before stb_image reads them: its JPEG Huffman table reader writes
// past its arrays when a table declares more than 256 codes, and its PNG reader grows its buffer
// to whatever size a data chunk claims before it finds the data missing.
#pragma once

#include "core/image_model.h"

namespace lumora {

// False when the bytes are a JPEG one of whose Huffman tables (in any DHT segment the marker walk
// reaches, between scans too) declares more than 256 codes. True for everything else, including
// anything that is not a JPEG.
bool jpegSafeForStb(ByteView bytes);

// False when the bytes are a PNG with a chunk longer than the file holds after its header (the
// library would fail on it anyway, after allocating for the claimed length). True for everything
// else, including anything that is not a PNG.
bool pngSafeForStb(ByteView bytes);

}  // namespace lumora
