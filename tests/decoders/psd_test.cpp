// Photoshop documents written by ImageMagick (grey, RGB, RGBA, indexed, 16-bit, PSB, CMYK with
// and without a profile, raw and PackBits, a document whose flattened picture is blank beside
// its layers) and a few written here field by field for what ImageMagick does not write (Lab,
// bitmap), each compared with ImageMagick's own reading of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/memory_budget.h"
#include "decoders/psd.h"
#include "load/dispatcher.h"
#include "test_support.h"
#include "viewer/paint_text.h"

using namespace lumora;
using namespace lumora::test;

namespace {

const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";
const std::string kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// ImageMagick's reading of the document's flattened picture (or of what `options` make of it).
Rgba imageMagickReading(const std::string& path, const std::string& options, const TempDir& dir) {
    const std::string out = dir.file("reference.pam");
    EXPECT_EQ(run("convert '" + path + "[0]' " + options + " -depth 8 -alpha on pam:'" + out + "'"), 0) << path;
    Rgba picture;
    EXPECT_TRUE(parsePam(readBytes(out), picture)) << path;
    return picture;
}

// The largest difference of any premultiplied channel between the frame and the reference.
int largestDifference(const Frame& frame, const Rgba& reference) {
    EXPECT_EQ(frame.width, reference.width);
    EXPECT_EQ(frame.height, reference.height);
    if (frame.width != reference.width || frame.height != reference.height) return 255;
    int worst = 0;
    for (size_t i = 0; i < size_t(frame.width) * frame.height; ++i) {
        const uint8_t* got = frame.pixels.data() + i * 4;
        const uint8_t* want = reference.pixels.data() + i * 4;
        const int a = want[3];
        const int wantPremultiplied[4] = {(want[2] * a + 127) / 255, (want[1] * a + 127) / 255, (want[0] * a + 127) / 255, a};
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[c] - wantPremultiplied[c]));
    }
    return worst;
}

