// PNG files read progressively through libpng, for what a viewer shows before the whole picture
// is there: an interlaced file's first Adam7 pass (every 8th pixel of every 8th row, the picture
// at 1/8 each way, from the first part of its data), and a non-interlaced file's rows as they
// are decoded, a band at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// The bytes from the file's start that hold the header: signature and IHDR chunk.
inline constexpr size_t kPngLayoutBytes = 33;

// What the header (IHDR) says, read without decoding.
struct PngLayout {
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
};
bool readPngLayout(ByteView bytes, PngLayout& layout);

// The signature and every chunk before the first image data (IDAT), closed by an IEND chunk: a
// file the platform can describe without decoding any pixels. Empty when the chunks do not lead
// to image data within the bytes.
std::vector<uint8_t> pngHeaderChunks(ByteView bytes);

// The size of the first Adam7 pass of a width x height picture.
inline int32_t pngFirstPassSide(int32_t side) { return (side + 7) / 8; }

// The first pass of an interlaced PNG as premultiplied BGRA (8-bit samples, 16-bit ones by
// their high byte, palettes and transparency expanded); only the data up to the end of the
// pass are decoded. False for a file that is not interlaced or whose first pass does not decode.
bool decodePngFirstPass(ByteView bytes, Frame& pass);

// The rows of a frame done so far: rows [0, done) hold the picture, the others are transparent.
using PngRowsSink = std::function<void(const Frame& sofar, int32_t done)>;

// The whole picture of a non-interlaced PNG (converted as decodePngFirstPass converts), its rows
// decoded from the top; `rows` hears each time at least `bandRows` more are done (not after
// the last band). Throws LoadCancelled between bands when the load is asked to stop. False for
// an interlaced file, or one whose data are damaged or end early.
bool decodePngRows(ByteView bytes, Frame& frame, int32_t bandRows, const PngRowsSink& rows);

// A non-interlaced PNG's rows handed on one at a time from the top, converted as decodePngRows
// converts them, without a frame: `begin` hears the picture's size first (false refuses it; it
// may throw std::bad_alloc), then `row` receives each row (held only while the call lasts; must
// not throw). Throws LoadCancelled between pieces of the file when the load is asked to stop.
// False for an interlaced file, one refused by `begin`, or one whose data are damaged or end
// before the last row.
struct PngRowConsumer {
    std::function<bool(int32_t width, int32_t height)> begin;
    std::function<void(const uint8_t* row)> row;
};
bool streamPngRows(ByteView bytes, const PngRowConsumer& consumer);

}  // namespace lumora
