// Apple icon containers built here from PNG elements that ImageMagick makes, mixed with the
// legacy element kinds the decoder must step over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "decoders/icns.h"
#include "load/dispatcher.h"
#include "load/platform.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

void putBe32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct Element {
    std::string type;
    Bytes data;
    // The length field as written; 0 means the true length (header included).
    uint32_t lengthField = 0;
};

Bytes icnsFile(const std::vector<Element>& elements) {
    Bytes body;
    for (const Element& e : elements) {
        body.insert(body.end(), e.type.begin(), e.type.end());
        putBe32(body, e.lengthField ? e.lengthField : static_cast<uint32_t>(e.data.size() + 8));
        body.insert(body.end(), e.data.begin(), e.data.end());
    }
    Bytes file = {'i', 'c', 'n', 's'};
    putBe32(file, static_cast<uint32_t>(body.size() + 8));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Elements no picture comes from: a run-length coded 24-bit icon whose data ends early (damaged),
// its 8-bit mask, a JPEG 2000 signature box and a table of contents.
std::vector<Element> legacyElements() {
    Bytes rle = {0x80, 0x11, 0x7F};
    rle.resize(120, 0x22);
    Bytes jp2 = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 0x14};
    Bytes toc = {'i', 's', '3', '2', 0, 0, 0, 128};
    return {{"is32", rle}, {"s8mk", Bytes(256, 0xFF)}, {"ic09", jp2}, {"TOC ", toc}};
}

// PNG pictures made once for the whole suite; the key is "WxH-seed".
class IcnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string pngPath(int w, int h, int seed) {
        const std::string path = dir_->file(std::to_string(w) + "x" + std::to_string(h) + "-" + std::to_string(seed) + ".png");
        if (readBytes(path).empty()) {
            // A plasma with a diagonal alpha ramp, so premultiplication is exercised too.
            EXPECT_EQ(run("convert -seed " + std::to_string(seed) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " plasma: \\( -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " gradient:white-gray20 \\) -alpha off -compose copy_opacity -composite png32:" + path),
                      0);
        }
        return path;
    }
    static Bytes png(int w, int h, int seed) { return readBytes(pngPath(w, h, seed)); }

    // The frame equals ImageMagick's reading of the PNG, premultiplied as the decoders do.
    static void expectPng(const Frame& frame, int w, int h, int seed) {
        Rgba reference;
        ASSERT_TRUE(readWithImageMagick(pngPath(w, h, seed), reference));
        const Rgba got = frameToRgba(frame);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_EQ(got.pixels, premultiplied(reference).pixels) << w << "x" << h << " seed " << seed;
    }

    static TempDir* dir_;
};

TempDir* IcnsTest::dir_ = nullptr;

bool decodeWith(const Bytes& file, LoadedImage& image, const EmbeddedDecodeFn& fn = decodeEmbeddedWithStb) {
    return decodeIcns(ByteView(file.data(), file.size()), image, fn);
}

// Records every element handed to the embedded decode and decodes it with stb_image.
struct RecordingDecoder {
    std::vector<Bytes> calls;
    EmbeddedDecodeFn fn() {
        return [this](const uint8_t* data, size_t size, Frame& frame) {
            calls.emplace_back(data, data + size);
            return decodeEmbeddedWithStb(data, size, frame);
        };
    }
};

}  // namespace

TEST_F(IcnsTest, ShowsTheLargestPngElementWhereverItStands) {
    const std::vector<std::vector<std::pair<int, int>>> orders = {
        {{16, 16}, {64, 64}, {32, 32}},  // largest in the middle
        {{64, 64}, {16, 16}, {32, 32}},  // largest first
        {{16, 16}, {32, 32}, {64, 64}},  // largest last
    };
    for (const auto& order : orders) {
        std::vector<Element> pngs;
        for (const auto& [w, h] : order) pngs.push_back({"ic0" + std::to_string(w % 10), png(w, h, 5)});
        std::vector<Element> elements = legacyElements();
        elements.insert(elements.begin() + 1, pngs.begin(), pngs.end());
        LoadedImage image;
        ASSERT_TRUE(decodeWith(icnsFile(elements), image));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].delayMs, 100u);
        EXPECT_FALSE(image.isAnimation);
        expectPng(image.frames[0], 64, 64, 5);
    }
}

