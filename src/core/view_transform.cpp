/*
 * Turns and mirrors pictures by index arithmetic. mappingFor turns an option value into a linear
 * map from an output position to the source pixel it reads; the two flip-rotators run that map
 * over the whole output, while storedPixelOf and shownPixelOf apply it and its inverse to one
 * point. applyViewTransform wraps flipRotatePixels for a Frame. exifDisplayTransform does not use
 * the map but spells out each orientation itself.
 */
#include "core/view_transform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace lumora {

namespace {

// Destination pixel (i, j) reads source row r0 + i*ri + j*rj, column c0 + i*ci + j*cj.
struct Mapping {
    // Two of the four factors are 1 or -1 and the others 0: ri and cj for an even number of
    // quarter turns, rj and ci for an odd one.
    int64_t r0, ri, rj, c0, ci, cj;
};

// Also sets the output size. For a 3 x 2 picture and option 1 the output is 2 x 3, and its pixel
// (0, 0) reads row 1, column 0: the bottom left corner moves to the top left.
Mapping mappingFor(uint32_t option, int64_t w, int64_t h, int64_t& outW, int64_t& outH) {
    Mapping m{};
    switch (option & 3) {
        case 0: m = {0, 1, 0, 0, 0, 1}; outW = w; outH = h; break;
        case 1: m = {h - 1, 0, -1, 0, 1, 0}; outW = h; outH = w; break;       // clockwise
        case 2: m = {h - 1, -1, 0, w - 1, 0, -1}; outW = w; outH = h; break;
        default: m = {0, 0, 1, w - 1, -1, 0}; outW = h; outH = w; break;      // counter-clockwise
    }
    // Replaces j by outW - 1 - j: the constant part goes into r0 and c0, and the factors of j
    // change sign. This has to follow the switch, because outW is the width after the turn. Option
    // 9 on a 3 x 2 picture ends as row j, column i, a transposition.
    if (option & 8) {  // mirror the turned picture left to right
        m.r0 += (outW - 1) * m.rj;
        m.rj = -m.rj;
        m.c0 += (outW - 1) * m.cj;
        m.cj = -m.cj;
    }
    return m;
}

}  // namespace

bool flipRotatePixels(const void* sourcePixels, int32_t width, int32_t height, uint32_t option, void* destinationPixels,
                      int32_t& outWidth, int32_t& outHeight) {
    const uint8_t* source = static_cast<const uint8_t*>(sourcePixels);
    uint8_t* destination = static_cast<uint8_t*>(destinationPixels);
    // The mask lets bits 0, 1 and 3 through, so the options accepted are 0 to 3 and 8 to 11.
    if (width < 1 || height < 1 || (option & ~11u) != 0) return false;
    int64_t ow = 0, oh = 0;
    const Mapping m = mappingFor(option, width, height, ow, oh);
    // Rows here have no padding, so the map shrinks to one pixel index, row * width + column.
    // Option 1 on a 3 x 2 picture gives origin 3, stepRow 1 and stepCol -3: the first output row
    // reads pixels 3 and 0.
    const int64_t stepRow = m.ri * width + m.ci;
    const int64_t stepCol = m.rj * width + m.cj;
    const int64_t origin = m.r0 * width + m.c0;
    constexpr int64_t kBlock = 64;  // 64 x 64 pixels = 16 KiB of each side stay in cache
    for (int64_t bi = 0; bi < oh; bi += kBlock) {
        const int64_t iEnd = std::min(oh, bi + kBlock);
        for (int64_t bj = 0; bj < ow; bj += kBlock) {
            const int64_t jEnd = std::min(ow, bj + kBlock);
            for (int64_t i = bi; i < iEnd; ++i) {
                uint8_t* dst = destination + i * ow * 4;
                const uint8_t* src = source + (origin + i * stepRow) * 4;
                // The buffers must not overlap, since pixels are written while others are still to
                // be read.
                for (int64_t j = bj; j < jEnd; ++j) std::memcpy(dst + j * 4, src + j * stepCol * 4, 4);
            }
        }
    }
    outWidth = static_cast<int32_t>(ow);
    outHeight = static_cast<int32_t>(oh);
    return true;
}

