// Rewriting files in their own container under Wine: pixels, pages, palette and resolution read
// back with Wine's decoders; the encoder options, metadata block copy and orientation reset seen
// through the recording factory (Wine's encoders take those calls but do not act on them); JPEG
// content sent to the lossless transform; every error text with its code by fault injection.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/view_transform.h"
#include "recording_factory_win.h"
#include "save/encode_win.h"
#include "save/rewrite_win.h"
#include "save_support_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// GoogleTest builds a new fixture object for each test, so every test here writes into its own
// temporary folder and cannot see another test's files.
class RewriteInOwnFormat : public testing::Test {
protected:
    TempDir dir;
    const TransformTables& tables = transformTables();
};

// Every frame of `written` is the same frame of `source` in view transform t.
void expectTransformedFrames(const std::string& source, const std::string& written, ViewTransform t) {
    const LoadedImage before = loadFile(source);
    const LoadedImage after = loadFile(written);
    // The loop indexes both lists by the source's count, so a shorter result has to stop here. The
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(after.frames.size(), before.frames.size());
    for (size_t i = 0; i < before.frames.size(); ++i) {
        Frame shown;
        // The expected pixels come from applyViewTransform on the decoded source, so the written
        // file is held against the in-memory transform and not against stored reference data.
        ASSERT_TRUE(applyViewTransform(before.frames[i], t, shown));
        EXPECT_EQ(after.frames[i].width, shown.width) << "frame " << i;
        EXPECT_EQ(after.frames[i].height, shown.height) << "frame " << i;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pixel buffers.
        EXPECT_TRUE(after.frames[i].pixels == shown.pixels) << "frame " << i;
    }
}

// The BMP header's pixels per metre, horizontal and vertical.
std::vector<uint8_t> bmpResolution(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    // Two 4-byte values fill bytes 38 to 45, so the file needs at least 46 bytes. A shorter one
    // gives an empty vector instead of a read past the end.
    return bytes.size() >= 46 ? std::vector<uint8_t>(bytes.begin() + 38, bytes.begin() + 46) : std::vector<uint8_t>();
}

}  // namespace

TEST(CanRewriteInOwnFormat, PlatformDecodedJpegPngBmpAndTiffOnly) {
    // The project's own constants must hold the same values as the WIC identifiers, because a
    // decoder reports its container with the latter.
    EXPECT_EQ(kContainerJpeg, toGuid(GUID_ContainerFormatJpeg));
    EXPECT_EQ(kContainerPng, toGuid(GUID_ContainerFormatPng));
    EXPECT_EQ(kContainerBmp, toGuid(GUID_ContainerFormatBmp));
    EXPECT_EQ(kContainerTiff, toGuid(GUID_ContainerFormatTiff));
    for (const char* name : {"rgba.png", "rgb.bmp", "pages.tif", "save_30x20.jpg", "anim.gif", "sizes.ico"}) {
        const LoadedImage image = loadFile(generatedFixture(name));
        const std::string n = name;
        // The expected answer is taken from the fixture's name: the .gif and .ico files must be
        // refused, the other four offered.
        const bool own = n.find(".gif") == std::string::npos && n.find(".ico") == std::string::npos;
        EXPECT_EQ(canRewriteInOwnFormat(image), own) << name;
    }
}