TEST_F(IcnsTest, EqualAreasKeepTheFirstElement) {
    // 32 x 64 and 64 x 32 have the same area; two 48 x 48 pictures differ only in content.
    LoadedImage tall;
    ASSERT_TRUE(decodeWith(icnsFile({{"ic11", png(32, 64, 1)}, {"ic12", png(64, 32, 2)}, {"ic07", png(16, 16, 3)}}), tall));
    expectPng(tall.frames.at(0), 32, 64, 1);

    LoadedImage second;
    ASSERT_TRUE(decodeWith(icnsFile({{"ic04", png(8, 8, 1)}, {"ic08", png(48, 48, 2)}, {"ic09", png(48, 48, 3)}}), second));
    expectPng(second.frames.at(0), 48, 48, 2);
}

TEST_F(IcnsTest, TheTypeCodeDoesNotDecideOnlyTheContent) {
    // A PNG under a legacy type code is used; legacy data under a PNG type code is not opened.
    RecordingDecoder recorder;
    LoadedImage image;
    const Bytes pngData = png(24, 24, 4);
    ASSERT_TRUE(decodeWith(icnsFile({{"ic10", Bytes(300, 0x41)}, {"is32", pngData}}), image, recorder.fn()));
    expectPng(image.frames.at(0), 24, 24, 4);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], pngData);
}

TEST_F(IcnsTest, UnusableElementsAloneFailWithoutAnyEmbeddedDecode) {
    RecordingDecoder recorder;
    LoadedImage image;
    EXPECT_FALSE(decodeWith(icnsFile(legacyElements()), image, recorder.fn()));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(image.frames.empty());

    // The PNG signature alone (8 bytes of data) is not a PNG element; nine bytes are one.
    const Bytes signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes nine = signature;
    nine.push_back(0);
    EXPECT_FALSE(decodeWith(icnsFile({{"ic07", signature}}), image, recorder.fn()));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(decodeWith(icnsFile({{"ic07", nine}}), image, recorder.fn()));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], nine);
}

TEST_F(IcnsTest, APngElementThatFailsToDecodeIsSkipped) {
    Bytes damaged = png(128, 128, 6);
    damaged.resize(40);  // signature and header, no image data
    LoadedImage image;
    ASSERT_TRUE(decodeWith(icnsFile({{"ic07", damaged}, {"ic08", png(20, 20, 7)}}), image));
    expectPng(image.frames.at(0), 20, 20, 7);
    EXPECT_FALSE(decodeWith(icnsFile({{"ic07", damaged}}), image));
}

TEST_F(IcnsTest, ADamagedLengthEndsTheWalkKeepingWhatCameBefore) {
    // The second element's length field is damaged; the larger PNG behind it is never reached.
    const Bytes before = png(16, 16, 8);
    const Bytes after = png(40, 40, 9);
    const Bytes filler(64, 0x33);
    struct Case {
        const char* name;
        uint32_t lengthField;
    };
    for (const Case& c : {Case{"length 4", 4}, Case{"length 7", 7}, Case{"past the end", 0x7FFFFFFF}}) {
        LoadedImage image;
        ASSERT_TRUE(decodeWith(icnsFile({{"ic04", before}, {"is32", filler, c.lengthField}, {"ic10", after}}), image)) << c.name;
        expectPng(image.frames.at(0), 16, 16, 8);
        LoadedImage nothing;
        EXPECT_FALSE(decodeWith(icnsFile({{"is32", filler, c.lengthField}, {"ic10", after}}), nothing)) << c.name;
    }
}