// How many pixels have a premultiplied channel more than `tolerance` from the reference's.
size_t pixelsBeyond(const Frame& frame, const Rgba& reference, int tolerance) {
    if (frame.width != reference.width || frame.height != reference.height) return SIZE_MAX;
    size_t count = 0;
    for (size_t i = 0; i < size_t(frame.width) * frame.height; ++i) {
        const uint8_t* got = frame.pixels.data() + i * 4;
        const uint8_t* want = reference.pixels.data() + i * 4;
        const int a = want[3];
        const int wantPremultiplied[4] = {(want[2] * a + 127) / 255, (want[1] * a + 127) / 255, (want[0] * a + 127) / 255, a};
        for (int c = 0; c < 4; ++c) {
            if (std::abs(got[c] - wantPremultiplied[c]) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

LoadedImage decodeFile(const std::string& path) {
    LoadedImage image;
    LoadBudget budget;
    EXPECT_TRUE(decodePsd(ByteView(readBytes(path)), image)) << path;
    return image;
}

// ---- Writing a document field by field: header, colour mode data, resources, no layers, raw
// channels.

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

std::vector<uint8_t> writeRawDocument(uint16_t mode, uint16_t depth, uint32_t width, uint32_t height,
                                      const std::vector<std::vector<uint8_t>>& channels) {
    std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
    put16(out, 1);
    out.insert(out.end(), 6, 0);
    put16(out, uint16_t(channels.size()));
    put32(out, height);
    put32(out, width);
    put16(out, depth);
    put16(out, mode);
    put32(out, 0);  // colour mode data
    put32(out, 0);  // image resources
    put32(out, 0);  // layers and masks
    put16(out, 0);  // raw
    for (const auto& c : channels) out.insert(out.end(), c.begin(), c.end());
    return out;
}

}  // namespace

TEST(Psd, DocumentsWrittenByImageMagickMatchItsReading) {
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 40x30 gradient:'#d02010'-'#1040e0' -depth 8 PNG24:rgb.png"
                  " && convert -size 40x30 gradient:white-black -depth 8 ramp.png"
                  " && convert rgb.png ramp.png -alpha off -compose CopyOpacity -composite PNG32:rgba.png"
                  " && convert -seed 4 -size 40x30 plasma: -depth 8 PNG24:plasma.png"
                  // Photoshop stores the colours of transparent pixels blended with white.
                  " && convert rgba.png -background white -alpha remove -alpha off PNG24:matted_rgb.png"
                  " && convert matted_rgb.png ramp.png -alpha off -compose CopyOpacity -composite PNG32:matted.png"
                  // ImageMagick does not read its own indexed documents: the picture it wrote is the reference.
                  " && convert plasma.png -type Palette PNG24:indexed_ref.png"),
              0);
    struct Case {
        const char* name;
        const char* make;     // ImageMagick's options from the source picture to the document
        const char* source;
        const char* reading;  // how ImageMagick's reading is turned into sRGB
        int tolerance;        // for every pixel
        int looseTolerance;   // for up to 1 % of the pixels
        const wchar_t* format;
    };
    const Case cases[] = {
        {"grey.psd", "-colorspace gray -depth 8", "plasma.png", "", 0, 0, kPsdFormatName},
        {"grey16.psd", "-colorspace gray -depth 16 -compress RLE", "plasma.png", "", 1, 1, kPsdFormatName},
        {"rgb.psd", "-type TrueColor -depth 8 -compress None", "plasma.png", "", 0, 0, kPsdFormatName},
        {"rgb_rle.psd", "-type TrueColor -depth 8 -compress RLE", "plasma.png", "", 0, 0, kPsdFormatName},
        {"rgb16.psd", "-type TrueColor -depth 16 -compress RLE", "rgb.png", "", 1, 1, kPsdFormatName},
        {"rgba.psd", "-depth 8", "matted.png", "", 1, 1, kPsdFormatName},
        {"indexed.psd", "-type Palette", "plasma.png", "", 1, 1, kPsdFormatName},  // palette rounded to 8 bits twice
        {"large.psb", "-type TrueColor -depth 8 -compress RLE", "plasma.png", "", 0, 0, kPsbFormatName},
        {"large16.psb", "-type TrueColor -depth 16 -compress None", "rgb.png", "", 1, 1, kPsbFormatName},
        {"cmyk.psd", "-colorspace CMYK -depth 8", "plasma.png", "-colorspace sRGB", 1, 1, kPsdFormatName},
        {"cmyk16.psb", "-colorspace CMYK -depth 16 -compress RLE", "plasma.png", "-colorspace sRGB", 1, 1, kPsbFormatName},
        // Through the profile: Little CMS's optimised colour table lies up to 4 from
        // ImageMagick's finer evaluation (as for CMYK JPEGs), on this plasma's most saturated
        // colours (10 of its 1200 pixels) up to 12.
        {"cmyk_profile.psd", "-profile /usr/share/color/icc/sRGB.icc -profile " "/usr/share/color/icc/ghostscript/default_cmyk.icc -depth 8",
         "plasma.png", "-intent Perceptual -black-point-compensation -profile /usr/share/color/icc/sRGB.icc", 4, 12,
         kPsdFormatName},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_EQ(run("cd " + dir.path() + " && convert " + c.source + " " + c.make + " " + c.name), 0) << c.name;
        const LoadedImage image = decodeFile(path);
        ASSERT_EQ(image.frames.size(), 1u) << c.name;
        EXPECT_EQ(image.formatName, c.format) << c.name;
        EXPECT_FALSE(image.incomplete) << c.name;
        EXPECT_FALSE(image.shownFromLayers) << c.name;
        const std::string referenceFile = std::string(c.name) == "indexed.psd" ? dir.file("indexed_ref.png") : path;
        const Rgba reference = imageMagickReading(referenceFile, c.reading, dir);
        EXPECT_LE(pixelsBeyond(image.frames[0], reference, c.tolerance), reference.pixels.size() / 4 / 100) << c.name;
        EXPECT_LE(largestDifference(image.frames[0], reference), c.looseTolerance) << c.name;
    }
}

TEST(Psd, EmbeddedProfilesReachTheColourStep) {
    TempDir dir;
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    ASSERT_EQ(run("cd " + dir.path() + " && convert -seed 4 -size 24x16 plasma: -depth 8 -type TrueColor -profile " +
                  adobe + " adobe.psd"),
              0);
    // Through the loader: the profile converts the picture as ImageMagick converts it.
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(dir.file("adobe.psd")), true, image, failure));
    EXPECT_EQ(image.iccProfile, readBytes(adobe));
    EXPECT_FALSE(image.colorProfileText.empty());
    const Rgba reference = imageMagickReading(dir.file("adobe.psd"),
                                              "-intent Perceptual -black-point-compensation -profile " + kSrgb, dir);
    EXPECT_LE(largestDifference(image.frames[0], reference), 2);
    // A CMYK document's profile is used by the decoder itself and named in the details.
    ASSERT_EQ(run("cd " + dir.path() + " && convert adobe.psd -profile " + kCmykProfile + " cmyk.psd"), 0);
    const LoadedImage cmyk = decodeFile(dir.file("cmyk.psd"));
    EXPECT_TRUE(cmyk.iccProfile.empty());
    EXPECT_FALSE(cmyk.colorProfileText.empty());
}

