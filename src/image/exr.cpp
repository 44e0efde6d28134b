#include "image/exr.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <tinyexr.h>

#include "image/tone_map.h"

namespace lumora {

namespace {

// Every decoded sample must come from the file: no EXR compression (deflate at best about
// 1032 to 1, PIZ and RLE far less) expands data by more than this.
constexpr double kMaxExpansion = 2048.0;

struct HeaderGuard {
    EXRHeader header;
    bool parsed = false;
    HeaderGuard() { InitEXRHeader(&header); }
    ~HeaderGuard() {
        if (parsed) FreeEXRHeader(&header);
    }
};

struct ImageGuard {
    EXRImage image;
    bool loaded = false;
    ImageGuard() { InitEXRImage(&image); }
    ~ImageGuard() {
        if (loaded) FreeEXRImage(&image);
    }
};

void freeError(const char* err) {
    if (err) FreeEXRErrorMessage(err);
}

// Tiles over all levels, counted generously (levels rounded up, one level more than any rounding
// mode makes), so the budget below never underestimates what the library allocates.
double tileCountBound(const EXRHeader& h, int64_t width, int64_t height) {
    auto levels = [](int64_t size) {
        int n = 1;
        while (size > 1) {
            size = (size + 1) / 2;
            ++n;
        }
        return n + 1;
    };
    auto tilesAt = [&](int lx, int ly) {
        const int64_t w = std::max<int64_t>(1, (width + (int64_t{1} << lx) - 1) >> lx);
        const int64_t hh = std::max<int64_t>(1, (height + (int64_t{1} << ly) - 1) >> ly);
        return static_cast<double>((w + h.tile_size_x - 1) / h.tile_size_x) *
               static_cast<double>((hh + h.tile_size_y - 1) / h.tile_size_y);
    };
    double tiles = 0;
    if (h.tile_level_mode == TINYEXR_TILE_ONE_LEVEL) {
        tiles = tilesAt(0, 0);
    } else if (h.tile_level_mode == TINYEXR_TILE_MIPMAP_LEVELS) {
        const int n = levels(std::max(width, height));
        for (int l = 0; l < n; ++l) tiles += tilesAt(l, l);
    } else {
        const int nx = levels(width), ny = levels(height);
        for (int ly = 0; ly < ny; ++ly)
            for (int lx = 0; lx < nx; ++lx) tiles += tilesAt(lx, ly);
    }
    return tiles;
}

// Refuses headers whose pixels the file's bytes cannot carry, before the library allocates
// for them: a small file must never cost gigabytes.
bool plausibleHeader(const EXRHeader& h, size_t size) {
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
        const double tiles = tileCountBound(h, width, height);
        // Each tile needs an 8-byte entry in the offset table.
        if (tiles > static_cast<double>(size) / 8) return false;
        return tiles * h.tile_size_x * h.tile_size_y * sampleBytes <= budget;
    }
    if (h.chunk_count < 0 || static_cast<double>(h.chunk_count) > static_cast<double>(size) / 8) return false;
    return static_cast<double>(width) * static_cast<double>(height) * sampleBytes <= budget;
}

float sampleAt(unsigned char* const* channels, int c, size_t index) {
    float v;
    std::memcpy(&v, channels[c] + index * sizeof(float), sizeof v);
    return v;
}

}  // namespace

bool decodeExr(ByteView bytes, LoadedImage& image) {
    const unsigned char* data = bytes.data();
    const size_t size = bytes.size();
    if (size == 0) return false;

    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, data, size) != TINYEXR_SUCCESS) return false;
    HeaderGuard header;
    const char* err = nullptr;
    const int parsed = ParseEXRHeaderFromMemory(&header.header, &version, data, size, &err);
    header.parsed = true;  // a failed parse may still have allocated channel lists
    freeError(err);
    if (parsed != TINYEXR_SUCCESS) return false;
    EXRHeader& h = header.header;
    if (!plausibleHeader(h, size)) return false;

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
    const int loaded = LoadEXRImageFromMemory(&exr.image, &h, data, size, &err);
    freeError(err);
    // On failure the library has already released what it allocated.
    if (loaded != TINYEXR_SUCCESS) return false;
    exr.loaded = true;
    const EXRImage& e = exr.image;
    if (e.width < 1 || e.height < 1) return false;

    int idxR = -1, idxG = -1, idxB = -1, idxA = -1;
    for (int c = 0; c < h.num_channels; ++c) {
        const char* name = h.channels[c].name;
        if (std::strcmp(name, "R") == 0) idxR = c;
        else if (std::strcmp(name, "G") == 0) idxG = c;
        else if (std::strcmp(name, "B") == 0) idxB = c;
        else if (std::strcmp(name, "A") == 0) idxA = c;
    }
    // A single channel fills red, green, blue and alpha alike.
    const bool grey = h.num_channels == 1;
    if (grey) idxR = idxG = idxB = idxA = 0;
    else if (idxR < 0 || idxG < 0 || idxB < 0) return false;

    const size_t width = static_cast<size_t>(e.width);
    const size_t height = static_cast<size_t>(e.height);
    std::vector<float> rgba;
    try {
        rgba.assign(width * height * 4, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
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

    Frame frame;
    if (!toneMapToFrame(rgba.data(), e.width, e.height, frame)) return false;
    image.frames.push_back(std::move(frame));
    return true;
}

}  // namespace lumora
