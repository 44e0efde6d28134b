// `lumora info` prints the details panel's lines, then one line per frame with --frames.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/text.h"
#include "load/dispatcher.h"
#include "metadata/details.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

TEST(LumoraTool, InfoPrintsTheDetailsLines) {
    const char* env = std::getenv("LUMORA_BIN");
    const std::string bin = env ? env : LUMORA_BINARY_DIR "/bin";
    TempDir dir;
    const std::string picture = dir.file("seven.png");
    ASSERT_EQ(run("convert -size 7x5 xc:'rgba(10,20,30,0.5)' " + picture), 0);
    const std::string out = dir.file("out.txt");
    ASSERT_EQ(run(bin + "/lumora info --frames " + picture + " > " + out), 0);
    const std::vector<uint8_t> bytes = readBytes(out);
    const std::string printed(bytes.begin(), bytes.end());

    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(picture), true, image, failure)) << toUtf8(failure);
    std::string want;
    for (const std::wstring& line : buildDetailsLines(image, 0)) want += toUtf8(line) + "\n";
    want += "frame 0: 7 x 5, 100 ms\n";
    EXPECT_EQ(printed, want);
    // The file as the tool was given it (forward slashes do not separate) and the picture's size.
    EXPECT_EQ(printed.rfind("File:  " + picture + "\nSize:  0.", 0), 0u) << printed;
    EXPECT_NE(printed.find("\nDimensions:  7 x 5 px\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nTransparency:  yes\n"), std::string::npos) << printed;
}
