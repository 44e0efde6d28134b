// The Little CMS colour engine against ImageMagick's own (Little CMS backed) conversions of the
// same files: Debian's profiles (icc-profiles-free, colord-data, ghostscript's) attached at test
// time, read back through the loader natively (stb_image, with the profile taken from the PNG's
// iCCP chunk or the JPEG's APP2 segments) and through the engine directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour/colour_engine.h"
#include "colour/icc_profile.h"
#include "core/text.h"
#include "decoders/embedded_profile.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";
const std::string kAdobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const std::string kProPhotoV4 = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
const std::string kRomm = "/usr/share/color/icc/ghostscript/rommrgb.icc";
const std::string kRec709 = "/usr/share/color/icc/colord/Rec709.icc";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

std::string q(const std::string& path) { return "'" + path + "'"; }

// ImageMagick's conversion of the file from its embedded profile to sRGB, the way the engine
// converts (perceptual, black-point compensation).
Rgba imageMagickToSrgb(const std::string& path, const TempDir& dir) {
    const std::string out = dir.file("reference.png");
    EXPECT_EQ(run("convert " + q(path) + " -intent Perceptual -black-point-compensation -profile " + q(kSrgb) +
                  " -depth 8 PNG32:" + q(out)),
              0);
    Rgba picture;
    EXPECT_TRUE(readWithImageMagick(out, picture)) << path;
    return picture;
}

LoadedImage loadNative(const std::string& path, bool colorManagement) {
    LoadedImage image;
    std::wstring failure;
    EXPECT_TRUE(loadImage(widePath(path), colorManagement, image, failure)) << path;
    return image;
}

// Straight-alpha RGBA of a frame (premultiplied colours divided back).
Rgba straight(const Frame& frame) {
    Rgba out = frameToRgba(frame);
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const int a = out.pixels[i + 3];
        for (int c = 0; c < 3 && a != 0 && a != 255; ++c)
            out.pixels[i + c] = static_cast<uint8_t>(std::min(255, (out.pixels[i + c] * 255 + a / 2) / a));
    }
    return out;
}

// The largest difference of any colour channel between pixels whose alpha is at least `minAlpha`
// in the reference; alphas must agree exactly.
int largestDifference(const Rgba& got, const Rgba& want, int minAlpha = 1) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    if (got.pixels.size() != want.pixels.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i + 3 < got.pixels.size(); i += 4) {
        EXPECT_EQ(got.pixels[i + 3], want.pixels[i + 3]) << "alpha of pixel " << i / 4;
        if (want.pixels[i + 3] < minAlpha) continue;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got.pixels[i + c] - want.pixels[i + c]));
    }
    return worst;
}

std::wstring exiftoolDescription(const std::string& path) {
    TempDir dir;
    EXPECT_EQ(run("exiftool -a -s3 -ProfileDescription " + q(path) + " | head -n 1 > " + q(dir.file("d"))), 0);
    const Bytes text = readBytes(dir.file("d"));
    std::string line(text.begin(), text.end());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return fromUtf8(line);
}

// Observes the conversions the colour step attempts on this thread.
struct ConversionWatcher {
    std::vector<ColourConversionEvent> events;
    std::vector<Bytes> profiles;
    ColourConversionHook previous;
    ConversionWatcher() {
        previous = setColourConversionHook([this](const ColourConversionEvent& e) {
            events.push_back(e);
            profiles.emplace_back(e.profile.begin(), e.profile.end());
        });
    }
    ~ConversionWatcher() { setColourConversionHook(std::move(previous)); }
};

}  // namespace

