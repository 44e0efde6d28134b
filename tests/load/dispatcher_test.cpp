// The loader's routing and fallback chain, natively, with a scripted platform in place of WIC.
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A platform whose decoder "opens" files named in `readable` and records every call.
struct FakePlatform {
    // Entries pile up in call order across loads, so a test that compares the list after a second
    // load has to clear it first.
    std::vector<std::string> calls;
    bool opens = false;
    bool tiffOrJpeg = false;
    bool decodes = false;
    uint8_t alpha = 255;
    std::vector<uint8_t> embeddedSeen;

    // The callbacks capture this rather than copies of the flags. Flags changed after make()
    // therefore still steer the returned platform, which the fallback and RAW tests rely on, and
    // the FakePlatform has to outlive it.
    ImagingPlatform make() {
        ImagingPlatform p;
        p.openDecoder = [this](const std::wstring&) -> PlatformDecoder {
            calls.push_back("open");
            // Any non-null handle counts as an opened file, so a heap int stands for the decoder.
            // The deleter receives a void pointer and must cast it back to int before deleting.
            return opens ? PlatformDecoder(new int(1), [](void* v) { delete static_cast<int*>(v); }) : nullptr;
        };
        p.isTiffOrJpegContainer = [this](const PlatformDecoder&) {
            calls.push_back("container");
            return tiffOrJpeg;
        };
        p.decode = [this](const PlatformDecoder&, bool, LoadedImage& image) {
            calls.push_back("decode");
            // These fields are filled in before the success check on purpose: a failing decode
            // then leaves traces behind, and the fallback test can tell which of them the loader
            // clears.
            image.decodedByWic = true;
            image.formatName = L"PLATFORM";
            image.pixelFormatText = L"left behind";
            image.metadataLines.push_back(L"meta");
            if (!decodes) return false;
            Frame f;
            allocateFrame(f, 2, 1);
            // Pixels are four bytes with alpha last, so the 2 x 1 frame has its alpha at bytes 3
            // and 7.
            for (size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = alpha;
            image.frames.push_back(std::move(f));
            return true;
        };
        p.decodeEmbeddedImage = [this](const uint8_t* data, size_t size, Frame& f) {
            calls.push_back("embedded");
            // The bytes are copied because the test looks at them after loadImage has returned,
            // when the loader's buffer may be gone.
            embeddedSeen.assign(data, data + size);
            return allocateFrame(f, 3, 3);
        };
        return p;
    }
};

// A complete 1 x 1 QOI file of 27 bytes: a 14-byte header (magic, big-endian width and height, 4
// channels, colour space 0), one 0xFF chunk with literal RGBA, and the 8-byte end marker.
std::vector<uint8_t> qoiPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 0xFF, r, g, b, a, 0, 0, 0, 0, 0, 0, 0, 1};
}

}  // namespace

TEST(LoadImage, RoutesByLowerCasedExtensionAndScansTransparency) {
    TempDir dir;
    writeBytes(dir.file("opaque.QOI"), qoiPixel(1, 2, 3, 255));
    // Alpha 254 is the nearest value to opaque, so the scan must compare against 255 exactly and
    // allow no tolerance.
    writeBytes(dir.file("clear.qoi"), qoiPixel(1, 2, 3, 254));
    FakePlatform fake;
    const ImagingPlatform platform = fake.make();
    LoadedImage image;
    std::wstring failure = L"untouched";
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("opaque.QOI")), true, image, failure, platform));
    EXPECT_EQ(image.formatName, L"QOI");
    EXPECT_FALSE(image.hasTransparency);
    EXPECT_EQ(failure, L"untouched");
    EXPECT_TRUE(fake.calls.empty()) << "the platform is not asked when a route succeeds";
    EXPECT_EQ(image.path, fromUtf8(dir.file("opaque.QOI")));

    // The same LoadedImage is used again, so the transparency result has to come from this load
    // and not be carried over from the opaque one.
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("clear.qoi")), true, image, failure, platform));
    EXPECT_TRUE(image.hasTransparency);
}

