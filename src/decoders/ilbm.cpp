#include "decoders/ilbm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"

namespace lumora {

namespace {

bool idIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

enum : uint8_t { kMaskNone = 0, kMaskPlane = 1, kMaskTransparentColour = 2 };
enum : uint16_t { kCamgHam = 0x800, kCamgEhb = 0x80 };

struct BitmapHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t planes = 0;
    uint8_t masking = 0;
    uint8_t compression = 0;
    uint16_t transparentColour = 0;
};

// Fills `row` with the next row of BODY, plain or ByteRun1. False when BODY runs out first.
// A ByteRun1 run that overflows the row is consumed whole; its surplus is lost.
bool readRow(const uint8_t* body, size_t bodySize, size_t& pos, bool byteRun1, std::vector<uint8_t>& row) {
    const size_t rowSize = row.size();
    if (!byteRun1) {
        if (bodySize - pos < rowSize) return false;
        std::memcpy(row.data(), body + pos, rowSize);
        pos += rowSize;
        return true;
    }
    size_t filled = 0;
    while (filled < rowSize) {
        if (pos >= bodySize) return false;
        const int n = static_cast<int8_t>(body[pos++]);
        if (n >= 0) {
            const size_t count = static_cast<size_t>(n) + 1;
            if (bodySize - pos < count) return false;
            const size_t take = std::min(count, rowSize - filled);
            std::memcpy(row.data() + filled, body + pos, take);
            filled += take;
            pos += count;
        } else if (n != -128) {
            if (pos >= bodySize) return false;
            const uint8_t value = body[pos++];
            const size_t take = std::min(static_cast<size_t>(1 - n), rowSize - filled);
            std::memset(row.data() + filled, value, take);
            filled += take;
        }
    }
    return true;
}

// CMAP bytes made ready for lookups: a grey ramp when there is no whole entry, and 4-bit colours
// stored in the high nibbles widened to 8 bits.
void preparePalette(std::vector<uint8_t>& palette, int planes) {
    if (palette.size() < 3 && planes <= 8) {
        const unsigned entries = 1u << planes;
        for (unsigned i = 0; i < entries; ++i) {
            const uint8_t grey = static_cast<uint8_t>(i * 255 / (entries - 1));
            palette.insert(palette.end(), {grey, grey, grey});
        }
    }
    const bool highNibblesOnly = std::all_of(palette.begin(), palette.end(), [](uint8_t b) { return (b & 0x0F) == 0; });
    if (highNibblesOnly) {
        for (uint8_t& b : palette) b = static_cast<uint8_t>(b | (b >> 4));
    }
}

}  // namespace