TEST(ColourEngine, EmbeddedProfilesConvertAsImageMagickConvertsThem) {
    struct Case {
        const char* label;
        std::string profile;
        const char* picture;  // ImageMagick's description of the picture
        const char* file;     // output name: its extension decides the format
    };
    const Case cases[] = {
        {"Adobe RGB flat PNG", kAdobe, "xc:rgb(200,50,50)", "adobe.png"},
        {"Adobe RGB PNG", kAdobe, "plasma:", "adobe_plasma.png"},
        {"ROMM RGB PNG", kRomm, "plasma:", "romm.png"},
        {"ProPhoto v4 PNG", kProPhotoV4, "plasma:", "prophoto.png"},
        {"Adobe RGB flat JPEG", kAdobe, "xc:rgb(200,50,50)", "adobe.jpg"},
        {"ProPhoto v4 flat JPEG", kProPhotoV4, "xc:rgb(40,120,220)", "prophoto.jpg"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.file(c.file);
        ASSERT_EQ(run("convert -seed 4 -size 24x16 " + q(c.picture) + " -depth 8 -profile " + q(c.profile) +
                      " -quality 95 " + q(file)),
                  0)
            << c.label;
        const Rgba want = imageMagickToSrgb(file, dir);
        ConversionWatcher watcher;
        const LoadedImage on = loadNative(file, true);
        ASSERT_EQ(on.frames.size(), 1u) << c.label;
        EXPECT_LE(largestDifference(frameToRgba(on.frames[0]), want), 2) << c.label;
        ASSERT_EQ(watcher.events.size(), 1u) << c.label;
        EXPECT_TRUE(watcher.events[0].converted) << c.label;
        EXPECT_EQ(watcher.profiles[0], readBytes(c.profile)) << c.label;
        // exiftool drops the trailing spaces some descriptions have; the details keep them.
        std::wstring description = on.colorProfileText;
        while (!description.empty() && description.back() == L' ') description.pop_back();
        EXPECT_EQ(description, exiftoolDescription(c.profile)) << c.label;

        // Switched off: the decoded colours, the profile still named.
        const LoadedImage off = loadNative(file, false);
        Rgba decoded;
        ASSERT_TRUE(readWithImageMagick(file, decoded));
        EXPECT_LE(largestDifference(frameToRgba(off.frames[0]), decoded), 1) << c.label << " off";
        EXPECT_EQ(off.colorProfileText, on.colorProfileText) << c.label;
        EXPECT_EQ(watcher.events.size(), 1u) << c.label << ": nothing converted with the switch off";
    }
}

// The flat Adobe RGB colour moves where a true conversion puts it (about (232, 46, 46)), not
// merely within two of something close to the input.
TEST(ColourEngine, AdobeRgbRedBecomesMoreSaturatedInSrgb) {
    TempDir dir;
    const std::string file = dir.file("a.png");
    ASSERT_EQ(run("convert -size 4x4 xc:'rgb(200,50,50)' -depth 8 -profile " + q(kAdobe) + " " + q(file)), 0);
    const Rgba got = frameToRgba(loadNative(file, true).frames.at(0));
    EXPECT_GE(got.pixels[0], 225);
    EXPECT_LE(got.pixels[1], 50);
    EXPECT_LE(got.pixels[2], 50);
}

TEST(ColourEngine, TranslucentPixelsConvertTheirStraightColoursAndKeepTheirAlpha) {
    TempDir dir;
    const std::string file = dir.file("t.png");
    ASSERT_EQ(run("convert -seed 7 -size 32x16 plasma: -alpha set -channel A -fx 'i/w' +channel -depth 8 -profile " +
                  q(kAdobe) + " PNG32:" + q(file)),
              0);
    const Rgba want = imageMagickToSrgb(file, dir);
    const LoadedImage image = loadNative(file, true);
    // What is shown: the premultiplied colours, against ImageMagick's straight ones premultiplied
    // (stb_image's pixels come premultiplied, so low alphas have lost a little colour before
    // conversion: up to 3).
    EXPECT_LE(largestDifference(frameToRgba(image.frames.at(0)), premultiplied(want)), 3);
    // A premultiplied pixel of low alpha holds few levels; its straight colour is still close.
    EXPECT_LE(largestDifference(straight(image.frames.at(0)), want, 128), 3);
}

// Straight colours convert as they are, whatever the alpha beside them says.
TEST(ColourEngine, StraightFramesConvertTheirColoursAsGiven) {
    const Bytes adobe = readBytes(kAdobe);
    ColourConverter converter;
    Frame opaque{1, 1, 100, Bytes{50, 50, 200, 255}};
    Frame straightFrame{1, 1, 100, Bytes{50, 50, 200, 16}};
    ASSERT_TRUE(converter.convertFrame(ByteView(adobe), opaque));
    ASSERT_TRUE(converter.convertFrame(ByteView(adobe), straightFrame, false));
    EXPECT_EQ(straightFrame.pixels, (Bytes{opaque.pixels[0], opaque.pixels[1], opaque.pixels[2], 16}));
}

TEST(ColourEngine, AProfileTheEngineCannotOpenLeavesThePixels) {
    TempDir dir;
    // The Adobe profile with its colourant tags of an unknown type: its header and description
    // still read, its colours do not.
    Bytes damaged = readBytes(kAdobe);
    const uint32_t tags = uint32_t(damaged[128]) << 24 | damaged[129] << 16 | damaged[130] << 8 | damaged[131];
    for (uint32_t i = 0; i < tags; ++i) {
        const uint8_t* entry = damaged.data() + 132 + 12 * i;
        const size_t offset = size_t(entry[4]) << 24 | entry[5] << 16 | entry[6] << 8 | entry[7];
        if (entry[1] == 'X' && entry[2] == 'Y' && entry[3] == 'Z' && std::string("rgb").find(char(entry[0])) != std::string::npos)
            std::copy_n("XXXX", 4, damaged.begin() + long(offset));
    }
    writeBytes(dir.file("damaged.icc"), damaged);
    const std::string file = dir.file("d.png");
    ASSERT_EQ(run("convert -size 6x4 xc:'rgb(200,50,50)' -depth 8 " + q(file)), 0);
    ASSERT_EQ(run("exiftool -q -overwrite_original '-icc_profile<=" + dir.file("damaged.icc") + "' " + q(file)), 0);
    ASSERT_EQ(pngIccProfile(ByteView(readBytes(file))), damaged) << "exiftool wrote the bytes as they are";
    ConversionWatcher watcher;
    const LoadedImage image = loadNative(file, true);
    ASSERT_EQ(image.frames.size(), 1u);
    const Rgba got = frameToRgba(image.frames[0]);
    EXPECT_EQ(std::vector<uint8_t>(got.pixels.begin(), got.pixels.begin() + 4), (Bytes{200, 50, 50, 255}));
    EXPECT_EQ(image.colorProfileText, exiftoolDescription(kAdobe));
    ASSERT_EQ(watcher.events.size(), 1u);
    EXPECT_FALSE(watcher.events[0].converted);
}

TEST(ColourEngine, SrgbProfilesAndPicturesWithoutOneAreNotConverted) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 6x4 xc:'rgb(200,50,50)' -depth 8 -profile " + q(kSrgb) + " " + q(dir.file("s.png"))), 0);
    ASSERT_EQ(run("convert -size 6x4 xc:'rgb(200,50,50)' -depth 8 " + q(dir.file("n.png"))), 0);
    ConversionWatcher watcher;
    EXPECT_EQ(loadNative(dir.file("s.png"), true).colorProfileText, exiftoolDescription(kSrgb));
    EXPECT_EQ(loadNative(dir.file("n.png"), true).colorProfileText, L"");
    EXPECT_TRUE(watcher.events.empty());
}