// The scan finds one pixel below full opacity wherever it lies: at either end, on either side of
// a block boundary of the scan, in a later frame; a picture without one stays opaque.
TEST(LoadImage, TransparencyScanFindsASinglePixelAnywhere) {
    TempDir dir;
    // Four signature bytes are no decodable PNG, so the pixels under test can only come from the
    // scripted decode below.
    writeBytes(dir.file("a.png"), {0x89, 'P', 'N', 'G'});
    // This gives 15000 pixels, with 14999 the last. Pixels 4095 and 4096 lie on either side of a
    // multiple of 4096, and 8191 is the last one before the next multiple.
    constexpr int32_t kWidth = 5000, kHeight = 3;
    struct Case {
        // Also sets how many frames are made: decode builds frames 0 to this index, so a case with
        // frame 1 puts a fully opaque frame in front of the one that matters.
        int frame;
        size_t pixel;  // SIZE_MAX: every pixel opaque
        uint8_t alpha;
    };
    const Case cases[] = {{0, SIZE_MAX, 255}, {0, 0, 0},         {0, 4095, 254}, {0, 4096, 128},
                          {0, 14999, 254},    {1, SIZE_MAX, 255}, {1, 8191, 1},   {1, 14999, 0}};
    for (const Case& c : cases) {
        ImagingPlatform platform;
        platform.openDecoder = [](const std::wstring&) {
            return PlatformDecoder(new int(1), [](void* v) { delete static_cast<int*>(v); });
        };
        platform.decode = [&c](const PlatformDecoder&, bool, LoadedImage& image) {
            for (int i = 0; i <= c.frame; ++i) {
                Frame f;
                allocateFrame(f, kWidth, kHeight);
                std::fill(f.pixels.begin(), f.pixels.end(), uint8_t{255});
                // Byte index of the pixel's alpha: pixel 4095 gives 4095 * 4 + 3 = 16383. Every
                // other byte stays 255, so nothing else can trigger the scan.
                if (i == c.frame && c.pixel != SIZE_MAX) f.pixels[c.pixel * 4 + 3] = c.alpha;
                image.frames.push_back(std::move(f));
            }
            return true;
        };
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file("a.png")), true, image, failure, platform));
        EXPECT_EQ(image.hasTransparency, c.pixel != SIZE_MAX) << "frame " << c.frame << " pixel " << c.pixel;
    }
}

TEST(LoadImage, FailedRouteFallsBackToThePlatformThenToStb) {
    TempDir dir;
    // A PNG named .qoi: the QOI route fails, the platform declines, stb_image reads it.
    ASSERT_EQ(run("convert -size 4x3 xc:'rgba(10,20,30,0.5)' " + dir.file("real.png")), 0);
    ASSERT_EQ(run("cp " + dir.file("real.png") + " " + dir.file("fake.qoi")), 0);
    FakePlatform fake;
    // The decoder opens but decodes stays false, so the platform gives up only after it has
    // already written to the image.
    fake.opens = true;
    const ImagingPlatform platform = fake.make();
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("fake.qoi")), true, image, failure, platform));
    // No "container" entry is expected: for this extension the loader goes straight from opening
    // to decoding.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "decode"}));
    EXPECT_EQ(image.formatName, L"image (built-in decoder)");
    // The failed platform attempt had set this flag and added a metadata line; both must be gone
    // before the next decoder's result is reported.
    EXPECT_FALSE(image.decodedByWic);
    EXPECT_TRUE(image.metadataLines.empty());
    EXPECT_EQ(image.pixelFormatText, L"left behind") << "text fields of a failed attempt stay";
    EXPECT_TRUE(image.hasTransparency);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 4);

    // When the platform decodes, its result stands.
    fake.decodes = true;
    fake.calls.clear();
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("fake.qoi")), true, image, failure, platform));
    EXPECT_EQ(image.formatName, L"PLATFORM");
    EXPECT_TRUE(image.decodedByWic);
}