TEST(Psd, LabAndBitmapDocuments) {
    TempDir dir;
    // Lab, as Photoshop stores it (L 0..255 for 0..100, a and b offset by 128): a ramp of
    // lightness across, moderate colour both ways, and a neutral column (x = 12). Photoshop's Lab
    // is the ICC one (D50, adapted to sRGB's D65 by Little CMS); ImageMagick's takes D65 white
    // without adaptation: the neutral column agrees within 1, the coloured pixels within 16.
    std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(24 * 16));
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 24; ++x) {
            planes[0][y * 24 + x] = uint8_t(40 + 7 * x);
            planes[1][y * 24 + x] = uint8_t(x == 12 ? 128 : 128 + (int(y) - 8) * 3);
            planes[2][y * 24 + x] = uint8_t(128 + (int(x) - 12) * 2);
        }
    }
    writeBytes(dir.file("lab.psd"), writeRawDocument(9, 8, 24, 16, planes));
    const LoadedImage image = decodeFile(dir.file("lab.psd"));
    ASSERT_EQ(image.frames.size(), 1u);
    const Rgba labReference = imageMagickReading(dir.file("lab.psd"), "-colorspace sRGB", dir);
    EXPECT_LE(largestDifference(image.frames[0], labReference), 16);
    for (uint32_t y = 0; y < 16; ++y) {
        const uint8_t* got = image.frames[0].pixels.data() + (y * 24 + 12) * 4;
        const uint8_t* want = labReference.pixels.data() + (y * 24 + 12) * 4;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[2 - c], want[c], 1) << "neutral row " << y;
    }

    // Bitmap: one bit a pixel, rows padded to whole bytes, a set bit black.
    std::vector<uint8_t> bits;
    for (uint32_t y = 0; y < 7; ++y) {
        bits.push_back(static_cast<uint8_t>(0xA5 ^ (y * 37)));
        bits.push_back(static_cast<uint8_t>(0xF0 >> (y % 4)));
    }
    writeBytes(dir.file("bitmap.psd"), writeRawDocument(0, 1, 11, 7, {bits}));
    const LoadedImage bitmap = decodeFile(dir.file("bitmap.psd"));
    ASSERT_EQ(bitmap.frames.size(), 1u);
    EXPECT_EQ(largestDifference(bitmap.frames[0], imageMagickReading(dir.file("bitmap.psd"), "", dir)), 0);
}

