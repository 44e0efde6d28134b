// The platform decoder under Wine: real PNG, BMP, ICO, multi-page TIFF and animated GIF files made
// by ImageMagick, compared with ImageMagick's own reading of them.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <cstdlib>

#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "metadata/metadata_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A failed load is recorded without ending the test, and the image is returned regardless. Callers
// therefore assert the frame count before they index into frames.
LoadedImage loadFixture(const std::string& name) {
    LoadedImage image;
    std::wstring failure;
    EXPECT_TRUE(loadImage(widePath(generatedFixture(name)), true, image, failure)) << name;
    return image;
}

// As with loadFixture, a failed parse still returns a picture; the size comparison in expectNear
// is what then stops the pixel loop.
Rgba readReference(const std::string& name) {
    Rgba picture;
    EXPECT_TRUE(parsePam(readBytes(generatedFixture(name)), picture))
        << name;
    return picture;
}

// Every channel within `tolerance` (WIC's premultiplication may round differently from ours).
void expectNear(const Rgba& got, const Rgba& want, int tolerance) {
    // The size assertions guard the indexing of want.pixels below. In a helper they return from
    // the helper only, so the calling test carries on after a mismatch.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int worst = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
    EXPECT_LE(worst, tolerance);
}


}  // namespace

TEST(WicDecode, PngAndBmpMatchImageMagick) {
    LoadedImage png = loadFixture("rgba.png");
    EXPECT_EQ(png.formatName, L"PNG");
    EXPECT_TRUE(png.decodedByWic);
    EXPECT_TRUE(png.hasTransparency);
    ASSERT_EQ(png.frames.size(), 1u);
    // The reference holds straight alpha while the loaded frame is premultiplied, so the reference
    // is converted first. Both sides round in that step, hence the tolerance of 1.
    expectNear(frameToRgba(png.frames[0]), premultiplied(readReference("rgba_ref.pam")), 1);

    LoadedImage bmp = loadFixture("rgb.bmp");
    EXPECT_EQ(bmp.formatName, L"BMP");
    EXPECT_FALSE(bmp.hasTransparency);
    EXPECT_NE(bmp.pixelFormatText.find(L" bpp)"), std::wstring::npos) << toUtf8(bmp.pixelFormatText);
    ASSERT_EQ(bmp.frames.size(), 1u);
    // An opaque picture needs no premultiplication, so no rounding is allowed for and the match
    // must be exact.
    expectNear(frameToRgba(bmp.frames[0]), readReference("rgb_ref.pam"), 0);
}

TEST(WicDecode, IconsLoadLargestFirstAndPagesStayPages) {
    LoadedImage ico = loadFixture("sizes.ico");
    EXPECT_EQ(ico.formatName, L"ICO");
    ASSERT_EQ(ico.frames.size(), 3u);
    EXPECT_EQ(ico.frames[0].width, 48);
    EXPECT_EQ(ico.frames[1].width, 32);
    EXPECT_EQ(ico.frames[2].width, 16);
    EXPECT_FALSE(ico.isAnimation);

    LoadedImage tif = loadFixture("pages.tif");
    EXPECT_EQ(tif.formatName, L"TIFF");
    ASSERT_EQ(tif.frames.size(), 3u);
    // Pages are expected in this sequence with growing widths, so the largest-first order checked
    // for the icon above must not be applied to a TIFF.
    const int widths[] = {20, 30, 40};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tif.frames[i].width, widths[i]);
        // Pages carry a delay of 100 ms although they are not an animation; isAnimation is what
        // tells the two apart.
        EXPECT_EQ(tif.frames[i].delayMs, 100u);
    }
    EXPECT_FALSE(tif.isAnimation);
}

// Packs a pixel stored as B, G, R, A into 0xAARRGGBB: the bytes 00 FF 00 FF become 0xFF00FF00,
// lime. The casts come before the shifts because an alpha of 128 or more shifted by 24 would not
// fit an int. Coordinates are not checked, so they must lie inside the frame.
uint32_t argbAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// anim.gif: a 30 x 20 canvas; red 10x10 at (0,0) kept, lime at (10,5) with disposal 2, blue at
// (20,10) with disposal 3, yellow 5x5 at (0,15).
TEST(WicDecode, GifAnimationIsCompositedOnATransparentCanvas) {
    LoadedImage gif = loadFixture("anim.gif");
    EXPECT_EQ(gif.formatName, L"GIF");
    EXPECT_TRUE(gif.isAnimation);
    ASSERT_EQ(gif.frames.size(), 4u);
    // Delays of 0, 2, 50 and 7 hundredths: below 20 ms becomes 100 ms.
    const uint32_t delays[] = {100, 20, 500, 70};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gif.frames[i].delayMs, delays[i]);
        EXPECT_EQ(gif.frames[i].width, 30);
        EXPECT_EQ(gif.frames[i].height, 20);
    }
    // Clear is zero in all four bytes, so a cleared pixel that kept some colour under zero alpha
    // would fail as well.
    const uint32_t red = 0xFFFF0000, lime = 0xFF00FF00, blue = 0xFF0000FF, yellow = 0xFFFFFF00, clear = 0;
    struct Probe { int frame, x, y; uint32_t want; };
    // Each point is picked to show one disposal step. Yellow covers x 0 to 4 and y 15 to 19, so
    // (2,17) lies inside it, while (5,5) stays in the red square through all four frames.
    const Probe probes[] = {
        {0, 5, 5, red},    {0, 15, 10, clear}, {0, 29, 19, clear},                    // outside frame 0: transparent
        {1, 5, 5, red},    {1, 15, 10, lime},                                          // frame 0 kept
        {2, 5, 5, red},    {2, 15, 10, clear}, {2, 25, 15, blue},                     // lime cleared (disposal 2)
        {3, 25, 15, clear}, {3, 15, 10, clear}, {3, 5, 5, red}, {3, 2, 17, yellow},  // canvas before blue restored
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(argbAt(gif.frames[p.frame], p.x, p.y), p.want) << "frame " << p.frame << " at " << p.x << "," << p.y;
    }
}

