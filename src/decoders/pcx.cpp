/*
 * Decodes a PCX picture from memory into a premultiplied 8-bit frame. decodePcx reads the fixed
 * header, refuses layouts whose pixels would not fit their scanlines, and only then allocates the
 * frame. It settles the palette next, since that may sit at the very end of the file. After that
 * it works row by row: runs are expanded into one scanline buffer holding the planes one after
 * another, and the row's pixels are gathered from those planes.
 */
#include "decoders/pcx.h"

#include <algorithm>
#include <vector>

#include "core/byte_reader.h"
#include "core/pixels.h"

namespace lumora {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTrailingPaletteSize = 768;
constexpr uint8_t kTrailingPaletteMarker = 12;
constexpr unsigned kMaxRunLength = 63;

struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;
};

// The fixed 128-byte header.
struct PcxHeader {
    uint8_t manufacturer = 0;  // 10
    uint8_t version = 0;
    uint8_t encoding = 0;  // 0 none, 1 run-length
    uint8_t bitsPerPlane = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t horizontalDpi = 0, verticalDpi = 0;
    uint8_t palette[48] = {};  // 16 colours, red, green, blue
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;  // per plane
};

// Leaves the cursor at byte 128 and judges nothing; decodePcx tests in.ok() and the values
// afterwards.
PcxHeader readPcxHeader(ByteReader& in) {
    PcxHeader h;
    h.manufacturer = in.u8();
    h.version = in.u8();
    h.encoding = in.u8();
    h.bitsPerPlane = in.u8();
    h.xMin = in.le16();
    h.yMin = in.le16();
    h.xMax = in.le16();
    h.yMax = in.le16();
    h.horizontalDpi = in.le16();
    h.verticalDpi = in.le16();
    in.bytes(h.palette, sizeof h.palette);
    in.skip(1);  // reserved
    h.planes = in.u8();
    h.bytesPerLine = in.le16();
    // The fields read so far take 4 + 8 + 4 + 48 + 1 + 1 + 2 = 68 bytes.
    in.skip(kHeaderSize - 68);  // palette kind, screen size, filler
    return h;
}

}  // namespace

