// The header checks that keep stb_image's BMP, PNM and GIF readers inside defined arithmetic: each
// hostile header is refused before the library sees it (under the sanitizers, the library itself
// aborts on them), while the neighbouring valid headers still reach it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "load/dispatcher.h"
#include "decoders/stb.h"
#include "decoders/stb_guard.h"
#include "core/text.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A BMP of 2 x 2 pixels, 24 bits, with a 40-byte header, bottom-up rows: blue, green / red, white.
std::vector<uint8_t> smallBmp(int32_t height) {
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 10, 54);
    putLe32(b, 14, 40);
    putLe32(b, 18, 2);
    putLe32(b, 22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    const uint8_t rows[] = {255, 0, 0, 0, 255, 0, 0, 0, /* pad */ 0, 0, 255, 255, 255, 255, 0, 0};
    b.insert(b.end(), rows, rows + sizeof rows);
    return b;
}

// A GIF whose logical screen is `width` x `height`, with one interlaced frame of one colour in its
// last 11 rows: the interlaced pass steps eight rows at a time from there. Made with a small LZW
// writer; the file is a few kilobytes even for 65535 x 8191.
std::vector<uint8_t> interlacedGif(uint16_t width, uint16_t height) {
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](unsigned v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
    b.push_back(0x2C);
    put16(0);
    put16(height - 11);
    put16(width);
    put16(11);
    b.push_back(0x40);  // interlaced
    // LZW with the minimum code size 2 for the frame's 11 x width pixels of index 1, as a plain LZW encoder
    // writes a run of one colour: codes for 1, 2, 3, ... pixels, each emission adding the code
    // one pixel longer, with a clear code whenever the table is full.
    std::vector<uint8_t> codes;
    uint32_t bits = 0;
    int count = 0;
    int size = 3;
    unsigned next = 6;
    auto emit = [&](unsigned code) {
        bits |= code << count;
        count += size;
        while (count >= 8) {
            codes.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    emit(4);  // clear
    size_t left = size_t{11} * width;
    size_t run = 0;  // pixels of the longest code so far after the last clear
    while (left > 0) {
        const size_t take = std::min(run + 1, left);
        emit(take == 1 ? 1u : static_cast<unsigned>(next - 1 - (run + 1 - take)));
        left -= take;
        run = take;
        if (next < 4096) {
            ++next;
            if (next > (1u << size) && size < 12) ++size;
        } else {
            emit(4);
            size = 3;
            next = 6;
            run = 0;
        }
    }
    emit(5);  // end of information
    if (count > 0) codes.push_back(static_cast<uint8_t>(bits));
    b.push_back(2);
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - i);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), codes.begin() + static_cast<long>(i), codes.begin() + static_cast<long>(i + n));
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

struct Refused {
    const char* name;
    std::vector<uint8_t> bytes;
    bool (*guard)(ByteView);
};

}  // namespace

TEST(StbHeaderGuard, RefusesHeadersThatTakeTheLibraryOutOfDefinedArithmetic) {
    const Refused cases[] = {
        {"BMP height -2147483648", smallBmp(INT_MIN), bmpHeightSafeForStb},
        {"PGM width of ten digits", bytesOf("P5\n2147483648 1\n255\n\x01"), pnmHeaderSafeForStb},
        {"PPM height of twenty digits", bytesOf("P6 1\n99999999999999999999 255\n\x01\x02\x03"), pnmHeaderSafeForStb},
        {"PGM maximum value past int", bytesOf("P5 1 1 #c\n9999999999\n\x01"), pnmHeaderSafeForStb},
        {"PGM of 16-bit samples", bytesOf("P5\n2 1\n65535\n\x01\x02\x03\x04"), pnmHeaderSafeForStb},
        {"PPM of 16-bit samples", bytesOf("P6\n1 1\n256\n\x01\x02\x03\x04\x05\x06"), pnmHeaderSafeForStb},
        {"GIF interlaced in a 65535 x 8191 screen", interlacedGif(65535, 8191), gifScreenSafeForStb},
    };
    for (const Refused& c : cases) {
        const ByteView bytes(c.bytes);
        EXPECT_FALSE(c.guard(bytes)) << c.name;
        Frame frame;
        EXPECT_FALSE(decodeStbGeneral(c.bytes.data(), c.bytes.size(), frame)) << c.name;
        int width = 0, height = 0;
        EXPECT_FALSE(readStbSize(c.bytes.data(), c.bytes.size(), width, height)) << c.name;
        std::vector<float> rgba;
        EXPECT_FALSE(decodeStbFloat(c.bytes.data(), c.bytes.size(), width, height, rgba)) << c.name;
    }
}

