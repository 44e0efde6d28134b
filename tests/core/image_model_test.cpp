/*
 * Checks how a frame gets its pixel memory, how colours are multiplied by alpha and what a new
 * image holds. The allocation tests fill a Frame first, since a refused size must leave it as it
 * was and an accepted one must replace its size and bytes. A pixel takes four bytes, alpha last.
 */
#include <gtest/gtest.h>

#include "core/image_model.h"
#include <new>

using namespace lumora;

TEST(AllocateFrame, RejectsEmptyAndNegativeSizesLeavingTheFrameAlone) {
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}}) {
        Frame frame;
        frame.width = 7;
        frame.pixels = {1, 2, 3};
        EXPECT_FALSE(allocateFrame(frame, w, h)) << w << " x " << h;
        EXPECT_EQ(frame.width, 7);
        EXPECT_EQ(frame.pixels.size(), 3u);
    }
}

TEST(AllocateFrame, PixelLimitIsInclusive) {
    Frame over;
    // One row of 65536 over the limit; 65536 x 8192 is exactly 0x20000000 pixels.
    EXPECT_FALSE(allocateFrame(over, 65536, 8193));
    EXPECT_TRUE(over.pixels.empty());
    Frame exact;  // 0x20000000 pixels: 2 GiB of zeroes
    try {
        ASSERT_TRUE(allocateFrame(exact, 65536, 8192));
        EXPECT_EQ(exact.pixels.size(), 0x80000000ull);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "2 GiB could not be allocated here";  // out of memory throws, as in every load
    }
}

TEST(AllocateFrame, ReallocationZeroesTheNewBuffer) {
    Frame frame;
    ASSERT_TRUE(allocateFrame(frame, 2, 2));
    // 3 x 1 needs 12 bytes, fewer than the 16 held here, so merely shrinking the buffer would
    // leave 0xAB behind.
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0xAB);
    ASSERT_TRUE(allocateFrame(frame, 3, 1));
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 1);
    EXPECT_EQ(frame.pixels, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(frame.delayMs, 100u);
}

TEST(PremultiplyPixels, RoundsToNearestAndSkipsOpaque) {
    struct Case { uint8_t colour, alpha, expected; };
    // The result is colour * alpha / 255 rounded: 128 / 255 = 0.502 gives 1, 127 / 255 = 0.498
    // gives 0.
    const Case cases[] = {{200, 0, 0}, {255, 128, 128}, {128, 1, 1}, {127, 1, 0}, {77, 255, 77}, {255, 254, 254}};
    for (const Case& c : cases) {
        uint8_t px[4] = {c.colour, c.colour, c.colour, c.alpha};
        premultiplyPixels(px, 1);
        EXPECT_EQ(px[0], c.expected) << int(c.colour) << " at alpha " << int(c.alpha);
        EXPECT_EQ(px[2], c.expected);
        EXPECT_EQ(px[3], c.alpha);
    }
}

TEST(LoadedImage, DefaultsMatchTheModel) {
    LoadedImage image;
    EXPECT_EQ(image.orientation, 1u);
    EXPECT_FALSE(image.hasTransparency);
    EXPECT_FALSE(image.isAnimation);
    EXPECT_TRUE(image.frames.empty());
    EXPECT_EQ(image.containerFormat, Guid{});
}