// A profile of 150000 bytes takes three APP2 segments; they are found, put back in their
// numbered order whatever order the file holds them in, and refused when one is missing.
TEST(ColourEngine, JpegProfilesSpanningSeveralSegments) {
    TempDir dir;
    Bytes padded = readBytes(kAdobe);
    padded.resize(150000, 0);
    padded[0] = 0x00, padded[1] = 0x02, padded[2] = 0x49, padded[3] = 0xF0;  // header size 150000
    writeBytes(dir.file("padded.icc"), padded);
    const std::string file = dir.file("p.jpg");
    ASSERT_EQ(run("convert -size 16x8 xc:'rgb(200,50,50)' -quality 95 -profile " + q(dir.file("padded.icc")) + " " +
                  q(file)),
              0);
    Bytes jpeg = readBytes(file);
    ASSERT_EQ(jpegIccProfile(ByteView(jpeg)), padded);
    // exiftool reads the same profile back.
    ASSERT_EQ(run("exiftool -b -icc_profile " + q(file) + " > " + q(dir.file("x.icc"))), 0);
    EXPECT_EQ(readBytes(dir.file("x.icc")), padded);

    // Where the segments are.
    std::vector<size_t> starts;
    for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;
         i += 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3])) {
        if (jpeg[i + 1] == 0xE2) starts.push_back(i);
    }
    ASSERT_EQ(starts.size(), 3u);
    const Rgba want = imageMagickToSrgb(file, dir);
    EXPECT_LE(largestDifference(frameToRgba(loadNative(file, true).frames.at(0)), want), 2);

    // The first two segments swapped (they are not of equal length, so the bytes between shift).
    auto segment = [&](size_t k) {
        const size_t len = 2 + size_t(jpeg[starts[k] + 2] << 8 | jpeg[starts[k] + 3]);
        return Bytes(jpeg.begin() + long(starts[k]), jpeg.begin() + long(starts[k] + len));
    };
    Bytes swapped(jpeg.begin(), jpeg.begin() + long(starts[0]));
    for (size_t k : {1u, 0u, 2u}) {
        const Bytes s = segment(k);
        swapped.insert(swapped.end(), s.begin(), s.end());
    }
    const size_t afterLast = starts[2] + segment(2).size();
    swapped.insert(swapped.end(), jpeg.begin() + long(afterLast), jpeg.end());
    EXPECT_EQ(jpegIccProfile(ByteView(swapped)), padded);

    // The middle segment left out.
    Bytes missing(jpeg.begin(), jpeg.begin() + long(starts[1]));
    missing.insert(missing.end(), jpeg.begin() + long(starts[2]), jpeg.end());
    EXPECT_TRUE(jpegIccProfile(ByteView(missing)).empty());
    // The last segment claiming a count of two.
    Bytes miscounted = jpeg;
    miscounted[starts[2] + 4 + 13] = 2;
    EXPECT_TRUE(jpegIccProfile(ByteView(miscounted)).empty());
}

