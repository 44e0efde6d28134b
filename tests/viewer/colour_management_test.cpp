// The colour-management command's own texts and the frame it keeps after the reload.
#include <gtest/gtest.h>

#include <string>

#include "viewer/colour_management.h"

using namespace lumora;

// The argument is the state before the command, so true gives the off result. Each result carries
// the new state, the text for the setting and the message, and the three must agree.
TEST(ColourManagementToggle, FlipsTheSwitchAndSaysSo) {
    const ColourManagementToggle off = toggleColourManagement(true);
    EXPECT_FALSE(off.on);
    EXPECT_EQ(std::wstring(off.setting), L"0");
    EXPECT_EQ(std::wstring(off.message), L"Color management off");

    const ColourManagementToggle on = toggleColourManagement(false);
    EXPECT_TRUE(on.on);
    EXPECT_EQ(std::wstring(on.setting), L"1");
    EXPECT_EQ(std::wstring(on.message), L"Color management on (ICC profiles converted to sRGB)");
    EXPECT_EQ(std::wstring(kColourManagementSetting), L"ColorManagement");
}

