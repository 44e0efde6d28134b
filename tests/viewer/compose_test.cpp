// The composing code against ImageMagick: its -sample is the nearest-neighbour enlargement the
// zoomed view shows, and its -composite the "over" of a translucent picture on the checkerboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "viewer/compose.h"

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr uint32_t kMarker = 0xFF123456u;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;  // premultiplied
    PixelsIn in() const { return {bgra.data(), width, height, static_cast<size_t>(width) * 4}; }
};

Picture toPremultipliedBgra(const Rgba& rgba) {
    const Rgba p = premultiplied(rgba);
    Picture out{p.width, p.height, std::vector<uint8_t>(p.pixels.size())};
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        out.bgra[i] = p.pixels[i + 2];
        out.bgra[i + 1] = p.pixels[i + 1];
        out.bgra[i + 2] = p.pixels[i];
        out.bgra[i + 3] = p.pixels[i + 3];
    }
    return out;
}

Picture readPicture(const std::string& path) {
    Rgba rgba;
    EXPECT_TRUE(readWithImageMagick(path, rgba)) << path;
    return toPremultipliedBgra(rgba);
}

struct Screen {
    int width, height;
    std::vector<uint32_t> pixels;
    Screen(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, kMarker) {}
    Canvas canvas() { return {reinterpret_cast<uint8_t*>(pixels.data()), width, height, static_cast<size_t>(width) * 4}; }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t pixelOf(const Picture& p, int x, int y) {
    const uint8_t* q = p.bgra.data() + (static_cast<size_t>(y) * p.width + x) * 4;
    return q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
}

int largestDifference(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

class Compose : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    TempDir dir;
};

}  // namespace

// Whole enlargements, integer and not, and parts of one drawn through a clip or hanging off the
// canvas: each pixel drawn is the one ImageMagick's -sample picks, and nothing outside is touched.
TEST_F(Compose, StretchedViewMatchesImageMagickSample) {
    const std::string source = dir.file("source.png");
    ASSERT_EQ(run("convert -size 7x5 -seed 4 plasma:red-blue -depth 8 '" + source + "'"), 0);
    const Picture picture = readPicture(source);
    ASSERT_EQ(picture.width, 7);

    struct Case {
        const char* name;
        int sampledWidth, sampledHeight;  // the enlargement ImageMagick makes
        PixelRect to;                     // where ours lands on a 40 x 30 canvas
        PixelRect clip;
    };
    const Case cases[] = {
        {"four times, whole", 28, 20, {0, 0, 28, 20}, {0, 0, 40, 30}},
        {"uneven factors", 23, 12, {3, 2, 26, 14}, {0, 0, 40, 30}},
        {"clipped to a window part", 28, 20, {5, 4, 33, 24}, {9, 7, 21, 19}},
        {"hanging off the top-left", 35, 25, {-11, -6, 24, 19}, {-50, -50, 50, 50}},
        {"hanging off the bottom-right", 35, 25, {20, 15, 55, 40}, {0, 0, 40, 30}},
    };
    for (const Case& c : cases) {
        const std::string sampled = dir.file("sampled.png");
        ASSERT_EQ(run("convert '" + source + "' -sample " + std::to_string(c.sampledWidth) + "x" +
                      std::to_string(c.sampledHeight) + "! '" + sampled + "'"),
                  0);
        const Picture reference = readPicture(sampled);
        Screen screen(40, 30);
        drawStretched(screen.canvas(), c.to, picture.in(), PixelRect{0, 0, 7, 5}, c.clip, true);
        int mismatches = 0, stray = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool drawn = x >= c.to.left && x < c.to.right && y >= c.to.top && y < c.to.bottom &&
                                   x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
                if (drawn) {
                    mismatches += screen.at(x, y) != pixelOf(reference, x - c.to.left, y - c.to.top);
                } else {
                    stray += screen.at(x, y) != kMarker;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << c.name;
        EXPECT_EQ(stray, 0) << c.name;
    }
}

// A source rectangle inside a larger picture (the visible part of a zoomed view) is the same as
// that part cut out first and enlarged whole.
TEST_F(Compose, StretchedPartEqualsTheCutOutPartStretched) {
    const std::string source = dir.file("source.png");
    const std::string part = dir.file("part.png");
    ASSERT_EQ(run("convert -size 20x16 -seed 9 plasma:green-yellow -depth 8 '" + source + "'"), 0);
    ASSERT_EQ(run("convert '" + source + "' -crop 6x5+11+7 +repage -sample 18x15! '" + part + "'"), 0);
    const Picture picture = readPicture(source);
    const Picture reference = readPicture(part);
    Screen screen(18, 15);
    drawStretched(screen.canvas(), {0, 0, 18, 15}, picture.in(), PixelRect{11, 7, 17, 12}, {0, 0, 18, 15}, true);
    int mismatches = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 18; ++x) mismatches += screen.at(x, y) != pixelOf(reference, x, y);
    EXPECT_EQ(mismatches, 0);
}

