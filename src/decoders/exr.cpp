#include "decoders/exr.h"

#include "core/memory_budget.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tinyexr.h>

#include "core/text.h"
#include "core/tone_map.h"

namespace lumora {

namespace {

// Every decoded sample must come from the file: no EXR compression (deflate at best about
// 1032 to 1, PIZ and RLE far less) expands data by more than this.
constexpr double kMaxExpansion = 2048.0;
constexpr size_t kReadSlack = 16384;
constexpr int kMaxTileSide = 1024 * 8192;  // the library's own limit

struct HeaderGuard {
    EXRHeader header;
    bool parsed = false;
    HeaderGuard() { InitEXRHeader(&header); }
    ~HeaderGuard() {
        if (parsed) FreeEXRHeader(&header);
    }
};

// The library's load that throws leaves its tiled levels without their tile and channel counts
// (it records them after the tile loop), so its release would miss the tiles' channels. Each
// level's counts are put back from its size before releasing.
void restoreTileCounts(EXRImage& image, const EXRHeader& h) {
    for (EXRImage* level = &image; level; level = level->next_level) {
        if (!level->tiles || level->num_tiles != 0) continue;
        level->num_channels = h.num_channels;
        if (level->width < 1 || level->height < 1 || h.tile_size_x < 1 || h.tile_size_y < 1) continue;
        const int64_t across = (int64_t{level->width} + h.tile_size_x - 1) / h.tile_size_x;
        const int64_t down = (int64_t{level->height} + h.tile_size_y - 1) / h.tile_size_y;
        level->num_tiles = static_cast<int>(across * down);
    }
}

struct ImageGuard {
    EXRImage image;
    const EXRHeader* header = nullptr;
    bool loaded = false;
    bool loading = false;  // inside the library's load: an exception leaves its allocations here
    ImageGuard() { InitEXRImage(&image); }
    ~ImageGuard() {
        if (loading && header) restoreTileCounts(image, *header);
        if (loaded || loading) FreeEXRImage(&image);
    }
};

void freeError(const char* err) {
    if (err) FreeEXRErrorMessage(err);
}

// The library's level arithmetic: floor or ceiling of log2, and the size of a level.
int roundLog2(int64_t x, int roundingMode) {
    int y = 0;
    bool remainder = false;
    while (x > 1) {
        remainder = remainder || (x & 1);
        ++y;
        x >>= 1;
    }
    return roundingMode == TINYEXR_TILE_ROUND_UP && remainder ? y + 1 : y;
}

int64_t levelSize(int64_t top, int level, int roundingMode) {
    const int64_t b = int64_t{1} << level;
    int64_t size = top / b;
    if (roundingMode == TINYEXR_TILE_ROUND_UP && size * b < top) ++size;
    return std::max<int64_t>(size, 1);
}

// The number of tiles over all levels, in the order of the file's offset table, exactly as the
// library counts them.
uint64_t tileCount(const EXRHeader& h, int64_t width, int64_t height) {
    int xLevels = 1, yLevels = 1;
    if (h.tile_level_mode == TINYEXR_TILE_MIPMAP_LEVELS) {
        xLevels = yLevels = roundLog2(std::max(width, height), h.tile_rounding_mode) + 1;
    } else if (h.tile_level_mode == TINYEXR_TILE_RIPMAP_LEVELS) {
        xLevels = roundLog2(width, h.tile_rounding_mode) + 1;
        yLevels = roundLog2(height, h.tile_rounding_mode) + 1;
    }
    const int rounding = h.tile_rounding_mode;
    auto tilesX = [&](int l) { return (levelSize(width, l, rounding) + h.tile_size_x - 1) / h.tile_size_x; };
    auto tilesY = [&](int l) { return (levelSize(height, l, rounding) + h.tile_size_y - 1) / h.tile_size_y; };
    uint64_t tiles = 0;
    if (h.tile_level_mode == TINYEXR_TILE_RIPMAP_LEVELS) {
        for (int ly = 0; ly < yLevels; ++ly)
            for (int lx = 0; lx < xLevels; ++lx) tiles += static_cast<uint64_t>(tilesX(lx) * tilesY(ly));
    } else {
        for (int l = 0; l < xLevels; ++l) tiles += static_cast<uint64_t>(tilesX(l) * tilesY(l));
    }
    return tiles;
}

// A zero in a tiled file's offset table makes the library rebuild the table by walking the
// chunks without any regard for the end of the data; such files are refused.
bool tileOffsetsPresent(const EXRHeader& h, uint64_t tiles, const unsigned char* data, size_t size) {
    const uint64_t table = uint64_t{h.header_len} + 8;
    for (uint64_t i = 0; i < tiles; ++i) {
        const uint64_t at = table + i * 8;
        if (at + 8 >= size) return true;  // the library refuses a table that does not fit
        uint64_t offset = 0;
        for (int b = 7; b >= 0; --b) offset = (offset << 8) | data[at + static_cast<uint64_t>(b)];
        if (offset == 0) return false;
    }
    return true;
}

// Refuses headers whose pixels the file's bytes cannot carry, before the library allocates
// for them: a small file must never cost gigabytes.
bool plausibleHeader(const EXRHeader& h, const unsigned char* data, size_t size) {
    if (h.num_channels < 1) return false;
    const int64_t width = int64_t{h.data_window.max_x} - h.data_window.min_x + 1;
    const int64_t height = int64_t{h.data_window.max_y} - h.data_window.min_y + 1;
    if (width < 1 || height < 1) return false;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxFramePixels) return false;
    double sampleBytes = 0;
    for (int c = 0; c < h.num_channels; ++c) sampleBytes += h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    const double budget = static_cast<double>(size) * kMaxExpansion;
    if (h.tiled) {
        if (h.tile_size_x < 1 || h.tile_size_y < 1) return false;
        // A level mode or rounding mode the library does not know leaves it without levels.
        if (h.tile_level_mode < TINYEXR_TILE_ONE_LEVEL || h.tile_level_mode > TINYEXR_TILE_RIPMAP_LEVELS) {
            return false;
        }
        if (h.tile_rounding_mode != TINYEXR_TILE_ROUND_DOWN && h.tile_rounding_mode != TINYEXR_TILE_ROUND_UP) {
            return false;
        }
        if (h.tile_size_x > kMaxTileSide || h.tile_size_y > kMaxTileSide) return false;
        const uint64_t tiles = tileCount(h, width, height);
        // Each tile needs an 8-byte entry in the offset table.
        if (tiles > size / 8) return false;
        if (!tileOffsetsPresent(h, tiles, data, size)) return false;
        return static_cast<double>(tiles) * h.tile_size_x * h.tile_size_y * sampleBytes <= budget;
    }
    if (h.chunk_count < 0 || static_cast<double>(h.chunk_count) > static_cast<double>(size) / 8) return false;
    return static_cast<double>(width) * static_cast<double>(height) * sampleBytes <= budget;
}

// The library copies nine bytes out of a "tiles" attribute whatever its stated length; such a
// header is refused before the library parses it. Walks the attributes as the library does.
bool tilesAttributeIsWhole(const unsigned char* data, size_t size) {
    size_t pos = 8;  // magic number and version
    for (int n = 0; n < 1024 && pos < size && data[pos] != 0; ++n) {
        const char* text = reinterpret_cast<const char*>(data);
        const size_t nameLen = strnlen(text + pos, size - pos);
        if (nameLen == size - pos) return true;
        const bool tiles = std::strcmp(text + pos, "tiles") == 0;
        pos += nameLen + 1;
        const size_t typeLen = strnlen(text + pos, size - pos);
        if (typeLen == size - pos) return true;
        pos += typeLen + 1;
        if (size - pos < 4) return true;
        const uint32_t length = data[pos] | (uint32_t{data[pos + 1]} << 8) | (uint32_t{data[pos + 2]} << 16) |
                                (uint32_t{data[pos + 3]} << 24);
        pos += 4;
        if (tiles && length != 9) return false;
        if (size - pos < length) return true;
        pos += length;
    }
    return true;
}

float sampleAt(unsigned char* const* channels, int c, size_t index) {
    float v;
    std::memcpy(&v, channels[c] + index * sizeof(float), sizeof v);
    return v;
}

// The channels the picture is shown from.
struct ChannelChoice {
    bool found = false;
    int r = -1, g = -1, b = -1, a = -1;
    std::string layer;         // empty for the plain channels
    int layersWithColour = 0;  // layers that have their own R, G and B
};

// As the library's own RGBA reader maps them: "R", "G" and "B" (and "A" when present), or one
// channel for all four. Files without plain colour channels (paint programs write one layer per
// picture layer, "paint.R", "paint.G", ...) show the first layer, in the file's channel order,
// that has its own R, G and B, with its A when present.
ChannelChoice chooseChannels(const EXRHeader& h) {
    ChannelChoice plain;
    for (int c = 0; c < h.num_channels; ++c) {
        const char* name = h.channels[c].name;
        if (std::strcmp(name, "R") == 0) plain.r = c;
        else if (std::strcmp(name, "G") == 0) plain.g = c;
        else if (std::strcmp(name, "B") == 0) plain.b = c;
        else if (std::strcmp(name, "A") == 0) plain.a = c;
    }
    if (h.num_channels == 1) {  // a single channel fills red, green, blue and alpha alike
        plain.r = plain.g = plain.b = plain.a = 0;
        plain.found = true;
        return plain;
    }
    if (plain.r >= 0 && plain.g >= 0 && plain.b >= 0) {
        plain.found = true;
        return plain;
    }

    // Layers in order of their first channel; the layer is the name up to its last dot.
    std::vector<std::string> layers;
    std::vector<std::array<int, 4>> layerChannels;  // R, G, B, A
    for (int c = 0; c < h.num_channels; ++c) {
        const std::string name = h.channels[c].name;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string prefix = name.substr(0, dot), suffix = name.substr(dot + 1);
        const int slot = suffix == "R" ? 0 : suffix == "G" ? 1 : suffix == "B" ? 2 : suffix == "A" ? 3 : -1;
        if (slot < 0) continue;
        const auto at = std::find(layers.begin(), layers.end(), prefix);
        size_t index = static_cast<size_t>(at - layers.begin());
        if (at == layers.end()) {
            layers.push_back(prefix);
            layerChannels.push_back({-1, -1, -1, -1});
        }
        layerChannels[index][static_cast<size_t>(slot)] = c;
    }
    ChannelChoice layered;
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& ch = layerChannels[i];
        if (ch[0] < 0 || ch[1] < 0 || ch[2] < 0) continue;
        ++layered.layersWithColour;
        if (layered.found) continue;
        layered.found = true;
        layered.r = ch[0];
        layered.g = ch[1];
        layered.b = ch[2];
        layered.a = ch[3];
        layered.layer = layers[i];
    }
    return layered;
}

