// Walks over JPEG and PNG files before stb_image reads them: its JPEG Huffman table reader writes
// past its arrays when a table declares more than 256 codes, and its PNG reader grows its buffer
// to whatever size a data chunk claims before it finds the data missing. Then the header checks
// for the other readers the last-resort route reaches, each refusing the headers on which the
// library's own arithmetic would leave the defined range of int or read past its buffer.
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
// The walk ends at IEND: bytes behind it are never read.
bool pngSafeForStb(ByteView bytes);

// False when the bytes are what the library would read as a TGA and its header claims more
// pixels than the data after the header could fill (raw: one pixel value each; run-length: at
// most 128 pixels per packet of a header byte and a pixel value). True for everything else.
bool tgaSafeForStb(ByteView bytes);

// False when the bytes are a BMP, as the library tells one, whose 32-bit height field is
// -2147483648: the library negates the height of a top-down picture to count its rows.
bool bmpHeightSafeForStb(ByteView bytes);

// False when the bytes are a binary PGM or PPM (P5, P6), read as the library reads their header,
// - whose width, height or maximum value runs beyond the range of int while the library adds up
//   its digits (ten digits or more, leading zeros aside);
// - or whose maximum value is above 255: the library converts the 16-bit samples to four channels
//   with its 8-bit converter and then reads the result as 16-bit samples, twice its length.
// The Netpbm decoder reads such files itself.
bool pnmHeaderSafeForStb(ByteView bytes);

// False when the bytes are a GIF whose logical screen is so large (about 2 GiB of pixels) that the
// library's position in an interlaced frame, counted in bytes from the screen's start, can pass
// the range of int.
bool gifScreenSafeForStb(ByteView bytes);

}  // namespace lumora