// A translucent picture over the checkerboard anchored at a corner off the canvas, one to one and
// enlarged: ImageMagick composites the same picture over the same tiles within one level.
TEST_F(Compose, TranslucentPictureOverTheCheckerboardMatchesImageMagick) {
    const std::string tile = dir.file("tile.png"), board = dir.file("board.png");
    const std::string picture = dir.file("picture.png"), big = dir.file("big.png");
    const std::string reference = dir.file("reference.png"), referenceBig = dir.file("reference-big.png");
    // 8-pixel cells, white at the top-left and grey 200 beside it, tiled and rolled so that the
    // tile's corner sits at (-3, -5).
    ASSERT_EQ(run("convert \\( xc:white xc:'rgb(200,200,200)' +append \\) \\( xc:'rgb(200,200,200)' xc:white "
                  "+append \\) -append -scale 800% '" + tile + "'"),
              0);
    ASSERT_EQ(run("convert -size 32x32 tile:'" + tile + "' -roll -3-5 '" + board + "'"), 0);
    ASSERT_EQ(run("convert -size 32x32 gradient:'rgba(255,0,0,0.15)'-'rgba(0,64,255,0.95)' -depth 8 '" + picture + "'"), 0);
    ASSERT_EQ(run("convert '" + board + "' '" + picture + "' -compose over -composite -alpha off '" + reference + "'"), 0);
    ASSERT_EQ(run("convert -size 64x64 tile:'" + tile + "' -roll -3-5 \\( '" + picture +
                  "' -sample 200% \\) -compose over -composite -alpha off '" + referenceBig + "'"),
              0);

    const Picture translucent = readPicture(picture);
    const Picture expected = readPicture(reference), expectedBig = readPicture(referenceBig);
    Screen screen(32, 32), enlarged(64, 64);
    fillChecker(screen.canvas(), {0, 0, 32, 32}, -3, -5);
    drawPixels(screen.canvas(), {0, 0, 32, 32}, translucent.in(), 0, 0, false);
    fillChecker(enlarged.canvas(), {0, 0, 64, 64}, -3, -5);
    drawStretched(enlarged.canvas(), {0, 0, 64, 64}, translucent.in(), {0, 0, 32, 32}, {0, 0, 64, 64}, false);
    int worst = 0, worstBig = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) worst = std::max(worst, largestDifference(screen.at(x, y), pixelOf(expected, x, y)));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            worstBig = std::max(worstBig, largestDifference(enlarged.at(x, y), pixelOf(expectedBig, x, y)));
    EXPECT_LE(worst, 1);
    EXPECT_LE(worstBig, 1);
}

// A band shaded at constant opacity, as the status line and the panels are, within one level of
// ImageMagick's composite of the same colour; the rest of the canvas stays as it was.
TEST_F(Compose, ShadedBandMatchesImageMagick) {
    const std::string base = dir.file("base.png"), reference = dir.file("reference.png");
    ASSERT_EQ(run("convert -size 24x12 -seed 2 plasma:orange-purple -depth 8 '" + base + "'"), 0);
    ASSERT_EQ(run("convert '" + base + "' \\( -size 24x5 xc:'rgba(10,10,12," + std::to_string(215.0 / 255) +
                  ")' \\) -geometry +0+7 -compose over -composite -alpha off '" + reference + "'"),
              0);
    const Picture picture = readPicture(base), expected = readPicture(reference);
    Screen screen(24, 12);
    drawPixels(screen.canvas(), {0, 0, 24, 12}, picture.in(), 0, 0, true);
    shadeRect(screen.canvas(), {0, 7, 24, 12}, 0x0A0A0C, 215);
    int worst = 0, changedAbove = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 24; ++x) {
            worst = std::max(worst, largestDifference(screen.at(x, y), pixelOf(expected, x, y)));
            if (y < 7) changedAbove += screen.at(x, y) != pixelOf(picture, x, y);
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(changedAbove, 0);
}