// The picture as red, green, blue, alpha floats, mapping the channels as chooseChannels says.
// May throw: the library reports some damage by exceptions.
bool readRgba(const unsigned char* data, size_t size, std::vector<float>& rgba, int& outWidth, int& outHeight,
              std::string& layer, int& layersWithColour) {
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS) return false;
    if (!tilesAttributeIsWhole(data, size)) return false;
    HeaderGuard header;
    const char* err = nullptr;
    const int parsed = ParseEXRHeaderFromMemory(&header.header, &version, data, size, &err);
    header.parsed = true;  // a failed parse may still have allocated channel lists
    freeError(err);
    if (parsed != TINYEXR_SUCCESS) return false;
    EXRHeader& h = header.header;
    if (!plausibleHeader(h, data, size)) return false;

    // Half channels are read as floats; other types stay as stored, and their bits are taken as
    // floats below, as the library's own RGBA reader does.
    for (int c = 0; c < h.num_channels; ++c) {
        if (h.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) h.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    }
    ImageGuard exr;
    // On a failed scanline decode the library releases the image by its channel count, which it
    // only records on success; knowing it beforehand lets that release reach every channel.
    exr.image.num_channels = h.num_channels;
    err = nullptr;
    exr.header = &h;
    exr.loading = true;
    const int loaded = LoadEXRImageFromMemory(&exr.image, &h, data, size, &err);
    exr.loading = false;
    freeError(err);
    // On failure the library has already released what it allocated.
    if (loaded != TINYEXR_SUCCESS) return false;
    exr.loaded = true;
    const EXRImage& e = exr.image;
    if (e.width < 1 || e.height < 1) return false;

    const ChannelChoice choice = chooseChannels(h);
    if (!choice.found) return false;
    layer = choice.layer;
    layersWithColour = choice.layersWithColour;
    const int idxR = choice.r, idxG = choice.g, idxB = choice.b, idxA = choice.a;

    const size_t width = static_cast<size_t>(e.width);
    const size_t height = static_cast<size_t>(e.height);
    // The floats and the frame tone-mapped from them exist together.
    checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(width) * height * 20);
    allocateWorking(rgba, width * height * 4);
    auto put = [&](size_t idx, unsigned char* const* src, size_t srcIdx) {
        float* p = rgba.data() + idx * 4;
        p[0] = sampleAt(src, idxR, srcIdx);
        p[1] = sampleAt(src, idxG, srcIdx);
        p[2] = sampleAt(src, idxB, srcIdx);
        p[3] = idxA >= 0 ? sampleAt(src, idxA, srcIdx) : 1.0f;
    };
    if (h.tiled) {
        if (!e.tiles) return false;
        const size_t tw = static_cast<size_t>(h.tile_size_x), th = static_cast<size_t>(h.tile_size_y);
        for (int t = 0; t < e.num_tiles; ++t) {
            const EXRTile& tile = e.tiles[t];
            if (!tile.images || tile.offset_x < 0 || tile.offset_y < 0) continue;
            for (size_t j = 0; j < th; ++j) {
                const size_t y = static_cast<size_t>(tile.offset_y) * th + j;
                if (y >= height) break;
                for (size_t i = 0; i < tw; ++i) {
                    const size_t x = static_cast<size_t>(tile.offset_x) * tw + i;
                    if (x >= width) break;
                    put(x + y * width, tile.images, i + j * tw);
                }
            }
        }
    } else {
        if (!e.images) return false;
        for (size_t i = 0; i < width * height; ++i) put(i, e.images, i);
    }
    outWidth = e.width;
    outHeight = e.height;
    return true;
}

}  // namespace

