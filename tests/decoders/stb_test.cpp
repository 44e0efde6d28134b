// What the pictures read through stb_image look like, against ImageMagick and hand-made files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "load/dispatcher.h"
#include "decoders/radiance.h"
#include "decoders/stb.h"
#include "core/text.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Fifteen different colours, so that a mirrored or flipped picture can never look right.
const char* const kFifteenColours =
    "P3\n5 3\n255\n"
    "255 0 0  0 255 0  0 0 255  255 255 0  0 255 255\n"
    "10 20 30  40 50 60  70 80 90  100 110 120  130 140 150\n"
    "200 0 100  0 200 100  100 0 200  250 128 5  5 5 5\n";

// ImageMagick writes a TGA's pixels in the order it holds them and records the orientation in the
// image descriptor; with -auto-orient it shows what the descriptor means.
bool imageMagickOriented(const std::string& path, Rgba& out) {
    TempDir dir;
    const std::string pam = dir.file("out.pam");
    if (run("convert '" + path + "' -auto-orient -depth 8 -alpha on pam:'" + pam + "' 2>/dev/null") != 0) return false;
    return parsePam(readBytes(pam), out);
}

}  // namespace

TEST(StbTga, EveryOriginMatchesImageMagickForEveryKindOfTga) {
    TempDir dir;
    writeText(dir.file("p.ppm"), kFifteenColours);
    struct Kind {
        const char* name;
        const char* options;
        int imageType;
    };
    const Kind kinds[] = {
        {"true colour", "-compress none", 2},
        {"true colour with alpha", "-alpha set -channel A -fx 0.5 +channel -compress none", 2},
        {"colour-mapped", "-type Palette -compress none", 1},
        {"grey", "-type Grayscale -compress none", 3},
        {"run-length true colour", "-compress RLE", 10},
        {"run-length true colour with alpha", "-alpha set -channel A -fx 0.5 +channel -compress RLE", 10},
        {"run-length colour-mapped", "-type Palette -compress RLE", 9},
        {"run-length grey", "-type Grayscale -compress RLE", 11},
    };
    struct Origin {
        const char* orient;
        uint8_t descriptorBits;  // bits 4 (right) and 5 (top)
    };
    const Origin origins[] = {{"TopLeft", 0x20}, {"TopRight", 0x30}, {"BottomLeft", 0x00}, {"BottomRight", 0x10}};
    for (const Kind& kind : kinds) {
        for (const Origin& origin : origins) {
            const std::string where = std::string(kind.name) + ", " + origin.orient;
            const std::string tga = dir.file("x.tga");
            ASSERT_EQ(run("convert " + dir.file("p.ppm") + " " + kind.options + " -orient " + origin.orient + " " + tga), 0);
            const std::vector<uint8_t> bytes = readBytes(tga);
            ASSERT_GT(bytes.size(), 18u);
            ASSERT_EQ(bytes[2], kind.imageType) << where;
            ASSERT_EQ(bytes[17] & 0x30, origin.descriptorBits) << where;

            Rgba reference;
            ASSERT_TRUE(imageMagickOriented(tga, reference)) << where;
            Frame frame;
            ASSERT_TRUE(decodeStbGeneral(bytes.data(), bytes.size(), frame)) << where;
            const Rgba got = frameToRgba(frame);
            ASSERT_EQ(got.width, 5) << where;
            ASSERT_EQ(got.height, 3) << where;
            EXPECT_EQ(got.pixels, premultiplied(reference).pixels) << where;
        }
    }
}

TEST(StbTga, RightOriginByHandAndThroughTheFloatReader) {
    // A 2 x 2 true-colour TGA stored from the top right: the first stored pixel is the top-right
    // one, the second the top-left one, then the row below likewise.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x30};
    const uint8_t stored[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {64, 64, 64}};  // blue, green, red
    for (const auto& bgr : stored) tga.insert(tga.end(), bgr, bgr + 3);
    const uint8_t expected[4][3] = {{0, 255, 0}, {255, 0, 0}, {64, 64, 64}, {0, 0, 255}};  // RGB, rows top down

    Frame frame;
    ASSERT_TRUE(decodeStbGeneral(tga.data(), tga.size(), frame));
    const Rgba got = frameToRgba(frame);
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got.pixels[i * 4 + c], expected[i][c]) << "pixel " << i << " channel " << c;
    }

    // The float reader (the .hdr route) converts the same picture with gamma 2.2.
    int width = 0, height = 0;
    std::vector<float> rgba;
    ASSERT_TRUE(decodeStbFloat(tga.data(), tga.size(), width, height, rgba));
    ASSERT_EQ(width, 2);
    ASSERT_EQ(height, 2);
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(rgba[i * 4 + c], std::pow(expected[i][c] / 255.0f, 2.2f), 1e-4f) << "pixel " << i;
        }
    }

    // The bit means nothing in a file the library reads as something else: a PPM whose byte 17
    // (the third pixel's red) has it set stays as stored.
    const std::string header = "P6\n3 1\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    const std::vector<uint8_t> pixels = {200, 0, 0, 0, 200, 0, 0x31, 0x30, 2};
    ppm.insert(ppm.end(), pixels.begin(), pixels.end());
    ASSERT_EQ(ppm[17] & 0x10, 0x10);
    ASSERT_TRUE(decodeStbGeneral(ppm.data(), ppm.size(), frame));
    const Rgba plain = frameToRgba(frame);
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(plain.pixels[i * 4 + c], pixels[i * 3 + c]) << "pixel " << i;
    }
}