// A CMYK JPEG with ghostscript's CMYK profile (187 KB: three APP2 segments), its CMYK values as
// ImageMagick reads them, converted by the engine as ImageMagick converts the file; the inverted
// form Adobe's JPEGs store gives the same colours.
TEST(ColourEngine, CmykThroughItsProfile) {
    TempDir dir;
    const std::string file = dir.file("c.jpg");
    ASSERT_EQ(run("convert -seed 3 -size 24x16 plasma: -colorspace CMYK -depth 8 -profile " + q(kCmyk) +
                  " -quality 95 " + q(file)),
              0);
    const Bytes profile = readBytes(kCmyk);
    ASSERT_EQ(jpegIccProfile(ByteView(readBytes(file))), profile);
    ASSERT_EQ(run("convert " + q(file) + " -depth 8 cmyk:" + q(dir.file("c.raw"))), 0);
    const Bytes cmyk = readBytes(dir.file("c.raw"));
    ASSERT_EQ(cmyk.size(), 24u * 16 * 4);
    const Rgba want = imageMagickToSrgb(file, dir);

    ColourConverter converter;
    Rgba got{24, 16, Bytes(cmyk.size())};
    Bytes bgra(cmyk.size());
    ASSERT_TRUE(converter.convertCmyk(ByteView(profile), cmyk.data(), 24 * 16, false, bgra.data()));
    Frame frame{24, 16, 100, bgra};
    // The engine's CMYK transform interpolates in Little CMS's optimised colour table (17 points
    // per channel); ImageMagick evaluates more finely: up to 4 apart on this picture.
    EXPECT_LE(largestDifference(frameToRgba(frame), want), 4);

    Bytes inverted = cmyk;
    for (uint8_t& v : inverted) v = static_cast<uint8_t>(255 - v);
    Bytes fromInverted(cmyk.size());
    ASSERT_TRUE(converter.convertCmyk(ByteView(profile), inverted.data(), 24 * 16, true, fromInverted.data()));
    EXPECT_EQ(fromInverted, bgra);
    EXPECT_EQ(converter.transformCount(), 2u);  // one per layout

    // An RGB profile is no CMYK profile.
    EXPECT_FALSE(converter.convertCmyk(ByteView(readBytes(kAdobe)), cmyk.data(), 24 * 16, false, fromInverted.data()));
}