TEST_F(RewriteInOwnFormat, PalettePngTurnedRightKeepsItsPaletteAndMetadataBlocks) {
    const std::string source = copyFixture(dir, "save_pal16.png", "pal16.png");
    const std::string target = dir.file("turned.png");
    const DecodedFile before = decodeFile(source);
    ASSERT_EQ(before.frames.size(), 1u);
    // Makes sure that the fixture really has a palette. Without this, the palette comparisons
    // below could pass with two empty lists.
    ASSERT_EQ(before.frames[0].palette.size(), 16u);

    RecordingScope recording;
    std::wstring error;
    ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(target), tables.rotateRight, false, kRewriteLossless,
                                   error))
        << toUtf8(error);
    // A PNG rewrite asks for no encoder options, unlike the TIFF and JPEG cases below.
    EXPECT_TRUE(recording.log.options.empty());
    ASSERT_EQ(recording.log.palettes.size(), 1u);
    // The colours must arrive in the same order too, since the pixels are indexes into this list.
    EXPECT_EQ(recording.log.palettes[0], before.frames[0].palette);
    // The source's blocks (tEXt twice among them) go to the new frame.
    EXPECT_EQ(recording.log.sequence("CreateEncoder"),
              "CreateEncoder CreateStream Encoder.Initialize Decoder.GetFrame Encoder.CreateNewFrame Frame.Initialize "
              "BlockWriter.InitializeFromBlockReader 2 CreateComponentInfo Frame.SetResolution CreatePalette "
              "Frame.SetPalette "
              "Frame.WriteSource Frame.Commit Encoder.Commit");
    EXPECT_TRUE(recording.log.metadataWrites.empty()) << "no orientation reset asked for";
    const DecodedFile after = decodeFile(target);
    ASSERT_EQ(after.frames.size(), 1u);
    // A quarter turn exchanges width and height.
    EXPECT_EQ(after.frames[0].width, before.frames[0].height);
    EXPECT_EQ(after.frames[0].height, before.frames[0].width);
    // The same pixel format shows that the picture stays indexed and is not expanded to full
    // colour on the way through the transform.
    EXPECT_TRUE(IsEqualGUID(after.frames[0].pixelFormat, before.frames[0].pixelFormat));
    EXPECT_EQ(after.frames[0].palette, before.frames[0].palette);
    expectTransformedFrames(source, target, tables.rotateRight);
}

TEST_F(RewriteInOwnFormat, ThreePageTiffFlippedKeepsEveryPageWithDeflate) {
    // The source pages are LZW; the rewrite asks for Deflate on every page. (Wine's TIFF encoder
    // takes the option and writes uncompressed pages: the request is checked, not the file.)
    const std::string source = copyFixture(dir, "save_pages.tif", "pages.tif");
    const std::string target = dir.file("flipped.tif");
    RecordingScope recording;
    std::wstring error;
    // A flip keeps each page's width and height, so only the order of the rows may differ in the
    // comparison at the end.
    ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(target), tables.flipVertical, false, kRewriteLossless,
                                   error))
        << toUtf8(error);
    // One identical entry for each of the three pages: the option belongs to a frame, so setting
    // it on the first page would not cover the others.
    EXPECT_EQ(recording.log.options, std::vector<std::string>(3, "TiffCompressionMethod VT_UI1 6"));
    EXPECT_EQ(recording.log.count("Bag.Write"), 3u);
    // Each page's option goes in before its frame is initialised.
    const std::string calls = recording.log.sequence();
    // Counts the places where the three calls follow each other directly. WIC takes the options
    // when the frame is initialised, so a write after that would come too late. Searching on from
    // at + 1 steps past the match just found, and three matches mean that all pages keep this
    // order.
    size_t pages = 0;
    for (size_t at = calls.find("Encoder.CreateNewFrame Bag.Write Frame.Initialize"); at != std::string::npos;
         at = calls.find("Encoder.CreateNewFrame Bag.Write Frame.Initialize", at + 1))
        ++pages;
    EXPECT_EQ(pages, 3u) << calls;
    // The pages share one encoder, so the container is committed once and not once per page.
    EXPECT_EQ(recording.log.count("Encoder.Commit"), 1u);
    const DecodedFile after = decodeFile(target);
    EXPECT_TRUE(IsEqualGUID(after.container, GUID_ContainerFormatTiff));
    ASSERT_EQ(after.frames.size(), 3u);
    expectTransformedFrames(source, target, tables.flipVertical);
}