TEST_F(IcnsTest, RejectsWrongSignaturesAndShortFiles) {
    const Bytes good = icnsFile({{"ic07", png(12, 12, 1)}});
    LoadedImage image;
    ASSERT_TRUE(decodeWith(good, image));

    Bytes badMagic = good;
    badMagic[0] = 'I';
    EXPECT_FALSE(decodeWith(badMagic, image));
    EXPECT_FALSE(decodeWith(Bytes(good.begin(), good.begin() + 15), image));
    EXPECT_FALSE(decodeWith(good, image, EmbeddedDecodeFn()));
    EXPECT_EQ(image.frames.size(), 1u);  // failures append nothing
}

TEST_F(IcnsTest, EveryPrefixFailsCleanlyOrDecodes) {
    std::vector<Element> elements = legacyElements();
    elements.push_back({"ic07", png(10, 10, 2)});
    elements.push_back({"ic08", png(14, 14, 3)});
    const Bytes file = icnsFile(elements);
    const DecodeFn viaImage = [](ByteView bytes, Frame& frame) {
        LoadedImage image;
        if (!decodeIcns(bytes, image, decodeEmbeddedWithStb)) return false;
        EXPECT_EQ(image.frames.size(), 1u);
        frame = std::move(image.frames[0]);
        return true;
    };
    // Every prefix that holds the first PNG element whole decodes.
    const size_t firstPngEnd = file.size() - (png(14, 14, 3).size() + 8);
    EXPECT_EQ(truncationSweep(viaImage, file), file.size() + 1 - firstPngEnd);
}

TEST_F(IcnsTest, TheDispatcherNamesTheFormatAndFallsBackOnFilesWithoutAUsablePicture) {
    TempDir dir;
    writeBytes(dir.file("icon.ICNS"), icnsFile({{"ic07", png(16, 16, 1)}, {"ic08", png(32, 32, 2)}}));
    writeBytes(dir.file("legacy.icns"), icnsFile(legacyElements()));

    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("icon.ICNS")), false, image, failure));
    EXPECT_EQ(image.formatName, L"ICNS");
    ASSERT_EQ(image.frames.size(), 1u);
    expectPng(image.frames[0], 32, 32, 2);
    EXPECT_TRUE(image.hasTransparency);

    EXPECT_FALSE(loadImage(fromUtf8(dir.file("legacy.icns")), false, image, failure));
    EXPECT_EQ(failure.rfind(kUnsupportedImageText, 0), 0u);
}

// ---- Classic elements ----

namespace {

// A picture of the classic elements as icnsutils' icns2png extracts it (one element, its own
// mask only for the 1-bit kinds), read back through ImageMagick.
bool extractWithIcnsutils(const std::string& icns, int width, int height, int depth, Rgba& out) {
    TempDir dir;
    // (Its size option finds nothing; the file name carries the size.)
    if (run("icns2png -x -o " + dir.path() + " -d " + std::to_string(depth) + " " + icns + " >/dev/null 2>&1") != 0) {
        return false;
    }
    const std::string stem = icns.substr(icns.rfind('/') + 1, icns.rfind('.') - icns.rfind('/') - 1);
    return readWithImageMagick(dir.file(stem + "_" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                                        std::to_string(depth) + ".png"),
                               out);
}

// Classic pictures made by hand: every palette index in turn, and a mask of stripes.
Bytes indexPicture(int width, int height, int depth) {
    const size_t count = static_cast<size_t>(width) * height;
    Bytes out(count * depth / 8, 0);
    for (size_t i = 0; i < count; ++i) {
        const unsigned v = depth == 8 ? (i * 7) % 256 : depth == 4 ? (i * 3) % 16 : (i / 3) % 2;
        if (depth == 8) out[i] = static_cast<uint8_t>(v);
        else if (depth == 4) out[i / 2] |= static_cast<uint8_t>(v << (i % 2 ? 0 : 4));
        else out[i / 8] |= static_cast<uint8_t>(v << (7 - i % 8));
    }
    return out;
}

Bytes oneBitWithMask(int width, int height) {
    Bytes both = indexPicture(width, height, 1);
    const size_t bytes = both.size();
    for (size_t i = 0; i < bytes; ++i) both.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0x00 : 0xA5));
    return both;
}

