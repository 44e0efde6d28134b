// The display scaler against ImageMagick: its -scale (an exact area average) for reductions of
// any ratio, a triangle filter for enlargements; the premultiplied invariant, part of a source
// scaled the same as that part cut out, and refused arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/area_scale.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// An opaque photo-like picture as premultiplied BGRA (opaque, so straight and premultiplied agree).
Frame plasma(const TempDir& dir, int width, int height, Rgba& rgba) {
    const std::string ppm = dir.file("plasma.ppm");
    EXPECT_EQ(run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                  " -seed 11 plasma:fractal -depth 8 ppm:" + ppm),
              0);
    EXPECT_TRUE(readPamAsRgba(ppm, rgba));
    Frame frame;
    allocateFrame(frame, width, height);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        frame.pixels[i * 4 + 0] = rgba.pixels[i * 4 + 2];
        frame.pixels[i * 4 + 1] = rgba.pixels[i * 4 + 1];
        frame.pixels[i * 4 + 2] = rgba.pixels[i * 4 + 0];
        frame.pixels[i * 4 + 3] = 255;
    }
    return frame;
}

Frame scaled(const Frame& source, int width, int height, const SourceRect* rect = nullptr) {
    Frame out;
    allocateFrame(out, width, height);
    const PixelsIn in{source.pixels.data(), source.width, source.height, static_cast<size_t>(source.width) * 4};
    const PixelsOut to{out.pixels.data(), width, height, static_cast<size_t>(width) * 4};
    EXPECT_TRUE(rect ? scaleArea(in, *rect, to) : scaleArea(in, to));
    return out;
}

int maxDifference(const Frame& frame, const Rgba& reference) {
    if (frame.width != reference.width || frame.height != reference.height) return -1;
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(frame.width) * frame.height; ++i) {
        const uint8_t* bgra = frame.pixels.data() + i * 4;
        const uint8_t* rgba = reference.pixels.data() + i * 4;
        worst = std::max({worst, std::abs(bgra[2] - rgba[0]), std::abs(bgra[1] - rgba[1]), std::abs(bgra[0] - rgba[2]),
                          std::abs(bgra[3] - rgba[3])});
    }
    return worst;
}

}  // namespace

TEST(AreaScale, ReductionsMatchImageMagicksAreaAverage) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    Rgba rgba;
    const Frame source = plasma(dir, 301, 203, rgba);
    struct Case {
        int width, height;
    } cases[] = {{100, 67}, {75, 50}, {150, 101}, {97, 203}, {301, 13}, {1, 1}, {37, 29}, {300, 202}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string reference = dir.file("reference.ppm");
        ASSERT_EQ(run("convert " + dir.file("plasma.ppm") + " -scale " + size + "! -depth 8 ppm:" + reference), 0);
        Rgba want;
        ASSERT_TRUE(readPamAsRgba(reference, want));
        const int difference = maxDifference(scaled(source, c.width, c.height), want);
        EXPECT_GE(difference, 0) << size;
        EXPECT_LE(difference, 1) << size;
    }
}

TEST(AreaScale, EnlargementsBlendNeighboursLikeATriangleFilter) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    Rgba rgba;
    const Frame source = plasma(dir, 23, 17, rgba);
    for (auto [w, h] : {std::pair{92, 68}, std::pair{50, 40}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string reference = dir.file("reference.ppm");
        ASSERT_EQ(run("convert " + dir.file("plasma.ppm") + " -filter Triangle -resize " + size +
                      "! -depth 8 ppm:" + reference),
                  0);
        Rgba want;
        ASSERT_TRUE(readPamAsRgba(reference, want));
        const int difference = maxDifference(scaled(source, w, h), want);
        EXPECT_GE(difference, 0) << size;
        EXPECT_LE(difference, 2) << size;
    }
}

