// XBM and XPM against netpbm's pbmtoxbm/xbmtopbm and ppmtoxpm/xpmtoppm and ImageMagick's XPM
// reader, the hand-made cases for the decoders' own rules, and the "xbm"/"xpm" dispatcher rows.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/memory_budget.h"
#include "decoders/xbm.h"
#include "decoders/xpm.h"
#include "reference_compare.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::vector<uint8_t> textBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

bool decodeText(const DecodeFn& decode, const std::string& text, Frame& frame) {
    return decodeVector(decode, textBytes(text), frame);
}

std::string xbm(int width, int height, const std::string& bytes) {
    return "#define t_width " + std::to_string(width) + "\n#define t_height " + std::to_string(height) +
           "\nstatic char t_bits[] = {\n" + bytes + "};\n";
}

// An XPM from its strings, each written quoted on its own line.
std::string xpm(std::initializer_list<std::string> strings) {
    std::string out = "/* XPM */\nstatic char *t[] = {\n";
    for (const std::string& s : strings) out += "\"" + s + "\",\n";
    return out + "};\n";
}

// Reads a PPM and a PBM/PGM alpha mask (as xpmtoppm writes them) into one RGBA picture.
Rgba withAlphaMask(const std::string& ppm, const std::string& mask) {
    Rgba colour, alpha;
    EXPECT_TRUE(readPamAsRgba(ppm, colour));
    EXPECT_TRUE(readPamAsRgba(mask, alpha));
    EXPECT_EQ(colour.pixels.size(), alpha.pixels.size());
    for (size_t i = 0; i + 3 < colour.pixels.size() && i < alpha.pixels.size(); i += 4) colour.pixels[i + 3] = alpha.pixels[i];
    return colour;
}

}  // namespace

TEST(Xbm, MatchesNetpbmAtOddAndEvenWidths) {
    TempDir dir;
    for (int w : {8, 10, 17, 37}) {
        SCOPED_TRACE(w);
        ASSERT_EQ(run("pgmnoise -randomseed=" + std::to_string(w) + " " + std::to_string(w) +
                      " 9 | pamthreshold -simple 2>/dev/null | pamtopnm | pbmtoxbm > " + dir.file("n.xbm")),
                  0);
        ASSERT_EQ(run("xbmtopbm " + dir.file("n.xbm") + " > " + dir.file("ref.pbm")), 0);
        expectFrameEqualsPnm(decodeFileWith(decodeXbm, dir.file("n.xbm")), dir.file("ref.pbm"));
        EXPECT_GE(truncationSweep(decodeXbm, readBytes(dir.file("n.xbm"))), 1u);
    }
    // X10 files write 16 bits per number: a 16 x 2 picture has only two numbers for its four
    // bytes and fails.
    ASSERT_EQ(run("pbmmake -gray 16 2 | pbmtoxbm -x10 > " + dir.file("x10.xbm")), 0);
    Frame f;
    EXPECT_FALSE(decodeVector(decodeXbm, readBytes(dir.file("x10.xbm")), f));
}

