#include "decoders/qoi_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

}  // namespace lumora
