// OpenEXR files written by tinyexr's own writer, in every compression it reads, half and full
// floats, scanlines and tiles, read back and tone mapped.
#include <gtest/gtest.h>

#include <tinyexr.h>

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "core/tone_map.h"
#include "decoders/exr.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The values run row by row from the top left. writeExr does not check their number, so a short
// vector would be read past its end.
struct Channel {
    std::string name;
    std::vector<float> values;  // width * height
};

struct ExrOptions {
    int compression = TINYEXR_COMPRESSIONTYPE_ZIP;
    int pixelType = TINYEXR_PIXELTYPE_HALF;
    int tileSize = 0;  // scanlines when 0
};

// Writes the channels (in the order given) into an EXR file in memory.
std::vector<uint8_t> writeExr(int width, int height, const std::vector<Channel>& channels, const ExrOptions& o) {
    // The header and image borrow their pointers from the local vectors below and from the
    // caller's channels. All of these must stay alive and unmoved until the save returns, and the
    // library's own free functions must not be called on them.
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    const int n = static_cast<int>(channels.size());
    std::vector<EXRChannelInfo> infos(channels.size());
    // The first list describes the samples in memory, which are floats here; the second says what
    // the file stores. With HALF requested, tinyexr converts while saving.
    std::vector<int> types(channels.size(), TINYEXR_PIXELTYPE_FLOAT), requested(channels.size(), o.pixelType);
    for (int c = 0; c < n; ++c) {
        std::memset(&infos[c], 0, sizeof infos[c]);
        // Copying at most 255 characters into the zeroed 256-byte field keeps a terminating zero
        // even for an overlong name.
        std::strncpy(infos[c].name, channels[c].name.c_str(), 255);
    }
    header.num_channels = n;
    header.channels = infos.data();
    header.pixel_types = types.data();
    header.requested_pixel_types = requested.data();
    header.compression_type = o.compression;
    image.num_channels = n;
    image.width = width;
    image.height = height;

    std::vector<const float*> planes;
    for (const Channel& ch : channels) planes.push_back(ch.values.data());
    std::vector<EXRTile> tiles;
    std::vector<std::vector<float>> tileData;
    std::vector<std::vector<unsigned char*>> tilePlanes;
    if (o.tileSize > 0) {
        header.tiled = 1;
        header.tile_size_x = header.tile_size_y = o.tileSize;
        header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
        // Rounding up keeps the partial tiles at the right and bottom: 23 x 17 with tiles of 8
        // gives (23 + 7) / 8 = 3 columns and (17 + 7) / 8 = 3 rows.
        const int tx = (width + o.tileSize - 1) / o.tileSize, ty = (height + o.tileSize - 1) / o.tileSize;
        tiles.resize(static_cast<size_t>(tx * ty));
        // Both outer vectors get their full size before any pointer into them is taken, since
        // growing them later could leave tile.images dangling.
        tileData.resize(tiles.size() * channels.size());
        tilePlanes.resize(tiles.size());
        for (int t = 0; t < tx * ty; ++t) {
            EXRTile& tile = tiles[t];
            std::memset(&tile, 0, sizeof tile);
            // Offsets count tiles, not pixels, which is why they are multiplied by the tile size
            // wherever a pixel position is needed.
            tile.offset_x = t % tx;
            tile.offset_y = t / tx;
            // Edge tiles are cut to the picture: in 23 x 17 the third column is min(8, 23 - 16) =
            // 7 wide and the third row min(8, 17 - 16) = 1 high.
            tile.width = std::min(o.tileSize, width - tile.offset_x * o.tileSize);
            tile.height = std::min(o.tileSize, height - tile.offset_y * o.tileSize);
            for (int c = 0; c < n; ++c) {
                std::vector<float>& data = tileData[t * n + c];
                // The buffer has room for a whole tile even at the edges, because its rows are
                // tileSize apart whatever the tile's width. The unused part stays zero.
                data.assign(static_cast<size_t>(o.tileSize * o.tileSize), 0.0f);
                for (int y = 0; y < tile.height; ++y)
                    for (int x = 0; x < tile.width; ++x)
                        data[y * o.tileSize + x] = channels[c].values[(tile.offset_y * o.tileSize + y) * width +
                                                                     tile.offset_x * o.tileSize + x];
                tilePlanes[t].push_back(reinterpret_cast<unsigned char*>(data.data()));
            }
            // Taken after the channel loop, as each push_back there may move the pointer array.
            tile.images = tilePlanes[t].data();
        }
        image.tiles = tiles.data();
        image.num_tiles = tx * ty;
    } else {
        // tinyexr declares the planes as writable bytes but just reads them when saving, so
        // casting away const does not alter the caller's channels.
        image.images = reinterpret_cast<unsigned char**>(const_cast<float**>(planes.data()));
    }
    // Window corners are inclusive, hence the minus one: 23 x 17 becomes 0..22 by 0..16.
    header.data_window = {0, 0, width - 1, height - 1};
    header.display_window = header.data_window;
    header.pixel_aspect_ratio = 1.0f;
    header.screen_window_width = 1.0f;

    unsigned char* memory = nullptr;
    const char* err = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &err);
    // A failed save is recorded without ending the test here; the caller goes on with whatever was
    // returned.
    if (err) {
        ADD_FAILURE() << err;
        FreeEXRErrorMessage(err);
    }
    std::vector<uint8_t> out(memory, memory + size);
    // tinyexr allocates the file with malloc, so it is released with free once copied.
    std::free(memory);
    return out;
}

