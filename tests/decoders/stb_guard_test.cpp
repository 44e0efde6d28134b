// The walks that keep stb_image away from JPEG and PNG files it would overflow or over-allocate on.
#include <gtest/gtest.h>

#include "decoders/stb.h"
#include "decoders/stb_guard.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

// A TGA header (uncompressed true colour, or run-length with `rle`) and `dataBytes` zero bytes.
Bytes tga(uint32_t width, uint32_t height, bool rle, size_t dataBytes) {
    Bytes b = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t v : {width, height}) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    b.push_back(24);
    b.push_back(0x20);
    b.resize(b.size() + dataBytes, 0);
    return b;
}

// The offset of the first DHT table's 16 code counts.
size_t firstHuffmanCounts(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 2; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) return i + 5;  // marker, length, class/id
    }
    return 0;
}

}  // namespace

TEST(JpegGuard, RefusesHuffmanTablesOfMoreThan256CodesAndKeepsRealFiles) {
    TempDir dir;
    // A baseline and a progressive JPEG (tables between scans), one with an Exif thumbnail inside.
    ASSERT_EQ(run("convert -seed 2 -size 40x30 plasma: ppm:- | cjpeg -quality 85 > " + dir.file("a.jpg")), 0);
    ASSERT_EQ(run("convert -seed 2 -size 40x30 plasma: ppm:- | cjpeg -progressive -optimize > " + dir.file("p.jpg")), 0);
    ASSERT_EQ(run("cp " + dir.file("a.jpg") + " " + dir.file("t.jpg") + " && exiftool -q -overwrite_original "
                  "'-ThumbnailImage<=" + dir.file("p.jpg") + "' " + dir.file("t.jpg")),
              0);
    for (const char* name : {"a.jpg", "p.jpg", "t.jpg"}) {
        const std::vector<uint8_t> bytes = readBytes(dir.file(name));
        EXPECT_TRUE(jpegSafeForStb(ByteView(bytes))) << name;
        Frame frame;
        EXPECT_TRUE(decodeStbGeneral(bytes.data(), bytes.size(), frame)) << name;
        EXPECT_EQ(frame.width, 40);
    }

    std::vector<uint8_t> hostile = readBytes(dir.file("a.jpg"));
    const size_t counts = firstHuffmanCounts(hostile);
    ASSERT_GT(counts, 0u);
    std::fill_n(hostile.begin() + static_cast<long>(counts), 16, 0x20);  // 16 x 32 = 512 codes
    EXPECT_FALSE(jpegSafeForStb(ByteView(hostile)));
    Frame frame;
    EXPECT_FALSE(decodeStbGeneral(hostile.data(), hostile.size(), frame));
    int w = 0, h = 0;
    EXPECT_FALSE(readStbSize(hostile.data(), hostile.size(), w, h));
    // Exactly 256 codes is the library's limit and stays allowed.
    std::fill_n(hostile.begin() + static_cast<long>(counts), 16, 0x10);
    EXPECT_TRUE(jpegSafeForStb(ByteView(hostile)));
    // Anything that is not a JPEG is not this guard's business.
    const std::vector<uint8_t> other = {'q', 'o', 'i', 'f', 0xFF, 0xC4, 0xFF, 0xFF};
    EXPECT_TRUE(jpegSafeForStb(ByteView(other)));
}

TEST(PngGuard, RefusesChunksLongerThanTheFile) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 5x4 xc:'rgba(10,20,30,0.5)' " + dir.file("a.png")), 0);
    std::vector<uint8_t> png = readBytes(dir.file("a.png"));
    EXPECT_TRUE(pngSafeForStb(ByteView(png)));
    Frame frame;
    EXPECT_TRUE(decodeStbGeneral(png.data(), png.size(), frame));
    // The first chunk (IHDR at 8) claims a gigabyte.
    png[8] = 0x40;
    EXPECT_FALSE(pngSafeForStb(ByteView(png)));
    EXPECT_FALSE(decodeStbGeneral(png.data(), png.size(), frame));
    // A file cut inside its last chunk's CRC is still the library's to judge.
    std::vector<uint8_t> cut = readBytes(dir.file("a.png"));
    cut.resize(cut.size() - 2);
    EXPECT_TRUE(pngSafeForStb(ByteView(cut)));
}

TEST(StbGuard, TgaClaimsAreCheckedAgainstTheData) {
    const struct {
        const char* name;
        Bytes bytes;
        bool safe;
    } cases[] = {
        {"raw, every pixel present", tga(10, 10, false, 300), true},
        {"raw, one byte short", tga(10, 10, false, 299), false},
        {"run-length, 128 pixels per 4-byte packet", tga(128, 2, true, 8), true},
        {"run-length, claim beyond 128 per packet", tga(1024, 1024, true, 16), false},
        {"the 34-byte claim", tga(22970, 13856, false, 16), false},
        {"a PNG signature is not a TGA", [] { Bytes b = tga(22970, 13856, false, 16); b[0] = 0x89; b[1] = 'P'; b[2] = 'N'; b[3] = 'G'; return b; }(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(tgaSafeForStb(ByteView(c.bytes.data(), c.bytes.size())), c.safe) << c.name;
}

TEST(StbGuard, PngWithTrailingBytesAfterIendIsAccepted) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 5x3 gradient:red-blue png24:" + dir.file("a.png")), 0);
    Bytes png = readBytes(dir.file("a.png"));
    // Behind IEND: bytes that would read as a chunk claiming 4 GB.
    png.insert(png.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'j', 'u', 'n', 'k', 1, 2, 3});
    EXPECT_TRUE(pngSafeForStb(ByteView(png.data(), png.size())));
    writeBytes(dir.file("trailing.png"), png);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("trailing.png")), true, image, failure)) << toUtf8(failure);
    EXPECT_EQ(image.frames[0].width, 5);
    // A damaged chunk before IEND still refuses the file.
    Bytes damaged = readBytes(dir.file("a.png"));
    damaged[33] = 0x7F;  // the length of the chunk after IHDR
    EXPECT_FALSE(pngSafeForStb(ByteView(damaged.data(), damaged.size())));
}