TEST(ColourEngine, OneTransformPerDistinctProfile) {
    const Bytes adobe = readBytes(kAdobe), romm = readBytes(kRomm);
    Bytes broken = adobe;
    broken.resize(100);
    ColourConverter converter;
    Frame frame{2, 1, 100, Bytes{50, 50, 200, 255, 10, 20, 30, 255}};
    EXPECT_TRUE(converter.convertFrame(ByteView(adobe), frame));
    EXPECT_TRUE(converter.convertFrame(ByteView(adobe), frame));
    EXPECT_EQ(converter.transformCount(), 1u);
    EXPECT_TRUE(converter.convertFrame(ByteView(romm), frame));
    EXPECT_EQ(converter.transformCount(), 2u);
    const Bytes before = frame.pixels;
    EXPECT_FALSE(converter.convertFrame(ByteView(broken), frame));
    EXPECT_FALSE(converter.convertFrame(ByteView(readBytes(kCmyk)), frame)) << "a CMYK profile on RGB pixels";
    EXPECT_EQ(frame.pixels, before);
    EXPECT_EQ(converter.transformCount(), 2u);
}

// A CICP description of BT.709 primaries with the BT.709 transfer is what colord's Rec709
// profile describes: the engine's conversion through the built profile matches ImageMagick's
// through colord's.
TEST(ColourEngine, CicpProfilesAgainstDebiansProfileOfTheSameSpace) {
    const Bytes built = profileFromCicp(Cicp{1, 1, 1, true});
    ASSERT_FALSE(built.empty());
    EXPECT_FALSE(isSrgbProfile(ByteView(built)));
    EXPECT_EQ(iccProfileDescription(ByteView(built)), L"CICP 1/1/1");
    TempDir dir;
    const std::string file = dir.file("r.png");
    ASSERT_EQ(run("convert -seed 5 -size 24x16 plasma: -depth 8 -profile " + q(kRec709) + " " + q(file)), 0);
    const Rgba want = imageMagickToSrgb(file, dir);
    Rgba source;
    ASSERT_TRUE(readWithImageMagick(file, source));
    Frame frame;
    ASSERT_TRUE(allocateFrame(frame, source.width, source.height));
    rgbaToPremultipliedBgra(source.pixels.data(), source.pixels.size() / 4, frame.pixels.data());
    ColourConverter converter;
    ASSERT_TRUE(converter.convertFrame(ByteView(built), frame));
    EXPECT_LE(largestDifference(frameToRgba(frame), want), 2);
}