TEST(AreaScale, FlatColourAndPremultipliedAlphaSurviveEveryRatio) {
    Frame flat;
    allocateFrame(flat, 57, 41);
    for (size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 10, flat.pixels[i + 1] = 200, flat.pixels[i + 2] = 255, flat.pixels[i + 3] = 255;
    }
    // Premultiplied noise: every colour at most its alpha.
    Frame noisy;
    allocateFrame(noisy, 57, 41);
    uint32_t seed = 12345;
    for (size_t i = 0; i < noisy.pixels.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t a = static_cast<uint8_t>(seed >> 24);
        for (int c = 0; c < 3; ++c) noisy.pixels[i + c] = static_cast<uint8_t>(((seed >> (c * 5)) & 0xFF) * a / 255);
        noisy.pixels[i + 3] = a;
    }
    for (auto [w, h] : {std::pair{1, 1}, std::pair{19, 13}, std::pair{56, 40}, std::pair{57, 41}, std::pair{120, 90},
                        std::pair{3, 90}}) {
        const Frame f = scaled(flat, w, h);
        for (size_t i = 0; i < f.pixels.size(); i += 4) {
            ASSERT_EQ(f.pixels[i], 10) << w << "x" << h;
            ASSERT_EQ(f.pixels[i + 1], 200) << w << "x" << h;
            ASSERT_EQ(f.pixels[i + 2], 255) << w << "x" << h;
            ASSERT_EQ(f.pixels[i + 3], 255) << w << "x" << h;
        }
        const Frame n = scaled(noisy, w, h);
        for (size_t i = 0; i < n.pixels.size(); i += 4) {
            ASSERT_LE(std::max({n.pixels[i], n.pixels[i + 1], n.pixels[i + 2]}), n.pixels[i + 3]) << w << "x" << h;
        }
    }
}

TEST(AreaScale, PartOfTheSourceScalesLikeThatPartOfTheWhole) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    Rgba rgba;
    const Frame source = plasma(dir, 120, 90, rgba);
    // Reduced, columns 30..90 and rows 15..75 give what that part cut out gives.
    Frame cut;
    allocateFrame(cut, 60, 60);
    for (int y = 0; y < 60; ++y) {
        std::copy_n(source.pixels.begin() + ((y + 15) * 120 + 30) * 4, 60 * 4, cut.pixels.begin() + y * 60 * 4);
    }
    const SourceRect rect{30, 15, 90, 75};
    for (auto [w, h] : {std::pair{20, 20}, std::pair{23, 17}, std::pair{60, 60}}) {
        EXPECT_EQ(scaled(source, w, h, &rect).pixels, scaled(cut, w, h).pixels) << w << "x" << h;
    }
    // Enlarged 4 times, the part is the matching window of the whole enlarged (its edges blend
    // with the pixels beyond the part, as the whole does), as when only the visible part is drawn.
    const Frame whole = scaled(source, 480, 360);
    const Frame part = scaled(source, 240, 240, &rect);
    for (int y = 0; y < 240; ++y) {
        const auto from = whole.pixels.begin() + ((y + 60) * 480 + 120) * 4;
        ASSERT_TRUE(std::equal(from, from + 240 * 4, part.pixels.begin() + y * 240 * 4)) << "row " << y;
    }
}

// Shared out among threads by bands of target rows, reductions and enlargements of uneven
// ratios give what one thread gives within a level, every row written.
TEST(AreaScale, ThreadsShareTheRowsAndGiveWhatOneThreadGives) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    Rgba rgba;
    const Frame source = plasma(dir, 600, 400, rgba);
    const PixelsIn in{source.pixels.data(), 600, 400, 600 * 4};
    for (auto [w, h] : {std::pair{162, 108}, std::pair{300, 257}, std::pair{599, 399}, std::pair{900, 700},
                        std::pair{50, 40}}) {
        const Frame one = scaled(source, w, h);
        for (unsigned threads : {2u, 3u, 4u}) {
            Frame many;
            allocateFrame(many, w, h);
            std::fill(many.pixels.begin(), many.pixels.end(), uint8_t{7});  // no frame value of the plasma
            ASSERT_TRUE(scaleAreaOnThreads(in, PixelsOut{many.pixels.data(), w, h, static_cast<size_t>(w) * 4}, threads));
            int worst = 0;
            for (size_t i = 0; i < many.pixels.size(); ++i) worst = std::max(worst, std::abs(many.pixels[i] - one.pixels[i]));
            EXPECT_LE(worst, 1) << w << "x" << h << " on " << threads << " threads";
        }
    }
}

TEST(AreaScale, RefusesEmptySizesAndRectangles) {
    Frame source;
    allocateFrame(source, 8, 8);
    std::vector<uint8_t> out(4 * 4 * 4, 7);
    const PixelsIn in{source.pixels.data(), 8, 8, 32};
    const PixelsOut to{out.data(), 4, 4, 16};
    EXPECT_FALSE(scaleArea(in, SourceRect{4, 4, 4, 8}, to));
    EXPECT_FALSE(scaleArea(in, SourceRect{9, 0, 12, 8}, to));  // wholly outside
    EXPECT_FALSE(scaleArea(PixelsIn{source.pixels.data(), 0, 8, 32}, to));
    EXPECT_FALSE(scaleArea(in, PixelsOut{out.data(), 0, 4, 16}));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 7; }));
}