// A picture with values exactly representable as half floats, some above 1, and an alpha ramp.
struct Source {
    // Red climbs to 22 / 4 = 5.5, well above display white, while green, blue and alpha stay
    // within 0 to 1. The steps are quarters, eighths and sixteenths, so storing them as half
    // floats loses nothing and both sample types can be held to the same expected pixels.
    int width = 23, height = 17;
    std::vector<float> rgba;
    Source() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                rgba.insert(rgba.end(), {x / 4.0f, y / 16.0f, (x + y) % 7 / 8.0f, (x % 9) / 8.0f});
    }
    // The index picks the component: 0 red, 1 green, 2 blue, 3 alpha. The name is free, so a plane
    // can be stored under a layer prefix or as a channel the decoder should ignore.
    Channel plane(const std::string& name, int index) const {
        Channel c{name, {}};
        for (size_t i = index; i < rgba.size(); i += 4) c.values.push_back(rgba[i]);
        return c;
    }
    // The same colours with alpha 1 throughout, which is what a file without an alpha channel
    // should look like.
    std::vector<float> opaque() const {
        std::vector<float> out = rgba;
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 1.0f;
        return out;
    }
};

// The expectation comes from the project's own tone mapping, so comparing with it checks how
// channels are read, not whether the tone curve is right. ChannelRulesOfTheLibrary checks literal
// pixel values instead.
Frame expectedFrame(const std::vector<float>& rgba, int width, int height) {
    Frame f;
    EXPECT_TRUE(toneMapToFrame(rgba.data(), width, height, f));
    return f;
}

bool decode(const std::vector<uint8_t>& bytes, LoadedImage& image) {
    return decodeExr(ByteView(bytes.data(), bytes.size()), image);
}

}  // namespace

TEST(Exr, EveryCompressionAndSampleTypeReadsBackTheSource) {
    const Source s;
    const Frame withAlpha = expectedFrame(s.rgba, s.width, s.height);
    const Frame opaque = expectedFrame(s.opaque(), s.width, s.height);
    for (int compression : {TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_COMPRESSIONTYPE_RLE, TINYEXR_COMPRESSIONTYPE_ZIPS,
                            TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_COMPRESSIONTYPE_PIZ}) {
        for (int type : {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_FLOAT}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", type " + std::to_string(type));
            const ExrOptions o{compression, type, 0};
            // Channels in the writers' usual alphabetical order; the names decide, not the order.
            LoadedImage rgba;
            ASSERT_TRUE(decode(writeExr(s.width, s.height, {s.plane("A", 3), s.plane("B", 2), s.plane("G", 1),
                                                            s.plane("R", 0)}, o), rgba));
            ASSERT_EQ(rgba.frames.size(), 1u);
            EXPECT_EQ(rgba.frames[0].pixels, withAlpha.pixels);
            EXPECT_EQ(rgba.frames[0].delayMs, 100u);
            LoadedImage rgb;
            // Z carries the alpha ramp under a name that is not alpha. Were it taken for alpha,
            // the pixels would differ from the opaque picture.
            ASSERT_TRUE(decode(writeExr(s.width, s.height, {s.plane("R", 0), s.plane("G", 1), s.plane("B", 2),
                                                           s.plane("Z", 3)}, o), rgb));
            EXPECT_EQ(rgb.frames.at(0).pixels, opaque.pixels);
        }
    }
}

TEST(Exr, TiledPicturesReadBackTheSource) {
    const Source s;
    const Frame expected = expectedFrame(s.rgba, s.width, s.height);
    for (int compression : {TINYEXR_COMPRESSIONTYPE_NONE, TINYEXR_COMPRESSIONTYPE_ZIP}) {
        // Tiles of 8 do not divide 23 x 17, so the right column is 7 pixels wide and the bottom
        // row 1 high, which covers partial tiles too.
        const ExrOptions o{compression, TINYEXR_PIXELTYPE_HALF, 8};
        LoadedImage image;
        ASSERT_TRUE(decode(writeExr(s.width, s.height, {s.plane("A", 3), s.plane("B", 2), s.plane("G", 1),
                                                        s.plane("R", 0)}, o), image)) << compression;
        EXPECT_EQ(image.frames.at(0).pixels, expected.pixels) << compression;
    }
}