TEST(Xbm, OwnRules) {
    Frame f;
    // Width 10 takes two bytes a row; bit 0 is the leftmost pixel and a set bit is black.
    ASSERT_TRUE(decodeText(decodeXbm, xbm(10, 2, "0x01, 0x02, 0x80, 0x00"), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(argbAt(f, 9, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 8, 0), 0xFFFFFFFFu);
    EXPECT_EQ(argbAt(f, 7, 1), 0xFF000000u);

    // Only the low byte of a number counts; digits of either case; extra numbers are ignored.
    ASSERT_TRUE(decodeText(decodeXbm, xbm(8, 2, "0x1FF,0xfe, 0x33"), f));
    EXPECT_EQ(argbAt(f, 7, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(argbAt(f, 1, 1), 0xFF000000u);

    // The first "_width" anywhere counts, with whitespace before the number.
    ASSERT_TRUE(decodeText(decodeXbm, "x_width\t 3 x_height 1 y_width 90 { 0x07 }", f));
    EXPECT_EQ(f.width, 3);

    struct Case {
        const char* what;
        std::string text;
    };
    const Case failures[] = {
        {"capital X", xbm(8, 1, "0X01")},
        {"too few bytes", xbm(9, 2, "0x01, 0x02, 0x03")},
        {"no brace", "#define a_width 8\n#define a_height 1\n0x01"},
        {"no width", "#define a_height 1\n{0x01}"},
        {"no height", "#define a_width 1\n{0x01}"},
        {"negative width", xbm(-8, 1, "0x01")},
        {"bytes before the brace only", "#define a_width 8\n#define a_height 1\n0x01 {"},
        {"empty", ""},
    };
    for (const Case& c : failures) {
        EXPECT_FALSE(decodeText(decodeXbm, c.text, f)) << c.what;
        EXPECT_TRUE(f.pixels.empty()) << c.what;
    }
    // A huge claim from a short text fails before allocating.
    EXPECT_FALSE(decodeText(decodeXbm, xbm(60000, 8000, "0x01"), f));
    EXPECT_TRUE(f.pixels.empty());
}

TEST(Xpm, MatchesNetpbmAtOneTwoAndThreeCharactersPerPixel) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 3 -size 100x100 plasma: -depth 8 ppm:" + dir.file("big.ppm")), 0);
    ASSERT_EQ(run("pamcut 0 0 29 17 " + dir.file("big.ppm") + " > " + dir.file("c.ppm")), 0);
    ASSERT_EQ(run("pnmquant 6 " + dir.file("c.ppm") + " > " + dir.file("q6.ppm") + " 2>/dev/null"), 0);
    ASSERT_EQ(run("pnmquant 120 " + dir.file("c.ppm") + " > " + dir.file("q120.ppm") + " 2>/dev/null"), 0);
    struct Case {
        std::string source;
        char charsPerPixel;
        bool sweep;  // the truncation sweep only on the small files
    };
    for (const Case& c : {Case{"q6.ppm", '1', true}, Case{"q120.ppm", '2', true}, Case{"big.ppm", '3', false}}) {
        SCOPED_TRACE(c.source);
        const std::string file = dir.file("out.xpm");
        // Colours as "#" values: ppmtoxpm would otherwise write rgb.txt names the table lacks.
        ASSERT_EQ(run("ppmtoxpm -hexonly " + dir.file(c.source) + " > " + file + " 2>/dev/null"), 0);
        ASSERT_EQ(run("xpmtoppm " + file + " > " + dir.file("ref.ppm")), 0);
        const std::vector<uint8_t> bytes = readBytes(file);
        const std::string text(bytes.begin(), bytes.end());
        // The values string ends with the characters per pixel this case is about.
        const size_t values = text.find('"');
        ASSERT_NE(values, std::string::npos);
        EXPECT_EQ(text[text.find('"', values + 1) - 1], c.charsPerPixel);
        expectFrameEqualsPnm(decodeFileWith(decodeXpm, file), dir.file("ref.ppm"));
        if (c.sweep) {
            EXPECT_GE(truncationSweep(decodeXpm, bytes), 1u);
        }
    }
}

TEST(Xpm, TransparentPixelsMatchNetpbmAlphaMask) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 3 -size 13x7 plasma: -depth 8 ppm:- | pnmquant 6 > " + dir.file("q.ppm") +
                  " 2>/dev/null"),
              0);
    ASSERT_EQ(run("pgmramp -lr 13 7 | pamthreshold -simple 2>/dev/null | pamtopnm > " + dir.file("mask.pbm")), 0);
    ASSERT_EQ(run("ppmtoxpm -alphamask=" + dir.file("mask.pbm") + " " + dir.file("q.ppm") + " > " +
                  dir.file("a.xpm") + " 2>/dev/null"),
              0);
    const std::vector<uint8_t> bytes = readBytes(dir.file("a.xpm"));
    ASSERT_NE(std::string(bytes.begin(), bytes.end()).find("None"), std::string::npos);
    ASSERT_EQ(run("xpmtoppm --alphaout=" + dir.file("alpha.pbm") + " " + dir.file("a.xpm") + " > " +
                  dir.file("ref.ppm")),
              0);
    const Frame f = decodeFileWith(decodeXpm, dir.file("a.xpm"));
    expectFrameEquals(f, withAlphaMask(dir.file("ref.ppm"), dir.file("alpha.pbm")));
    EXPECT_EQ(argbAt(f, 0, 0), 0u);  // the left half is masked out
    EXPECT_GE(truncationSweep(decodeXpm, bytes), 1u);
}