// The streaming reduction, fed one row at a time, gives exactly what scaleArea gives for the
// whole picture, for whole and fractional ratios, transparent pixels, a single row or column;
// a picture cut short is finished with transparent rows. It refuses to enlarge.
TEST(AreaScale, StreamingReductionEqualsTheWholePictureReduction) {
    Frame source;
    ASSERT_TRUE(allocateFrame(source, 301, 197));
    uint32_t seed = 7;
    for (size_t i = 0; i < source.pixels.size(); i += 4) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t a = static_cast<uint8_t>(seed >> 24);
        for (int c = 0; c < 3; ++c) source.pixels[i + c] = static_cast<uint8_t>(((seed >> (c * 8)) & 255) * a / 255);
        source.pixels[i + 3] = a;
    }
    const PixelsIn in{source.pixels.data(), source.width, source.height, static_cast<size_t>(source.width) * 4};
    const struct {
        int width, height, rowsGiven;
    } cases[] = {{301, 197, 197}, {100, 65, 197}, {150, 98, 197}, {37, 197, 197}, {1, 1, 197},
                 {301, 1, 197},   {1, 197, 197},  {123, 77, 100}, {60, 40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", rows " + std::to_string(c.rowsGiven));
        // The reference: the rows given, then transparent black.
        Frame given;
        ASSERT_TRUE(allocateFrame(given, source.width, source.height));
        std::copy(source.pixels.begin(), source.pixels.begin() + static_cast<ptrdiff_t>(c.rowsGiven) * source.width * 4,
                  given.pixels.begin());
        const PixelsIn givenIn{given.pixels.data(), given.width, given.height, static_cast<size_t>(given.width) * 4};
        Frame expected, streamed;
        ASSERT_TRUE(allocateFrame(expected, c.width, c.height));
        ASSERT_TRUE(allocateFrame(streamed, c.width, c.height));
        ASSERT_TRUE(scaleArea(givenIn, PixelsOut{expected.pixels.data(), c.width, c.height, size_t(c.width) * 4}));
        StreamingAreaReducer reducer;
        ASSERT_TRUE(reducer.start(source.width, source.height, PixelsOut{streamed.pixels.data(), c.width, c.height, size_t(c.width) * 4}));
        for (int y = 0; y < c.rowsGiven; ++y) reducer.addRow(in.pixels + in.stride * y);
        reducer.finish();
        EXPECT_EQ(reducer.rowsAdded(), source.height);
        EXPECT_EQ(streamed.pixels, expected.pixels);
    }
    Frame larger;
    ASSERT_TRUE(allocateFrame(larger, 302, 10));
    StreamingAreaReducer reducer;
    EXPECT_FALSE(reducer.start(source.width, source.height, PixelsOut{larger.pixels.data(), 302, 10, 302 * 4}));
}

// The size a reduction to fit aims at: the picture's own when it fits, otherwise the largest of
// its proportions within the pixels allowed.
TEST(AreaScale, SizeWithinPixelsKeepsProportionsAndTheLimit) {
    const struct {
        int32_t width, height;
        uint64_t maxPixels;
    } cases[] = {{8000, 8000, 16000000}, {40000, 25000, 536870912}, {1000, 10, 999}, {3, 100000, 1000}, {500, 400, 200000},
                 {500, 400, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        int32_t w = 0, h = 0;
        sizeWithinPixels(c.width, c.height, c.maxPixels, w, h);
        ASSERT_GE(w, 1);
        ASSERT_GE(h, 1);
        EXPECT_LE(uint64_t(w) * uint64_t(h), std::max<uint64_t>(c.maxPixels, 1));
        EXPECT_LE(w, c.width);
        EXPECT_LE(h, c.height);
        if (uint64_t(c.width) * c.height <= c.maxPixels) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        } else if (w > 1 && h > 1) {
            // Proportions within a pixel each way, and one more pixel each way would not fit.
            EXPECT_NEAR(double(w) / h, double(c.width) / c.height, double(c.width) / c.height * (1.0 / h + 1.0 / w) + 1e-9);
            EXPECT_GT(uint64_t(w + 1) * uint64_t(h + 1), c.maxPixels);
        }
    }
    int32_t w = 5, h = 5;
    sizeWithinPixels(0, 10, 100, w, h);
    EXPECT_EQ(w, 0);
    sizeWithinPixels(10, 10, 0, w, h);
    EXPECT_EQ(h, 0);
}
