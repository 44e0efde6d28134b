// Decoded frames written through Wine's WIC encoders (JPEG, BMP, TIFF) and the libpng writer (PNG),
// read back with Wine's decoders; a recording factory shows the platform calls and their values,
// that PNG makes none, and makes single calls fail for the error texts. (The palette order and the
// 257-colour PNG are read back on the Linux side by tests/save/encode_check.sh.)
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "recording_factory_win.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "save_support_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

class EncodeToFile : public testing::Test {
protected:
    TempDir dir;
};

// Stores the bytes in the order B, G, R, A exactly as given. The caller passes colours already
// multiplied by alpha and coordinates inside the frame; neither is checked here.
void setPixel(Frame& f, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    // Rows follow each other without padding, so a pixel's offset is (y * width + x) * 4. The cast
    // comes first so that the multiplication runs in size_t.
    uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

const uint8_t* pixelAt(const Frame& f, int x, int y) {
    return f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
}

// 24 x 17 pixels of more than 256 colours; the right half is half transparent (premultiplied).
Frame manyColours() {
    Frame f;
    allocateFrame(f, 24, 17);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // The largest values are 23 * 10 = 230 and 16 * 15 = 240, so nothing wraps in a byte
            // and each of the 408 positions gets its own blue and green pair.
            const uint8_t b = static_cast<uint8_t>(x * 10), g = static_cast<uint8_t>(y * 15), r = 200;
            // The right half is premultiplied with rounding: red 200 becomes (200 * 128 + 127) /
            // 255 = 100. The tests below count on getting 200 back once alpha has been divided
            // out.
            if (x < 12) setPixel(f, x, y, b, g, r, 255);
            else setPixel(f, x, y, static_cast<uint8_t>((b * 128 + 127) / 255), static_cast<uint8_t>((g * 128 + 127) / 255),
                          static_cast<uint8_t>((r * 128 + 127) / 255), 128);
        }
    return f;
}

// A few colours: takes the indexed route as PNG.
Frame fewColours() {
    Frame f;
    allocateFrame(f, 5, 3);
    // Blue marks the first column and green the middle row, which makes four opaque colours. Read
    // row by row they first appear as blue on, both off, both on, green on; the palette test
    // expects this order. Red is 60, or 0x3C.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) setPixel(f, x, y, x == 0 ? 255 : 0, y == 1 ? 255 : 0, 60, 255);
    return f;
}

// Largest difference over all bytes, alpha included. Frames of different size give 1000, more than
// two bytes can differ by, so a tolerance check on the result fails instead of comparing unrelated
// pixels.
int worstDifference(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

}  // namespace

TEST_F(EncodeToFile, JpegIsFlattenedOntoWhiteWithTheQualityOption) {
    // Half-transparent red (premultiplied 0, 0, 128, 128) on the left, transparent on the right:
    // 127, 127, 255 and white before compression. Whole 16-pixel blocks keep JPEG's error small.
    Frame f;
    // Only the left 16 columns are filled below. The right half relies on a new frame starting as
    // zero bytes, that is transparent, and the check on the last three flattened bytes would show
    // if it did not.
    allocateFrame(f, 32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) setPixel(f, x, y, 0, 0, 128, 128);
    const std::vector<uint8_t> flat = flattenOntoWhite(f);
    ASSERT_EQ(std::vector<uint8_t>(flat.begin(), flat.begin() + 3), (std::vector<uint8_t>{127, 127, 255}));
    ASSERT_EQ(std::vector<uint8_t>(flat.end() - 3, flat.end()), (std::vector<uint8_t>{255, 255, 255}));

    // The scope must exist before the encode call, because the log it carries is what the checks
    // on options, containers and call order read afterwards.
    RecordingScope recording;
    std::wstring error;
    const std::string target = dir.file("flat.jpg");
    ASSERT_TRUE(encodeFrameToFile(f, ViewTransform::Identity, widePath(target), kJpeg, error)) << toUtf8(error);
    EXPECT_EQ(recording.log.options, std::vector<std::string>{"ImageQuality VT_R4 0.92"});
    ASSERT_EQ(recording.log.containers.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(recording.log.containers[0], GUID_ContainerFormatJpeg));
    // The order matters to WIC: the quality goes into the property bag after the frame is created
    // and before Frame.Initialize takes the bag, and the frame is committed before the encoder. No
    // format converter appears, as the flattened pixels already are 24-bit B, G, R.
    EXPECT_EQ(recording.log.sequence(), "CreateBitmapFromMemory CreateEncoder CreateStream Encoder.Initialize "
                                        "Encoder.CreateNewFrame Bag.Write Frame.Initialize Frame.WriteSource "
                                        "Frame.Commit Encoder.Commit");

    const DecodedFile file = decodeFile(target);
    ASSERT_EQ(file.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(file.container, GUID_ContainerFormatJpeg));
    EXPECT_TRUE(IsEqualGUID(file.frames[0].pixelFormat, GUID_WICPixelFormat24bppBGR)) << "no alpha in JPEG";
    const LoadedImage back = loadFile(target);
    ASSERT_EQ(back.frames.size(), 1u);
    // Samples sit at x = 8 and x = 24 in row 8, the middle of each 16-pixel block, away from the
    // colour edge at x = 16. The expected colours are the first and last pixel of the flattened
    // buffer.
    for (const auto& [x, want] : {std::pair{8, flat.data()}, std::pair{24, flat.data() + flat.size() - 3}}) {
        const uint8_t* got = pixelAt(back.frames[0], x, 8);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 3) << "x " << x << " channel " << c;
        EXPECT_EQ(got[3], 255);
    }
    // The temporary name is the target's name plus this suffix; a successful save must not leave
    // it behind.
    EXPECT_FALSE(fileExists(target + ".lm~tmp"));
}

