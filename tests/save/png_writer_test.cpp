// The one PNG writer, read back by netpbm's pngtopam: the colour type each picture gets, the
// exact palette in order of first appearance with its alpha, straight RGBA for more colours, the
// two compression choices, and what a cancel, a full disk, a missing folder and a refused working
// buffer leave behind.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "save/png_writer.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// A width x height frame from a function giving straight red, green, blue, alpha per pixel;
// stored premultiplied as the decoders store it.
template <class Colour>
Frame makeFrame(int width, int height, Colour colour) {
    Frame f;
    EXPECT_TRUE(allocateFrame(f, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> rgba = colour(x, y);
            uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            const unsigned a = rgba[3];
            p[0] = static_cast<uint8_t>((rgba[2] * a + 127) / 255);
            p[1] = static_cast<uint8_t>((rgba[1] * a + 127) / 255);
            p[2] = static_cast<uint8_t>((rgba[0] * a + 127) / 255);
            p[3] = rgba[3];
        }
    return f;
}

// Four colours, one of them half transparent and one fully transparent.
Frame fewColours() {
    return makeFrame(7, 5, [](int x, int y) -> std::array<uint8_t, 4> {
        switch ((x + 2 * y) % 4) {
            case 0: return {200, 30, 40, 255};
            case 1: return {10, 128, 90, 128};  // values that survive premultiplying
            case 2: return {0, 0, 0, 0};
            default: return {255, 255, 255, 255};
        }
    });
}

// A gradient of far more than 256 colours, its right half at alpha 100.
Frame manyColours(int width = 300, int height = 200) {
    return makeFrame(width, height, [](int x, int y) -> std::array<uint8_t, 4> {
        return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>((x + y) / 2),
                static_cast<uint8_t>(x * 2 < 300 ? 255 : 100)};
    });
}

// What the writer should store: the frame's pixels back to straight alpha (fully transparent
// pixels keep no colour).
Rgba expectedStraight(const Frame& f) {
    Rgba out;
    out.width = f.width;
    out.height = f.height;
    out.pixels.resize(f.pixels.size());
    straightRgba(f.pixels.data(), f.pixels.size() / 4, out.pixels.data());
    return out;
}

// pngtopam's reading, alpha included.
bool readPng(const std::string& path, Rgba& out) {
    TempDir tmp;
    const std::string pam = tmp.file("read.pam");
    if (run("pngtopam -alphapam '" + path + "' > '" + pam + "' 2>/dev/null") != 0) return false;
    return parsePam(readBytes(pam), out);
}

// The IHDR's colour type byte: 3 palette, 6 RGBA.
int colourType(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// The palette as "r g b a" per entry in file order, read from the chunks themselves (no netpbm
// tool lists a palette in its stored order): PLTE 3 bytes per entry, tRNS one alpha per entry
// (entries beyond it are opaque).
std::vector<std::string> paletteOf(const std::string& path) {
    const std::vector<uint8_t> png = readBytes(path);
    std::vector<std::string> entries;
    std::vector<uint8_t> alphas;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        const size_t data = at + 8;
        if (data + length > png.size()) break;
        if (type == "PLTE")
            for (size_t i = 0; i + 2 < length; i += 3)
                entries.push_back(std::to_string(png[data + i]) + " " + std::to_string(png[data + i + 1]) + " " +
                                  std::to_string(png[data + i + 2]));
        if (type == "tRNS") alphas.assign(png.begin() + static_cast<long>(data), png.begin() + static_cast<long>(data + length));
        at = data + length + 4;
    }
    for (size_t i = 0; i < entries.size(); ++i) entries[i] += " " + std::to_string(i < alphas.size() ? alphas[i] : 255);
    return entries;
}

}  // namespace

TEST(PngWriter, EachPictureReadsBackAsWrittenAtBothLevels) {
    if (!haveTool("pngtopam")) GTEST_SKIP() << "netpbm missing";
    struct Case {
        const char* name;
        Frame frame;
        int colourType;
    };
    const Case cases[] = {
        {"few colours", fewColours(), 3},
        {"many colours", manyColours(), 6},
        {"one row", makeFrame(1000, 1, [](int x, int) -> std::array<uint8_t, 4> {
             return {static_cast<uint8_t>(x), static_cast<uint8_t>(x / 4), 7, 255};
         }), 6},
    };
    const struct {
        const char* name;
        PngOptions options;
    } levels[] = {{"save", kSavePngOptions}, {"fast", kFastPngOptions}};
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<size_t> sizes;
        for (const auto& level : levels) {
            SCOPED_TRACE(std::string(c.name) + ", " + level.name);
            const std::string path = dir.file(std::string(level.name) + ".png");
            std::wstring error;
            ASSERT_TRUE(writePngFile(c.frame, widePath(path), level.options, error)) << toUtf8(error);
            EXPECT_FALSE(fileExists(path + ".lm~tmp"));
            const std::vector<uint8_t> bytes = readBytes(path);
            EXPECT_EQ(colourType(bytes), c.colourType);
            sizes.push_back(bytes.size());
            Rgba back;
            ASSERT_TRUE(readPng(path, back));
            const Rgba want = expectedStraight(c.frame);
            ASSERT_EQ(back.width, want.width);
            ASSERT_EQ(back.height, want.height);
            // Fully transparent pixels carry no colour in either; compare alpha there only.
            for (size_t i = 0; i < want.pixels.size(); i += 4) {
                if (want.pixels[i + 3] == 0) {
                    ASSERT_EQ(back.pixels[i + 3], 0) << "pixel " << i / 4;
                    continue;
                }
                for (int k = 0; k < 4; ++k) ASSERT_EQ(back.pixels[i + k], want.pixels[i + k]) << "pixel " << i / 4;
            }
        }
        // zlib's default level packs the RGBA gradient tighter than its fastest level.
        if (c.colourType == 6) {
            EXPECT_LT(sizes[0], sizes[1]) << c.name;
        }
    }
}