// A preview enlarged smoothly: ImageMagick's triangle filter, which enlarges by bilinear
// interpolation between pixel centres, gives the same picture within two levels, whole and in
// part (the part from fractional source edges, as a zoomed view of a preview asks for).
TEST_F(Compose, SmoothEnlargementMatchesImageMagickTriangleResize) {
    const std::string source = dir.file("source.png"), reference = dir.file("reference.png");
    ASSERT_EQ(run("convert -size 9x6 -seed 5 plasma:cyan-magenta -depth 8 '" + source + "'"), 0);
    ASSERT_EQ(run("convert '" + source + "' -filter Triangle -resize 36x24! -depth 8 '" + reference + "'"), 0);
    const Picture picture = readPicture(source), expected = readPicture(reference);
    Screen whole(36, 24), part(36, 24);
    drawSmooth(whole.canvas(), {0, 0, 36, 24}, picture.in(), SourceRect{0, 0, 9, 6}, {0, 0, 36, 24}, true);
    // Canvas pixels 10..30 x 6..22 of the same enlargement, drawn from source 2.5..7.5 x 1.5..5.5.
    drawSmooth(part.canvas(), {10, 6, 30, 22}, picture.in(), SourceRect{2.5, 1.5, 7.5, 5.5}, {0, 0, 36, 24}, true);
    int worst = 0, worstPart = 0, stray = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 36; ++x) {
            worst = std::max(worst, largestDifference(whole.at(x, y), pixelOf(expected, x, y)));
            if (x >= 10 && x < 30 && y >= 6 && y < 22) {
                worstPart = std::max(worstPart, largestDifference(part.at(x, y), pixelOf(expected, x, y)));
            } else {
                stray += part.at(x, y) != kMarker;
            }
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worstPart, 2);
    EXPECT_EQ(stray, 0);
}

// Rectangles of every kind, inside, across and far outside the canvas and the source, at any
// scale: nothing is written outside the canvas (a band of guard pixels around it stays as it
// was) and nothing is read outside the source (the sanitizers watch the reads).
TEST(ComposeBounds, NoRectangleWritesOutsideTheCanvasOrReadsOutsideTheSource) {
    constexpr int kGuard = 8, kW = 37, kH = 23;
    std::vector<uint32_t> memory(static_cast<size_t>(kW + 2 * kGuard) * (kH + 2 * kGuard), kMarker);
    const size_t stride = static_cast<size_t>(kW + 2 * kGuard) * 4;
    const Canvas canvas{reinterpret_cast<uint8_t*>(memory.data() + kGuard * (kW + 2 * kGuard) + kGuard), kW, kH, stride};
    std::vector<uint8_t> pixels(13 * 9 * 4, 200);
    const PixelsIn source{pixels.data(), 13, 9, 13 * 4};
    uint32_t seed = 12345;
    const auto next = [&seed](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
    };
    const auto anyRect = [&](int span) {
        const int left = next(-span, span), top = next(-span, span);
        return PixelRect{left, top, left + next(-2, 2 * span), top + next(-2, 2 * span)};
    };
    for (int i = 0; i < 20000; ++i) {
        const PixelRect to = anyRect(60), clip = anyRect(60), from = anyRect(16);
        const bool opaque = next(0, 1) == 1;
        switch (next(0, 5)) {
            case 0: fillColour(canvas, to, 0xFF102030u); break;
            case 1: fillChecker(canvas, to, next(-100, 100), next(-100, 100)); break;
            case 2: drawPixels(canvas, to, source, next(-20, 20), next(-20, 20), opaque); break;
            case 3: drawStretched(canvas, to, source, from, clip, opaque); break;
            case 4: {
                const SourceRect f{from.left + 0.25, from.top - 0.5, from.right + 0.75, from.bottom + 0.5};
                drawSmooth(canvas, to, source, f, clip, opaque);
                break;
            }
            default: shadeRect(canvas, to, 0x808080, static_cast<uint8_t>(next(0, 255))); break;
        }
    }
    int touched = 0, guardsChanged = 0;
    for (int y = 0; y < kH + 2 * kGuard; ++y) {
        for (int x = 0; x < kW + 2 * kGuard; ++x) {
            const bool inside = x >= kGuard && x < kGuard + kW && y >= kGuard && y < kGuard + kH;
            const bool changed = memory[static_cast<size_t>(y) * (kW + 2 * kGuard) + x] != kMarker;
            (inside ? touched : guardsChanged) += changed ? 1 : 0;
        }
    }
    EXPECT_EQ(guardsChanged, 0);
    EXPECT_GT(touched, kW * kH / 2) << "the calls drew into the canvas";
}