TEST_F(RewriteInOwnFormat, BmpKeepsItsResolutionThroughAQuarterTurn) {
    const std::string source = copyFixture(dir, "save_72x96.bmp", "res.bmp");
    const DecodedFile before = decodeFile(source);
    ASSERT_EQ(before.frames.size(), 1u);
    // BMP stores whole pixels per metre, so dpi values do not come back exact. 72 dpi is 2834.6
    // per metre; rounded to 2835 it reads as 72.009, well within the 0.1 allowed.
    ASSERT_NEAR(before.frames[0].dpiX, 72.0, 0.1);
    ASSERT_NEAR(before.frames[0].dpiY, 96.0, 0.1);
    // Has to be read before the rewrite, which replaces this very file.
    const std::vector<uint8_t> stored = bmpResolution(source);

    // Written in place: the target is the source.
    RecordingScope recording;
    std::wstring error;
    ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(source), tables.rotateLeft, false, kRewriteLossless,
                                   error))
        << toUtf8(error);
    ASSERT_EQ(recording.log.resolutions.size(), 1u);
    // The two resolutions must reach the encoder exactly as decoded. The fixture has different
    // values for the axes, 72 and 96, so an exchange would show.
    EXPECT_EQ(recording.log.resolutions[0].first, before.frames[0].dpiX) << "not exchanged for the turn";
    EXPECT_EQ(recording.log.resolutions[0].second, before.frames[0].dpiY);
    // Compares the stored integers as well, so that a rounding step on the way through dpi cannot
    // shift them unnoticed.
    EXPECT_EQ(bmpResolution(source), stored);
    const DecodedFile after = decodeFile(source);
    ASSERT_EQ(after.frames.size(), 1u);
    EXPECT_EQ(after.frames[0].width, before.frames[0].height);
    EXPECT_EQ(after.frames[0].dpiX, before.frames[0].dpiX);
    EXPECT_EQ(after.frames[0].dpiY, before.frames[0].dpiY);
    // The temporary file takes the target's name plus this suffix and must be gone once the target
    // has been replaced.
    EXPECT_FALSE(fileExists(source + ".lm~tmp"));
    // Turned back, the file holds the original pixels again.
    const std::string original = generatedFixture("save_72x96.bmp");
    // A right turn undoes the left turn above. The source has been overwritten by now, so the
    // untouched generated fixture supplies the original pixels.
    ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(source), tables.rotateRight, false, kRewriteLossless,
                                   error));
    EXPECT_EQ(loadFile(source).frames[0].pixels, loadFile(original).frames[0].pixels);
}

TEST_F(RewriteInOwnFormat, SeveralFramesOutsideTiffAreRefused) {
    const std::string source = copyFixture(dir, "anim.gif", "anim.gif");
    const std::vector<uint8_t> bytes = readBytes(source);
    // Tries a new file and then the source itself as target, because a refusal must neither create
    // the one nor damage the other. Even the re-encode mode does not get round it.
    for (const std::string& target : {dir.file("out.gif"), source}) {
        std::wstring error;
        EXPECT_FALSE(rewriteInOwnFormat(widePath(source), widePath(target), tables.rotateRight, false, kRewriteReencode,
                                        error));
        EXPECT_EQ(error, L"Multi-frame images cannot be rewritten in place.");
        // The refusal must not leave a temporary file behind.
        EXPECT_FALSE(fileExists(target + ".lm~tmp"));
    }
    EXPECT_FALSE(fileExists(dir.file("out.gif")));
    EXPECT_EQ(readBytes(source), bytes);
}

