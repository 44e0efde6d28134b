// The settings file beside the host's own and the diagnostic log line format.
#include <gtest/gtest.h>

#include "viewer/settings.h"

using namespace lumora;

TEST(SettingsPath, LumoraIniBesideTheHostFile) {
    const struct {
        const wchar_t* host;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\totalcmd\\wincmd.ini", L"C:\\totalcmd\\Lumora.ini"},
        {L"C:/Users/me/AppData/Roaming/GHISLER/wincmd.ini", L"C:/Users/me/AppData/Roaming/GHISLER/Lumora.ini"},
        {L"C:\\a/b\\c.ini", L"C:\\a/b\\Lumora.ini"},
        {L"C:\\folder\\", L"C:\\folder\\Lumora.ini"},
        {L"wincmd.ini", L"Lumora.ini"},
        {L"\\wincmd.ini", L"\\Lumora.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(settingsPathBesideHostFile(c.host), c.expected);
}

TEST(LogLine, EventDetailAndErrorValue) {
    EXPECT_EQ(formatLogLine(L"ListLoad", L"C:\\pics\\a b.png", 0), L"ListLoad C:\\pics\\a b.png (err 0)\r\n");
    EXPECT_EQ(formatLogLine(L"CreateWindow failed", L"", 183), L"CreateWindow failed  (err 183)\r\n");
    EXPECT_EQ(formatLogLine(L"Open failed", L"x", 4294967295u), L"Open failed x (err 4294967295)\r\n");
}
