/*
 * Turns three simple picture formats held in memory into frames of four bytes per pixel. Each
 * decoder stands alone and shares no state with the others: it checks the header against the bytes
 * present, gets a frame from allocateFrame, then writes it row by row in stored order through
 * putGrey or putPixel. Packed data is first expanded into a plain buffer that must reach the full
 * picture size, so the pixel loops can index without bounds checks. A false result covers both
 * refused input and a frame that could not be had.
 */
#include "decoders/small_raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/frame_reserve.h"
#include "core/memory_budget.h"
#include "core/pixels.h"

namespace lumora {

namespace {

// Eight 32-bit fields in file order, 32 bytes in all; decodeSunRaster counts on that size when it
// looks for the colour map at offset 32.
struct SunRasterHeader {
    uint32_t magic = 0;  // 0x59A66A95
    uint32_t width = 0, height = 0, depth = 0;
    uint32_t length = 0;  // of the picture data; 0 in old files
    uint32_t type = 0;    // 1 standard, 2 run-length, 3 RGB order
    uint32_t mapType = 0, mapLength = 0;
};

// The order of the reads is the file layout. Nothing is checked here, so the caller must test
// in.ok() before it uses a field.
SunRasterHeader readSunRasterHeader(ByteReader& in) {
    SunRasterHeader h;
    h.magic = in.be32();
    h.width = in.be32();
    h.height = in.be32();
    h.depth = in.be32();
    h.length = in.be32();
    h.type = in.be32();
    h.mapType = in.be32();
    h.mapLength = in.be32();
    return h;
}

}  // namespace

// Needs two zero bytes, then the width and height as variable-length numbers, then rows of one bit
// per pixel.
bool decodeWbmp(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 4 || data[0] != 0 || data[1] != 0) return false;
    size_t p = 2;
    // Seven bits per byte, highest group first, with the top bit set while more follow: 0x81 0x00
    // gives (1 << 7) | 0 = 128. It moves p on, so width must be read before height, and p then
    // stands at the first row.
    auto readMultiByte = [&]() {
        uint32_t value = 0;
        for (int n = 0; n < 5 && p < size; ++n) {
            const uint8_t b = data[p++];
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return value;
    };
    const uint32_t width = readMultiByte();
    const uint32_t height = readMultiByte();
    if (width == 0 || height == 0) return false;
    // Rows start on a whole byte, so a width of 9 takes 2 bytes. The 64-bit type keeps the product
    // with height from wrapping.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    if (static_cast<uint64_t>(size - p) < rowBytes * height) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    if (!allocateFrame(frame, static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;
    uint8_t* out = frame.pixels.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + p + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5. A set
            // bit is white here, the reverse of the other two formats.
            const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
            putGrey(out + (static_cast<size_t>(y) * width + x) * 4, white ? 255 : 0);
        }
    }
    return true;
}

// The size is fixed, so no dimensions are read; the file only has to unpack to 720 rows of 72
// bytes.
bool decodeMacPaint(ByteView bytes, Frame& frame) {
    constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;
    constexpr size_t kPackedSize = kHeight * kRowBytes;  // 51,840 bytes
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    // The type code "PNTG" at offset 65 marks a file with a 128-byte MacBinary header in front,
    // which moves the packed data from 512 to 640.
    const bool macBinary = size > 640 && data[65] == 'P' && data[66] == 'N' && data[67] == 'T' && data[68] == 'G';
    const size_t header = macBinary ? 640 : 512;
    if (size <= 512) return false;
    if (!allocateFrame(frame, kWidth, kHeight)) return false;

    std::vector<uint8_t> unpacked;
    // A run adds at most 129 bytes and starts below kPackedSize, so the overshoot stays within the
    // spare 256 and the vector does not reallocate.
    unpacked.reserve(kPackedSize + 256);
    size_t p = header;
    while (unpacked.size() < kPackedSize && p < size) {
        // PackBits: a negative control byte repeats the next byte 1 - n times (0xFE is -2, so 3
        // copies), any other is followed by n + 1 literal bytes. Runs may cross row ends, as the
        // data is unpacked as one stream.
        const int8_t n = static_cast<int8_t>(data[p++]);
        if (n < 0) {
            if (p >= size) break;  // a run control byte with no data byte after it
            unpacked.insert(unpacked.end(), static_cast<size_t>(1 - n), data[p++]);
        } else {
            // A literal cut off by the end of the file is taken as far as it goes; the size check
            // after the loop then decides.
            const size_t count = std::min(static_cast<size_t>(n) + 1, size - p);
            unpacked.insert(unpacked.end(), data + p, data + p + count);
            p += count;
        }
    }
    if (unpacked.size() < kPackedSize) return false;
    uint8_t* out = frame.pixels.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool black = (unpacked[y * kRowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
            putGrey(out + (static_cast<size_t>(y) * kWidth + x) * 4, black ? 0 : 255);
        }
    }
    return true;
}

