// Tone mapping: the exposure from the 99.5th percentile of sampled luminance, the sRGB curve,
// coverage and premultiplication, and the Radiance route that feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "core/tone_map.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Bgra {
    int b, g, r, a;
    friend bool operator==(const Bgra&, const Bgra&) = default;
};

std::ostream& operator<<(std::ostream& os, const Bgra& p) {
    return os << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}

Bgra pixel(const Frame& f, size_t index) {
    const uint8_t* p = f.pixels.data() + index * 4;
    return {p[0], p[1], p[2], p[3]};
}

Bgra mapOne(float r, float g, float b, float a) {
    const float rgba[4] = {r, g, b, a};
    Frame f;
    EXPECT_TRUE(toneMapToFrame(rgba, 1, 1, f));
    return pixel(f, 0);
}

// A picture of grey pixels, dark (0.5) or bright (8), with a pattern chosen by index.
std::vector<float> greyPattern(size_t count, bool (*bright)(size_t)) {
    std::vector<float> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const float v = bright(i) ? 8.0f : 0.5f;
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        rgba[i * 4 + 3] = 1.0f;
    }
    return rgba;
}

}  // namespace

TEST(ToneMap, SinglePixelsThroughCurveAndCoverage) {
    // One pixel whose luminance stays at or below 1 is its own percentile and is not scaled.
    struct Case {
        const char* what;
        float r, g, b, a;
        Bgra expected;
    };
    const Case cases[] = {
        {"0.5 through the curve is 188", 0.5f, 0.5f, 0.5f, 1.0f, {188, 188, 188, 255}},
        {"0.0031308 takes the linear branch", 0.0031308f, 0.0031308f, 0.0031308f, 1.0f, {10, 10, 10, 255}},
        // 0.002 is 7 on the linear branch and would be 6 on the power branch.
        {"0.002 is linear", 0.002f, 0.002f, 0.002f, 1.0f, {7, 7, 7, 255}},
        {"1 and more are 255, 0 and negatives 0", 1.0f, 0.0f, -3.0f, 1.0f, {0, 0, 255, 255}},
        {"above 1 in one channel", 2.0f, 0.25f, 0.0f, 1.0f, {0, 137, 255, 255}},
        {"NaN and infinite colours", kNaN, kInf, -kInf, 1.0f, {0, 255, 0, 255}},
        {"alpha 0.5 premultiplies the encoded red", 1.0f, 0.0f, 0.0f, 0.5f, {0, 0, 128, 128}},
        {"alpha 0.5 on 0.5 grey", 0.5f, 0.5f, 0.5f, 0.5f, {94, 94, 94, 128}},
        {"NaN alpha is opaque", 0.5f, 0.5f, 0.5f, kNaN, {188, 188, 188, 255}},
        {"infinite alpha is opaque", 0.5f, 0.5f, 0.5f, kInf, {188, 188, 188, 255}},
        {"negative infinite alpha is opaque", 0.5f, 0.5f, 0.5f, -kInf, {188, 188, 188, 255}},
        {"alpha -1 is transparent black", 1.0f, 1.0f, 1.0f, -1.0f, {0, 0, 0, 0}},
        {"alpha above 1 is 1", 0.5f, 0.5f, 0.5f, 7.0f, {188, 188, 188, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(mapOne(c.r, c.g, c.b, c.a), c.expected) << c.what;
}

TEST(ToneMap, LookedUpCurveMatchesTheFormulaOverEveryOctave) {
    // Greys from 1e-7 to 1 in steps of 0.01 % (the brightest is 1, so the exposure is 1), against
    // the curve in double precision: never more than 1 apart, and equal wherever the exact value
    // is not within 0.25 of a rounding boundary.
    std::vector<float> rgba;
    for (double v = 1e-7; v <= 1.0; v *= 1.0001) rgba.insert(rgba.end(), {float(v), float(v), float(v), 1.0f});
    rgba.insert(rgba.end(), {1.0f, 1.0f, 1.0f, 1.0f});
    const int32_t count = static_cast<int32_t>(rgba.size() / 4);
    Frame f;
    ASSERT_TRUE(toneMapToFrame(rgba.data(), count, 1, f));
    int farOff = 0, offNearBoundary = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double v = rgba[static_cast<size_t>(i) * 4];
        const double exact = 255.0 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
        const int got = pixel(f, static_cast<size_t>(i)).g;
        const int rounded = static_cast<int>(exact + 0.5);
        if (std::abs(got - rounded) > 1) ++farOff;
        if (got != rounded && std::abs(exact - std::floor(exact) - 0.5) > 0.25) ++offNearBoundary;
    }
    EXPECT_EQ(farOff, 0);
    EXPECT_EQ(offNearBoundary, 0);
}

TEST(ToneMap, PercentileOfFourDividesByFour) {
    // 1000 pixels: the 99.5th percentile is the 996th smallest luminance, here 4.
    std::vector<float> rgba;
    auto add = [&](float v, int n) {
        for (int i = 0; i < n; ++i) rgba.insert(rgba.end(), {v, v, v, 1.0f});
    };
    add(0.5f, 994);
    add(2.0f, 1);
    add(4.0f, 4);
    add(100.0f, 1);
    Frame f;
    ASSERT_TRUE(toneMapToFrame(rgba.data(), 40, 25, f));
    EXPECT_EQ(pixel(f, 994), (Bgra{188, 188, 188, 255}));  // 2 / 4 = 0.5
    EXPECT_EQ(pixel(f, 995), (Bgra{255, 255, 255, 255}));  // 4 / 4
    EXPECT_EQ(pixel(f, 999), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(pixel(f, 0), mapOne(0.125f, 0.125f, 0.125f, 1.0f));
    // The same picture with the bright pixels moved about gives the same frame: order does not matter.
    std::swap_ranges(rgba.begin(), rgba.begin() + 24, rgba.end() - 24);
    Frame shuffled;
    ASSERT_TRUE(toneMapToFrame(rgba.data(), 40, 25, shuffled));
    EXPECT_EQ(pixel(shuffled, 0), (Bgra{188, 188, 188, 255}));
    EXPECT_EQ(pixel(shuffled, 1), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(pixel(shuffled, 999), mapOne(0.125f, 0.125f, 0.125f, 1.0f));
}

TEST(ToneMap, NonFiniteLuminanceIsLeftOutOfTheEstimate) {
    // Without the infinite pixels left out, the percentile would be infinite and everything black.
    std::vector<float> rgba = {2.0f, 2.0f, 2.0f, 1.0f, kInf, 0.0f, 0.0f, 1.0f, kNaN, 1.0f, 1.0f, 1.0f};
    Frame f;
    ASSERT_TRUE(toneMapToFrame(rgba.data(), 3, 1, f));
    EXPECT_EQ(pixel(f, 0), (Bgra{255, 255, 255, 255}));
    EXPECT_EQ(pixel(f, 1), (Bgra{0, 0, 255, 255}));
    // Negative luminance stays in the list: of two samples the larger is the percentile.
    std::vector<float> dark = {-8.0f, -8.0f, -8.0f, 1.0f, 2.0f, 2.0f, 2.0f, 1.0f};
    ASSERT_TRUE(toneMapToFrame(dark.data(), 2, 1, f));
    EXPECT_EQ(pixel(f, 1), (Bgra{255, 255, 255, 255}));
}

TEST(ToneMap, AllNaNPictureIsOpaqueBlack) {
    std::vector<float> rgba(6 * 4, kNaN);
    Frame f;
    ASSERT_TRUE(toneMapToFrame(rgba.data(), 3, 2, f));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(pixel(f, i), (Bgra{0, 0, 0, 255})) << i;
}

TEST(ToneMap, SamplingStepGrowsWithThePicture) {
    // Dark pixels map to 188 only when no bright pixel is sampled (exposure 1); otherwise the
    // bright 8 sets the exposure to 1/8.
    const Bgra unscaled{188, 188, 188, 255};
    const Bgra scaled = mapOne(0.0625f, 0.0625f, 0.0625f, 1.0f);
    ASSERT_NE(scaled, unscaled);
    struct Case {
        const char* what;
        int width, height;
        bool (*bright)(size_t);
        Bgra darkPixel;
    };
    const Case cases[] = {
        // 199,999 pixels: every pixel is sampled, so the odd bright ones count.
        {"199,999 samples all", 199999, 1, [](size_t i) { return i % 2 == 1; }, scaled},
        // 200,000 pixels: every second pixel, all of them dark.
        {"200,000 samples every second", 400, 500, [](size_t i) { return i % 2 == 1; }, unscaled},
        {"200,000 with the bright ones on the samples", 400, 500, [](size_t i) { return i % 2 == 0; }, scaled},
        // 1,000,000 pixels: every tenth.
        {"1,000,000 samples every tenth", 1000, 1000, [](size_t i) { return i % 10 != 0; }, unscaled},
        {"1,000,000 sees a bright every twentieth", 1000, 1000, [](size_t i) { return i % 20 == 10; }, scaled},
    };
    for (const Case& c : cases) {
        const size_t count = static_cast<size_t>(c.width) * c.height;
        const std::vector<float> rgba = greyPattern(count, c.bright);
        Frame f;
        ASSERT_TRUE(toneMapToFrame(rgba.data(), c.width, c.height, f)) << c.what;
        const size_t dark = c.bright(0) ? 1 : 0;
        EXPECT_EQ(pixel(f, dark), c.darkPixel) << c.what;
    }
}

TEST(ToneMap, RefusesSizesBeyondTheFrameLimit) {
    const float one[4] = {1, 1, 1, 1};
    Frame f;
    f.width = 3;
    EXPECT_FALSE(toneMapToFrame(one, 65536, 8193, f));
    EXPECT_FALSE(toneMapToFrame(one, 0, 1, f));
    EXPECT_EQ(f.width, 3);
    EXPECT_TRUE(f.pixels.empty());
}

namespace {

// A flat (uncompressed) Radiance picture; each pixel's mantissas and exponent as stored.
std::vector<uint8_t> radiance(int width, int height, const std::vector<std::array<uint8_t, 4>>& rgbe,
                              const std::string& magic = "#?RADIANCE", const std::string& format = "32-bit_rle_rgbe") {
    const std::string header = magic + "\nFORMAT=" + format + "\n\n-Y " + std::to_string(height) + " +X " +
                               std::to_string(width) + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (const auto& p : rgbe) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ToneMap, RadianceRouteToneMapsTheLibraryFloats) {
    TempDir dir;
    // Mantissa 128 with exponent 129 is 1.0; each exponent step doubles it. 2 x 2 pixels of 2, 4,
    // 0.5 and 1: the percentile of four samples is the largest, 4.
    for (const std::string magic : {"#?RADIANCE", "#?RGBE"}) {
        writeBytes(dir.file("a.HDR"), radiance(2, 2, {{128, 128, 128, 130}, {128, 128, 128, 131},
                                                      {128, 128, 128, 128}, {128, 0, 0, 129}}, magic));
        LoadedImage image;
        std::wstring error;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file("a.HDR")), false, image, error)) << magic;
        EXPECT_EQ(image.formatName, L"Radiance HDR");
        ASSERT_EQ(image.frames.size(), 1u);
        const Frame& f = image.frames[0];
        EXPECT_EQ(pixel(f, 0), (Bgra{188, 188, 188, 255}));
        EXPECT_EQ(pixel(f, 1), (Bgra{255, 255, 255, 255}));
        EXPECT_EQ(pixel(f, 2), mapOne(0.125f, 0.125f, 0.125f, 1.0f));
        EXPECT_EQ(pixel(f, 3), mapOne(0.25f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(f.delayMs, 100u);
    }
}

TEST(ToneMap, HighDynamicRangeModeReadsOtherPicturesThroughTheGammaConversion) {
    TempDir dir;
    // An 8-bit grey of 128 becomes (128 / 255)^2.2 in linear light and comes back near 128; read
    // without the conversion it would show as 188.
    ASSERT_EQ(run("convert -size 3x2 xc:'rgb(128,128,128)' -depth 8 png:" + dir.file("grey.hdr")), 0);
    LoadedImage image;
    std::wstring error;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("grey.hdr")), false, image, error));
    EXPECT_EQ(image.formatName, L"Radiance HDR");
    const Bgra p = pixel(image.frames[0], 5);
    EXPECT_NEAR(p.g, 128, 2);
    EXPECT_EQ(p.a, 255);
    // A Radiance file in an unknown pixel format fails the route; nothing else reads it either.
    writeBytes(dir.file("bad.hdr"), radiance(1, 1, {{1, 2, 3, 4}}, "#?RADIANCE", "32-bit_rle_xyze"));
    LoadedImage bad;
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("bad.hdr")), false, bad, error));
    EXPECT_EQ(error, kUnsupportedImageText);
}