bool flipRotateRows(const uint8_t* source, size_t sourceStride, int32_t width, int32_t height, uint32_t bitsPerPixel,
                    uint32_t option, uint8_t* destination, size_t destinationStride, int32_t& outWidth,
                    int32_t& outHeight) {
    const bool packed = bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4;
    const bool whole = bitsPerPixel % 8 == 0 && bitsPerPixel >= 8 && bitsPerPixel <= 128;
    if (width < 1 || height < 1 || (option & ~11u) != 0 || !(packed || whole)) return false;
    int64_t ow = 0, oh = 0;
    const Mapping m = mappingFor(option, width, height, ow, oh);
    // Checked after the mapping, because a destination row holds ow pixels, which is the source
    // height after an odd number of quarter turns.
    if (sourceStride < rowBytes(width, bitsPerPixel) || destinationStride < rowBytes(ow, bitsPerPixel)) return false;
    if (whole) {
        const size_t bytes = bitsPerPixel / 8;
        constexpr int64_t kBlock = 64;
        for (int64_t bi = 0; bi < oh; bi += kBlock) {
            const int64_t iEnd = std::min(oh, bi + kBlock);
            for (int64_t bj = 0; bj < ow; bj += kBlock) {
                const int64_t jEnd = std::min(ow, bj + kBlock);
                for (int64_t i = bi; i < iEnd; ++i) {
                    uint8_t* dst = destination + static_cast<size_t>(i) * destinationStride;
                    for (int64_t j = bj; j < jEnd; ++j) {
                        // Row and column stay separate here: strides may include padding, so there
                        // is no constant step between pixels.
                        const int64_t r = m.r0 + i * m.ri + j * m.rj;
                        const int64_t c = m.c0 + i * m.ci + j * m.cj;
                        std::memcpy(dst + j * bytes, source + static_cast<size_t>(r) * sourceStride + c * bytes, bytes);
                    }
                }
            }
        }
    } else {
        const uint32_t perByte = 8 / bitsPerPixel;
        const unsigned mask = (1u << bitsPerPixel) - 1;
        for (int64_t i = 0; i < oh; ++i) {
            uint8_t* dst = destination + static_cast<size_t>(i) * destinationStride;
            // Pixels are OR-ed in below, so the row has to start at zero; this also clears the
            // bits behind the last pixel.
            std::memset(dst, 0, rowBytes(ow, bitsPerPixel));
            for (int64_t j = 0; j < ow; ++j) {
                const int64_t r = m.r0 + i * m.ri + j * m.rj;
                const int64_t c = m.c0 + i * m.ci + j * m.cj;
                const uint8_t byte = source[static_cast<size_t>(r) * sourceStride + static_cast<size_t>(c / perByte)];
                // The leftmost pixel sits in the highest bits. At 2 bits per pixel, column 5 is in
                // byte 1 at place 1, so the shift is (4 - 1 - 1) * 2 = 4.
                const unsigned value = (byte >> ((perByte - 1 - c % perByte) * bitsPerPixel)) & mask;
                dst[j / perByte] |= static_cast<uint8_t>(value << ((perByte - 1 - j % perByte) * bitsPerPixel));
            }
        }
    }
    outWidth = static_cast<int32_t>(ow);
    outHeight = static_cast<int32_t>(oh);
    return true;
}

// The point is not checked against the picture's size. With TurnRight on a 3 x 2 picture, shown
// (1, 0) has i = 0 and j = 1, which gives row 0, column 0.
PixelPoint storedPixelOf(ViewTransform transform, int32_t width, int32_t height, PixelPoint shown) {
    int64_t ow = 0, oh = 0;
    const Mapping m = mappingFor(flipRotateOption(transform), width, height, ow, oh);
    const int64_t i = shown.y, j = shown.x;
    return {static_cast<int32_t>(m.c0 + i * m.ci + j * m.cj), static_cast<int32_t>(m.r0 + i * m.ri + j * m.rj)};
}

PixelPoint shownPixelOf(ViewTransform transform, int32_t width, int32_t height, PixelPoint stored) {
    int64_t ow = 0, oh = 0;
    const Mapping m = mappingFor(flipRotateOption(transform), width, height, ow, oh);
    // The mapping's matrix moves rows and columns by whole signs and swaps: its inverse is its
    // transpose.
    const int64_t r = stored.y - m.r0, c = stored.x - m.c0;
    // Stored (0, 0) under TurnRight in a 3 x 2 picture has r = -1 and c = 0, so x = 1 and y = 0,
    // the reverse of the example at storedPixelOf.
    return {static_cast<int32_t>(m.rj * r + m.cj * c), static_cast<int32_t>(m.ri * r + m.ci * c)};
}

void exifDisplayTransform(const uint32_t* source, int32_t width, int32_t height, int orientation,
                          uint32_t* destination, int32_t& outWidth, int32_t& outHeight) {
    const int o = (orientation >= 1 && orientation <= 8) ? orientation : 1;
    const int32_t W = width, H = height;
    // Orientations 5 to 8 exchange rows and columns, so the output is H wide and W high.
    const bool swap = o >= 5;
    outWidth = swap ? H : W;
    outHeight = swap ? W : H;
    for (int32_t i = 0; i < outHeight; ++i) {
        for (int32_t j = 0; j < outWidth; ++j) {
            int32_t r = i, c = j;
            // Each case names the stored pixel that output row i, column j reads. Orientation 6
            // starts its first row at the bottom left stored pixel and moves up, which is a
            // clockwise quarter turn.
            switch (o) {
                case 2: r = i; c = W - 1 - j; break;
                case 3: r = H - 1 - i; c = W - 1 - j; break;
                case 4: r = H - 1 - i; c = j; break;
                case 5: r = j; c = i; break;
                case 6: r = H - 1 - j; c = i; break;
                case 7: r = H - 1 - j; c = W - 1 - i; break;
                case 8: r = j; c = W - 1 - i; break;
                default: break;
            }
            destination[static_cast<size_t>(i) * outWidth + j] = source[static_cast<size_t>(r) * W + c];
        }
    }
}

// The picture is built in a local frame and moved into result last, so a failure leaves result
// unchanged, and source and result may be the same frame.
bool applyViewTransform(const Frame& source, ViewTransform transform, Frame& result) {
    const uint32_t option = flipRotateOption(transform);
    // flipRotatePixels sees only pointers and dimensions, so the buffer size has to be matched
    // with them here.
    if (source.width < 1 || source.height < 1 ||
        source.pixels.size() != static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 4)
        return false;
    Frame out;
    out.delayMs = source.delayMs;
    try {
        out.pixels.resize(source.pixels.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The identity needs no mapping and is copied in one piece.
    if (option == 0) {
        std::memcpy(out.pixels.data(), source.pixels.data(), source.pixels.size());
        out.width = source.width;
        out.height = source.height;
    } else {
        if (!flipRotatePixels(source.pixels.data(), source.width, source.height, option, out.pixels.data(), out.width,
                              out.height))
            return false;
    }
    result = std::move(out);
    return true;
}

}  // namespace lumora
