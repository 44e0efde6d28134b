// The eight view transforms: quarter turns and mirroring, their composition and their
// translation to and from Exif orientation values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// Option value of transform k: quarter turns clockwise in the low two bits, 8 = mirror left to
// right after the turn.
inline constexpr uint32_t transformOptions[8] = {0, 1, 2, 3, 8, 9, 10, 11};

struct TransformTables {
    int composeTable[8][8] = {};
    int exifToTransform[9] = {};  // index 1 to 8
    int rotateRight = 0;
    int rotateLeft = 0;
    int flipHorizontal = 0;
    int flipVertical = 0;
};

// Builds the process-wide tables once (later calls return true at once).
bool buildTransformTables();
const TransformTables& transformTables();

int composeTransforms(int a, int b);
int transformFromExif(int32_t orientation);
int exifFromTransform(int transform);

// One pixel's column and row.
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// The stored pixel that pixel (x, y) of the picture shown through transform t comes from, for a
// stored picture of width x height: the view transform undone, as applyViewTransform moves it.
PixelPoint storedPixelOf(int transform, int32_t width, int32_t height, PixelPoint shown);
// The other way: where stored pixel (x, y) stands in the picture shown through transform t.
PixelPoint shownPixelOf(int transform, int32_t width, int32_t height, PixelPoint stored);

// The transformed picture as a new frame (same delay); the source is not changed.
bool applyViewTransform(const Frame& source, int transform, Frame& result);

// The flip-rotator: 4-byte pixels of a width x height picture run through option value `option`
// into a buffer of the same size. Output size is returned through outWidth/outHeight. Works in
// blocks so quarter turns stay cache-friendly.
bool flipRotatePixels(const void* source, int32_t width, int32_t height, uint32_t option, void* destination,
                      int32_t& outWidth, int32_t& outHeight);

// The same flip-rotator for rows of pixels of any size, as the platform's decoders deliver them:
// 1, 2 or 4 bits per pixel packed from the high bit of each byte, or 1 to 16 whole bytes per pixel.
// Rows start every `sourceStride` / `destinationStride` bytes; bits of a destination row past its
// last pixel are zero. False for other pixel sizes, empty pictures or strides too short for a row.
bool flipRotateRows(const uint8_t* source, size_t sourceStride, int32_t width, int32_t height, uint32_t bitsPerPixel,
                    uint32_t option, uint8_t* destination, size_t destinationStride, int32_t& outWidth,
                    int32_t& outHeight);
// Bytes of one row of `width` pixels of `bitsPerPixel` bits.
inline size_t rowBytes(int64_t width, uint32_t bitsPerPixel) {
    return static_cast<size_t>((width * bitsPerPixel + 7) / 8);
}

// The stored picture with orientation o as it is meant to be seen (values outside 1..8 act as 1).
void exifDisplayTransform(const uint32_t* source, int32_t width, int32_t height, int orientation,
                          uint32_t* destination, int32_t& outWidth, int32_t& outHeight);

}  // namespace lumora