TEST_F(EncodeToFile, PngBmpAndTiffGetStraightAlpha) {
    // Written premultiplied, the half-transparent half would come back darker by half.
    const Frame f = manyColours();
    struct Case {
        int32_t format;
        const char* name;
        const GUID* container;
        // Encoder options as the recording log prints them: name, variant type and value. An empty
        // list means that no option may be written.
        std::vector<std::string> options;
        bool keepsAlpha;
        bool platformEncoder;  // false: libpng, no platform call at all
    };
    const Case cases[] = {
        {kPng, "out.png", &GUID_ContainerFormatPng, {}, true, false},
        {kTiff, "out.tif", &GUID_ContainerFormatTiff, {"TiffCompressionMethod VT_UI1 6"}, true, true},
        {kBmp, "out.bmp", &GUID_ContainerFormatBmp, {}, false, true},
        {7, "other.png", &GUID_ContainerFormatPng, {}, true, false},  // codes other than 2 to 4 are PNG
    };
    for (const Case& c : cases) {
        // A new scope for each case starts an empty log, so the counts below belong to a single
        // save.
        RecordingScope recording;
        std::wstring error;
        const std::string target = dir.file(c.name);
        ASSERT_TRUE(encodeFrameToFile(f, ViewTransform::Identity, widePath(target), c.format, error)) << toUtf8(error);
        EXPECT_EQ(recording.log.options, c.options) << c.name;
        const DecodedFile file = decodeFile(target);
        ASSERT_EQ(file.frames.size(), 1u) << c.name;
        EXPECT_TRUE(IsEqualGUID(file.container, *c.container)) << c.name;
        if (c.platformEncoder) {
            ASSERT_EQ(recording.log.containers.size(), 1u) << c.name << ": one encoder";
            EXPECT_TRUE(IsEqualGUID(recording.log.containers[0], *c.container)) << c.name;
            // One converter call turns premultiplied pixels into straight ones, and the encoder
            // then pulls them through WriteSource, which is why WritePixels has to stay at zero.
            EXPECT_EQ(recording.log.count("CreateFormatConverter"), 1u);
            EXPECT_EQ(recording.log.count("Frame.WritePixels"), 0u) << c.name;
        } else {
            EXPECT_EQ(recording.log.sequence(), "") << c.name << ": PNG goes through libpng";
            EXPECT_TRUE(IsEqualGUID(file.frames[0].pixelFormat, GUID_WICPixelFormat32bppRGBA) ||
                        IsEqualGUID(file.frames[0].pixelFormat, GUID_WICPixelFormat32bppBGRA))
                << c.name << ": more than 256 colours, RGBA";
        }
        const LoadedImage back = loadFile(target);
        ASSERT_EQ(back.frames.size(), 1u) << c.name;
        if (c.keepsAlpha) {
            // Dividing alpha out and multiplying it back in can move a value by one: 100 is
            // written as about 199 and not 200.
            EXPECT_LE(worstDifference(back.frames[0], f), 1) << c.name;
        } else {
            // Without alpha the colours are the straight ones: 200 red, not 100.
            const uint8_t* p = pixelAt(back.frames[0], 20, 3);
            // Pixel (20, 3) lies in the half-transparent part. Its straight colour is blue 20 *
            // 10, green 3 * 15 = 45 and red 200, held premultiplied as 100, 23, 100. Dividing 23
            // by 128 / 255 gives about 45.8, hence the tolerance of 1.
            EXPECT_NEAR(p[2], 200, 1) << c.name;
            EXPECT_NEAR(p[0], 200, 1) << c.name;
            EXPECT_NEAR(p[1], 45, 1) << c.name;
        }
    }
}