bool decodeExr(ByteView bytes, LoadedImage& image) {
    const size_t size = bytes.size();
    if (size == 0) return false;
    // The library trusts some fields of a damaged chunk and reads past its end: up to three bytes
    // of uncompressed 32-bit integer samples, and up to 8 KiB of a PIZ chunk's value bitmap and
    // the headers after it. It works on a copy with zeroes behind the file's end, though it is
    // told the file's own size, so those reads stay inside memory that is ours.
    std::vector<unsigned char> padded;
    allocateWorking(padded, size + kReadSlack);
    std::copy(bytes.begin(), bytes.end(), padded.begin());
    std::vector<float> rgba;
    int width = 0, height = 0;
    std::string layer;
    int layersWithColour = 0;
    std::wstring layerText;
    try {
        if (!readRgba(padded.data(), size, rgba, width, height, layer, layersWithColour)) return false;
        if (!layer.empty()) {
            layerText = L"layer \"" + fromUtf8(layer) + L"\" (1 of " + std::to_wstring(layersWithColour) +
                        (layersWithColour == 1 ? L" layer" : L" layers") + L" with colour)";
        }
    } catch (const MemoryBudgetExceeded&) {
        throw;  // the picture is too large for its budget, not damaged
    } catch (...) {
        return false;  // the library reports some damage by exceptions
    }

    Frame frame;
    if (!toneMapToFrame(rgba.data(), width, height, frame)) return false;
    keepFrame(image, std::move(frame));
    if (!layerText.empty()) image.pixelFormatText = layerText;
    return true;
}

}  // namespace lumora