TEST(LoadImage, RawExtensionsTryThePreviewBeforeATiffOrJpegDecoder) {
    TempDir dir;
    // Plain text holds no embedded preview, so the scripted platform decode is the only possible
    // source of a picture.
    writeText(dir.file("shot.NEF"), "not a real raw file");
    FakePlatform fake;
    fake.opens = true;
    fake.tiffOrJpeg = true;
    fake.decodes = true;
    const ImagingPlatform platform = fake.make();
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("shot.NEF")), true, image, failure, platform));
    // The TIFF decoder is skipped first, the preview finds nothing, then the TIFF decode runs.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "container", "decode"}));
    EXPECT_EQ(image.formatName, L"PLATFORM");

    // A RAW file whose platform codec is not TIFF or JPEG is decoded by it straight away.
    fake.tiffOrJpeg = false;
    // The log would otherwise still hold the first load's three entries. The same three are
    // expected again, since a preview search that finds nothing records no call.
    fake.calls.clear();
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("shot.NEF")), true, image, failure, platform));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "container", "decode"}));
}

TEST(LoadImage, CursorRouteNeedsSevenBytesAndPatchesTheTypeInMemory) {
    TempDir dir;
    // A cursor header of six bytes (reserved 0, type 2, count 1) plus two filler bytes. The eight
    // bytes pass the seven-byte minimum, while tiny.cur has the header alone and falls one short.
    const std::vector<uint8_t> cursor = {0, 0, 2, 0, 1, 0, 9, 9};
    writeBytes(dir.file("arrow.cur"), cursor);
    writeBytes(dir.file("tiny.cur"), {0, 0, 2, 0, 1, 0});
    FakePlatform fake;
    const ImagingPlatform platform = fake.make();
    LoadedImage image;
    std::wstring failure;
    // The scripted embedded decoder accepts any bytes, so the load succeeds without real cursor
    // data and only the routing and the patched byte are tested.
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("arrow.cur")), true, image, failure, platform));
    EXPECT_EQ(image.formatName, L"CUR");
    EXPECT_EQ(fake.embeddedSeen[2], 1) << "type byte 2 becomes 1 for the icon decoder";
    EXPECT_EQ(readBytes(dir.file("arrow.cur")), cursor) << "the file itself is untouched";

    fake.calls.clear();
    // With the cursor route refused, the platform opening nothing and no picture in the six bytes,
    // the whole chain fails.
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("tiny.cur")), true, image, failure, platform));
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "embedded"), 0);
}

// A conversion that fails inside the platform decoder is named in the failure text; one that
// failed in an earlier load (or on another thread) is not.
TEST(LoadImage, FailureTextCarriesTheLastWicConversionError) {
    TempDir dir;
    writeBytes(dir.file("empty.png"), {});
    FakePlatform fake;
    fake.opens = true;
    ImagingPlatform platform = fake.make();
    // Copied before platform.decode is replaced: the wrapper needs the original to forward to, and
    // the second load puts it back.
    const auto decode = platform.decode;
    LoadedImage image;
    std::wstring failure;
    platform.decode = [decode](const PlatformDecoder& d, bool cm, LoadedImage& out) {
        // The value does not fit a positive int32_t, so it is stored as the negative number with
        // the same bits; the failure text shows it as unsigned hex again.
        lastWicConversionError = static_cast<int32_t>(0x8007000Eu);  // the conversion of this load failed
        return decode(d, cm, out);
    };
    // The file does not exist, but the scripted decoder opens any path, so decode still runs and
    // records its error before the load fails.
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("missing.png")), true, image, failure, platform));
    EXPECT_EQ(failure, std::wstring(kUnsupportedImageText) + L" (WIC error 0x8007000E)");
    // The next load starts afresh: the earlier failure is not this one's.
    platform.decode = decode;
    // The restored decode also fails but sets no error, so a WIC suffix here could only be left
    // over from the load before.
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("empty.png")), true, image, failure, platform));
    EXPECT_EQ(failure, kUnsupportedImageText);
    // The variable outlives this test, so it is put back to zero for whatever runs next on this
    // thread.
    lastWicConversionError = 0;
}