TEST(Exr, ChannelRulesOfTheLibrary) {
    // One channel fills red, green, blue and alpha alike: 0.5 shows as 188 at alpha 128.
    LoadedImage grey;
    ASSERT_TRUE(decode(writeExr(2, 1, {{"Y", {0.5f, 1.0f}}}, {}), grey));
    const auto& p = grey.frames.at(0).pixels;
    // The stored colour is premultiplied: 188 * 128 / 255 is about 94.4, hence 94.
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 4), (std::vector<uint8_t>{94, 94, 94, 128}));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 4, p.end()), (std::vector<uint8_t>{255, 255, 255, 255}));
    // Two or more channels need R, G and B.
    LoadedImage noRed;
    EXPECT_FALSE(decode(writeExr(2, 1, {{"Y", {0.5f, 1.0f}}, {"A", {1.0f, 1.0f}}}, {}), noRed));
    EXPECT_FALSE(decode(writeExr(2, 1, {{"G", {0.5f, 1.0f}}, {"B", {1.0f, 1.0f}}, {"A", {1, 1}}}, {}), noRed));
    // One image served both failed decodes, so this shows that neither left a frame behind.
    EXPECT_TRUE(noRed.frames.empty());
}

TEST(Exr, LayeredFilesShowTheFirstLayerWithColourAndNameIt) {
    // Layers as paint programs write them: no plain R, G, B; channels sorted by name as OpenEXR
    // writers keep them. The shown layer must equal the same picture written plainly.
    const Source s;
    Source other;
    // Five values from 0 to 1 repeat over four components, so each component runs through all of
    // them. The result differs clearly from the first source, and a mixed-up layer shows in the
    // pixels.
    for (size_t i = 0; i < other.rgba.size(); ++i) other.rgba[i] = 0.25f * static_cast<float>(i % 5);
    const Frame withAlpha = expectedFrame(s.rgba, s.width, s.height);
    const Frame opaque = expectedFrame(s.opaque(), s.width, s.height);
    struct Case {
        const char* name;
        std::vector<Channel> channels;
        // Null stands for the other picture, whose frame is worked out in the loop below.
        const Frame* expected;
        std::wstring details;
    };
    // A layer's name is everything before the last dot. Just the layers holding R, G and B are
    // counted, so Depth in the second case and the blueless layer a in the third do not add to the
    // total.
    const Case cases[] = {
        {"two layers with alpha",
         {other.plane("Background.A", 3), other.plane("Background.B", 2), other.plane("Background.G", 1),
          other.plane("Background.R", 0), s.plane("Layer 2.A", 3), s.plane("Layer 2.B", 2), s.plane("Layer 2.G", 1),
          s.plane("Layer 2.R", 0)},
         nullptr, L"layer \"Background\" (1 of 2 layers with colour)"},
        {"a depth layer before the colour one, nested names",
         {{"Depth.Z", std::vector<float>(s.rgba.size() / 4, 3.0f)}, s.plane("View.Combined.A", 3),
          s.plane("View.Combined.B", 2), s.plane("View.Combined.G", 1), s.plane("View.Combined.R", 0)},
         &withAlpha, L"layer \"View.Combined\" (1 of 1 layer with colour)"},
        {"a layer without alpha, and one missing blue",
         {s.plane("a.A", 3), s.plane("a.G", 1), s.plane("a.R", 0), s.plane("b.B", 2), s.plane("b.G", 1),
          s.plane("b.R", 0)},
         &opaque, L"layer \"b\" (1 of 1 layer with colour)"},
    };
    for (const Case& c : cases) {
        LoadedImage image;
        ASSERT_TRUE(decode(writeExr(s.width, s.height, c.channels, {}), image)) << c.name;
        const Frame expected = c.expected ? *c.expected : expectedFrame(other.rgba, s.width, s.height);
        EXPECT_EQ(image.frames.at(0).pixels, expected.pixels) << c.name;
        EXPECT_EQ(image.pixelFormatText, c.details) << c.name;
    }
    // Plain channels come first, whatever layers there are; their files name no layer.
    LoadedImage plain;
    // The plain channels have no alpha and are scattered among those of L, which holds the other
    // picture. Picking L, or mixing its planes in, would change the pixels.
    ASSERT_TRUE(decode(writeExr(s.width, s.height, {s.plane("B", 2), s.plane("G", 1), other.plane("L.B", 2),
                                                    other.plane("L.G", 1), other.plane("L.R", 0), s.plane("R", 0)},
                                {}),
                       plain));
    EXPECT_EQ(plain.frames.at(0).pixels, opaque.pixels);
    EXPECT_TRUE(plain.pixelFormatText.empty());
    // No layer with all three colours: nothing to show.
    LoadedImage none;
    // L lacks blue, and the channel named ".B" has an empty layer name, so it must not complete L.
    EXPECT_FALSE(decode(writeExr(s.width, s.height, {s.plane("L.G", 1), s.plane("L.R", 0), s.plane(".B", 2)}, {}), none));
    EXPECT_TRUE(none.frames.empty());

    // Through the dispatcher, the name reaches the details.
    TempDir dir;
    writeBytes(dir.file("layers.exr"), writeExr(s.width, s.height, cases[1].channels, {}));
    LoadedImage loaded;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("layers.exr")), false, loaded, failure));
    EXPECT_EQ(loaded.pixelFormatText, L"layer \"View.Combined\" (1 of 1 layer with colour)");
}