bool maskBit(const Bytes& oneBitWithMask, size_t i) {
    const size_t half = oneBitWithMask.size() / 2;
    return (oneBitWithMask[half + i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

TEST_F(IcnsTest, ClassicRunLengthIconsMatchTheirSourceAndIcnsutils) {
    // icnsutils' png2icns writes PNGs of 128, 48, 32 and 16 pixels as it32, ih32, il32 and is32
    // with their 8-bit masks, losslessly.
    struct Case {
        std::vector<int> sizes;
        int shown;
    };
    for (const Case& c : {Case{{16, 128, 32}, 128}, Case{{16, 48}, 48}, Case{{32, 16}, 32}, Case{{16}, 16}}) {
        TempDir dir;
        std::string pngs;
        for (int size : c.sizes) pngs += " " + pngPath(size, size, size);
        const std::string icns = dir.file("classic.icns");
        ASSERT_EQ(run("png2icns " + icns + pngs + " >/dev/null"), 0);
        LoadedImage image;
        RecordingDecoder recorder;
        ASSERT_TRUE(decodeWith(readBytes(icns), image, recorder.fn())) << c.shown;
        EXPECT_TRUE(recorder.calls.empty());
        expectPng(image.frames.at(0), c.shown, c.shown, c.shown);
        Rgba reference;
        ASSERT_TRUE(extractWithIcnsutils(icns, c.shown, c.shown, 32, reference)) << c.shown;
        EXPECT_EQ(frameToRgba(image.frames[0]).pixels, premultiplied(reference).pixels) << c.shown;
    }
}

TEST_F(IcnsTest, ClassicPaletteIconsUseTheMacPalettesAndTheirOneBitMasks) {
    struct Case {
        const char* type;
        const char* maskType;
        int width, height, depth;
    };
    const Case cases[] = {
        {"icl8", "ICN#", 32, 32, 8}, {"ics8", "ics#", 16, 16, 8}, {"ich8", "ich#", 48, 48, 8}, {"icm8", "icm#", 16, 12, 8},
        {"icl4", "ICN#", 32, 32, 4}, {"ics4", "ics#", 16, 16, 4}, {"ich4", "ich#", 48, 48, 4}, {"icm4", "icm#", 16, 12, 4},
        {"ICN#", "ICN#", 32, 32, 1}, {"ics#", "ics#", 16, 16, 1}, {"ich#", "ich#", 48, 48, 1}, {"icm#", "icm#", 16, 12, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Bytes mask = oneBitWithMask(c.width, c.height);
        std::vector<Element> elements = {{c.maskType, mask}};
        if (c.depth != 1) elements.push_back({c.type, indexPicture(c.width, c.height, c.depth)});
        const std::string icns = dir.file("palette.icns");
        writeBytes(icns, icnsFile(elements));
        LoadedImage image;
        ASSERT_TRUE(decodeWith(readBytes(icns), image)) << c.type;
        const Rgba got = frameToRgba(image.frames.at(0));
        ASSERT_EQ(got.width, c.width) << c.type;
        ASSERT_EQ(got.height, c.height) << c.type;
        Rgba reference;
        ASSERT_TRUE(extractWithIcnsutils(icns, c.width, c.height, c.depth, reference)) << c.type;
        ASSERT_EQ(reference.pixels.size(), got.pixels.size()) << c.type;
        size_t wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; ++i) {
            const bool opaque = maskBit(mask, i);
            EXPECT_EQ(got.pixels[i * 4 + 3], opaque ? 255 : 0) << c.type << " pixel " << i;
            if (!opaque) continue;  // premultiplied to black; icns2png leaves the palette colour there
            for (int k = 0; k < 3; ++k) wrong += got.pixels[i * 4 + k] != reference.pixels[i * 4 + k];
        }
        EXPECT_EQ(wrong, 0u) << c.type;
    }
    // 'ICON' (32 x 32, one bit, no mask) is opaque.
    LoadedImage image;
    ASSERT_TRUE(decodeWith(icnsFile({{"ICON", indexPicture(32, 32, 1)}}), image));
    const Rgba icon = frameToRgba(image.frames.at(0));
    EXPECT_EQ(icon.pixels[3], 255);
    EXPECT_EQ(icon.pixels[0], 255);       // pixel 0: bit clear, white
    EXPECT_EQ(icon.pixels[3 * 4], 0);     // pixel 3: bit set, black
}

TEST_F(IcnsTest, TheLargestClassicPictureWinsThenTheDeepest) {
    TempDir dir;
    const std::string icns = dir.file("rle.icns");
    ASSERT_EQ(run("png2icns " + icns + " " + pngPath(32, 32, 32) + " >/dev/null"), 0);
    const Bytes rle = readBytes(icns);
    // The il32 and l8mk elements png2icns wrote.
    std::vector<Element> il32;
    for (size_t pos = 8; pos + 8 <= rle.size();) {
        const uint32_t length = (uint32_t(rle[pos + 4]) << 24) | (uint32_t(rle[pos + 5]) << 16) | (uint32_t(rle[pos + 6]) << 8) | rle[pos + 7];
        il32.push_back({std::string(rle.begin() + static_cast<long>(pos), rle.begin() + static_cast<long>(pos + 4)),
                        Bytes(rle.begin() + static_cast<long>(pos + 8), rle.begin() + static_cast<long>(pos + length))});
        pos += length;
    }
    ASSERT_EQ(il32.size(), 2u);
    const Element icl8{"icl8", indexPicture(32, 32, 8)};
    const Element icl4{"icl4", indexPicture(32, 32, 4)};
    const Element icn{"ICN#", oneBitWithMask(32, 32)};
    const Element ics8{"ics8", indexPicture(16, 16, 8)};
    const Element ich4{"ich4", indexPicture(48, 48, 4)};

    auto shown = [&](const std::vector<Element>& elements) {
        LoadedImage image;
        EXPECT_TRUE(decodeWith(icnsFile(elements), image));
        return image.frames.empty() ? Frame() : image.frames[0];
    };
    auto same = [](const Frame& a, const Frame& b) { return a.width == b.width && a.pixels == b.pixels; };
    const Frame only8 = shown({icl8, icn});
    const Frame only4 = shown({icl4, icn});
    const Frame only1 = shown({icn});
    const Frame only24 = shown(il32);
    const Frame only48 = shown({ich4});
    EXPECT_FALSE(same(only8, only4));
    EXPECT_TRUE(same(shown({ics8, icn, icl4, icl8}), only8));           // 32 x 32 over 16 x 16, 8 bits over 4 and 1
    EXPECT_TRUE(same(shown({icn, icl4, ics8}), only4));
    EXPECT_TRUE(same(shown({icl8, icn, il32[0], il32[1]}), only24));  // 24 bits over 8 at the same size
    EXPECT_TRUE(same(shown({il32[0], il32[1], ich4}), only48));       // a larger area over a deeper picture
    EXPECT_EQ(only48.width, 48);
    // A PNG of the same size comes before the classic pictures; a smaller one does not.
    EXPECT_TRUE(same(shown({il32[0], il32[1], {"ic05", png(32, 32, 4)}}), shown({{"ic05", png(32, 32, 4)}})));
    EXPECT_TRUE(same(shown({{"ic04", png(16, 16, 4)}, icl4, icn}), only4));
    // A run-length icon cut short is skipped for the next best picture.
    Element cut = il32[0];
    cut.data.resize(cut.data.size() / 2);
    EXPECT_TRUE(same(shown({cut, il32[1], icl8, icn}), only8));
    EXPECT_FALSE(same(only1, only8));
}

TEST_F(IcnsTest, ARunLengthIconWithoutItsEightBitMaskTakesTheOneBitMask) {
    TempDir dir;
    const std::string icns = dir.file("rle.icns");
    ASSERT_EQ(run("png2icns " + icns + " " + pngPath(16, 16, 16) + " >/dev/null"), 0);
    Bytes file = readBytes(icns);
    // Rename the s8mk element so that it is no mask any more.
    for (size_t i = 8; i + 4 <= file.size(); ++i) {
        if (std::string(file.begin() + static_cast<long>(i), file.begin() + static_cast<long>(i + 4)) == "s8mk") file[i] = 'X';
    }
    LoadedImage opaque;
    ASSERT_TRUE(decodeWith(file, opaque));
    EXPECT_EQ(opaque.frames.at(0).pixels[3], 255);
    const Bytes mask = oneBitWithMask(16, 16);
    const Bytes withOneBit = [&] {
        Bytes f = file;
        const Bytes extra = icnsFile({{"ics#", mask}});
        f.insert(f.end(), extra.begin() + 8, extra.end());
        return f;
    }();
    LoadedImage masked;
    ASSERT_TRUE(decodeWith(withOneBit, masked));
    const Rgba got = frameToRgba(masked.frames.at(0));
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(got.pixels[i * 4 + 3], maskBit(mask, i) ? 255 : 0) << i;
}

TEST_F(IcnsTest, ClassicOnlyFilesOpenThroughTheDispatcherAndSurviveTruncation) {
    TempDir dir;
    ASSERT_EQ(run("png2icns " + dir.file("classic.icns") + " " + pngPath(48, 48, 48) + " " + pngPath(16, 16, 16) + " >/dev/null"), 0);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("classic.icns")), false, image, failure));
    EXPECT_EQ(image.formatName, L"ICNS");
    expectPng(image.frames.at(0), 48, 48, 48);
    EXPECT_TRUE(image.hasTransparency);

    const Bytes file = icnsFile({{"ICN#", oneBitWithMask(32, 32)}, {"icl8", indexPicture(32, 32, 8)},
                                 {"il32", Bytes{0x83, 0x10, 0x83, 0x20, 0x83, 0x30}}});  // 4 x 1: damaged
    const DecodeFn viaImage = [](ByteView bytes, Frame& frame) {
        LoadedImage decoded;
        if (!decodeIcns(bytes, decoded, decodeEmbeddedWithStb)) return false;
        frame = std::move(decoded.frames.at(0));
        return true;
    };
    // Every prefix that holds the ICN# element whole decodes.
    EXPECT_EQ(truncationSweep(viaImage, file), file.size() + 1 - (8 + 8 + 256));
}