TEST(ColourEngine, CicpCodePoints) {
    // sRGB already, or unknown: no profile.
    for (const Cicp c : {Cicp{1, 13, 6, true}, Cicp{2, 2, 2, true}, Cicp{1, 2, 0, false}, Cicp{3, 13, 0, true},
                         Cicp{9, 3, 9, true}, Cicp{200, 1, 1, true}})
        EXPECT_TRUE(profileFromCicp(c).empty()) << c.primaries << "/" << c.transfer;
    EXPECT_EQ(cicpDescription(Cicp{9, 16, 9, false}), L"BT.2020, PQ");
    EXPECT_EQ(cicpDescription(Cicp{12, 13, 0, true}), L"Display P3, sRGB transfer");

    // Wider primaries than sRGB's: a saturated red of Display P3 or BT.2020 is redder than sRGB can
    // show, so it clips to full red; a neutral grey stays neutral and keeps its level with the
    // sRGB transfer.
    ColourConverter converter;
    for (const Cicp c : {Cicp{12, 13, 0, true}, Cicp{9, 13, 9, true}}) {
        const Bytes profile = profileFromCicp(c);
        ASSERT_FALSE(profile.empty());
        Frame frame{2, 1, 100, Bytes{0, 0, 255, 255, 128, 128, 128, 255}};
        ASSERT_TRUE(converter.convertFrame(ByteView(profile), frame));
        EXPECT_EQ(frame.pixels[2], 255);
        EXPECT_LE(frame.pixels[1] + frame.pixels[0], 2);
        for (int ch = 4; ch < 7; ++ch) EXPECT_NEAR(frame.pixels[ch], 128, 1) << c.primaries;
    }
    // PQ: 203 cd/m² (signal 0.58) is the reference white; black stays black; 10000 cd/m² is white.
    const Bytes pq = profileFromCicp(Cicp{9, 16, 9, false});
    ASSERT_FALSE(pq.empty());
    const uint8_t level203 = static_cast<uint8_t>(0.5807 * 255 + 0.5);
    Frame frame{3, 1, 100, Bytes{0, 0, 0, 255, level203, level203, level203, 255, 255, 255, 255, 255}};
    ASSERT_TRUE(converter.convertFrame(ByteView(pq), frame));
    EXPECT_LE(frame.pixels[0], 1);
    EXPECT_GE(frame.pixels[4], 225) << "the reference white, rolled off a little";
    EXPECT_EQ(frame.pixels[8], 255);
    // HLG's 75 % signal is its reference white.
    const Bytes hlg = profileFromCicp(Cicp{9, 18, 9, false});
    ASSERT_FALSE(hlg.empty());
    Frame h{1, 1, 100, Bytes{191, 191, 191, 255}};
    ASSERT_TRUE(converter.convertFrame(ByteView(hlg), h));
    EXPECT_GE(h.pixels[0], 225);
}

namespace {

// The largest difference of a premultiplied frame from the reference's straight colours
// premultiplied, measured in the reference's straight levels: a channel off by d at alpha a
// counts d * 255 / a (so a dark colour at a low alpha that lost its levels shows as it looks
// once shown larger or composed over black), premultiplied values within 1 counting as equal.
// Alphas must agree exactly.
int largestStraightError(const Frame& frame, const Rgba& want) {
    const Rgba got = frameToRgba(frame);
    const Rgba ref = premultiplied(want);
    EXPECT_EQ(got.pixels.size(), ref.pixels.size());
    if (got.pixels.size() != ref.pixels.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i + 3 < got.pixels.size(); i += 4) {
        const int a = ref.pixels[i + 3];
        EXPECT_EQ(got.pixels[i + 3], a) << "alpha of pixel " << i / 4;
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(got.pixels[i + c] - ref.pixels[i + c]);
            if (d > 1) worst = std::max(worst, (d * 255 + a - 1) / a);
        }
    }
    return worst;
}

}  // namespace