TEST_F(RewriteInOwnFormat, JpegContentGoesToTheLosslessTransformUnlessReencoded) {
    // 30 x 20 pixels in 16 x 16 blocks: a quarter turn is not exact (20 mod 16 = 4 rows).
    for (const char* name : {"save_30x20.jpg", "save_jpeg_named.png"}) {
        const std::string source = copyFixture(dir, name, name);
        const std::vector<uint8_t> bytes = readBytes(source);
        RecordingScope recording;
        std::wstring error;
        JpegEdgeInfo edge;
        EXPECT_FALSE(rewriteInOwnFormat(widePath(source), widePath(source), tables.rotateRight, true, kRewriteLossless,
                                        error, &edge))
            << name;
        EXPECT_EQ(error, kTextNotBlockMultiple) << name;
        // The caller learns from this struct why the exact transform was refused and how much a
        // trim would cost.
        EXPECT_FALSE(edge.exact);
        EXPECT_EQ(edge.blockWidth, 16);
        // Partial blocks can stay only at the right or bottom edge. Turning right moves the bottom
        // edge to the left, so the 4 rows left over from 20 = 16 + 4 must go. The right edge
        // becomes the bottom one, so the 14 columns left over from 30 can stay.
        EXPECT_EQ(edge.dropY, 4u);
        // Source and target are the same file here, so the refusal must come before anything is
        // written.
        EXPECT_EQ(readBytes(source), bytes);

        // Trim mode accepts the loss of those 4 rows, and the same call now succeeds.
        ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(dir.file("trimmed.jpg")), tables.rotateRight, true,
                                       kRewriteTrim, error))
            << toUtf8(error);
        const DecodedFile trimmed = decodeFile(dir.file("trimmed.jpg"));
        ASSERT_EQ(trimmed.frames.size(), 1u);
        // The 16 remaining rows become the width, and all 30 columns become the height.
        EXPECT_EQ(trimmed.frames[0].width, 16u) << name;
        EXPECT_EQ(trimmed.frames[0].height, 30u) << name;
        // One log covers both the refusal and the trim, so neither of them went through the WIC
        // calls that the log records.
        EXPECT_TRUE(recording.log.calls.empty()) << name << ": the platform was used: " << recording.log.sequence();
    }

    // Mode 2 re-encodes through the platform at 0.95, whole, with the orientation reset.
    const std::string source = copyFixture(dir, "save_30x20.jpg", "again.jpg");
    RecordingScope recording;
    std::wstring error;
    ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(dir.file("reencoded.jpg")), tables.rotateRight, true,
                                   kRewriteReencode, error))
        << toUtf8(error);
    EXPECT_EQ(recording.log.options, std::vector<std::string>{"ImageQuality VT_R4 0.95"});
    // In a JPEG the tag is reached through the APP1 block, while the TIFF test below finds it
    // directly under /ifd. The value 1 marks the picture as upright, which fits pixels that have
    // already been turned.
    EXPECT_EQ(recording.log.metadataWrites, std::vector<std::string>{"/app1/ifd/{ushort=274} VT_UI2 1"});
    const DecodedFile reencoded = decodeFile(dir.file("reencoded.jpg"));
    ASSERT_EQ(reencoded.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(reencoded.container, GUID_ContainerFormatJpeg));
    // All 20 rows survive as the width, against 16 after the trim: re-encoding is not bound to
    // block edges.
    EXPECT_EQ(reencoded.frames[0].width, 20u);
    EXPECT_EQ(reencoded.frames[0].height, 30u);
}

TEST_F(RewriteInOwnFormat, OrientationTagResetOnlyWhenAsked) {
    const std::string source = copyFixture(dir, "orient6.tif", "orient6.tif");
    // Both passes write to the same upright.tif, so the second one also covers replacing a target
    // that exists. The log is new in each pass, so the writes of one are not counted in the other.
    for (bool reset : {false, true}) {
        RecordingScope recording;
        std::wstring error;
        ASSERT_TRUE(rewriteInOwnFormat(widePath(source), widePath(dir.file("upright.tif")), tables.rotateRight, reset,
                                       kRewriteLossless, error))
            << toUtf8(error);
        // Without the reset no metadata value may be written at all, although the pixels are
        // turned in both passes.
        EXPECT_EQ(recording.log.metadataWrites,
                  reset ? std::vector<std::string>{"/ifd/{ushort=274} VT_UI2 1"} : std::vector<std::string>{});
        // The tag is set after the blocks are copied, so the copy cannot bring the old value back.
        if (reset) {
            EXPECT_NE(recording.log.sequence().find("BlockWriter.InitializeFromBlockReader 1 "
                                                    "QueryWriter.SetMetadataByName"),
                      std::string::npos)
                << recording.log.sequence();
        }
    }
}

