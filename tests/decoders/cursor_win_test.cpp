// Animated cursors and cursor files through the platform's own icon decoder under Wine: real ICO
// and CUR data, the cursor type byte patched in memory only.
#include <gtest/gtest.h>

#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Pixels lie as blue, green, red, alpha with no gap between rows, so packing them as 0xAARRGGBB
// makes opaque green read 0xFF00FF00. The position is not range checked.
uint32_t argbAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

}  // namespace

TEST(CursorsUnderWine, AnimatedCursorPlaysItsSequence) {
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("spin.ani")), true, image, failure)) ;
    EXPECT_EQ(image.formatName, L"ANI (animated cursor)");
    EXPECT_TRUE(image.isAnimation);
    ASSERT_EQ(image.frames.size(), 4u);  // seq 0, 1, 2, 1
    // The sequence shows picture 1 twice, so three pictures give four frames and green returns as
    // the last step.
    const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF00FF00u};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(image.frames[i].width, 32);
        // A jiffy is 1/60 second, so 6 of them last 100 ms.
        EXPECT_EQ(image.frames[i].delayMs, 100u) << "6 jiffies";
        EXPECT_EQ(argbAt(image.frames[i], 16, 16), colours[i]) << "step " << i;
    }
}

TEST(CursorsUnderWine, CursorFileDecodesThroughTheIconDecoderAndStaysUntouched) {
    const std::vector<uint8_t> before = readBytes(generatedFixture("cur_lime.cur"));
    ASSERT_GT(before.size(), 6u);
    // Byte 2 is the low byte of the little-endian type field, where 1 means icon and 2 cursor.
    ASSERT_EQ(before[2], 2) << "the fixture is a cursor file";
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("cur_lime.cur")), true, image, failure));
    EXPECT_EQ(image.formatName, L"CUR");
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(argbAt(image.frames[0], 5, 5), 0xFF00FF00u);
    // Reading the file again shows that the patched type byte did not reach the disk.
    EXPECT_EQ(readBytes(generatedFixture("cur_lime.cur")), before);
}