bool decodePcx(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size <= kHeaderSize) return false;
    ByteReader in(bytes);
    const PcxHeader header = readPcxHeader(in);
    if (!in.ok() || header.manufacturer != 10) return false;
    if (header.encoding != 0 && header.encoding != 1) return false;
    const unsigned bitsPerPlane = header.bitsPerPlane;
    // The window's corners are inclusive: 0 to 639 is 640 pixels. The subtraction is done in 32
    // bits, so a reversed window gives a value below 1 and is refused.
    const int32_t width = static_cast<int32_t>(header.xMax) - static_cast<int32_t>(header.xMin) + 1;
    const int32_t height = static_cast<int32_t>(header.yMax) - static_cast<int32_t>(header.yMin) + 1;
    const unsigned planes = header.planes;
    const size_t bytesPerLine = header.bytesPerLine;
    if (width < 1 || height < 1) return false;
    if (planes < 1 || planes > 4 || bytesPerLine == 0) return false;
    // Only 1, 2, 4 and 8 bits give a whole number of pixels per byte, and below 8 bits the
    // planes together must form an index into the 256-entry palette.
    if (bitsPerPlane != 1 && bitsPerPlane != 2 && bitsPerPlane != 4 && bitsPerPlane != 8) return false;
    if (bitsPerPlane < 8 && bitsPerPlane * planes > 8) return false;
    // Every pixel of the frame must have its bits inside a plane's scanline.
    const uint64_t pixelsPerLine = static_cast<uint64_t>(bytesPerLine) * (8 / bitsPerPlane);
    // With 1 bit per plane, 80 bytes a line hold 640 pixels, and a width of 641 is refused. Bytes
    // beyond the width are padding that is decoded but not shown.
    if (static_cast<uint64_t>(width) > pixelsPerLine) return false;

    const size_t scanlineSize = bytesPerLine * planes;
    // A scanline takes at least one data byte per 63 of its bytes (runs stop at its end), so
    // a short file cannot claim a picture it has no data for.
    const uint64_t minimumData = static_cast<uint64_t>(height) * ((scanlineSize + kMaxRunLength - 1) / kMaxRunLength);
    // A 640-byte scanline needs at least (640 + 62) / 63 = 11 bytes, so 480 rows need 5280 after
    // the header.
    if (minimumData > size - kHeaderSize) return false;
    if (!allocateFrame(frame, width, height)) return false;

    PaletteEntry palette[256];
    bool trailingPalette = false;
    // The palette counts only if its marker byte stands 769 bytes before the end. The size test
    // comes first because it keeps that subtraction from wrapping.
    if (bitsPerPlane == 8 && planes == 1 && size > kTrailingPaletteSize + 1 &&
        data[size - kTrailingPaletteSize - 1] == kTrailingPaletteMarker) {
        const uint8_t* p = data + size - kTrailingPaletteSize;
        for (PaletteEntry& e : palette) {
            e = {p[0], p[1], p[2]};
            p += 3;
        }
        trailingPalette = true;
    } else {
        // Entries 16 to 255 stay black, so an index above 15 still reads a defined colour.
        for (int i = 0; i < 16; ++i) {
            const uint8_t* e = header.palette + i * 3;
            palette[i] = {e[0], e[1], e[2]};
        }
    }

    // Reused for each row; the loop below fills it completely before any pixel is read from it.
    std::vector<uint8_t> scanline(scanlineSize);
    size_t pos = kHeaderSize;
    uint8_t* out = frame.pixels.data();
    const unsigned pixelsPerByte = 8 / bitsPerPlane;
    const unsigned mask = (1u << bitsPerPlane) - 1;

    for (int32_t y = 0; y < height; ++y) {
        size_t filled = 0;
        while (filled < scanlineSize) {
            if (pos >= size) return false;
            const uint8_t b = data[pos++];
            // The two top bits mark a run, the low six are its length and the next byte its value:
            // 0xC5 0x07 gives five 0x07. A literal of 0xC0 or more therefore has to be stored as a
            // run of one.
            if (b >= 0xC0) {
                if (pos >= size) return false;
                const uint8_t value = data[pos++];
                // A run that crosses the end of the scanline loses its remaining repetitions.
                const size_t count = std::min<size_t>(b & 0x3F, scanlineSize - filled);
                std::fill_n(scanline.begin() + static_cast<ptrdiff_t>(filled), count, value);
                filled += count;
            } else {
                scanline[filled++] = b;
            }
        }

        uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        if (bitsPerPlane == 8) {
            const uint8_t* plane0 = scanline.data();
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* px = row + static_cast<size_t>(x) * 4;
                if (planes >= 3) {
                    // Plane n starts at n * bytesPerLine, not n * width, because each plane's line
                    // carries its own padding.
                    const uint8_t alpha = planes == 4 ? plane0[3 * bytesPerLine + x] : 255;
                    putPixel(px, plane0[x], plane0[bytesPerLine + x], plane0[2 * bytesPerLine + x], alpha);
                } else if (trailingPalette) {
                    const PaletteEntry& e = palette[plane0[x]];
                    putPixel(px, e.red, e.green, e.blue, 255);
                } else {
                    putPixel(px, plane0[x], plane0[x], plane0[x], 255);
                }
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const size_t byteIndex = static_cast<size_t>(x) / pixelsPerByte;
                // The leftmost pixel sits in the highest bits. At 2 bits per plane, pixel 1 has a
                // shift of 8 - 2 * 2 = 4.
                const unsigned shift = 8 - bitsPerPlane * (static_cast<unsigned>(x) % pixelsPerByte + 1);
                unsigned index = 0;
                for (unsigned j = 0; j < planes; ++j) {
                    // The first plane gives the lowest bits of the index. Four 1-bit planes
                    // holding 1, 0, 1, 0 make 1 + 4 = 5.
                    index |= ((scanline[j * bytesPerLine + byteIndex] >> shift) & mask) << (j * bitsPerPlane);
                }
                uint8_t* px = row + static_cast<size_t>(x) * 4;
                // A single 1-bit plane is plain black and white with set bits white; the header
                // palette is not consulted.
                if (bitsPerPlane == 1 && planes == 1) {
                    const uint8_t v = index ? 255 : 0;
                    putPixel(px, v, v, v, 255);
                } else {
                    const PaletteEntry& e = palette[index];
                    putPixel(px, e.red, e.green, e.blue, 255);
                }
            }
        }
    }
    // Only a fourth 8-bit plane brings in alpha below 255; the other layouts were written opaque.
    premultiplyPixels(out, static_cast<size_t>(width) * static_cast<size_t>(height));
    return true;
}

}  // namespace lumora