TEST(PngWriter, PaletteListsTheColoursInOrderOfFirstAppearanceWithTheirAlpha) {
    TempDir dir;
    const std::string path = dir.file("few.png");
    std::wstring error;
    ASSERT_TRUE(writePngFile(fewColours(), widePath(path), kSavePngOptions, error)) << toUtf8(error);
    // Row 0 runs through the cases 0, 1, 2, 3; the transparent entry's colour is black.
    EXPECT_EQ(paletteOf(path), (std::vector<std::string>{"200 30 40 255", "10 128 90 128", "0 0 0 0", "255 255 255 255"}));
}

namespace {

// File calls that set the cancel flag once the writer has written `afterWrites` pieces, or make
// every write fail.
std::atomic<bool> g_cancel{false};
int g_writes = 0;
int g_cancelAfterWrites = -1;
bool g_diskFull = false;

bool countingWrite(FileHandle file, const void* data, uint32_t size, uint32_t& written, uint32_t& error) {
    if (g_diskFull) {
        error = kErrorDiskFull;
        return false;
    }
    if (++g_writes == g_cancelAfterWrites) g_cancel.store(true);
    return platformFileOperations().write(file, data, size, written, error);
}

class PngWriterFailures : public testing::Test {
protected:
    void SetUp() override {
        ops_ = platformFileOperations();
        ops_.write = countingWrite;
        setFileOperations(&ops_);
        g_cancel.store(false);
        g_writes = 0;
        g_cancelAfterWrites = -1;
        g_diskFull = false;
    }
    void TearDown() override {
        setFileOperations(nullptr);
        AllocationFailureSeam::disarm();
    }
    // A target holding "old" that every case must leave as it was.
    std::string oldTarget(const std::string& name) {
        const std::string path = dir.file(name);
        writeText(path, "old");
        return path;
    }
    static std::string contents(const std::string& path) {
        const std::vector<uint8_t> bytes = readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    TempDir dir;
    FileOperations ops_{};
};

}  // namespace

TEST_F(PngWriterFailures, ACancelBetweenBandsLeavesTheOldTargetAndNoTemporaryFile) {
    // A picture of many bands whose compressed rows reach the file before the last band: the
    // flag set by the first write stops the writer at the next band.
    const Frame big = makeFrame(800, 40 * static_cast<int>(kPngBandRows), [](int x, int y) -> std::array<uint8_t, 4> {
        return {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x * y), static_cast<uint8_t>(y * 3), 255};
    });
    const struct {
        const char* name;
        int cancelAfterWrites;  // 0: set before the call
    } cases[] = {{"before", 0}, {"during", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = oldTarget("cancel.png");
        g_cancel.store(c.cancelAfterWrites == 0);
        g_writes = 0;
        g_cancelAfterWrites = c.cancelAfterWrites;
        std::wstring error;
        EXPECT_FALSE(writePngFile(big, widePath(path), kSavePngOptions, error, &g_cancel));
        EXPECT_EQ(toUtf8(error), "Cancelled");
        EXPECT_EQ(contents(path), "old");
        EXPECT_FALSE(fileExists(path + ".lm~tmp"));
        if (c.cancelAfterWrites > 0) {
            EXPECT_GE(g_writes, 1) << "the writer had started";
        }
    }
    // Without the flag the same picture is written whole.
    g_cancel.store(false);
    g_cancelAfterWrites = -1;
    const std::string path = dir.file("whole.png");
    std::wstring error;
    ASSERT_TRUE(writePngFile(big, widePath(path), kSavePngOptions, error, &g_cancel)) << toUtf8(error);
    EXPECT_EQ(colourType(readBytes(path)), 6);
}

TEST_F(PngWriterFailures, FailuresNameTheirCauseAndLeaveTheTarget) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string target;
        std::string text;  // the start of the error text
    };
    const std::string missing = dir.file("missing/out.png");
    const Case cases[] = {
        {"disk full", [] { g_diskFull = true; }, "full.png", "Writing the file failed (disk full?)."},
        {"working buffer refused", [] { AllocationFailureSeam::arm(AllocationSite::WorkingBuffer); }, "memory.png",
         "Out of memory"},
        {"no folder", [] {}, "", "Cannot create the output file (0x80070003)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_diskFull = false;
        AllocationFailureSeam::disarm();
        c.arrange();
        const std::string path = c.target.empty() ? missing : oldTarget(c.target);
        std::wstring error;
        EXPECT_FALSE(writePngFile(manyColours(40, 30), widePath(path), kSavePngOptions, error));
        EXPECT_EQ(toUtf8(error), c.text);
        if (!c.target.empty()) {
            EXPECT_EQ(contents(path), "old");
        }
        EXPECT_FALSE(fileExists(path + ".lm~tmp"));
    }
    EXPECT_FALSE(fileExists(missing));
}
