#include "decoders/ilbm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/frame_reserve.h"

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
// A repeat run that overflows the row loses its surplus; a literal run that does leaves its
// remaining bytes to begin the next row.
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
            pos += take;  // literal bytes past the row's end are where the next row starts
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

// An opaque frame pixel (blue, green, red, alpha in memory) from red, green, blue.
uint32_t framePixel(const uint8_t rgb[3]) {
    static_assert(std::endian::native == std::endian::little);
    return rgb[2] | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[0]) << 16 | 0xFF000000u;
}

// Eight pixels' bits of eight planes (one byte of each, plane 0 first, leftmost pixel in the top
// bit) turned into eight pixels' 8-bit values (pixel 0 in byte 7): an 8 x 8 bit-matrix transpose
// in three swaps of ever larger blocks, bit 8 i + j going to bit 8 j + i.
inline uint64_t transpose8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Up to eight planes of one row (interleaved, `planeRowSize` bytes each, from `row`) into one byte
// per pixel, plane k in bit k: eight pixels at a time through the transpose, whose byte 7 is the
// leftmost pixel, so that the bytes go out in reverse. `out` holds `groups` times 8 bytes.
void planesToBytes(const uint8_t* row, size_t planeRowSize, int planes, size_t groups, uint8_t* out) {
    for (size_t g = 0; g < groups; ++g, out += 8) {
        uint64_t bits = 0;
        const uint8_t* plane = row + g;
        for (int k = 0; k < planes; ++k, plane += planeRowSize) bits |= static_cast<uint64_t>(*plane) << (8 * k);
        bits = __builtin_bswap64(transpose8x8(bits));
        std::memcpy(out, &bits, 8);
    }
}

// The mask plane's bits as one byte per pixel, 1 where the pixel is covered.
void maskToCoverage(const uint8_t* mask, size_t groups, uint8_t* covered) {
    for (size_t g = 0; g < groups; ++g, covered += 8) {
        for (int x = 0; x < 8; ++x) covered[x] = static_cast<uint8_t>((mask[g] >> (7 - x)) & 1);
    }
}

// Hold-And-Modify as one step per pixel value: the held frame pixel keeps the bits of `keep` and
// takes those of `set`, so that a palette colour replaces it and a modify code one component.
struct HamStep {
    uint32_t keep;
    uint32_t set;
};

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

    // Palette pictures look their pixels up as finished frame pixels, Extra-Half-Brite included.
    uint32_t colours[256] = {};
    if (planes <= 8 && !ham) {
        for (uint32_t value = 0; value < (1u << planes); ++value) {
            uint8_t rgb[3];
            if (ehb && value >= 32) {
                paletteColour(value - 32, rgb);
                for (uint8_t& c : rgb) c = static_cast<uint8_t>(c >> 1);
            } else {
                paletteColour(value, rgb);
            }
            colours[value] = framePixel(rgb);
        }
    }

    HamStep hamSteps[256] = {};
    if (ham) {
        const int dataBits = planes - 2;
        for (uint32_t value = 0; value < (1u << planes); ++value) {
            const uint32_t d = value & ((1u << dataBits) - 1);
            const uint32_t component = planes == 6 ? d * 17 : (d << 2) | (d >> 4);
            switch (value >> dataBits) {
                case 0: {
                    uint8_t rgb[3];
                    paletteColour(d, rgb);
                    hamSteps[value] = {0, framePixel(rgb)};
                    break;
                }
                case 1: hamSteps[value] = {~0x0000FFu, component}; break;  // blue
                case 2: hamSteps[value] = {~0xFF0000u, component << 16}; break;  // red
                default: hamSteps[value] = {~0x00FF00u, component << 8}; break;  // green
            }
        }
    }

    // The frame grows a row at a time, each zero-filled while it is still in the cache, then
    // decoded into; rows the body does not hold stay transparent.
    const size_t groups = static_cast<size_t>(width + 7) / 8;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> indices(planes <= 8 ? groups * 8 : 0);  // the row's pixels as plane bits
    std::vector<uint32_t> values(planes > 8 ? groups * 8 : 0);    // the same beyond 8 planes
    std::vector<uint8_t> covered(hasMaskPlane && !pbm ? groups * 8 : 0);
    std::vector<uint8_t> eight(planes > 8 ? groups * 8 : 0);  // eight of those planes
    if (!reserveFrame(frame, width, height)) return false;
    for (int y = 0; y < height; ++y) {
        if (y > 0 && !readRow(body, bodySize, bodyPos, byteRun1, row)) break;
        frame.pixels.resize(frame.pixels.size() + rowBytes);
        uint8_t* out = frame.pixels.data() + frame.pixels.size() - rowBytes;
        if (pbm) {
            std::copy_n(row.data(), width, indices.data());
        } else if (planes <= 8) {
            planesToBytes(row.data(), planeRowSize, planes, groups, indices.data());
        } else {
            std::fill(values.begin(), values.end(), 0u);
            for (int first = 0; first < planes; first += 8) {  // eight planes at a time
                planesToBytes(row.data() + static_cast<size_t>(first) * planeRowSize, planeRowSize, 8, groups,
                              eight.data());
                for (size_t x = 0; x < values.size(); ++x) values[x] |= static_cast<uint32_t>(eight[x]) << first;
            }
        }
        if (!covered.empty()) maskToCoverage(row.data() + static_cast<size_t>(planes) * planeRowSize, groups, covered.data());

        if (planes > 8) {
            for (int x = 0; x < width; ++x, out += 4) {
                const uint32_t value = values[static_cast<size_t>(x)];
                const uint32_t pixel = (value & 0xFFu) << 16 | (value & 0xFF00u) | ((value >> 16) & 0xFFu) | 0xFF000000u;
                std::memcpy(out, &pixel, 4);
            }
        } else if (ham) {
            uint32_t held = 0xFF000000u;  // black at the start of every row
            for (int x = 0; x < width; ++x, out += 4) {
                const HamStep step = hamSteps[indices[static_cast<size_t>(x)]];
                held = (held & step.keep) | step.set;
                std::memcpy(out, &held, 4);
            }
        } else {
            for (int x = 0; x < width; ++x, out += 4) std::memcpy(out, &colours[indices[static_cast<size_t>(x)]], 4);
        }

        // Coverage is all or nothing, and a covered-off pixel premultiplies to 0.
        out = frame.pixels.data() + frame.pixels.size() - rowBytes;
        if (!covered.empty()) {
            for (int x = 0; x < width; ++x) {
                if (!covered[static_cast<size_t>(x)]) std::memset(out + static_cast<size_t>(x) * 4, 0, 4);
            }
        } else if (bmhd.masking == kMaskTransparentColour) {
            for (int x = 0; x < width; ++x) {
                const uint32_t value = planes > 8 ? values[static_cast<size_t>(x)] : indices[static_cast<size_t>(x)];
                if (value == bmhd.transparentColour) std::memset(out + static_cast<size_t>(x) * 4, 0, 4);
            }
        }
    }
    frame.pixels.resize(rowBytes * static_cast<size_t>(height));
    hasTransparency = bmhd.masking == kMaskPlane || bmhd.masking == kMaskTransparentColour;
    return true;
}

}  // namespace lumora
