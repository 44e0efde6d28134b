#include "decoders/small_raster.h"

#include <vector>

#include "core/bytes.h"

namespace lumora {

namespace {

void putPixel(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = a;
}

void putGrey(uint8_t* px, uint8_t v) { putPixel(px, v, v, v, 255); }

}  // namespace

bool decodeQoi(ByteView bytes, Frame& frame) {
    enum : uint8_t { QOI_OP_INDEX = 0x00, QOI_OP_DIFF = 0x40, QOI_OP_LUMA = 0x80, QOI_OP_RUN = 0xC0,
                     QOI_OP_RGB = 0xFE, QOI_OP_RGBA = 0xFF, QOI_MASK_2 = 0xC0 };
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 22 || data[0] != 'q' || data[1] != 'o' || data[2] != 'i' || data[3] != 'f') return false;
    const int32_t width = static_cast<int32_t>(readBe32(data + 4));
    const int32_t height = static_cast<int32_t>(readBe32(data + 8));
    if (!allocateFrame(frame, width, height)) return false;

    struct Rgba { uint8_t r = 0, g = 0, b = 0, a = 255; };
    Rgba index[64] = {};
    for (Rgba& slot : index) slot.a = 0;
    Rgba px;
    int run = 0;
    size_t p = 14;
    const size_t chunksEnd = size - 8;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* out = frame.pixels.data();

    for (size_t i = 0; i < pixelCount; ++i) {
        if (run > 0) {
            --run;
        } else if (p < chunksEnd) {
            const uint8_t b1 = data[p++];
            if (b1 == QOI_OP_RGB) {
                if (p + 3 > size) break;
                px.r = data[p++]; px.g = data[p++]; px.b = data[p++];
            } else if (b1 == QOI_OP_RGBA) {
                if (p + 4 > size) break;
                px.r = data[p++]; px.g = data[p++]; px.b = data[p++]; px.a = data[p++];
            } else if ((b1 & QOI_MASK_2) == QOI_OP_INDEX) {
                px = index[b1];
            } else if ((b1 & QOI_MASK_2) == QOI_OP_DIFF) {
                px.r = static_cast<uint8_t>(px.r + ((b1 >> 4) & 0x03) - 2);
                px.g = static_cast<uint8_t>(px.g + ((b1 >> 2) & 0x03) - 2);
                px.b = static_cast<uint8_t>(px.b + (b1 & 0x03) - 2);
            } else if ((b1 & QOI_MASK_2) == QOI_OP_LUMA) {
                const uint8_t b2 = data[p++];  // p < size - 8 before, so this byte exists
                const int vg = (b1 & 0x3F) - 32;
                px.r = static_cast<uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
                px.g = static_cast<uint8_t>(px.g + vg);
                px.b = static_cast<uint8_t>(px.b + vg - 8 + (b2 & 0x0F));
            } else {  // QOI_OP_RUN
                run = b1 & 0x3F;
            }
            index[(px.r * 3 + px.g * 5 + px.b * 7 + px.a * 11) % 64] = px;
        }
        putPixel(out + i * 4, px.r, px.g, px.b, px.a);
    }
    premultiplyPixels(out, pixelCount);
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
    if (size < 32 || readBe32(data) != 0x59A66A95u) return false;
    const int32_t width = static_cast<int32_t>(readBe32(data + 4));
    const int32_t height = static_cast<int32_t>(readBe32(data + 8));
    const uint32_t depth = readBe32(data + 12);
    const uint32_t type = readBe32(data + 20);
    const uint32_t mapType = readBe32(data + 24);
    const uint32_t mapLength = readBe32(data + 28);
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
        const uint64_t limit = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 + 4096;
        // Three input bytes expand to at most 256 output bytes.
        if (needed > (static_cast<uint64_t>(size - start) + 2) / 3 * 256 + 256) return false;
        size_t p = start;
        while (p < size && decoded.size() <= limit) {
            const uint8_t b = data[p++];
            if (b != 0x80) {
                decoded.push_back(b);
                continue;
            }
            if (p >= size) break;
            const uint8_t count = data[p++];
            if (count == 0) {
                decoded.push_back(0x80);
                continue;
            }
            if (p >= size) break;
            decoded.insert(decoded.end(), static_cast<size_t>(count) + 1, data[p++]);
        }
        pixels = decoded.data();
        pixelBytes = decoded.size();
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
