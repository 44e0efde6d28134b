// The settings file beside the host's own and the diagnostic log line format.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "viewer/settings.h"

using namespace lumora;

// The part after the last separator is replaced, whether that separator is a slash or a backslash,
// and the separator itself is kept: C:\a/b\c.ini gives C:\a/b\Lumora.ini. A path that ends in a
// separator gets the name appended, and a bare name gives a bare name.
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

// An empty detail keeps the spaces on both sides, hence the two before (err 183). 4294967295 is
// the largest 32-bit value and has to print unsigned, not as -1.
TEST(LogLine, EventDetailAndErrorValue) {
    EXPECT_EQ(formatLogLine(L"ListLoad", L"C:\\pics\\a b.png", 0), L"ListLoad C:\\pics\\a b.png (err 0)\r\n");
    EXPECT_EQ(formatLogLine(L"CreateWindow failed", L"", 183), L"CreateWindow failed  (err 183)\r\n");
    EXPECT_EQ(formatLogLine(L"Open failed", L"x", 4294967295u), L"Open failed x (err 4294967295)\r\n");
}

namespace {

std::string sourceText(const std::string& relative) {
    std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Every key the settings header names has its row in the README's settings table and its line
// in the release archive's sample file.
TEST(SettingsKeys, EveryKeyIsDocumented) {
    const std::string header = sourceText("src/viewer/settings.h");
    const std::string readme = sourceText("README.md");
    const std::string sample = sourceText("packaging/Lumora.ini.sample");
    // The raw string needs its own delimiter because the pattern itself contains )". Group 1 is
    // the key as it is spelled in the settings file.
    const std::regex key(R"re(kKey\w+ = L"(\w+)")re");
    int keys = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), key); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        ++keys;
        EXPECT_NE(readme.find("\n| `" + name + "` | "), std::string::npos) << name << ": no row in the README";
        EXPECT_TRUE(std::regex_search(sample, std::regex("(^|\n)" + name + "=-?[0-9]+\r?\n"))) << name << ": not in the sample";
    }
    // If the header could not be read or the pattern stopped matching, the loop would check
    // nothing and pass; this count makes that fail.
    EXPECT_GE(keys, 5);
}