TEST_F(EncodeToFile, WrittenAsShownInTheViewTransform) {
    const Frame f = manyColours();
    // The picture is 24 x 17, so a turn that forgot to swap width and height would fail through
    // the 1000 that worstDifference returns.
    for (const ViewTransform t : {ViewTransform::TurnRight, ViewTransform::Mirror, ViewTransform::TurnLeftMirror}) {
        std::wstring error;
        const std::string target = dir.file("turned" + std::to_string(indexOf(t)) + ".png");
        ASSERT_TRUE(encodeFrameToFile(f, t, widePath(target), kPng, error)) << toUtf8(error);
        Frame shown;
        // The expected picture comes from applying the transform in memory, so this test shows
        // that saving agrees with that function; it does not test the function itself.
        ASSERT_TRUE(applyViewTransform(f, t, shown));
        const LoadedImage back = loadFile(target);
        ASSERT_EQ(back.frames.size(), 1u);
        EXPECT_LE(worstDifference(back.frames[0], shown), 1) << "transform " << indexOf(t);
    }
    std::wstring error;
    // An empty frame fails at the transform, before a file is opened, so neither an output nor a
    // platform error code appears.
    EXPECT_FALSE(encodeFrameToFile(Frame(), ViewTransform::TurnRight, widePath(dir.file("none.png")), kPng, error));
    EXPECT_EQ(error, L"Cannot transform the image.");
    EXPECT_FALSE(fileExists(dir.file("none.png")));
}

TEST_F(EncodeToFile, FewColoursAreWrittenIndexedWithTheExactPalette) {
    const Frame f = fewColours();
    // libpng writes the file: the platform is not asked even when its encoders would fail.
    RecordingScope recording;
    recording.log.fail("CreateEncoder", WINCODEC_ERR_COMPONENTNOTFOUND);
    std::wstring error;
    const std::string target = dir.file("indexed.png");
    ASSERT_TRUE(encodeFrameToFile(f, ViewTransform::Identity, widePath(target), kPng, error)) << toUtf8(error);
    EXPECT_EQ(recording.log.sequence(), "");
    const DecodedFile file = decodeFile(target);
    ASSERT_EQ(file.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(file.container, GUID_ContainerFormatPng));
    EXPECT_TRUE(IsEqualGUID(file.frames[0].pixelFormat, GUID_WICPixelFormat8bppIndexed));
    // The colours in order of first appearance (0xAARRGGBB).
    EXPECT_EQ(file.frames[0].palette, (std::vector<WICColor>{0xFF3C00FFu, 0xFF3C0000u, 0xFF3CFFFFu, 0xFF3CFF00u}));
    const LoadedImage back = loadFile(target);
    ASSERT_EQ(back.frames.size(), 1u);
    // Full equality is possible here because the pixels are opaque, so no alpha rounding takes
    // place, and the palette is exact.
    EXPECT_EQ(back.frames[0].pixels, f.pixels);
    EXPECT_FALSE(fileExists(target + ".lm~tmp"));
}

TEST_F(EncodeToFile, ACancelLeavesTheTargetForEveryFormat) {
    const Frame f = manyColours();
    // The flag is already set when the save starts. The control block holds only its address, so
    // the atomic has to outlive the calls that use it.
    std::atomic<bool> cancel{true};
    EncodeControl control;
    control.cancel = &cancel;
    for (int32_t format : {kPng, kJpeg, kBmp, kTiff}) {
        const std::string target = dir.file("cancelled" + toUtf8(extensionFor(format)));
        writeText(target, "the old picture");
        RecordingScope recording;
        std::wstring error;
        // A turn is requested so that the cancelled save also has a transform to do. The text must
        // be the same for the four formats, although PNG takes another route than the rest.
        EXPECT_FALSE(encodeFrameToFile(f, ViewTransform::TurnRight, widePath(target), format, error, control)) << format;
        EXPECT_EQ(toUtf8(error), "Cancelled") << format;
        EXPECT_EQ(recording.log.count("CreateEncoder"), 0u) << format << ": stopped before any encoder";
        const std::vector<uint8_t> kept = readBytes(target);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old picture") << format;
        EXPECT_FALSE(fileExists(target + ".lm~tmp")) << format;
    }
}