TEST(StbHeaderGuard, NeighbouringHeadersStillReachTheLibrary) {
    // The limits themselves pass; the library then refuses the sizes on its own, before allocating.
    EXPECT_TRUE(bmpHeightSafeForStb(ByteView(smallBmp(INT_MIN + 1))));
    for (const std::string& text : {std::string("P5\n2147483647 1\n255\n"), std::string("P5 999999999 1 255 "),
                                    std::string("P6\n00000000000000000001 1\n255\n\x01\x02\x03"),
                                    std::string("P5 1 1 255"), std::string("P3 99999999999 1 255"),
                                    std::string("P5\n#99999999999\n1 1 255\n\x01")}) {
        const std::vector<uint8_t> bytes = bytesOf(text);
        EXPECT_TRUE(pnmHeaderSafeForStb(ByteView(bytes))) << text;
    }
    // The largest screen of full width whose interlaced steps stay in range, and the next one.
    std::vector<uint8_t> gif = interlacedGif(65535, 100);
    gif[8] = 8185 & 0xFF;
    gif[9] = 8185 >> 8;
    EXPECT_TRUE(gifScreenSafeForStb(ByteView(gif)));
    gif[8] = 8186 & 0xFF;
    EXPECT_FALSE(gifScreenSafeForStb(ByteView(gif)));
    // The 12-byte BMP header keeps 16-bit sizes: bytes 22 to 25 are not its height.
    std::vector<uint8_t> core = smallBmp(INT_MIN);
    putLe32(core, 14, 12);
    EXPECT_TRUE(bmpHeightSafeForStb(ByteView(core)));

    // Valid files of these kinds decode as before, top-down BMPs included.
    for (int32_t height : {2, -2}) {
        const std::vector<uint8_t> bmp = smallBmp(height);
        Frame frame;
        ASSERT_TRUE(decodeStbGeneral(bmp.data(), bmp.size(), frame)) << height;
        const Rgba got = frameToRgba(frame);
        // Bottom-up: the first stored row (blue, green) is the bottom one.
        const uint8_t topLeft = height > 0 ? 0 : 2;  // red's or blue's index in RGB
        EXPECT_EQ(got.pixels[topLeft], 255) << height;
    }
    TempDir dir;
    // The LZW writer of the hostile GIF makes files both readers take, here at a harmless size.
    const std::vector<uint8_t> small = interlacedGif(300, 20);
    writeBytes(dir.file("small.gif"), small);
    Rgba smallReference;
    ASSERT_TRUE(readWithImageMagick(dir.file("small.gif"), smallReference));
    Frame smallFrame;
    ASSERT_TRUE(decodeStbGeneral(small.data(), small.size(), smallFrame));
    // ImageMagick gives the frame alone (300 x 11, white); the library the whole screen, with the
    // rows above the frame transparent.
    ASSERT_EQ(smallReference.width, 300);
    ASSERT_EQ(smallReference.height, 11);
    EXPECT_EQ(smallReference.pixels[(10 * 300 + 299) * 4], 255);
    const Rgba smallGot = frameToRgba(smallFrame);
    ASSERT_EQ(smallGot.height, 20);
    const std::vector<uint8_t> frameRows(smallGot.pixels.begin() + 9 * 300 * 4, smallGot.pixels.end());
    EXPECT_EQ(frameRows, smallReference.pixels);
    EXPECT_EQ(smallGot.pixels[(8 * 300 + 299) * 4 + 3], 0);
    EXPECT_LT(interlacedGif(65535, 8191).size(), 4096u);

    ASSERT_EQ(run("convert -seed 3 -size 7x5 plasma: -depth 8 " + dir.file("a.ppm") + " && convert " +
                  dir.file("a.ppm") + " -interlace GIF -colors 16 " + dir.file("a.gif")),
              0);
    for (const char* name : {"a.ppm", "a.gif"}) {
        const std::vector<uint8_t> bytes = readBytes(dir.file(name));
        Rgba reference;
        ASSERT_TRUE(readWithImageMagick(dir.file(name), reference)) << name;
        Frame frame;
        ASSERT_TRUE(decodeStbGeneral(bytes.data(), bytes.size(), frame)) << name;
        EXPECT_EQ(frameToRgba(frame).pixels, reference.pixels) << name;
    }
}

TEST(StbHeaderGuard, SixteenBitPgmStillOpensThroughTheNetpbmDecoder) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 4 -size 6x4 plasma: -colorspace gray -depth 16 pgm:" + dir.file("a.pgm")), 0);
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(fromUtf8(dir.file("a.pgm")), false, image, failure));
    EXPECT_EQ(image.formatName, L"Netpbm");
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(dir.file("a.pgm"), reference));
    EXPECT_EQ(frameToRgba(image.frames[0]).pixels, reference.pixels);
}
