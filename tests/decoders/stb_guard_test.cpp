// The walks that keep stb_image away from JPEG and PNG files it would overflow or over-allocate on.
#include <gtest/gtest.h>

#include "decoders/stb.h"
#include "decoders/stb_guard.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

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
