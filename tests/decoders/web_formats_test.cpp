// WebP and AVIF decoders on files written at test time by Debian's encoders (cwebp, webpmux,
// avifenc); what they carry besides pixels (profiles, orientation, sample depth) checked against
// exiftool and avifdec. Pixels themselves: tests/decoders/web_formats_check.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "decoders/avif_decoder.h"
#include "decoders/webp.h"
#include "load/dispatcher.h"
#include "core/text.h"
#include "reference_compare.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Source pictures made with ImageMagick in the test's folder.
void makeSources(const TempDir& dir) {
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 40x30 gradient:'#d02010'-'#1040e0' PNG24:rgb.png"
                  " && convert -size 40x30 gradient:white-black gray.png"
                  " && convert rgb.png gray.png -alpha off -compose CopyOpacity -composite PNG32:rgba.png"),
              0);
}

using Decoder = bool (*)(ByteView, LoadedImage&);

// A whole-file decoder as a DecodeFn that keeps the first frame.
DecodeFn firstFrameOf(Decoder decode) {
    return [decode](ByteView bytes, Frame& frame) {
        LoadedImage image;
        if (!decode(bytes, image)) return false;
        EXPECT_FALSE(image.frames.empty());
        for (const Frame& f : image.frames) {
            EXPECT_EQ(f.pixels.size(), size_t(f.width) * size_t(f.height) * 4);
        }
        frame = std::move(image.frames.front());
        return true;
    };
}

}  // namespace

TEST(WebFormats, EmbeddedIccProfilesReachTheImageAsStored) {
    TempDir dir;
    makeSources(dir);
    const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    ASSERT_EQ(run("cd " + dir.path() + " && convert rgb.png -profile " + icc +
                  " PNG24:profiled.png && cwebp -quiet -metadata icc profiled.png -o p.webp"
                  " && exiftool -q -b -ICC_Profile p.webp > p.icc && avifenc -s 9 --icc p.icc rgb.png p.avif >/dev/null"),
              0);
    const std::vector<uint8_t> profile = readBytes(dir.file("p.icc"));
    ASSERT_GT(profile.size(), 128u);
    std::string description;
    {
        FILE* pipe = popen(("exiftool -s3 -ProfileDescription " + dir.file("p.icc")).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        if (fgets(line, sizeof line, pipe)) description = line;
        pclose(pipe);
        while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) description.pop_back();
    }
    ASSERT_FALSE(description.empty());
    struct Case {
        const char* file;
        Decoder decode;
    };
    for (const Case c : {Case{"p.webp", decodeWebp}, Case{"p.avif", decodeAvif}}) {
        const std::vector<uint8_t> bytes = readBytes(dir.file(c.file));
        LoadedImage image;
        ASSERT_TRUE(c.decode(ByteView(bytes), image)) << c.file;
        EXPECT_EQ(image.iccProfile, profile) << c.file;
        EXPECT_EQ(image.colorProfileText, fromUtf8(description)) << c.file;
    }
    // Without a profile the field stays empty.
    ASSERT_EQ(run("cd " + dir.path() + " && cwebp -quiet rgb.png -o plain.webp"), 0);
    LoadedImage plain;
    ASSERT_TRUE(decodeWebp(ByteView(readBytes(dir.file("plain.webp"))), plain));
    EXPECT_TRUE(plain.iccProfile.empty());
    EXPECT_TRUE(plain.colorProfileText.empty());
}

TEST(WebFormats, WebpExifOrientationIsReadNotApplied) {
    TempDir dir;
    makeSources(dir);
    for (int orientation : {1, 3, 6, 8}) {
        const std::string name = "o" + std::to_string(orientation) + ".webp";
        ASSERT_EQ(run("cd " + dir.path() + " && cwebp -quiet rgb.png -o " + name +
                      " && exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " " + name),
                  0);
        LoadedImage image;
        ASSERT_TRUE(loadFile(dir.file(name), image));
        EXPECT_EQ(image.formatName, L"WebP");
        EXPECT_EQ(image.orientation, uint32_t(orientation));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 40) << "the frame keeps the stored order";
    }
}