// Semi-transparent pixels of every alpha from 1 to 254 in dark, saturated colours, through each
// built-in route that decodes straight colours: the colours are converted before they are
// premultiplied, as Little CMS (through ImageMagick) converts the straight pixels. The reference
// decoders' own output (the encoders here are lossless) with the profile assigned is the source.
TEST(ColourEngine, TranslucentPixelsConvertBeforeTheyArePremultiplied) {
    TempDir dir;
    // 64 x 20: 1280 pixels, alpha 1 + (x + 64 y) mod 254; colours a dark plasma.
    ASSERT_EQ(run("cd " + dir.path() + " && convert -seed 11 -size 64x20 plasma: -evaluate multiply 0.45 "
                  "\\( -size 64x20 xc: -fx '(1 + (i + 64 * j) % 254) / 255' \\) -alpha off -compose CopyOpacity "
                  "-composite -depth 8 PNG32:plain.png"),
              0);
    struct Case {
        const char* label;
        std::string profile;
        const char* file;
        std::string make;       // from plain.png (and profiled.png, plain.png with the profile attached)
        std::string reference;  // the straight pixels the file decodes to, as a PNG without profile
    };
    const Case cases[] = {
        {"ProPhoto PNG", kProPhotoV4, "p.png", "cp profiled.png p.png", "cp plain.png ref.png"},
        {"ROMM PNG", kRomm, "r.png", "cp profiled.png r.png", "cp plain.png ref.png"},
        {"Adobe RGB WebP", kAdobe, "a.webp", "cwebp -quiet -lossless -exact -metadata icc profiled.png -o a.webp",
         "dwebp -quiet a.webp -pam -o ref.pam && convert ref.pam PNG32:ref.png"},
        {"ProPhoto WebP", kProPhotoV4, "p.webp", "cwebp -quiet -lossless -exact -metadata icc profiled.png -o p.webp",
         "dwebp -quiet p.webp -pam -o ref.pam && convert ref.pam PNG32:ref.png"},
        {"ProPhoto AVIF", kProPhotoV4, "p.avif", "avifenc -s 9 -l profiled.png p.avif > /dev/null",
         "avifdec -d 8 p.avif dec.png > /dev/null && convert dec.png +profile '*' PNG32:ref.png"},
        {"ProPhoto JPEG XL", kProPhotoV4, "p.jxl", "cjxl -q 100 profiled.png p.jxl > /dev/null 2>&1",
         "djxl p.jxl dec.png > /dev/null 2>&1 && convert dec.png +profile '*' PNG32:ref.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("cd " + dir.path() + " && rm -f ref.* dec.* && convert plain.png -profile " + q(c.profile) +
                      " PNG32:profiled.png && " + c.make + " && " + c.reference),
                  0);
        // The reference: the straight pixels with the profile assigned, converted to sRGB.
        ASSERT_EQ(run("cd " + dir.path() + " && convert ref.png -profile " + q(c.profile) +
                      " -intent Perceptual -black-point-compensation -profile " + q(kSrgb) +
                      " -depth 8 PNG32:want.png"),
                  0);
        Rgba want;
        ASSERT_TRUE(readWithImageMagick(dir.file("want.png"), want));
        ConversionWatcher watcher;
        const LoadedImage image = loadNative(dir.file(c.file), true);
        ASSERT_EQ(image.frames.size(), 1u);
        ASSERT_EQ(watcher.events.size(), 1u);
        EXPECT_TRUE(watcher.events[0].converted);
        EXPECT_LE(largestStraightError(image.frames[0], want), 2);
    }
}