TEST(Psd, DocumentWithoutItsFlattenedPictureShowsItsLayers) {
    TempDir dir;
    // A flattened picture and three layers, raw; then the flattened picture made white (what
    // Photoshop stores when told not to keep one), the second layer at half opacity and the
    // third hidden.
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert \\( -size 40x30 xc:'#808040' \\) \\( -size 20x16 xc:'#c03020' \\)"
                  " \\( -size 16x12 gradient:'#2040c0'-'#20c040' -repage +14+10 \\)"
                  " \\( -size 10x10 xc:yellow -repage +2+18 \\) -compress None -depth 8 layered.psd"),
              0);
    std::vector<uint8_t> bytes = readBytes(dir.file("layered.psd"));
    std::vector<size_t> records;
    for (size_t i = 0; i + 8 <= bytes.size() && records.size() < 3; ++i) {
        // A layer record's blend signature and key (ImageMagick writes "norm" or "mron").
        if (std::memcmp(&bytes[i], "8BIM", 4) == 0 &&
            (std::memcmp(&bytes[i + 4], "norm", 4) == 0 || std::memcmp(&bytes[i + 4], "mron", 4) == 0))
            records.push_back(i);
    }
    ASSERT_EQ(records.size(), 3u);
    bytes[records[1] + 8] = 128;   // opacity
    bytes[records[2] + 10] |= 2;  // flags: hidden
    const size_t composite = 40 * 30 * 3;
    std::fill(bytes.end() - composite, bytes.end(), 0xFF);
    writeBytes(dir.file("white.psd"), bytes);

    // ImageMagick's composition of the layers onto a transparent canvas of the document's size.
    const std::string out = dir.file("layers.pam");
    ASSERT_EQ(run("convert -size 40x30 xc:none '" + dir.file("white.psd") +
                  "' -delete 1 -background none -flatten -depth 8 -alpha on pam:'" + out + "'"),
              0);
    Rgba reference;
    ASSERT_TRUE(parsePam(readBytes(out), reference));

    const LoadedImage image = decodeFile(dir.file("white.psd"));
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_TRUE(image.shownFromLayers);
    EXPECT_LE(largestDifference(image.frames[0], reference), 1);
    StatusInputs status;
    status.loaded = true;
    status.shownFromLayers = image.shownFromLayers;
    EXPECT_NE(buildStatusText(status).find(L"Shown from its layers"), std::wstring::npos);

    // With its flattened picture the document shows that, not the layers.
    const LoadedImage flattened = decodeFile(dir.file("layered.psd"));
    EXPECT_FALSE(flattened.shownFromLayers);
    EXPECT_LE(largestDifference(flattened.frames[0], imageMagickReading(dir.file("layered.psd"), "", dir)), 0);
}

TEST(Psd, DocumentsCutShort) {
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() + " && convert -seed 4 -size 40x30 plasma: -type TrueColor -depth 8 -compress RLE cut.psd"), 0);
    const std::vector<uint8_t> whole = readBytes(dir.file("cut.psd"));
    // Cut inside the flattened picture's data: the picture, marked incomplete.
    std::vector<uint8_t> cut(whole.begin(), whole.end() - 600);
    LoadedImage image;
    {
        LoadBudget budget;
        ASSERT_TRUE(decodePsd(ByteView(cut), image));
    }
    EXPECT_TRUE(image.incomplete);
    // Every prefix fails cleanly or gives a whole frame.
    const size_t decoded = truncationSweep(
        [](ByteView bytes, Frame& frame) {
            LoadedImage img;
            LoadBudget budget;
            if (!decodePsd(bytes, img)) return false;
            frame = std::move(img.frames.front());
            return true;
        },
        whole);
    EXPECT_GT(decoded, 0u);
    // A header claiming more than Photoshop allows is refused.
    std::vector<uint8_t> wide = whole;
    wide[18] = 0x00, wide[19] = 0x01, wide[20] = 0x00, wide[21] = 0x00;  // width 65536 in a PSD
    LoadedImage refused;
    EXPECT_FALSE(decodePsd(ByteView(wide), refused));
}