TEST(StbRadiance, PicturesWithoutTheFirstLineReadLikeTheirWholeSelves) {
    TempDir dir;
    // Run-length scanlines (9 wide) and flat pixels (4 wide), as ImageMagick writes them.
    ASSERT_EQ(run("convert -size 9x3 gradient:red-blue " + dir.file("rle.hdr") + " && convert -seed 5 -size 4x2 plasma: " +
                  dir.file("flat.hdr")),
              0);
    for (const char* name : {"rle.hdr", "flat.hdr"}) {
        const std::vector<uint8_t> whole = readBytes(dir.file(name));
        const std::string firstLine = "#?RADIANCE\n";
        ASSERT_EQ(std::string(whole.begin(), whole.begin() + static_cast<long>(firstLine.size())), firstLine) << name;
        const std::vector<uint8_t> headless(whole.begin() + static_cast<long>(firstLine.size()), whole.end());
        const std::string headlessPath = dir.file(std::string("headless-") + name);
        writeBytes(headlessPath, headless);
        EXPECT_TRUE(radianceWithoutFirstLine(ByteView(headless))) << name;
        EXPECT_FALSE(radianceWithoutFirstLine(ByteView(whole))) << name;

        // ImageMagick reads the file without its first line as the same picture.
        // (Its Radiance reader leaves the alpha channel undefined, so colour only.)
        Rgba referenceWhole, referenceHeadless;
        ASSERT_EQ(run("convert " + dir.file(name) + " -alpha off -depth 8 pam:" + dir.file("whole.pam") +
                      " && convert hdr:" + headlessPath + " -alpha off -depth 8 pam:" + dir.file("headless.pam")),
                  0);
        ASSERT_TRUE(parsePam(readBytes(dir.file("whole.pam")), referenceWhole)) << name;
        ASSERT_TRUE(parsePam(readBytes(dir.file("headless.pam")), referenceHeadless)) << name;
        EXPECT_EQ(referenceHeadless.pixels, referenceWhole.pixels) << name;

        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        std::vector<float> fromWhole, fromHeadless;
        ASSERT_TRUE(decodeStbFloat(whole.data(), whole.size(), w1, h1, fromWhole)) << name;
        ASSERT_TRUE(decodeStbFloat(headless.data(), headless.size(), w2, h2, fromHeadless)) << name;
        EXPECT_EQ(w2, w1);
        EXPECT_EQ(h2, h1);
        EXPECT_EQ(fromHeadless, fromWhole) << name;
        ASSERT_TRUE(readStbSize(headless.data(), headless.size(), w2, h2)) << name;
        EXPECT_EQ(w2, w1);

        // Through the dispatcher's .hdr row.
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(fromUtf8(headlessPath), false, image, failure)) << name;
        EXPECT_EQ(image.formatName, L"Radiance HDR");
        EXPECT_EQ(image.frames[0].width, w1);
    }
}

TEST(StbRadiance, OnlyARealRadianceHeaderGetsTheFirstLine) {
    const char* const refused[] = {
        "EXPOSURE=1\n\n-Y 1 +X 1\n\x80\x80\x80\x80",                // no FORMAT line
        "FORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x80",    // a format the library cannot read
        "FORMAT=32-bit_rle_rgbe\n\n+Y 1 +X 1\n\x80\x80\x80\x80",    // an orientation it cannot read
        "FORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 1\n",                        // no pixels
        "FORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n\x80\x80\x80\x80",       // no end of the header
        "FORMAT=32-bit_rle_rgbe\x01\n\n-Y 1 +X 1\n\x80\x80\x80\x80",  // not text
        "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80",  // has its first line
    };
    for (const char* text : refused) {
        const std::string s(text);
        EXPECT_FALSE(radianceWithoutFirstLine(ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()))) << s;
    }
    // A headerless picture claiming far more pixels than its data carries meets the same guard as
    // one with its first line.
    const std::string huge = "FORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n" + std::string(64, '\x02');
    const std::vector<uint8_t> bytes(huge.begin(), huge.end());
    EXPECT_TRUE(radianceWithoutFirstLine(ByteView(bytes)));
    int w = 0, h = 0;
    std::vector<float> rgba;
    EXPECT_FALSE(decodeStbFloat(bytes.data(), bytes.size(), w, h, rgba));
    Frame frame;
    EXPECT_FALSE(decodeStbGeneral(bytes.data(), bytes.size(), frame));
}
