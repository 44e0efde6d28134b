// The colour-management command's own texts and the frame it keeps after the reload.
#include <gtest/gtest.h>

#include <string>

#include "viewer/colour_management.h"

using namespace lumora;

TEST(ColorManagementToggle, FlipsTheSwitchAndSaysSo) {
    const ColorManagementToggle off = toggleColorManagement(true);
    EXPECT_FALSE(off.on);
    EXPECT_EQ(std::wstring(off.setting), L"0");
    EXPECT_EQ(std::wstring(off.message), L"Color management off");

    const ColorManagementToggle on = toggleColorManagement(false);
    EXPECT_TRUE(on.on);
    EXPECT_EQ(std::wstring(on.setting), L"1");
    EXPECT_EQ(std::wstring(on.message), L"Color management on (ICC profiles converted to sRGB)");
    EXPECT_EQ(std::wstring(kColorManagementSetting), L"ColorManagement");
}

TEST(ColorManagementToggle, ReloadKeepsTheFrameOrTakesTheLastOne) {
    struct Case {
        size_t remembered, frames, want;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{2, 4, 2}, Case{3, 4, 3}, Case{4, 4, 3}, Case{7, 1, 0}, Case{5, 0, 0}}) {
        EXPECT_EQ(frameIndexAfterReload(c.remembered, c.frames), c.want) << c.remembered << " of " << c.frames;
    }
}