TEST_F(RewriteInOwnFormat, EveryFailureHasItsTextAndLeavesTheSource) {
    // In place on a three-page TIFF, one call failing at a time.
    struct Case {
        const char* call;
        // Counted from 1, so 2 lets the first page through and fails on the second.
        int occurrence;
        HRESULT result;
        const wchar_t* text;
    };
    // Later occurrences make the failure strike when part of the output has already been produced.
    // The code in each text is the injected HRESULT in hexadecimal, E_FAIL giving 0x80004005 for
    // example. The CreateComponentInfo row is the exception: its text carries no code.
    const Case cases[] = {
        {"CreateDecoderFromFilename", 1, WINCODEC_ERR_COMPONENTNOTFOUND, L"Cannot open the source file (0x88982F50)"},
        {"CreateEncoder", 1, WINCODEC_ERR_COMPONENTNOTFOUND, L"No encoder for this format (0x88982F50)"},
        {"CreateStream", 1, E_OUTOFMEMORY, L"Cannot create the temporary file (0x8007000E)"},
        {"Encoder.Initialize", 1, E_FAIL, L"Encoder init failed (0x80004005)"},
        {"Decoder.GetFrame", 2, WINCODEC_ERR_FRAMEMISSING, L"Cannot read the frame (0x88982F62)"},
        {"Encoder.CreateNewFrame", 2, E_OUTOFMEMORY, L"Cannot create the frame (0x8007000E)"},
        {"Frame.Initialize", 3, E_INVALIDARG, L"Frame init failed (0x80070057)"},
        {"CreateComponentInfo", 2, WINCODEC_ERR_COMPONENTNOTFOUND, L"Cannot transform the image."},
        {"Frame.WriteSource", 2, E_OUTOFMEMORY, L"Encoding failed (0x8007000E)"},
        {"Frame.Commit", 3, STG_E_MEDIUMFULL, L"Frame commit failed (0x80030070)"},
        {"Encoder.Commit", 1, STG_E_MEDIUMFULL, L"Commit failed (0x80030070)"},
    };
    // One copy serves all cases, since each of them has to leave it unchanged.
    const std::string source = copyFixture(dir, "save_pages.tif", "pages.tif");
    const std::vector<uint8_t> bytes = readBytes(source);
    for (const Case& c : cases) {
        // A new scope for each case, so an armed failure does not carry over into the next.
        RecordingScope recording;
        recording.log.fail(c.call, c.result, c.occurrence);
        std::wstring error;
        EXPECT_FALSE(rewriteInOwnFormat(widePath(source), widePath(source), tables.flipVertical, true,
                                        kRewriteLossless, error))
            << c.call;
        EXPECT_EQ(error, c.text) << c.call;
        // Proves that the injected failure was really reached, and once only. Otherwise the
        // rewrite could have failed for some other reason.
        EXPECT_EQ(recording.log.count(std::string(c.call) + " failed"), 1u) << c.call;
        // Source and target are the same file, so unchanged bytes show that the target is replaced
        // only after everything before it has succeeded.
        EXPECT_TRUE(readBytes(source) == bytes) << c.call;
        EXPECT_FALSE(fileExists(source + ".lm~tmp")) << c.call;
    }

    // Real failures: a source that is not there, a temporary file that cannot be made, a target that
    // another program holds open.
    std::wstring error;
    EXPECT_FALSE(rewriteInOwnFormat(widePath(dir.file("gone.png")), widePath(dir.file("gone.png")), ViewTransform::TurnRight, false,
                                    kRewriteLossless, error));
    // 0x80070002 is the HRESULT form of ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(error, L"Cannot open the source file (0x80070002)");
    EXPECT_FALSE(rewriteInOwnFormat(widePath(source), widePath(dir.file("missing/out.tif")), ViewTransform::TurnRight, false,
                                    kRewriteLossless, error));
    // rfind from position 0 tests for a prefix. It leaves the last two digits of the system error
    // open.
    EXPECT_EQ(error.rfind(L"Cannot create the temporary file (0x800700", 0), 0u) << toUtf8(error);
    const std::string held = copyFixture(dir, "save_pal16.png", "held.png");
    const std::vector<uint8_t> heldBytes = readBytes(held);
    {
        HeldOpen other(held);
        // If the file could not be held, the rewrite would be free to replace it and the next
        // check would fail for the wrong reason.
        ASSERT_TRUE(other.held());
        // The source is still readable, so the work gets as far as replacing the target and fails
        // there.
        EXPECT_FALSE(rewriteInOwnFormat(widePath(source), widePath(held), ViewTransform::TurnRight, false, kRewriteLossless, error));
        EXPECT_TRUE(isHeldTargetText(error)) << toUtf8(error);
    }
    // The inner block has closed the handle by now. The held file must still have its old content,
    // with no temporary file beside it.
    EXPECT_EQ(readBytes(held), heldBytes);
    EXPECT_FALSE(fileExists(held + ".lm~tmp"));
}

