// The command-line tool end to end: exit codes, texts and written files, checked with netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::string lumoraTool() { return std::string(LUMORA_BINARY_DIR) + "/bin/lumora"; }

std::string capture(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace

TEST(LumoraTool, InfoOfATransparentQoiFile) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 12x7 xc:'rgba(0,0,255,0.5)' -depth 8 pam:- | pamtoqoi > " + dir.file("p.qoi")), 0);
    int status = -1;
    const std::string out = capture(lumoraTool() + " info --frames " + dir.file("p.qoi"), status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Format:  QOI\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dimensions:  12 x 7 px\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Transparency:  yes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("frame 0: 12 x 7, 100 ms"), std::string::npos) << out;
    EXPECT_EQ(out.find("Frames:"), std::string::npos) << "one frame has no frames line";
}

TEST(LumoraTool, ConvertWritesPamAndPngThatNetpbmReadsBack) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 9 -size 21x13 plasma: -depth 8 " + dir.file("src.ppm")), 0);
    ASSERT_EQ(run("pnmtorast " + dir.file("src.ppm") + " > " + dir.file("src.ras") + " 2>/dev/null"), 0);
    ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.ras") + " " + dir.file("out.pam")), 0);
    ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.ras") + " " + dir.file("out.png")), 0);
    Rgba reference, pam, png;
    ASSERT_TRUE(readPamAsRgba(dir.file("src.ppm"), reference));
    ASSERT_TRUE(readPamAsRgba(dir.file("out.pam"), pam));
    ASSERT_TRUE(readWithImageMagick(dir.file("out.png"), png));
    EXPECT_EQ(pam.pixels, reference.pixels);
    EXPECT_EQ(png.pixels, reference.pixels);
    EXPECT_FALSE(std::ifstream(dir.file("out.png.lm~tmp")).good());
}

TEST(LumoraTool, FailuresPrintTheLoaderTextAndExitOne) {
    TempDir dir;
    writeText(dir.file("bad.qoi"), "nothing here");
    int status = -1;
    const std::string err = capture(lumoraTool() + " convert " + dir.file("bad.qoi") + " " + dir.file("o.pam") +
                                        " 2>&1 >/dev/null",
                                    status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, toUtf8(kUnsupportedImageText) + "\n");
    EXPECT_FALSE(std::ifstream(dir.file("o.pam")).good());
    capture(lumoraTool() + " convert " + dir.file("bad.qoi") + " 2>/dev/null", status);
    EXPECT_EQ(status, 2) << "usage error";
}

// The tool converts embedded profiles to sRGB as the viewer does: ImageMagick's conversion of the
// same PNG and JPEG (the Windows build is checked against the same reference under Wine).
TEST(LumoraTool, ConvertAppliesTheEmbeddedProfile) {
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    for (const char* name : {"a.png", "a.jpg"}) {
        TempDir dir;
        const std::string src = dir.file(name);
        ASSERT_EQ(run("convert -seed 2 -size 20x12 plasma: -depth 8 -quality 95 -profile " + adobe + " " + src), 0);
        ASSERT_EQ(run("convert " + src + " -intent Perceptual -black-point-compensation -profile "
                      "/usr/share/color/icc/sRGB.icc -depth 8 " + dir.file("ref.pam")),
                  0);
        ASSERT_EQ(run(lumoraTool() + " convert " + src + " " + dir.file("out.pam")), 0);
        Rgba reference, out;
        ASSERT_TRUE(readPamAsRgba(dir.file("ref.pam"), reference));
        ASSERT_TRUE(readPamAsRgba(dir.file("out.pam"), out));
        ASSERT_EQ(out.pixels.size(), reference.pixels.size()) << name;
        int worst = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i) worst = std::max(worst, std::abs(out.pixels[i] - reference.pixels[i]));
        EXPECT_LE(worst, 2) << name;
        EXPECT_GT(reference.pixels[0] + reference.pixels[1] + reference.pixels[2], 0);
    }
}
