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

// Legacy elements: a run-length coded 32-bit icon, its 8-bit mask, a JPEG 2000 signature box and
// a table of contents.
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

TEST_F(IcnsTest, LegacyElementsAloneFailWithoutAnyDecode) {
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

TEST_F(IcnsTest, TheDispatcherNamesTheFormatAndFallsBackOnLegacyOnlyFiles) {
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
