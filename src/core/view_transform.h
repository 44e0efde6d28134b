// The eight view transforms: quarter turns and mirroring, their composition and their
// translation to and from Exif orientation values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// The eight view transforms, numbered as the window keeps them (0 the identity): a quarter-turn
// count clockwise, and from 4 on the same turns followed by a mirror left to right.
enum class ViewTransform : uint32_t {
    Identity,
    TurnRight,
    TurnHalf,
    TurnLeft,
    Mirror,
    TurnRightMirror,
    TurnHalfMirror,  // the mirror top to bottom
    TurnLeftMirror,
};

// A number read from elsewhere (a setting, the command line, a table) as a transform; only its
// low three bits count.
constexpr ViewTransform viewTransformAt(uint32_t index) { return static_cast<ViewTransform>(index & 7); }
constexpr uint32_t indexOf(ViewTransform t) { return static_cast<uint32_t>(t) & 7; }
// All eight, in their order.
inline constexpr ViewTransform kViewTransforms[8] = {
    ViewTransform::Identity, ViewTransform::TurnRight,       ViewTransform::TurnHalf,       ViewTransform::TurnLeft,
    ViewTransform::Mirror,   ViewTransform::TurnRightMirror, ViewTransform::TurnHalfMirror, ViewTransform::TurnLeftMirror,
};

// Option value of transform k: quarter turns clockwise in the low two bits, 8 = mirror left to
// right after the turn.
inline constexpr uint32_t transformOptions[8] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr uint32_t flipRotateOption(ViewTransform t) { return transformOptions[indexOf(t)]; }
// Width and height change places (an odd number of quarter turns).
constexpr bool turnsSideways(ViewTransform t) { return (flipRotateOption(t) & 1) != 0; }

// Transform k is option value transformOptions[k]. composeTable[a][b] is a followed by b; the Exif
// orientation o (1 to 8) is shown upright by exifToTransform[o]. The view transform test derives
// both from the flip-rotator and the orientation rule.
struct TransformTables {
    int composeTable[8][8];
    int exifToTransform[9];  // index 1 to 8
    ViewTransform rotateRight;
    ViewTransform rotateLeft;
    ViewTransform flipHorizontal;
    ViewTransform flipVertical;
};

inline constexpr TransformTables kTransformTables = {
    {{0, 1, 2, 3, 4, 5, 6, 7},
     {1, 2, 3, 0, 5, 6, 7, 4},
     {2, 3, 0, 1, 6, 7, 4, 5},
     {3, 0, 1, 2, 7, 4, 5, 6},
     {4, 7, 6, 5, 0, 3, 2, 1},
     {5, 4, 7, 6, 1, 0, 3, 2},
     {6, 5, 4, 7, 2, 1, 0, 3},
     {7, 6, 5, 4, 3, 2, 1, 0}},
    {0, 0, 4, 2, 6, 5, 1, 7, 3},
    ViewTransform::TurnRight,       // Exif 6
    ViewTransform::TurnLeft,        // Exif 8
    ViewTransform::Mirror,          // Exif 2
    ViewTransform::TurnHalfMirror,  // Exif 4
};

constexpr const TransformTables& transformTables() { return kTransformTables; }

constexpr ViewTransform composeTransforms(ViewTransform a, ViewTransform b) {
    return viewTransformAt(static_cast<uint32_t>(kTransformTables.composeTable[indexOf(a)][indexOf(b)]));
}
constexpr ViewTransform transformFromExif(int32_t orientation) {
    return (orientation >= 1 && orientation <= 8)
               ? viewTransformAt(static_cast<uint32_t>(kTransformTables.exifToTransform[orientation]))
               : ViewTransform::Identity;
}
constexpr int exifFromTransform(ViewTransform transform) {
    for (int o = 1; o <= 8; ++o) {
        if (static_cast<uint32_t>(kTransformTables.exifToTransform[o]) == indexOf(transform)) return o;
    }
    return 1;
}

// One pixel's column and row.
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// The stored pixel that pixel (x, y) of the picture shown through transform t comes from, for a
// stored picture of width x height: the view transform undone, as applyViewTransform moves it.
PixelPoint storedPixelOf(ViewTransform transform, int32_t width, int32_t height, PixelPoint shown);
// The other way: where stored pixel (x, y) stands in the picture shown through transform t.
PixelPoint shownPixelOf(ViewTransform transform, int32_t width, int32_t height, PixelPoint stored);

// The transformed picture as a new frame (same delay); the source is not changed.
bool applyViewTransform(const Frame& source, ViewTransform transform, Frame& result);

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