TEST(TransformedSource, PackedPixelsAndRectanglesMoveLikeTheFlipRotator) {
    // A 1-bit picture of 11 x 5 pixels, turned right: read whole and from a rectangle that starts
    // inside a byte.
    const int w = 11, h = 5;
    // 11 pixels need 2 bytes; a row takes 4 here, so the transform must use the stride and not the
    // packed width.
    const size_t stride = 4;
    std::vector<uint8_t> bits(stride * h, 0);
    // Sets a pixel when (7x + 3y) mod 5 is below 2: in row 0, x = 0 and x = 3 are set, x = 1 and x
    // = 2 are not. The leftmost pixel is the highest bit, so x = 9 is 0x40 in the second byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 7 + y * 3) % 5 < 2) bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    IWICImagingFactory* factory = wicFactory();
    ComPtr<IWICBitmap> bitmap;
    ASSERT_TRUE(SUCCEEDED(factory->CreateBitmapFromMemory(w, h, GUID_WICPixelFormatBlackWhite, stride,
                                                          static_cast<UINT>(bits.size()), bits.data(), bitmap.put())));
    ComPtr<IWICBitmapSource> turned = transformedSource(bitmap.get(), ViewTransform::TurnRight);
    ASSERT_TRUE(turned);
    UINT tw = 0, th = 0;
    ASSERT_TRUE(SUCCEEDED(turned->GetSize(&tw, &th)));
    // Turned right, the picture is 5 wide and 11 high, so one byte holds a whole row and the
    // strides below are 1.
    ASSERT_EQ(tw, static_cast<UINT>(h));
    ASSERT_EQ(th, static_cast<UINT>(w));
    WICPixelFormatGUID format{};
    turned->GetPixelFormat(&format);
    EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormatBlackWhite));
    std::vector<uint8_t> expected(th * 1, 0);
    int32_t ew = 0, eh = 0;
    // flipRotateRows turns the same bits separately, and its result is the reference for both
    // reads below.
    ASSERT_TRUE(flipRotateRows(bits.data(), stride, w, h, 1, 1, expected.data(), 1, ew, eh));
    // Filled with ones, so that bytes CopyPixels fails to write stand out.
    std::vector<uint8_t> whole(th, 0xFF);
    ASSERT_TRUE(SUCCEEDED(turned->CopyPixels(nullptr, 1, th, whole.data())));
    EXPECT_EQ(whole, expected);
    // Reads pixel x of a packed row, highest bit first: x = 3 shifts the first byte right by 4.
    auto bit = [](const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; };
    // Columns 1 to 3 of rows 2 to 7. Column 1 has to land in the top bit of the output, so the
    // source cannot copy whole bytes.
    const WICRect rect{1, 2, 3, 6};
    std::vector<uint8_t> part(6, 0xFF);
    ASSERT_TRUE(SUCCEEDED(turned->CopyPixels(&rect, 1, 6, part.data())));
    for (int y = 0; y < rect.Height; ++y) {
        for (int x = 0; x < rect.Width; ++x)
            EXPECT_EQ(bit(&part[y], x), bit(&expected[rect.Y + y], rect.X + x)) << x << "," << y;
        // Three pixels fill the top three bits. The five below, masked by 0x1F, must be cleared
        // although the buffer started as 0xFF.
        EXPECT_EQ(part[y] & 0x1F, 0) << "bits past the rectangle";
    }
    // 6 columns are one more than the turned picture has. The request is refused, not clipped.
    const WICRect outside{0, 0, 6, 1};
    EXPECT_EQ(turned->CopyPixels(&outside, 1, 1, part.data()), E_INVALIDARG);
    // 11 rows of one byte need 11 bytes; 10 are offered.
    EXPECT_EQ(turned->CopyPixels(nullptr, 1, th - 1, whole.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
}