bool decodeIlbm(ByteView bytes, Frame& frame, bool& hasTransparency) {
    hasTransparency = false;
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 12 || !idIs(data, "FORM")) return false;
    const bool pbm = idIs(data + 8, "PBM ");
    if (!pbm && !idIs(data + 8, "ILBM")) return false;

    // Chunk walk up to BODY, inside the FORM as far as the file holds it.
    const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(readBe32(data + 4)) + 8, size);
    if (limit < 20) return false;
    BitmapHeader bmhd;
    std::vector<uint8_t> palette;
    uint16_t viewportMode = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    for (uint64_t pos = 12; pos + 8 <= limit;) {
        const uint8_t* chunk = data + pos;
        const size_t chunkSize = static_cast<size_t>(std::min<uint64_t>(readBe32(chunk + 4), size - (pos + 8)));
        const uint8_t* content = chunk + 8;
        if (idIs(chunk, "BMHD")) {
            if (chunkSize >= 20) {
                bmhd.width = readBe16(content);
                bmhd.height = readBe16(content + 2);
                bmhd.planes = content[8];
                bmhd.masking = content[9];
                bmhd.compression = content[10];
                bmhd.transparentColour = readBe16(content + 12);
            }
        } else if (idIs(chunk, "CMAP")) {
            palette.assign(content, content + chunkSize);
        } else if (idIs(chunk, "CAMG")) {
            if (chunkSize >= 4) viewportMode = readBe16(content + 2);
        } else if (idIs(chunk, "BODY")) {
            body = content;
            bodySize = chunkSize;
            break;
        }
        pos += 8 + chunkSize + (chunkSize & 1);
    }

    const int planes = bmhd.planes;
    if (!body || bmhd.width < 1 || bmhd.height < 1 || planes < 1 || planes > 32 || bmhd.compression > 1) return false;
    if (pbm && planes != 8) return false;
    if (planes > 8 && planes != 24 && planes != 32) return false;

    const int width = bmhd.width;
    const int height = bmhd.height;
    const bool hasMaskPlane = bmhd.masking == kMaskPlane;
    const size_t planeRowSize = static_cast<size_t>((width + 15) / 16) * 2;
    const size_t rowSize = pbm ? static_cast<size_t>((width + 1) & ~1)
                               : planeRowSize * static_cast<size_t>(planes + (hasMaskPlane ? 1 : 0));
    const bool ham = (viewportMode & kCamgHam) && (planes == 6 || planes == 8);
    const bool ehb = (viewportMode & kCamgEhb) && planes == 6 && !ham;
    preparePalette(palette, planes);
    const size_t paletteEntries = palette.size() / 3;
    auto paletteColour = [&](uint32_t index, uint8_t rgb[3]) {
        if (paletteEntries == 0) {
            rgb[0] = rgb[1] = rgb[2] = 0;
            return;
        }
        const size_t i = std::min<size_t>(index, paletteEntries - 1) * 3;
        rgb[0] = palette[i];
        rgb[1] = palette[i + 1];
        rgb[2] = palette[i + 2];
    };

    // The first row must come out whole before a frame is allocated for the picture.
    std::vector<uint8_t> row(rowSize);
    size_t bodyPos = 0;
    const bool byteRun1 = bmhd.compression == 1;
    if (!readRow(body, bodySize, bodyPos, byteRun1, row)) return false;
    if (!allocateFrame(frame, width, height)) return false;

    const int hamDataBits = planes - 2;
    for (int y = 0; y < height; ++y) {
        if (y > 0 && !readRow(body, bodySize, bodyPos, byteRun1, row)) break;  // later rows stay transparent
        uint8_t held[3] = {0, 0, 0};
        uint8_t* out = frame.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            const size_t byteIndex = static_cast<size_t>(x >> 3);
            const int shift = 7 - (x & 7);
            uint32_t value = 0;
            if (pbm) {
                value = row[static_cast<size_t>(x)];
            } else {
                for (int k = 0; k < planes; ++k) {
                    value |= static_cast<uint32_t>((row[k * planeRowSize + byteIndex] >> shift) & 1) << k;
                }
            }
            uint8_t alpha = 255;
            if (hasMaskPlane && !pbm) {
                alpha = ((row[planes * planeRowSize + byteIndex] >> shift) & 1) ? 255 : 0;
            } else if (bmhd.masking == kMaskTransparentColour) {
                alpha = value == bmhd.transparentColour ? 0 : 255;
            }
            uint8_t rgb[3];
            if (planes > 8) {
                rgb[0] = static_cast<uint8_t>(value);
                rgb[1] = static_cast<uint8_t>(value >> 8);
                rgb[2] = static_cast<uint8_t>(value >> 16);
            } else if (ham) {
                const uint32_t control = value >> hamDataBits;
                const uint32_t d = value & ((1u << hamDataBits) - 1);
                const uint8_t component = planes == 6 ? static_cast<uint8_t>(d * 17) : static_cast<uint8_t>((d << 2) | (d >> 4));
                switch (control) {
                    case 0: paletteColour(d, held); break;
                    case 1: held[2] = component; break;
                    case 2: held[0] = component; break;
                    default: held[1] = component; break;
                }
                std::copy_n(held, 3, rgb);
            } else if (ehb && value >= 32) {
                paletteColour(value - 32, rgb);
                for (uint8_t& c : rgb) c = static_cast<uint8_t>(c >> 1);
            } else {
                paletteColour(value, rgb);
            }
            out[0] = rgb[2];
            out[1] = rgb[1];
            out[2] = rgb[0];
            out[3] = alpha;
        }
    }
    premultiplyPixels(frame.pixels.data(), static_cast<size_t>(width) * height);
    hasTransparency = bmhd.masking == kMaskPlane || bmhd.masking == kMaskTransparentColour;
    return true;
}

}  // namespace lumora