// Handles raw and run-length data at depths 1, 8, 24 and 32, with both reduced to the same padded
// rows before the pixel loop.
bool decodeSunRaster(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    ByteReader in(bytes);
    const SunRasterHeader header = readSunRasterHeader(in);
    if (!in.ok() || header.magic != 0x59A66A95u) return false;
    // A value above INT32_MAX turns negative here and is refused by the range check below.
    const int32_t width = static_cast<int32_t>(header.width);
    const int32_t height = static_cast<int32_t>(header.height);
    const uint32_t depth = header.depth;
    const uint32_t type = header.type;
    const uint32_t mapType = header.mapType;
    const uint32_t mapLength = header.mapLength;
    // Every check on the data comes before the allocation, so a short file never costs a
    // frame of the size its header claims.
    if (width < 1 || height < 1 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxFramePixels)
        return false;
    // The 64-bit sum cannot wrap, and passing it guarantees start <= size, so size - start below
    // does not underflow.
    if (static_cast<uint64_t>(size) < 32ull + mapLength) return false;
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return false;

    const uint8_t* map = data + 32;
    // The map holds all reds, then all greens, then all blues: 768 bytes make 256 entries. Another
    // map type is skipped over but gives no entries, leaving 8-bit pixels grey.
    const uint32_t mapEntries = mapType == 1 ? mapLength / 3 : 0;
    const size_t start = 32 + static_cast<size_t>(mapLength);
    // Rows are padded to 16 bits: 3 pixels of 24 bits are 9 bytes, stored as 10.
    const uint64_t rowBytes = ((static_cast<uint64_t>(depth) * static_cast<uint64_t>(width) + 15) / 16) * 2;
    const uint64_t needed = rowBytes * static_cast<uint64_t>(height);

    std::vector<uint8_t> decoded;
    const uint8_t* pixels = data + start;
    // Whatever follows the map counts as picture data; the header's length field is not consulted,
    // and surplus bytes are ignored.
    size_t pixelBytes = size - start;
    if (type == 2) {
        // Three input bytes expand to at most 256 output bytes.
        if (needed > (static_cast<uint64_t>(size - start) + 2) / 3 * 256 + 256) return false;
        // The expansion and the frame exist together; the expansion stops at the bytes the
        // rows take.
        checkAllocation(AllocationSite::WorkingBuffer,
                        needed + static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
        allocateWorking(decoded, static_cast<size_t>(needed));
        size_t filled = 0;
        size_t p = start;
        while (p < size && filled < decoded.size()) {
            const uint8_t b = data[p++];
            // 0x80 is the escape: 0x80 0x00 is one literal 0x80, while 0x80 0x02 0x41 is three
            // bytes of 0x41. Other bytes stand for themselves.
            if (b != 0x80) {
                decoded[filled++] = b;
                continue;
            }
            if (p >= size) break;
            const uint8_t count = data[p++];
            if (count == 0) {
                decoded[filled++] = 0x80;
                continue;
            }
            if (p >= size) break;
            // Cut to the space left, so a last run that is too long cannot write past the buffer.
            const size_t run = std::min<size_t>(static_cast<size_t>(count) + 1, decoded.size() - filled);
            std::fill_n(decoded.begin() + static_cast<std::ptrdiff_t>(filled), run, data[p++]);
            filled += run;
        }
        pixels = decoded.data();
        // The bytes really produced, not the buffer's size, so a stream that ends early fails the
        // check below.
        pixelBytes = filled;
    }
    if (pixelBytes == 0 || pixelBytes < needed) return false;
    if (!allocateFrame(frame, width, height)) return false;

    const bool rgbOrder = type == 3;
    uint8_t* out = frame.pixels.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * rowBytes;
        uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int32_t x = 0; x < width; ++x, dst += 4) {
            switch (depth) {
                case 1: putGrey(dst, ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255); break;
                case 8: {
                    const uint8_t v = row[x];
                    // Values beyond the map, or all of them without one, are shown as grey levels.
                    if (v < mapEntries) putPixel(dst, map[v], map[mapEntries + v], map[2 * mapEntries + v], 255);
                    else putGrey(dst, v);
                    break;
                }
                case 24: {
                    const uint8_t* s = row + static_cast<size_t>(x) * 3;
                    if (rgbOrder) putPixel(dst, s[0], s[1], s[2], 255);
                    else putPixel(dst, s[2], s[1], s[0], 255);
                    break;
                }
                // Only depth 32 gets here. The first byte of each pixel is padding and is skipped;
                // the other three are ordered as at depth 24.
                default: {
                    const uint8_t* s = row + static_cast<size_t>(x) * 4 + 1;
                    if (rgbOrder) putPixel(dst, s[0], s[1], s[2], 255);
                    else putPixel(dst, s[2], s[1], s[0], 255);
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace lumora
