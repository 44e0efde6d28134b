// Writes the OpenEXR seeds of fuzz/corpus/exr with tinyexr's own writer (see README.md):
//   g++ -std=c++17 -O1 fuzz/corpus/make_exr_seeds.cpp -lz -o /tmp/make_exr_seeds && /tmp/make_exr_seeds fuzz/corpus/exr
#include <zlib.h>

// Each seed starts as one float plane per channel, is described in a tinyexr header, and is handed
// over either whole or cut into tiles. The library encodes it in memory and the result is then
// written to disk. Header and image only borrow pointers into local vectors, so those must outlive
// the save call. With miniz off, tinyexr compresses through zlib, whose header therefore comes
// first.
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A w x h picture in the named channels, values from 0 to 3 so the tone mapper scales them.
void write(const std::string& path, int w, int h, const std::vector<std::string>& names, int compression,
           int pixelType, int tile) {
    const int n = static_cast<int>(names.size());
    std::vector<std::vector<float>> planes(names.size(), std::vector<float>(static_cast<size_t>(w * h)));
    // Alpha stays within 0 to 1: a layer's in halves, a plain one in quarters. Other channels
    // differ by index: channel 1 at pixel 5 gives 10 % 13 / 4 = 2.5. The length test keeps size()
    // - 2 from wrapping on one-letter names.
    for (int c = 0; c < n; ++c)
        for (int i = 0; i < w * h; ++i) planes[c][i] = names[c].size() >= 2 && names[c].compare(names[c].size() - 2, 2, ".A") == 0 ? (i % 3) / 2.0f
                          : names[c] == "A" ? (i % 5) / 4.0f : (i * (c + 1) % 13) / 4.0f;
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    std::vector<EXRChannelInfo> infos(names.size());
    // The first list is the type of the planes in memory, the second the type stored in the file,
    // so half-float seeds are converted while saving.
    std::vector<int> types(names.size(), TINYEXR_PIXELTYPE_FLOAT), requested(names.size(), pixelType);
    for (int c = 0; c < n; ++c) {
        std::memset(&infos[c], 0, sizeof infos[c]);
        std::strncpy(infos[c].name, names[c].c_str(), 255);
    }
    header.num_channels = n;
    header.channels = infos.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = requested.data();
    header.compression_type = compression;
    // Window corners are inclusive, hence the minus one: a width of 7 spans 0 to 6.
    header.data_window = {0, 0, w - 1, h - 1};
    header.display_window = header.data_window;
    header.pixel_aspect_ratio = 1.0f;
    header.screen_window_width = 1.0f;
    image.num_channels = n;
    image.width = w;
    image.height = h;
    std::vector<unsigned char*> ptrs;
    for (auto& p : planes) ptrs.push_back(reinterpret_cast<unsigned char*>(p.data()));
    std::vector<EXRTile> tiles;
    std::vector<std::vector<float>> tileData;
    std::vector<std::vector<unsigned char*>> tilePtrs;
    if (tile > 0) {
        header.tiled = 1;
        header.tile_size_x = header.tile_size_y = tile;
        header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
        // Rounded up so that partial tiles count: 9 x 5 in tiles of 4 gives 3 x 2.
        const int tx = (w + tile - 1) / tile, ty = (h + tile - 1) / tile;
        tiles.resize(static_cast<size_t>(tx * ty));
        tilePtrs.resize(tiles.size());
        tileData.resize(tiles.size() * names.size());
        for (int t = 0; t < tx * ty; ++t) {
            EXRTile& e = tiles[t];
            std::memset(&e, 0, sizeof e);
            // Offsets count tiles, not pixels. In that 9 x 5 picture, tile 5 sits at (2, 1) and
            // covers just 1 x 1 pixel.
            e.offset_x = t % tx;
            e.offset_y = t / tx;
            e.width = std::min(tile, w - e.offset_x * tile);
            e.height = std::min(tile, h - e.offset_y * tile);
            for (int c = 0; c < n; ++c) {
                auto& d = tileData[t * n + c];
                // Edge tiles also get a full-size buffer, since rows are always a whole tile width
                // apart; the unused part stays zero.
                d.assign(static_cast<size_t>(tile * tile), 0.0f);
                for (int y = 0; y < e.height; ++y)
                    for (int x = 0; x < e.width; ++x)
                        d[y * tile + x] = planes[c][(e.offset_y * tile + y) * w + e.offset_x * tile + x];
                tilePtrs[t].push_back(reinterpret_cast<unsigned char*>(d.data()));
            }
            // Taken after the last push_back, because growth could move the pointer array.
            e.images = tilePtrs[t].data();
        }
        image.tiles = tiles.data();
        image.num_tiles = tx * ty;
    } else {
        image.images = ptrs.data();
    }
    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    // A size of 0 means failure, and the message pointer may still be null.
    if (size == 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err ? err : "failed");
        return;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(memory, 1, size, f);
    std::fclose(f);
    std::free(memory);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    write(dir + "/rgba-half-zip.exr", 7, 18, {"A", "B", "G", "R"}, TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_PIXELTYPE_HALF,
          0);
    write(dir + "/rgb-float-piz.exr", 5, 3, {"B", "G", "R"}, TINYEXR_COMPRESSIONTYPE_PIZ, TINYEXR_PIXELTYPE_FLOAT, 0);
    write(dir + "/rgba-half-rle-tiled.exr", 9, 5, {"A", "B", "G", "R"}, TINYEXR_COMPRESSIONTYPE_RLE,
          TINYEXR_PIXELTYPE_HALF, 4);
    write(dir + "/grey-none.exr", 3, 2, {"Y"}, TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_PIXELTYPE_HALF, 0);
    // Layer names are prefixes before the dot. This seed mixes a layer with alpha, one without,
    // and a lone depth channel.
    write(dir + "/layers-zip.exr", 6, 4, {"Depth.Z", "paint.A", "paint.B", "paint.G", "paint.R", "sketch.B", "sketch.G", "sketch.R"},
          TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_PIXELTYPE_HALF, 0);
    return 0;
}
