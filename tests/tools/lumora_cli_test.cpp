// The command-line tool end to end: exit codes, texts and written files, checked with netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::string lumoraTool() { return std::string(LUMORA_BINARY_DIR) + "/bin/lumora"; }

// Returns what the command writes to its standard output; anything on stderr must be redirected by
// the command itself. If popen fails, `status` is left as it was, which is why callers start it at
// -1.
std::string capture(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The pipe has been read to its end before this, so the child is not cut off while still
    // writing. pclose returns a wait status, not the exit code, so a tool that exits with 2 needs
    // WEXITSTATUS to give 2; one ended by a signal gives -1.
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace

TEST(LumoraTool, InfoOfATransparentQoiFile) {
    TempDir dir;
    // The unequal sides would show a swapped width and height. The shell reports the status of
    // pamtoqoi, the last command of the pipe.
    ASSERT_EQ(run("convert -size 12x7 xc:'rgba(0,0,255,0.5)' -depth 8 pam:- | pamtoqoi > " + dir.file("p.qoi")), 0);
    int status = -1;
    const std::string out = capture(lumoraTool() + " info --frames " + dir.file("p.qoi"), status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Format:  QOI\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dimensions:  12 x 7 px\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Transparency:  yes\n"), std::string::npos) << out;
    // A still picture gets a frame line too, with a delay of 100 ms.
    EXPECT_NE(out.find("frame 0: 12 x 7, 100 ms"), std::string::npos) << out;
    EXPECT_EQ(out.find("Frames:"), std::string::npos) << "one frame has no frames line";
}

TEST(LumoraTool, ConvertWritesPamAndPngThatNetpbmReadsBack) {
    TempDir dir;
    // The fixed seed keeps the plasma picture the same from run to run.
    ASSERT_EQ(run("convert -seed 9 -size 21x13 plasma: -depth 8 " + dir.file("src.ppm")), 0);
    ASSERT_EQ(run("pnmtorast " + dir.file("src.ppm") + " > " + dir.file("src.ras") + " 2>/dev/null"), 0);
    // The two calls differ only in the output's extension, which selects the format written.
    ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.ras") + " " + dir.file("out.pam")), 0);
    ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.ras") + " " + dir.file("out.png")), 0);
    Rgba reference, pam, png;
    ASSERT_TRUE(readPamAsRgba(dir.file("src.ppm"), reference));
    ASSERT_TRUE(readPamAsRgba(dir.file("out.pam"), pam));
    ASSERT_TRUE(readWithImageMagick(dir.file("out.png"), png));
    // No step on the way is lossy, so the pixels must match exactly, with no tolerance.
    EXPECT_EQ(pam.pixels, reference.pixels);
    EXPECT_EQ(png.pixels, reference.pixels);
    EXPECT_FALSE(std::ifstream(dir.file("out.png.lm~tmp")).good());
}

// PNG through libpng: at most 256 colours (alpha included) as indices into exactly those colours,
// more as RGBA; pngtopam reads back the pixels the PAM writer gives for the same picture (the
// translucent ones after the frame's premultiplied round trip, so not the source's).
TEST(LumoraTool, ConvertWritesIndexedOrRgbaPngWithThePixelsOfThePam) {
    struct Case {
        const char* name;
        std::string source;  // ImageMagick arguments making the picture
        int colourType;      // of the PNG's IHDR: 3 palette, 6 RGBA
    };
    // Clones the picture, reduces the clone to three grey levels and copies it in as the opacity.
    // The doubled backslashes leave \( and \) for the shell, which would otherwise take the
    // parentheses as its own.
    const std::string alphaFromGrey = " \\( +clone -colorspace gray -posterize 3 \\) -alpha off -compose copy_opacity -composite";
    const std::vector<Case> cases = {
        {"150 colours, three alphas", "-seed 3 -size 37x23 plasma: -colors 150" + alphaFromGrey, 3},
        {"two opaque colours", "-size 9x5 xc:red -fill blue -draw 'point 3,2'", 3},
        {"thousands of colours with alpha", "-seed 5 -size 41x29 plasma:" + alphaFromGrey, 6},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(run("convert " + c.source + " -depth 8 pam:" + dir.file("src.pam")), 0) << c.name;
        ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.pam") + " " + dir.file("out.png")), 0) << c.name;
        ASSERT_EQ(run(lumoraTool() + " convert " + dir.file("src.pam") + " " + dir.file("out.pam")), 0) << c.name;
        const std::vector<uint8_t> png = readBytes(dir.file("out.png"));
        // The IHDR fields sit at fixed places: 8 signature bytes, 4 of length, 4 of type, then
        // width and height at 4 each, which puts the bit depth at 24 and the colour type at 25.
        ASSERT_GT(png.size(), 26u) << c.name;
        EXPECT_EQ(png[24], 8) << c.name << ": bit depth";
        EXPECT_EQ(png[25], c.colourType) << c.name;
        // Without -alphapam, pngtopam would leave the alpha channel out and the comparison would
        // lose it.
        ASSERT_EQ(run("pngtopam -alphapam " + dir.file("out.png") + " > " + dir.file("back.pam")), 0) << c.name;
        Rgba fromPng, fromPam;
        ASSERT_TRUE(readPamAsRgba(dir.file("back.pam"), fromPng)) << c.name;
        ASSERT_TRUE(readPamAsRgba(dir.file("out.pam"), fromPam)) << c.name;
        EXPECT_EQ(fromPng.width, fromPam.width) << c.name;
        EXPECT_EQ(fromPng.pixels, fromPam.pixels) << c.name;
        EXPECT_FALSE(std::ifstream(dir.file("out.png.lm~tmp")).good()) << c.name;
    }
}

TEST(LumoraTool, FailuresPrintTheLoaderTextAndExitOne) {
    TempDir dir;
    writeText(dir.file("bad.qoi"), "nothing here");
    int status = -1;
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout
    // alone goes to /dev/null, so `err` holds only the error text.
    const std::string err = capture(lumoraTool() + " convert " + dir.file("bad.qoi") + " " + dir.file("o.pam") +
                                        " 2>&1 >/dev/null",
                                    status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, toUtf8(kUnsupportedImageText) + "\n");
    EXPECT_FALSE(std::ifstream(dir.file("o.pam")).good());
    // With the output path missing, the status is 2, apart from the 1 of a file that cannot be
    // loaded.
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
        // The plasma picture has no profile yet, so -profile only attaches this one; in the next
        // command the same option converts, because the source now carries a profile.
        ASSERT_EQ(run("convert -seed 2 -size 20x12 plasma: -depth 8 -quality 95 -profile " + adobe + " " + src), 0);
        ASSERT_EQ(run("convert " + src + " -intent Perceptual -black-point-compensation -profile "
                      "/usr/share/color/icc/sRGB.icc -depth 8 " + dir.file("ref.pam")),
                  0);
        ASSERT_EQ(run(lumoraTool() + " convert " + src + " " + dir.file("out.pam")), 0);
        Rgba reference, out;
        ASSERT_TRUE(readPamAsRgba(dir.file("ref.pam"), reference));
        ASSERT_TRUE(readPamAsRgba(dir.file("out.pam"), out));
        // The loop below indexes both buffers by one counter, so unequal sizes must stop the test
        // here.
        ASSERT_EQ(out.pixels.size(), reference.pixels.size()) << name;
        // Largest difference in any channel. The bytes are promoted to int before the subtraction,
        // so 10 - 12 gives -2 and counts as 2, the most that is accepted for rounding between the
        // two conversions.
        int worst = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i) worst = std::max(worst, std::abs(out.pixels[i] - reference.pixels[i]));
        EXPECT_LE(worst, 2) << name;
        // Guards against a reference that came out black.
        EXPECT_GT(reference.pixels[0] + reference.pixels[1] + reference.pixels[2], 0);
    }
}
