#include "decoders/small_raster.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/frame_reserve.h"
#include "core/memory_budget.h"
#include "core/pixels.h"

namespace lumora {

namespace {

// One straight-alpha colour as a frame pixel (blue, green, red, alpha in memory), premultiplied as
// premultiplyPixels does it: (c * a + 127) / 255 is (t + (t >> 8)) >> 8 with t = c * a + 128, here
// for red and blue at once in two 16-bit lanes.
inline uint32_t framePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    static_assert(std::endian::native == std::endian::little);
    uint32_t rb = b | static_cast<uint32_t>(r) << 16, g32 = g;
    if (a != 255) {
        rb = rb * a + 0x00800080u;
        rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        g32 = g32 * a + 0x80u;
        g32 = (g32 + (g32 >> 8)) >> 8;
    }
    return rb | g32 << 8 | static_cast<uint32_t>(a) << 24;
}

struct QoiHeader {
    uint8_t magic[4] = {};  // "qoif"
    uint32_t width = 0, height = 0;
    uint8_t channels = 0, colourSpace = 0;  // informative only
};

QoiHeader readQoiHeader(ByteReader& in) {
    QoiHeader h;
    in.bytes(h.magic, sizeof h.magic);
    h.width = in.be32();
    h.height = in.be32();
    h.channels = in.u8();
    h.colourSpace = in.u8();
    return h;
}

struct SunRasterHeader {
    uint32_t magic = 0;  // 0x59A66A95
    uint32_t width = 0, height = 0, depth = 0;
    uint32_t length = 0;  // of the picture data; 0 in old files
    uint32_t type = 0;    // 1 standard, 2 run-length, 3 RGB order
    uint32_t mapType = 0, mapLength = 0;
};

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

bool decodeQoi(ByteView bytes, Frame& frame) {
    enum : uint8_t { QOI_OP_INDEX = 0x00, QOI_OP_DIFF = 0x40, QOI_OP_LUMA = 0x80, QOI_OP_RUN = 0xC0,
                     QOI_OP_RGB = 0xFE, QOI_OP_RGBA = 0xFF, QOI_MASK_2 = 0xC0 };
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    // The 14-byte header and the 8-byte end marker: the smallest file that can be complete.
    if (size < 22) return false;
    ByteReader in(bytes);
    const QoiHeader header = readQoiHeader(in);
    if (std::memcmp(header.magic, "qoif", 4) != 0) return false;
    const int32_t width = static_cast<int32_t>(header.width);
    const int32_t height = static_cast<int32_t>(header.height);
    if (!reserveFrame(frame, width, height)) return false;

    struct Rgba { uint8_t r, g, b, a; };
    Rgba index[64] = {};
    uint8_t r = 0, g = 0, b = 0, a = 255;  // the pixel, kept apart so that it stays in registers
    uint32_t shown = framePixel(0, 0, 0, 255);  // px as the frame holds it
    size_t p = in.position();
    size_t run = 0;  // pixels of a run still to come
    const size_t chunksEnd = size - 8;  // every chunk starts before the end marker, so its bytes exist
    // The frame grows by strips, each zero-filled while it is still in the cache, then decoded into.
    constexpr size_t kStrip = 4096;
    for (size_t left = static_cast<size_t>(width) * static_cast<size_t>(height); left > 0;) {
        const size_t count = std::min(kStrip, left);
        left -= count;
        frame.pixels.resize(frame.pixels.size() + count * 4);
        uint8_t* out = frame.pixels.data() + frame.pixels.size() - count * 4;
        uint8_t* const stripEnd = out + count * 4;
        while (out < stripEnd) {
            if (run > 0) {  // a run, as far as this strip goes
                const size_t n = std::min(run, static_cast<size_t>(stripEnd - out) / 4);
                for (size_t i = 0; i < n; ++i, out += 4) std::memcpy(out, &shown, 4);
                run -= n;
                continue;
            }
            if (p >= chunksEnd) {  // past the chunks, the last pixel repeats to the end
                run = SIZE_MAX;
                continue;
            }
            const uint8_t b1 = data[p++];
            if (b1 == QOI_OP_RGB) {
                r = data[p]; g = data[p + 1]; b = data[p + 2];
                p += 3;
            } else if (b1 == QOI_OP_RGBA) {
                r = data[p]; g = data[p + 1]; b = data[p + 2]; a = data[p + 3];
                p += 4;
            } else if ((b1 & QOI_MASK_2) == QOI_OP_INDEX) {
                r = index[b1].r; g = index[b1].g; b = index[b1].b; a = index[b1].a;
            } else if ((b1 & QOI_MASK_2) == QOI_OP_DIFF) {
                r = static_cast<uint8_t>(r + ((b1 >> 4) & 0x03) - 2);
                g = static_cast<uint8_t>(g + ((b1 >> 2) & 0x03) - 2);
                b = static_cast<uint8_t>(b + (b1 & 0x03) - 2);
            } else if ((b1 & QOI_MASK_2) == QOI_OP_LUMA) {
                const uint8_t b2 = data[p++];
                const int vg = (b1 & 0x3F) - 32;
                r = static_cast<uint8_t>(r + vg - 8 + ((b2 >> 4) & 0x0F));
                g = static_cast<uint8_t>(g + vg);
                b = static_cast<uint8_t>(b + vg - 8 + (b2 & 0x0F));
            } else {  // QOI_OP_RUN: the pixel 1 to 62 times
                run = (b1 & 0x3F) + 1u;
            }
            index[(r * 3 + g * 5 + b * 7 + a * 11) % 64] = {r, g, b, a};
            if (run > 0) continue;
            shown = framePixel(r, g, b, a);
            std::memcpy(out, &shown, 4);
            out += 4;
        }
    }
    return true;
}

bool decodeWbmp(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 4 || data[0] != 0 || data[1] != 0) return false;
    size_t p = 2;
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
    const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    if (static_cast<uint64_t>(size - p) < rowBytes * height) return false;
    if (width > INT32_MAX || height > INT32_MAX) return false;
    if (!allocateFrame(frame, static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;
    uint8_t* out = frame.pixels.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + p + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
            putGrey(out + (static_cast<size_t>(y) * width + x) * 4, white ? 255 : 0);
        }
    }
    return true;
}