TEST(Exr, DamagedAndImplausibleFilesFail) {
    const Source s;
    const std::vector<uint8_t> good = writeExr(s.width, s.height, {s.plane("A", 3), s.plane("B", 2), s.plane("G", 1),
                                                                    s.plane("R", 0)}, {});
    LoadedImage image;
    // The second text is the four-byte OpenEXR signature with nothing after it; the others are no
    // bytes at all and bytes without the signature.
    for (const std::string text : {"", "v/1\x01", "not an EXR file at all, just text"}) {
        EXPECT_FALSE(decode(std::vector<uint8_t>(text.begin(), text.end()), image));
    }
    // A data window of 100000 x 100000 over a few hundred bytes is refused before anything is
    // allocated for it.
    std::vector<uint8_t> huge = good;
    const std::string key = "dataWindow";
    auto at = std::search(huge.begin(), huge.end(), key.begin(), key.end());
    ASSERT_NE(at, huge.end());
    // After the attribute's name and its zero come "box2i" with its zero (6 bytes) and a 4-byte
    // size. The box itself then holds left, top, right and bottom as 32-bit integers.
    const size_t box = static_cast<size_t>(at - huge.begin()) + key.size() + 1 + 6 + 4;  // name, "box2i", size
    // Offsets 8 and 12 are the right and bottom edges. They are inclusive, so 99999 from a start
    // of 0 means 100000 pixels, written low byte first as the format requires.
    for (size_t field : {box + 8, box + 12}) {
        const uint32_t v = 99999;
        for (int i = 0; i < 4; ++i) huge[field + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    EXPECT_FALSE(decode(huge, image));
    EXPECT_TRUE(image.frames.empty());
}

TEST(Exr, TruncationSweep) {
    const Source s;
    // Adapts decodeExr, which fills a LoadedImage, to the single-frame function that the sweep
    // calls.
    const DecodeFn asFrame = [](ByteView b, Frame& frame) {
        LoadedImage image;
        if (!decodeExr(b, image)) return false;
        frame = std::move(image.frames.at(0));
        return true;
    };
    const std::vector<Channel> channels = {s.plane("B", 2), s.plane("G", 1), s.plane("R", 0)};
    for (const ExrOptions& o : {ExrOptions{TINYEXR_COMPRESSIONTYPE_ZIP, TINYEXR_PIXELTYPE_HALF, 0},
                                ExrOptions{TINYEXR_COMPRESSIONTYPE_PIZ, TINYEXR_PIXELTYPE_FLOAT, 0},
                                ExrOptions{TINYEXR_COMPRESSIONTYPE_RLE, TINYEXR_PIXELTYPE_HALF, 8}}) {
        // The whole file has to decode, hence at least one success. How many shorter prefixes also
        // decode is left open, since that depends on the compression and layout.
        EXPECT_GE(truncationSweep(asFrame, writeExr(s.width, s.height, channels, o)), 1u) << o.compression;
    }
}

TEST(Exr, DispatcherRow) {
    TempDir dir;
    const Source s;
    // The upper-case extension must not keep the dispatcher from choosing the EXR decoder.
    writeBytes(dir.file("picture.EXR"),
               writeExr(s.width, s.height, {s.plane("B", 2), s.plane("G", 1), s.plane("R", 0)}, {}));
    LoadedImage image;
    std::wstring error;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("picture.EXR")), false, image, error));
    EXPECT_EQ(image.formatName, L"OpenEXR (HDR, tone mapped)");
    EXPECT_EQ(image.frames.at(0).pixels, expectedFrame(s.opaque(), s.width, s.height).pixels);
    // Without an alpha channel the picture is opaque, and the loader must report it so.
    EXPECT_FALSE(image.hasTransparency);
}