TEST(WicDecode, EmbeddedImageTakesTheLargestFrame) {
    const std::vector<uint8_t> ico = readBytes(generatedFixture("sizes.ico"));
    Frame frame;
    ASSERT_TRUE(decodeEmbeddedImage(ico.data(), ico.size(), frame));
    EXPECT_EQ(frame.width, 48);
    EXPECT_EQ(frame.height, 48);
    // Eight bytes that form no picture must give false, not an empty success.
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    Frame none;
    EXPECT_FALSE(decodeEmbeddedImage(garbage, sizeof garbage, none));
}

TEST(WicDecode, HelpersFollowTheirTables) {
    // With no reader to ask, the fallback passed as the last argument comes back.
    EXPECT_EQ(readMetadataInteger(nullptr, L"/logscrdesc/Width", 7), 7);
    EXPECT_TRUE(isHighDynamicRangeFormat(GUID_WICPixelFormat128bppRGBAFloat));
    EXPECT_TRUE(isHighDynamicRangeFormat(GUID_WICPixelFormat32bppRGBE));
    // Sixteen bits per channel alone do not count as high dynamic range: this format holds
    // integers, the two above hold floating-point or shared-exponent values.
    EXPECT_FALSE(isHighDynamicRangeFormat(GUID_WICPixelFormat64bppRGBA));
    EXPECT_EQ(containerFormatName(GUID_ContainerFormatWmp, nullptr), L"JPEG XR (HDP/WDP)");
    EXPECT_EQ(containerFormatName(GUID_ContainerFormatDds, nullptr), L"DDS");
    // An identifier outside the table, with no second argument to help, ends at the generic name.
    GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(containerFormatName(unknown, nullptr), L"WIC image");
    EXPECT_NE(pixelFormatDescription(GUID_WICPixelFormat32bppBGRA).find(L"(32 bpp)"), std::wstring::npos);
}

TEST(WicDecode, NothingReadsAFileFailsWithTheFixedText) {
    TempDir dir;
    writeText(dir.file("junk.png"), "this is not a picture at all");
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(loadImage(widePath(dir.file("junk.png")), true, image, failure));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // lets more text follow the fixed part.
    EXPECT_EQ(failure.rfind(kUnsupportedImageText, 0), 0u);
}

TEST(WicDecode, GifCompositionStopsAtTheBudgetAndTheBatchComposesOneFrame) {
    // The reset sits in a destructor because a failing ASSERT returns from the test early, and the
    // small budget would otherwise stay in force for the tests that follow.
    struct Budget {  // 64 MiB for this test, the default again afterwards
        Budget() { setMemoryBudgetBytes(64 * kMiB); }
        ~Budget() { setMemoryBudgetBytes(0); }
    } budget;
    TempDir dir;
    writeBytes(dir.file("big.gif"), onePixelAnimation(1920, 1080, 600));
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(dir.file("big.gif")), false, image, failure)) << toUtf8(failure);
    // One canvas takes 8,294,400 bytes, so 64 MiB (67,108,864 bytes) holds at most 8 of them,
    // while all 600 frames would need nearly 5 GB. The checks below are bounds, not an exact
    // count: at least two frames, and no more than fit.
    const uint64_t canvas = 1920ull * 1080 * 4;
    EXPECT_GE(image.frames.size(), 2u);
    EXPECT_LE(image.frames.size() * canvas, 64 * kMiB);
    EXPECT_TRUE(image.framesLimitedByMemory);
    EXPECT_EQ(image.framesInFile, 600u);
    EXPECT_TRUE(image.isAnimation);
    {
        // Stopping because one frame was asked for is not a memory limit, so the flag must be
        // false. The same image object still held true from the load above, which shows that a
        // load replaces the earlier state.
        LoadContext firstOnly;
        firstOnly.maxFrames = 1;
        ASSERT_TRUE(loadImage(widePath(dir.file("big.gif")), false, image, failure, firstOnly));
        EXPECT_EQ(image.frames.size(), 1u);
        EXPECT_FALSE(image.framesLimitedByMemory);
    }
}