bool decodeMacPaint(ByteView bytes, Frame& frame) {
    constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;
    constexpr size_t kPackedSize = kHeight * kRowBytes;  // 51,840 bytes
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    const bool macBinary = size > 640 && data[65] == 'P' && data[66] == 'N' && data[67] == 'T' && data[68] == 'G';
    const size_t header = macBinary ? 640 : 512;
    if (size <= 512) return false;
    if (!allocateFrame(frame, kWidth, kHeight)) return false;

    std::vector<uint8_t> unpacked;
    unpacked.reserve(kPackedSize + 256);
    size_t p = header;
    while (unpacked.size() < kPackedSize && p < size) {
        const int8_t n = static_cast<int8_t>(data[p++]);
        if (n < 0) {
            if (p >= size) break;  // a run control byte with no data byte after it
            unpacked.insert(unpacked.end(), static_cast<size_t>(1 - n), data[p++]);
        } else {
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

bool decodeSunRaster(ByteView bytes, Frame& frame) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    ByteReader in(bytes);
    const SunRasterHeader header = readSunRasterHeader(in);
    if (!in.ok() || header.magic != 0x59A66A95u) return false;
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
    if (static_cast<uint64_t>(size) < 32ull + mapLength) return false;
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return false;

    const uint8_t* map = data + 32;
    const uint32_t mapEntries = mapType == 1 ? mapLength / 3 : 0;
    const size_t start = 32 + static_cast<size_t>(mapLength);
    const uint64_t rowBytes = ((static_cast<uint64_t>(depth) * static_cast<uint64_t>(width) + 15) / 16) * 2;
    const uint64_t needed = rowBytes * static_cast<uint64_t>(height);

    std::vector<uint8_t> decoded;
    const uint8_t* pixels = data + start;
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
            const size_t run = std::min<size_t>(static_cast<size_t>(count) + 1, decoded.size() - filled);
            std::fill_n(decoded.begin() + static_cast<std::ptrdiff_t>(filled), run, data[p++]);
            filled += run;
        }
        pixels = decoded.data();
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
