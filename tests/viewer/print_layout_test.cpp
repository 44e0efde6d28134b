// The printed picture's place on the page: the printable area within the host's margins, the
// picture fitted, its shape kept, centred.
#include <gtest/gtest.h>

#include <cstdlib>

#include "viewer/print_layout.h"

using namespace lumora;

// A4 at 600 DPI (4960 x 7016 device pixels) with a printable area 100 pixels in from the left
// and 80 from the top, 4760 x 6816.
constexpr PrinterPage kA4{4960, 7016, 100, 80, 4760, 6816, 600, 600};

TEST(PrintLayout, MarginsFromThePaperEdgesWithinThePrintableArea) {
    // 10 mm = 236.2 pixels at 600 DPI; the area starts that far from the paper's edge.
    const PixelRect area = printArea(kA4, {1000, 1000, 1000, 1000});
    EXPECT_EQ(area.left, 236 - 100);
    EXPECT_EQ(area.top, 236 - 80);
    EXPECT_EQ(kA4.offsetX + area.right, 4960 - 236);
    EXPECT_EQ(kA4.offsetY + area.bottom, 7016 - 236);
    // Margins inside the unprintable edge: the printable area decides.
    EXPECT_EQ(printArea(kA4, {0, 0, 0, 0}), (PixelRect{0, 0, 4760, 6816}));
    EXPECT_EQ(printArea(kA4, {100, 200, 100, 0}), (PixelRect{0, 0, 4760, 6816}));
    // Margins that leave nothing, and a page the device does not describe.
    EXPECT_TRUE(printArea(kA4, {11000, 0, 11000, 0}).empty());
    EXPECT_TRUE(printArea(PrinterPage{}, {}).empty());
    // Without the paper's size (a device that is no printer), the printable area is the sheet.
    EXPECT_EQ(printArea(PrinterPage{0, 0, 0, 0, 1000, 800, 96, 96}, {2540, 2540, 2540, 2540}),
              (PixelRect{96, 96, 904, 704}));
}

TEST(PrintLayout, FittedCentredShapeKept) {
    const PixelRect area{100, 50, 1100, 850};  // 1000 x 800
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{4000, 3000}, Case{300, 900}, Case{10, 10}, Case{1000, 800}, Case{5000, 10}}) {
        const PixelRect r = fitCentred(area, c.w, c.h);
        ASSERT_FALSE(r.empty());
        EXPECT_GE(r.left, area.left);
        EXPECT_GE(r.top, area.top);
        EXPECT_LE(r.right, area.right);
        EXPECT_LE(r.bottom, area.bottom);
        // Touches the area on one axis at least, centred on both.
        EXPECT_TRUE(r.width() == area.width() || r.height() == area.height()) << c.w << "x" << c.h;
        EXPECT_LE(std::abs((r.left - area.left) - (area.right - r.right)), 1) << c.w << "x" << c.h;
        EXPECT_LE(std::abs((r.top - area.top) - (area.bottom - r.bottom)), 1) << c.w << "x" << c.h;
        // The shape within a pixel's rounding.
        EXPECT_NEAR(static_cast<double>(r.width()) / r.height(), static_cast<double>(c.w) / c.h,
                    static_cast<double>(c.w) / c.h * (1.0 / r.height() + 1.0 / r.width()) + 1e-9)
            << c.w << "x" << c.h;
    }
    EXPECT_TRUE(fitCentred(PixelRect{}, 10, 10).empty());
    EXPECT_TRUE(fitCentred(area, 0, 10).empty());
}