// Lossless 10- and 12-bit AVIF keeps the samples avifdec reads back; each becomes the nearest
// 8-bit value, which for many samples is not the one dropping the low bits gives.
TEST(WebFormats, DeepAvifSamplesAreRoundedToEightBits) {
    TempDir dir;
    for (int bits : {10, 12}) {
        // A 16-bit ramp from left to right with one column per level of the file's depth, made
        // with ImageMagick (whose gradients run downwards).
        const int levels = 1 << bits;
        const std::string b = std::to_string(bits), w = std::to_string(levels);
        ASSERT_EQ(run("cd " + dir.path() + " && convert -size 2x" + w + " -depth 16 gradient:'#ffffff'-'#000000' -rotate 90 PNG48:ramp" +
                      b + ".png && avifenc -s 9 -l -d " + b + " ramp" + b + ".png r" + b +
                      ".avif >/dev/null 2>&1 && avifdec -d 16 r" + b + ".avif r" + b + ".png >/dev/null && pngtopam r" + b +
                      ".png > r" + b + ".pnm && pamtopam < r" + b + ".pnm | pamdepth 65535 > r" + b + ".pam"),
                  0);
        // avifdec's 16-bit output scales the file's samples to 0..65535: read them back.
        std::vector<uint8_t> pam = readBytes(dir.file("r" + b + ".pam"));
        const std::string text(pam.begin(), pam.end());
        const size_t end = text.find("ENDHDR\n");
        ASSERT_NE(end, std::string::npos);
        const uint8_t* samples = pam.data() + end + 7;
        const std::vector<uint8_t> bytes = readBytes(dir.file("r" + b + ".avif"));
        LoadedImage image;
        ASSERT_TRUE(decodeAvif(ByteView(bytes), image)) << bits;
        const Frame& f = image.frames.at(0);
        ASSERT_EQ(f.width, levels);
        ASSERT_EQ(f.height, 2);
        const uint32_t max = (1u << bits) - 1;
        int differsFromTruncation = 0;
        for (int x = 0; x < levels; ++x) {
            const size_t at = size_t(x) * 3 * 2;  // first row, red
            const uint32_t v16 = (uint32_t(samples[at]) << 8) | samples[at + 1];
            const uint32_t sample = static_cast<uint32_t>(std::lround(v16 * double(max) / 65535.0));
            const uint8_t want = static_cast<uint8_t>(std::lround(sample * 255.0 / max));
            EXPECT_EQ(f.pixels[size_t(x) * 4 + 2], want) << bits << " bits, x " << x << ", sample " << sample;
            if (want != (sample >> (bits - 8))) ++differsFromTruncation;
        }
        EXPECT_GT(differsFromTruncation, 0) << "the ramp must tell rounding from truncation";
    }
}

TEST(WebFormats, AnimatedWebpCarriesDelaysAndStaysWithinTheFrameLimits) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && cwebp -quiet -lossless rgb.png -o a.webp && cwebp -quiet -lossless rgba.png -o b.webp"
                  " && webpmux -frame a.webp +15+0+0+0-b -frame b.webp +19+0+0+0+b -frame a.webp +20+0+0+1-b"
                  " -frame b.webp +250 -loop 0 -o anim.webp"),
              0);
    LoadedImage image;
    ASSERT_TRUE(loadFile(dir.file("anim.webp"), image));
    EXPECT_EQ(image.formatName, L"WebP (animated)");
    EXPECT_TRUE(image.isAnimation);
    ASSERT_EQ(image.frames.size(), 4u);
    std::vector<uint32_t> delays;
    for (const Frame& f : image.frames) delays.push_back(f.delayMs);
    EXPECT_EQ(delays, (std::vector<uint32_t>{100, 100, 20, 250})) << "below 20 ms plays for 100 ms";
    // Frame 1 blends the alpha ramp over the opaque first frame: opaque everywhere. Frame 2 is
    // cleared to transparent afterwards, so the ramp of frame 3 stays see-through.
    auto minAlpha = [](const Frame& f) {
        uint8_t m = 255;
        for (size_t i = 3; i < f.pixels.size(); i += 4) m = std::min(m, f.pixels[i]);
        return m;
    };
    EXPECT_EQ(minAlpha(image.frames[1]), 255);
    EXPECT_LT(minAlpha(image.frames[3]), 10);
    EXPECT_TRUE(image.hasTransparency);
}

TEST(WebFormats, EveryPrefixAndDamageFailsCleanly) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && cwebp -quiet -q 50 rgba.png -o lossy.webp && cwebp -quiet -lossless rgba.png -o lossless.webp"
                  " && webpmux -frame lossy.webp +50 -frame lossless.webp +50 -o anim.webp"
                  " && avifenc -s 10 rgba.png a.avif >/dev/null"),
              0);
    struct Case {
        const char* file;
        Decoder decode;
    };
    for (const Case c : {Case{"lossy.webp", decodeWebp}, Case{"lossless.webp", decodeWebp},
                         Case{"anim.webp", decodeWebp}, Case{"a.avif", decodeAvif}}) {
        std::vector<uint8_t> bytes = readBytes(dir.file(c.file));
        ASSERT_FALSE(bytes.empty());
        const DecodeFn fn = firstFrameOf(c.decode);
        EXPECT_GE(truncationSweep(fn, bytes), 1u) << c.file << ": the whole file decodes";
        // Every byte after the headers overwritten in turn.
        for (size_t i = 16; i < bytes.size(); i += 7) {
            std::vector<uint8_t> damaged = bytes;
            damaged[i] ^= 0x5A;
            Frame frame;
            fn(ByteView(damaged), frame);
        }
    }
}

TEST(WebFormats, RefusedFilesGoOnToThePlatformDecoder) {
    TempDir dir;
    writeBytes(dir.file("bad.webp"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'});
    writeBytes(dir.file("bad.avifs"), {0, 0, 0, 12, 'f', 't', 'y', 'p', 'a', 'v', 'i', 's'});
    for (const char* name : {"bad.webp", "bad.avifs"}) {
        int platformDecodes = 0;
        ImagingPlatform platform;
        platform.openDecoder = [](const std::wstring&) {
            return PlatformDecoder(new int(1), [](void* v) { delete static_cast<int*>(v); });
        };
        platform.decode = [&platformDecodes](const PlatformDecoder&, bool, LoadedImage& image) {
            ++platformDecodes;
            Frame f;
            allocateFrame(f, 1, 1);
            image.frames.push_back(std::move(f));
            image.formatName = L"PLATFORM";
            return true;
        };
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(name)), true, image, failure, platform)) << name;
        EXPECT_EQ(platformDecodes, 1) << name;
        EXPECT_EQ(image.formatName, L"PLATFORM") << name;
    }
}