TEST_F(EncodeToFile, EveryFailureHasItsTextAndLeavesTheTarget) {
    struct Case {
        const char* call;
        // Which call of that name fails, counting from 1.
        int occurrence;
        int32_t format;
        HRESULT result;
        const wchar_t* text;
    };
    // The text depends on the stage and ends with the HRESULT in hex. Making the bitmap reports
    // memory, the converter reports pixel conversion, encoder and stream set-up up to
    // CreateNewFrame report the output file, and everything from Frame.Initialize on reports
    // encoding. So E_OUTOFMEMORY reads differently in CreateStream and in CreateBitmapFromMemory.
    // PNG has no row because it makes no platform calls.
    const Case cases[] = {
        {"CreateBitmapFromMemory", 1, kTiff, E_OUTOFMEMORY, L"Out of memory (0x8007000E)"},
        {"CreateBitmapFromMemory", 1, kJpeg, E_OUTOFMEMORY, L"Out of memory (0x8007000E)"},
        {"CreateFormatConverter", 1, kTiff, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, L"Pixel conversion failed (0x88982F80)"},
        {"CreateEncoder", 1, kBmp, WINCODEC_ERR_COMPONENTNOTFOUND, L"Cannot create the output file (0x88982F50)"},
        {"CreateStream", 1, kBmp, E_OUTOFMEMORY, L"Cannot create the output file (0x8007000E)"},
        {"Encoder.Initialize", 1, kJpeg, E_ACCESSDENIED, L"Cannot create the output file (0x80070005)"},
        {"Encoder.CreateNewFrame", 1, kTiff, E_FAIL, L"Cannot create the output file (0x80004005)"},
        {"Frame.Initialize", 1, kBmp, E_INVALIDARG, L"Encoding failed (0x80070057)"},
        {"Frame.WriteSource", 1, kTiff, E_OUTOFMEMORY, L"Encoding failed (0x8007000E)"},
        {"Frame.Commit", 1, kTiff, STG_E_MEDIUMFULL, L"Encoding failed (0x80030070)"},
        {"Encoder.Commit", 1, kJpeg, STG_E_MEDIUMFULL, L"Encoding failed (0x80030070)"},
        {"Frame.WriteSource", 1, kJpeg, E_FAIL, L"Encoding failed (0x80004005)"},
    };
    for (const Case& c : cases) {
        const Frame f = manyColours();
        const std::string target = dir.file("kept" + toUtf8(extensionFor(c.format)));
        // Known old contents let the checks below tell an untouched target from one that was
        // replaced or cut short.
        writeText(target, "the old picture");
        RecordingScope recording;
        recording.log.fail(c.call, c.result, c.occurrence);
        std::wstring error;
        EXPECT_FALSE(encodeFrameToFile(f, ViewTransform::Identity, widePath(target), c.format, error)) << c.call;
        EXPECT_EQ(error, c.text) << c.call << " " << toUtf8(extensionFor(c.format));
        const std::vector<uint8_t> kept = readBytes(target);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old picture") << c.call;
        EXPECT_FALSE(fileExists(target + ".lm~tmp")) << c.call;
    }
}

TEST_F(EncodeToFile, TargetsThatCannotBeWritten) {
    const Frame f = manyColours();
    // A target held open by another program is not replaced: the old bytes stay.
    const std::string target = dir.file("held.png");
    writeText(target, "held");
    {
        // The inner block ends the other program's hold before the target is read again below.
        // Asserting that the hold worked keeps the test from passing for a different reason.
        HeldOpen other(target);
        ASSERT_TRUE(other.held());
        std::wstring error;
        EXPECT_FALSE(encodeFrameToFile(f, ViewTransform::Identity, widePath(target), kPng, error));
        EXPECT_TRUE(isHeldTargetText(error)) << toUtf8(error);
    }
    const std::vector<uint8_t> kept = readBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "held");
    EXPECT_FALSE(fileExists(target + ".lm~tmp"));

    // A folder that does not exist: the temporary file cannot be made.
    const std::string nowhere = dir.file("missing/out.jpg");
    std::wstring error;
    EXPECT_FALSE(encodeFrameToFile(f, ViewTransform::Identity, widePath(nowhere), kJpeg, error));
    // Searching backwards from position 0 makes this a prefix test. The last two digits of the
    // Win32 code stay open, since a missing folder may be reported as a missing file or a missing
    // path.
    EXPECT_EQ(error.rfind(L"Cannot create the output file (0x800700", 0), 0u) << toUtf8(error);
    EXPECT_FALSE(fileExists(nowhere));
}
