// The TIFF route under Wine, where the platform's own TIFF decoder shows 16-bit grey as noise and
// faults on a looping directory chain: libtiff reads the first as netpbm does and refuses the
// second before the platform's decoder sees it.
#include <gtest/gtest.h>

#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

TEST(TiffRouteUnderWine, SixteenBitGreyEqualsNetpbmsReading) {
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("tiff_grey16.tif")), true, image, failure)) << toUtf8(failure);
    EXPECT_EQ(image.formatName, L"TIFF");
    ASSERT_EQ(image.frames.size(), 1u);
    Rgba reference;
    ASSERT_TRUE(parsePam(readBytes(generatedFixture("tiff_grey16_ref.pam")), reference));
    EXPECT_EQ(frameToRgba(image.frames[0]).pixels, reference.pixels);
}

TEST(TiffRouteUnderWine, ALoopingDirectoryChainIsRefusedWithTheReason) {
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(loadImage(widePath(generatedFixture("tiff_loop.tif")), true, image, failure));
    EXPECT_EQ(failure.rfind(L"Damaged TIFF file: ", 0), 0u) << toUtf8(failure);
    EXPECT_TRUE(image.frames.empty());
}