TEST(LoadImage, GeneralStbRouteNamesItsFormats) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 5x4 xc:orange " + dir.file("a.tga")), 0);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("a.tga")), true, image, failure));
    // The dedicated route reports the format itself, unlike the last-resort fallback, which uses
    // the generic built-in decoder name.
    EXPECT_EQ(image.formatName, L"TGA");
    EXPECT_FALSE(image.hasTransparency);
}

// What a linked library refuses (a damaged WebP, AVIF sequence, HEIF, JPEG XL or JPEG 2000 file,
// under every name its route takes) goes on to the platform decoder, which then names the format.
TEST(LoadImage, RefusedFilesGoOnToThePlatformDecoder) {
    TempDir dir;
    // Each array starts with its format's signature and stops before any image data. Here the RIFF
    // size of 4 covers just the WEBP tag, with no chunk after it.
    const std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    // The box length of 12 is the length field, the ftyp tag and the brand, four bytes each, so
    // nothing follows the brand.
    const std::vector<uint8_t> avifs = {0, 0, 0, 12, 'f', 't', 'y', 'p', 'a', 'v', 'i', 's'};
    const std::vector<uint8_t> heif = {0, 0, 0, 12, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
    const std::vector<uint8_t> jxl = {0xFF, 0x0A, 0, 0};
    const std::vector<uint8_t> jp2 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
    const std::vector<uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 0};
    struct Case {
        const char* name;
        // A reference, so names that share bytes need no copies; the vectors above must outlive
        // the table.
        const std::vector<uint8_t>& bytes;
    };
    const Case cases[] = {
        {"bad.webp", webp}, {"bad.avifs", avifs}, {"bad.heic", heif}, {"bad.heif", heif}, {"bad.hif", heif},
        {"bad.heics", heif}, {"bad.jxl", jxl},    {"bad.jp2", jp2},   {"bad.jpx", jp2},   {"bad.jpf", jp2},
        {"bad.j2k", j2k},   {"bad.j2c", j2k},     {"bad.jpc", j2k},
    };
    for (const Case& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        int platformDecodes = 0;
        ImagingPlatform platform;
        platform.openDecoder = [](const std::wstring&) {
            return PlatformDecoder(new int(1), [](void* v) { delete static_cast<int*>(v); });
        };
        platform.decode = [&platformDecodes](const PlatformDecoder&, bool, LoadedImage& image) {
            ++platformDecodes;
            Frame f;
            allocateFrame(f, 1, 1);
            image.frames.push_back(std::move(f));
            image.formatName = L"PLATFORM";
            return true;
        };
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(c.name)), true, image, failure, platform)) << c.name;
        // Exactly one decode: none would mean the platform was never reached, and more would mean
        // the loader tried it again.
        EXPECT_EQ(platformDecodes, 1) << c.name;
        EXPECT_EQ(image.formatName, L"PLATFORM") << c.name;
    }
}

TEST(DcxFirstPage, CutsOnlyAtAnOffsetInsideTheFile) {
    // The four bytes after the magic are the first page's little-endian offset, 16. The file is 19
    // bytes long, so the page is the last 19 - 16 = 3 bytes.
    std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 5, 1};
    EXPECT_EQ(dcxFirstPage(ByteView(dcx)).size(), 3u);
    dcx[4] = 19;  // offset equal to the length: passed whole
    EXPECT_EQ(dcxFirstPage(ByteView(dcx)).size(), dcx.size());
    // Offset 8 lies inside these 12 bytes and would leave 4, yet the file is passed whole: a file
    // this short is not cut even when its offset fits.
    std::vector<uint8_t> shortFile(dcx.begin(), dcx.begin() + 12);
    shortFile[4] = 8;
    EXPECT_EQ(dcxFirstPage(ByteView(shortFile)).size(), 12u);
}