TEST(ToneMap, RadianceSizeMustFitTheData) {
    TempDir dir;
    std::wstring error;
    // The library fills a short flat picture with black: a missing last pixel still loads.
    writeBytes(dir.file("short.hdr"), radiance(2, 2, {{128, 128, 128, 128}, {128, 128, 128, 128}, {0, 0, 0, 0}}));
    LoadedImage shortImage;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("short.hdr")), false, shortImage, error));
    EXPECT_EQ(shortImage.frames[0].pixels[12 + 3], 255);
    // 16,000,000 x 7 pixels declared over a dozen bytes would cost gigabytes: refused.
    writeBytes(dir.file("huge.hdr"), radiance(7, 16000000, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
    LoadedImage huge;
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("huge.hdr")), false, huge, error));
}

TEST(ToneMap, RadianceTruncationSweep) {
    // Every prefix of run-length and flat Radiance files made by ImageMagick ends, decoded or
    // refused; a cut inside a run-length scanline would otherwise keep the library reading
    // zeroes for ever.
    TempDir dir;
    ASSERT_EQ(run("convert -size 9x3 gradient:red-blue " + dir.file("rle.hdr")), 0);
    ASSERT_EQ(run("convert -size 4x2 gradient:red-blue " + dir.file("flat.hdr")), 0);
    const DecodeFn asFrame = [](ByteView b, Frame& frame) {
        LoadedImage image;
        if (!decodeWithStb(b, image, StbMode::HighDynamicRange)) return false;
        frame = std::move(image.frames.at(0));
        return true;
    };
    const DecodeFn general = [](ByteView b, Frame& frame) {
        LoadedImage image;
        if (!decodeWithStb(b, image, StbMode::General)) return false;
        frame = std::move(image.frames.at(0));
        return true;
    };
    for (const std::string name : {"rle.hdr", "flat.hdr"}) {
        const std::vector<uint8_t> bytes = readBytes(dir.file(name));
        EXPECT_GE(truncationSweep(asFrame, bytes), 1u) << name;
        EXPECT_GE(truncationSweep(general, bytes), 1u) << name;
    }
    // A scanline cut after its run-length header is refused.
    std::vector<uint8_t> rle = readBytes(dir.file("rle.hdr"));
    const std::string size = "+X 9\n";
    const auto data = std::search(rle.begin(), rle.end(), size.begin(), size.end()) + size.size();
    ASSERT_EQ(*data, 2);
    rle.erase(data + 4, rle.end());
    LoadedImage image;
    EXPECT_FALSE(decodeWithStb(ByteView(rle.data(), rle.size()), image, StbMode::HighDynamicRange));
}