TEST(Xpm, ColourNamesMatchImageMagick) {
    // The names ImageMagick's XPM reader gives the same colours as the table; green (the web
    // colour 008000 here, X11's 00FF00 there) and darkgray/darkgrey (unknown to it) are
    // checked by value below.
    const std::vector<std::string> names = {"black", "White", "RED",    "blue",   "yellow",    "cyan",
                                            "magenta", "gray", "grey",  "orange", "purple",    "brown",
                                            "pink",  "DarkGreen", "lightgray", "lightgrey", "None"};
    const std::string keys = "abcdefghijklmnopq";
    std::string text = "/* XPM */\nstatic char *names[] = {\n\"17 2 17 1\",\n";
    for (size_t i = 0; i < names.size(); ++i) text += "\"" + std::string(1, keys[i]) + " c " + names[i] + "\",\n";
    text += "\"" + keys + "\",\n\"" + std::string(keys.rbegin(), keys.rend()) + "\"\n};\n";
    TempDir dir;
    writeText(dir.file("names.xpm"), text);
    Rgba reference;
    ASSERT_TRUE(readWithImageMagick(dir.file("names.xpm"), reference));
    const Frame f = decodeFileWith(decodeXpm, dir.file("names.xpm"));
    expectFrameEquals(f, reference);
    EXPECT_EQ(argbAt(f, 16, 0), 0u);  // None is transparent

    EXPECT_EQ(xpmColorNames().size(), 19u);
    XpmColour c;
    ASSERT_TRUE(parseXpmColor("Green", c));
    EXPECT_EQ(c, (XpmColour{0x00, 0x80, 0x00, 255}));
    ASSERT_TRUE(parseXpmColor("darkgray", c));
    EXPECT_EQ(c, (XpmColour{0xA9, 0xA9, 0xA9, 255}));
    ASSERT_TRUE(parseXpmColor("DARKGREY", c));
    EXPECT_EQ(c, (XpmColour{0xA9, 0xA9, 0xA9, 255}));
}

TEST(Xpm, ColourValues) {
    struct Case {
        const char* text;
        bool understood;
        XpmColour color;
    };
    const XpmColour unchanged{1, 2, 3, 4};
    const Case cases[] = {
        {"#FFF", true, {255, 255, 255, 255}},
        {"#fFfF0000FFFF", true, {255, 0, 255, 255}},  // four digits a part, shifted right by 8
        {"#123456", true, {0x12, 0x34, 0x56, 255}},
        {"#123456789", true, {0x12, 0x45, 0x78, 255}},  // three digits, shifted right by 4
        {"#1A3F5", true, {0x11, 0xAA, 0x33, 255}},      // five digits: one a part, the first three
        {"#12G456", true, {0x12, 0x00, 0x56, 255}},     // reading a part stops at a non-digit
        {"#12", false, unchanged},
        {"#123456789012345", false, unchanged},  // four-digit parts at most
        {"None", true, {0, 0, 0, 0}},
        {"NONE", true, {0, 0, 0, 0}},
        {"none", true, {0, 0, 0, 0}},
        {"Red", true, {255, 0, 0, 255}},
        {"light", false, unchanged},
        {"", false, unchanged},
    };
    for (const Case& c : cases) {
        XpmColour color = unchanged;
        EXPECT_EQ(parseXpmColor(c.text, color), c.understood) << c.text;
        EXPECT_EQ(color, c.color) << c.text;
    }
}