namespace {

// One plane in the icons' run-length code, written the way Apple's tools do: a run of three or
// more equal bytes as a repeat (control 0x80 + n - 3), everything else as literals of up to 128.
Bytes packPlane(const Bytes& plane) {
    Bytes out;
    size_t i = 0;
    Bytes literal;
    const auto flush = [&] {
        if (literal.empty()) return;
        out.push_back(static_cast<uint8_t>(literal.size() - 1));
        out.insert(out.end(), literal.begin(), literal.end());
        literal.clear();
    };
    while (i < plane.size()) {
        size_t run = 1;
        while (i + run < plane.size() && plane[i + run] == plane[i] && run < 130) ++run;
        if (run >= 3) {
            flush();
            out.push_back(static_cast<uint8_t>(0x80 + run - 3));
            out.push_back(plane[i]);
            i += run;
        } else {
            literal.push_back(plane[i++]);
            if (literal.size() == 128) flush();
        }
    }
    flush();
    return out;
}

// An "ARGB" element (ic04, ic05) of the picture: the alpha, red, green and blue planes.
Bytes argbElement(const Rgba& picture) {
    Bytes out = {'A', 'R', 'G', 'B'};
    for (const int channel : {3, 0, 1, 2}) {
        Bytes plane;
        for (size_t i = channel; i < picture.pixels.size(); i += 4) plane.push_back(picture.pixels[i]);
        const Bytes packed = packPlane(plane);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace

TEST_F(IcnsTest, ArgbElementsDecodeTheirFourPlanes) {
    for (const int size : {16, 32}) {
        SCOPED_TRACE(size);
        Rgba source;
        ASSERT_TRUE(readWithImageMagick(pngPath(size, size, 40 + size), source));
        const std::string type = size == 16 ? "ic04" : "ic05";
        // Beside a classic icon of the same size, which ranks below it only by coming later.
        LoadedImage image;
        RecordingDecoder recorder;
        ASSERT_TRUE(decodeWith(icnsFile({{type, argbElement(source)}, {"ics#", oneBitWithMask(16, 16)}}), image,
                               recorder.fn()));
        EXPECT_TRUE(recorder.calls.empty()) << "not handed to the embedded decode";
        expectPng(image.frames.at(0), size, size, 40 + size);
    }
    // Without the "ARGB" tag, or with a plane cut short, the element is skipped for the next best.
    Rgba source;
    ASSERT_TRUE(readWithImageMagick(pngPath(32, 32, 72), source));
    Bytes untagged = argbElement(source);
    untagged[0] = 'X';
    Bytes cut = argbElement(source);
    cut.resize(cut.size() / 2);
    for (const Bytes& damaged : {untagged, cut}) {
        LoadedImage image;
        ASSERT_TRUE(decodeWith(icnsFile({{"ic05", damaged}, {"ICN#", oneBitWithMask(32, 32)}}), image));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 32);
        const Rgba got = frameToRgba(image.frames[0]);
        EXPECT_NE(got.pixels, premultiplied(source).pixels);
    }
}

TEST_F(IcnsTest, JpegTwoThousandElementsDecodeThroughOpenjpeg) {
    if (!haveTool("png2icns") || !haveTool("opj_compress") || !haveTool("opj_decompress")) GTEST_SKIP() << "needs icnsutils and openjpeg's tools";
    // icnsutils writes 256 x 256 pictures as JPEG 2000 ('ic08') and 16 x 16 ones as is32.
    TempDir dir;
    const std::string icns = dir.file("modern.icns");
    ASSERT_EQ(run("png2icns " + icns + " " + pngPath(256, 256, 9) + " " + pngPath(16, 16, 16) + " >/dev/null"), 0);
    LoadedImage image;
    RecordingDecoder recorder;
    ASSERT_TRUE(decodeWith(readBytes(icns), image, recorder.fn()));
    EXPECT_TRUE(recorder.calls.empty());
    expectPng(image.frames.at(0), 256, 256, 9);
    Rgba reference;
    ASSERT_TRUE(extractWithIcnsutils(icns, 256, 256, 32, reference));
    EXPECT_EQ(frameToRgba(image.frames[0]).pixels, premultiplied(reference).pixels);

    // A bare codestream (openjpeg's own encoder, lossless; opaque, as a codestream has no box
    // that would name a fourth component alpha) as an element counts the same way.
    const std::string opaque = dir.file("opaque.png"), j2k = dir.file("picture.j2k");
    ASSERT_EQ(run("convert -seed 11 -size 64x64 plasma: png24:" + opaque), 0);
    ASSERT_EQ(run("opj_compress -i " + opaque + " -o " + j2k + " >/dev/null 2>&1"), 0);
    LoadedImage fromCodestream;
    ASSERT_TRUE(decodeWith(icnsFile({{"is32", Bytes{0x80, 0x11}}, {"ic07", readBytes(j2k)}}), fromCodestream));
    // openjpeg's own decoder is the reference (its encoder reads the PNG's colours its own way).
    const std::string decoded = dir.file("picture.ppm");
    ASSERT_EQ(run("opj_decompress -i " + j2k + " -o " + decoded + " >/dev/null 2>&1"), 0);
    Rgba fromOpenjpeg;
    ASSERT_TRUE(readWithImageMagick(decoded, fromOpenjpeg));
    EXPECT_EQ(frameToRgba(fromCodestream.frames.at(0)).pixels, fromOpenjpeg.pixels);

    // Through the dispatcher as well.
    LoadedImage loaded;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(icns), false, loaded, failure));
    EXPECT_EQ(loaded.formatName, L"ICNS");
    EXPECT_EQ(loaded.frames.at(0).width, 256);
}