// CMYK and YCCK JPEGs with a CMYK profile of one APP2 segment (ghostscript's 5 KB PostScript
// CMYK) and of three (its 187 KB SWOP profile): Adobe's inverted CMYK and YCCK, and CMYK stored
// as it is (no Adobe marker), through the loader natively, against Little CMS's tificc on the
// same ink values (perceptual, black-point compensation).
TEST(ColourEngine, CmykJpegsConvertThroughTheirProfileAsTificcDoes) {
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() + " && convert -seed 3 -size 48x32 plasma: -colorspace CMYK -depth 8 cmyk:ink.raw"), 0);
    // Writes the JPEG (STORAGE: ycck, adobe or plain) and the ink values it decodes to as a TIFF;
    // Pillow reads CMYK JPEGs as Adobe stores them, so the plain file's values are inverted back.
    writeText(dir.file("make.py"), R"(import sys
from PIL import Image
storage, profile, out = sys.argv[1], sys.argv[2], sys.argv[3]
ink = Image.frombytes("CMYK", (48, 32), open("ink.raw", "rb").read())
icc = open(profile, "rb").read()
if storage == "plain":
    Image.eval(ink, lambda v: 255 - v).save("adobe.jpg", quality=95, icc_profile=icc)
    data = open("adobe.jpg", "rb").read()
    kept, i = bytearray(data[:2]), 2
    while data[i + 1] != 0xDA:
        length = 2 + (data[i + 2] << 8 | data[i + 3])
        if data[i + 1] != 0xEE:  # the Adobe segment left out
            kept += data[i:i + length]
        i += length
    open(out, "wb").write(kept + data[i:])
elif storage == "adobe":
    ink.save(out, quality=95, icc_profile=icc)
decoded = Image.open(out)
assert decoded.mode == "CMYK"
if storage == "plain":
    decoded = Image.eval(decoded, lambda v: 255 - v)
decoded.save("decoded.tif")
)");
    const std::string kPostScriptCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    struct Case {
        const char* label;
        std::string profile;
        const char* storage;
        size_t segments;
    };
    const Case cases[] = {
        {"YCCK, one segment", kPostScriptCmyk, "ycck", 1},   {"YCCK, three segments", kCmyk, "ycck", 3},
        {"Adobe CMYK, one segment", kPostScriptCmyk, "adobe", 1}, {"Adobe CMYK, three segments", kCmyk, "adobe", 3},
        {"plain CMYK, one segment", kPostScriptCmyk, "plain", 1}, {"plain CMYK, three segments", kCmyk, "plain", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.file(std::string(c.storage) + std::to_string(c.segments) + ".jpg");
        if (std::string(c.storage) == "ycck") {
            // ImageMagick writes CMYK JPEGs as Adobe's YCCK.
            ASSERT_EQ(run("cd " + dir.path() + " && convert -size 48x32 -depth 8 cmyk:ink.raw -profile " + q(c.profile) +
                          " -quality 95 " + q(file)),
                      0);
        }
        ASSERT_EQ(run("cd " + dir.path() + " && /usr/bin/python3 make.py " + c.storage + " " + q(c.profile) + " " + q(file) +
                      " && tificc -t0 -b -i" + q(c.profile) + " decoded.tif want.tif > /dev/null"),
                  0);
        ASSERT_EQ(jpegIccProfile(ByteView(readBytes(file))), readBytes(c.profile));
        Rgba want;
        ASSERT_TRUE(readWithImageMagick(dir.file("want.tif"), want));
        ConversionWatcher watcher;
        const LoadedImage image = loadNative(file, true);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_LE(largestDifference(frameToRgba(image.frames[0]), want), 2);
        EXPECT_EQ(image.colorProfileText, exiftoolDescription(c.profile));
        ASSERT_EQ(watcher.events.size(), 1u);
        EXPECT_TRUE(watcher.events[0].cmyk);
        EXPECT_TRUE(watcher.events[0].converted);
    }
}

// The chromaticity-derived matrices take their luma weights from the primaries: those of BT.709
// and BT.2020 come out as the weights their own matrices state.
TEST(ColourEngine, LumaWeightsFromThePrimaries) {
    struct Case {
        uint16_t primaries;
        double kr, kb;
    };
    for (const Case c : {Case{1, 0.2126, 0.0722}, Case{9, 0.2627, 0.0593}, Case{5, 0.2220, 0.0713}}) {
        double kr = 0, kb = 0;
        ASSERT_TRUE(cicpLumaWeights(c.primaries, kr, kb)) << c.primaries;
        EXPECT_NEAR(kr, c.kr, 0.0005) << c.primaries;
        EXPECT_NEAR(kb, c.kb, 0.0005) << c.primaries;
    }
    double kr = 0, kb = 0;
    EXPECT_FALSE(cicpLumaWeights(200, kr, kb));
}