TEST(Xpm, OwnRules) {
    Frame f;
    // Two words ("light gray") are cut at the space; a mono-only line, an unknown key and an
    // unlisted name are opaque black; the later definition of a key wins; a short row leaves
    // the rest transparent.
    ASSERT_TRUE(decodeText(decodeXpm,
                           xpm({"6 2 5 1", "a c light gray", "b m white", "c c red", "c c #0000FF",
                                "d\tc yellow", "abcdz?", "cc"}),
                           f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 2, 0), 0xFF0000FFu);
    EXPECT_EQ(argbAt(f, 3, 0), 0xFFFFFF00u);  // the tab before "c" is a marker too
    EXPECT_EQ(argbAt(f, 4, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(argbAt(f, 2, 1), 0x00000000u);
    EXPECT_EQ(argbAt(f, 5, 1), 0x00000000u);

    // Four characters per pixel; a row with half a key at its end leaves that pixel empty.
    ASSERT_TRUE(decodeText(decodeXpm, xpm({"2 1 2 4 0 0", "ab.. c #00F", "a b. c None", "ab..a "}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(argbAt(f, 1, 0), 0x00000000u);
    ASSERT_TRUE(decodeText(decodeXpm, xpm({"2 1 2 4", "ab.. c #00F", "a b. c #F00", "ab..a b."}), f));
    EXPECT_EQ(argbAt(f, 1, 0), 0xFFFF0000u);

    // Strings before the first "{" are not read; the last string may run to the end.
    ASSERT_TRUE(decodeText(decodeXpm, "\"9 9 9 9\" {\"1 1 1 1\" \"x c red\" \"x", f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFFFF0000u);

    // A colour string shorter than the key defines nothing: its pixels are opaque black.
    ASSERT_TRUE(decodeText(decodeXpm, xpm({"1 1 1 2", "a", "a "}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF000000u);

    struct Case {
        const char* what;
        std::string text;
    };
    const Case failures[] = {
        {"5 characters per pixel", xpm({"1 1 1 5", "abcde c red", "abcde"})},
        {"0 characters per pixel", xpm({"1 1 1 0", "a c red", "a"})},
        {"no colours", xpm({"1 1 0 1", "a"})},
        {"three values", xpm({"1 1 1", "a c red", "a"})},
        {"letters in values", xpm({"1 x 1 1", "a c red", "a"})},
        {"a row missing", xpm({"1 2 1 1", "a c red", "a"})},
        {"a colour missing", xpm({"1 1 2 1", "a c red", "a"})},
        {"zero width", xpm({"0 1 1 1", "a c red", ""})},
        {"no brace", "\"1 1 1 1\" \"a c red\" \"a\""},
        {"no strings", "static char *x[] = { };"},
        {"empty", ""},
    };
    for (const Case& c : failures) {
        EXPECT_FALSE(decodeText(decodeXpm, c.text, f)) << c.what;
        EXPECT_TRUE(f.pixels.empty()) << c.what;
    }
}

namespace {

// The process's data segment (private writable memory, which RLIMIT_DATA limits), in bytes.
uint64_t dataBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

}  // namespace

// An 8 x 8 picture of 2 colours followed by 96 MB of further (empty) strings, 32 million of
// them: decoded in a child process whose data may grow by 64 MiB beyond the file's bytes, so
// that keeping anything per string (16 bytes each: 512 MB) makes it fail.
TEST(Xpm, StringsBeyondTheDeclaredPictureAreNotKept) {
    TempDir dir;
    const std::string path = dir.file("swollen.xpm");
    {
        std::ofstream out(path, std::ios::binary);
        out << xpm({"8 8 2 1", "a c #ff0000", "b c None", "abababab", "babababa", "abababab", "babababa", "abababab",
                    "babababa", "abababab", "babababa"});
        std::string strings;
        for (int i = 0; i < 4096; ++i) strings += "\"\",";
        for (int i = 0; i < 8192; ++i) out << strings;  // 8192 * 4096 strings of three bytes
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const std::vector<uint8_t> bytes = readBytes(path);
        const rlimit limit{dataBytes() + (64u << 20), RLIM_INFINITY};
        if (bytes.size() < (96u << 20) || setrlimit(RLIMIT_DATA, &limit) != 0) _exit(3);
        int status = 2;
        try {
            Frame frame;
            if (decodeXpm(ByteView(bytes), frame) && frame.width == 8 && frame.height == 8 &&
                argbAt(frame, 0, 0) == 0xFFFF0000u && argbAt(frame, 1, 0) == 0u && argbAt(frame, 0, 1) == 0u)
                status = 0;
        } catch (...) {
            status = 4;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the decode died (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// What the decoder keeps of a colour table of keys longer than two characters counts against
// the load's budget before it is read: 300000 colours do not fit in 16 MiB.
TEST(Xpm, ColourTablesCountAgainstTheBudget) {
    std::string text = "/* XPM */\nstatic char *t[] = {\n\"1 1 300000 3\",\n";
    for (int i = 0; i < 300000; ++i) {
        const char key[4] = {static_cast<char>('!' + i % 90), static_cast<char>('!' + i / 90 % 90),
                             static_cast<char>('!' + i / 8100), 0};
        std::string k(key);
        for (char& c : k) if (c == '"' || c == '\\') c = '~';
        text += "\"" + k + " c #102030\",\n";
    }
    text += "\"!!!\"};\n";
    const std::vector<uint8_t> bytes = textBytes(text);
    Frame frame;
    {
        LoadBudget budget(16u << 20);
        EXPECT_THROW(decodeXpm(ByteView(bytes), frame), std::bad_alloc);
    }
    LoadBudget roomy(256u << 20);
    ASSERT_TRUE(decodeXpm(ByteView(bytes), frame));
    EXPECT_EQ(argbAt(frame, 0, 0), 0xFF102030u);
}

TEST(XbmXpmDispatch, XbmAndXpmRows) {
    TempDir dir;
    writeText(dir.file("a.xbm"), xbm(3, 1, "0x05"));
    LoadedImage image;
    ASSERT_TRUE(loadFile(dir.file("a.xbm"), image));
    EXPECT_EQ(image.formatName, L"XBM");
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(argbAt(image.frames[0], 1, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(image.hasTransparency);

    writeText(dir.file("a.XPM"), xpm({"2 1 2 1", "a c None", "b c #0F0", "ab"}));
    LoadedImage pixmap;
    ASSERT_TRUE(loadFile(dir.file("a.XPM"), pixmap));
    EXPECT_EQ(pixmap.formatName, L"XPM");
    ASSERT_EQ(pixmap.frames.size(), 1u);
    EXPECT_EQ(argbAt(pixmap.frames[0], 1, 0), 0xFF00FF00u);
    EXPECT_TRUE(pixmap.hasTransparency);

    writeText(dir.file("bad.xpm"), xpm({"2 1 2 5", "a c None", "b c #0F0", "ab"}));
    LoadedImage bad;
    EXPECT_FALSE(loadFile(dir.file("bad.xpm"), bad));
}
