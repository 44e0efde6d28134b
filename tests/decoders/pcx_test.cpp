// PCX against netpbm's ppmtopcx/pcxtoppm in every layout ppmtopcx writes, the hand-made cases
// for the decoder's own rules, and the "pcx"/"dcx" dispatcher rows.
#include <gtest/gtest.h>

#include "decoders/pcx.h"
#include "load/dispatcher.h"
#include "reference_compare.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A 29 x 17 plasma (about 490 colours) and its reductions to 16, 8, 4 and 200 colours, a
// black-and-white noise bitmap, and a palette file that puts black before white.
struct PcxSources {
    TempDir dir;
    PcxSources() {
        EXPECT_EQ(run("convert -seed 3 -size 29x17 plasma: -depth 8 ppm:" + dir.file("c.ppm")), 0);
        for (int n : {4, 8, 16, 200}) {
            EXPECT_EQ(run("pnmquant " + std::to_string(n) + " " + dir.file("c.ppm") + " > " +
                          dir.file("q" + std::to_string(n) + ".ppm") + " 2>/dev/null"),
                      0);
        }
        EXPECT_EQ(run("pgmnoise -randomseed=7 37 11 | pamthreshold -simple 2>/dev/null | pamtopnm > " +
                      dir.file("bw.pbm")),
                  0);
        writeText(dir.file("bwpal.ppm"), "P3\n2 1\n255\n0 0 0 255 255 255\n");
        // The 16 colours of q16 in reverse order of pnmcolormap's listing.
        EXPECT_EQ(run("pnmcolormap all " + dir.file("q16.ppm") + " 2>/dev/null | pamflip -lr > " +
                      dir.file("pal16.ppm")),
                  0);
    }
};

std::vector<uint8_t> pcxHeader(int bits, int planes, int width, int height, int bytesPerLine) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = static_cast<uint8_t>(bits);
    h[8] = static_cast<uint8_t>((width - 1) & 0xFF);
    h[9] = static_cast<uint8_t>((width - 1) >> 8);
    h[10] = static_cast<uint8_t>((height - 1) & 0xFF);
    h[11] = static_cast<uint8_t>((height - 1) >> 8);
    h[65] = static_cast<uint8_t>(planes);
    h[66] = static_cast<uint8_t>(bytesPerLine & 0xFF);
    h[67] = static_cast<uint8_t>(bytesPerLine >> 8);
    return h;
}

std::vector<uint8_t> withData(std::vector<uint8_t> header, std::initializer_list<uint8_t> data) {
    header.insert(header.end(), data);
    return header;
}

}  // namespace

TEST(Pcx, MatchesNetpbmInEveryLayoutPpmtopcxWrites) {
    PcxSources src;
    const std::string pal = "-palette=" + src.dir.file("bwpal.ppm");
    struct Case {
        std::string flags, source;
        int bits, planes;  // the layout ppmtopcx chooses
    };
    const Case cases[] = {
        {"-24bit", "c.ppm", 8, 3},
        {"", "q200.ppm", 8, 1},  // trailing palette
        {"-8bit", "q16.ppm", 8, 1},
        {"-planes=4", "q16.ppm", 1, 4},  // header palette
        {"-planes=3", "q8.ppm", 1, 3},
        {"-planes=2", "q4.ppm", 1, 2},
        {"-planes=1 " + pal, "bw.pbm", 1, 1},  // black and white
        {"-packed", "q16.ppm", 4, 1},
        {"-packed", "q4.ppm", 2, 1},
        {"-packed " + pal, "bw.pbm", 1, 1},
        {"-palette=" + src.dir.file("pal16.ppm"), "q16.ppm", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags + " " + c.source);
        const std::string pcx = src.dir.file("out.pcx");
        ASSERT_EQ(run("ppmtopcx " + c.flags + " " + src.dir.file(c.source) + " > " + pcx + " 2>/dev/null"), 0);
        ASSERT_EQ(run("pcxtoppm " + pcx + " > " + src.dir.file("ref.ppm") + " 2>/dev/null"), 0);
        const std::vector<uint8_t> bytes = readBytes(pcx);
        ASSERT_GT(bytes.size(), 128u);
        EXPECT_EQ(bytes[3], c.bits);
        EXPECT_EQ(bytes[65], c.planes);
        expectFrameEqualsPnm(decodeFileWith(decodePcx, pcx), src.dir.file("ref.ppm"));
        // Every prefix fails cleanly or decodes; the whole file is among those that decode.
        EXPECT_GE(truncationSweep(decodePcx, bytes), 1u);
    }
}

TEST(Pcx, RunsAndScanlineEnds) {
    Frame f;
    // 0xC0 with its value byte produces nothing; 0xC3 0x7F produces three 0x7F (8-bit grey).
    ASSERT_TRUE(decodeVector(decodePcx, withData(pcxHeader(8, 1, 4, 1, 4), {0xC0, 0x55, 0xC3, 0x7F, 0x10}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(argbAt(f, 2, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(argbAt(f, 3, 0), 0xFF101010u);

    // A run of three crossing the end of a 2-byte scanline is cut there; the next scanline
    // starts with the byte after the run's value.
    ASSERT_TRUE(decodeVector(decodePcx, withData(pcxHeader(8, 1, 2, 2, 2), {0xC3, 0x20, 0x30, 0x31}), f));
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF202020u);
    EXPECT_EQ(argbAt(f, 0, 1), 0xFF303030u);
    EXPECT_EQ(argbAt(f, 1, 1), 0xFF313131u);

    // Encoding 0 is run-length decoded as well.
    auto plain = withData(pcxHeader(8, 1, 2, 1, 2), {0xC2, 0x44});
    plain[2] = 0;
    ASSERT_TRUE(decodeVector(decodePcx, plain, f));
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF444444u);

    // Bytes per line larger than the width: the padding is decoded and not shown.
    ASSERT_TRUE(decodeVector(decodePcx, withData(pcxHeader(8, 1, 1, 2, 3), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), f));
    EXPECT_EQ(argbAt(f, 0, 1), 0xFF040404u);

    // Data that ends inside a scanline, or a run whose value byte is missing, fails.
    EXPECT_FALSE(decodeVector(decodePcx, withData(pcxHeader(8, 1, 2, 2, 2), {0xC3, 0x20, 0x30}), f));
    EXPECT_FALSE(decodeVector(decodePcx, withData(pcxHeader(8, 1, 2, 1, 2), {0x01, 0xC1}), f));
}

TEST(Pcx, PaletteRules) {
    Frame f;
    // 8 bits, 1 plane: byte 12 769 bytes before the end makes the last 768 bytes the palette.
    auto paletted = withData(pcxHeader(8, 1, 2, 1, 2), {0x01, 0x02, 12});
    for (int i = 0; i < 256; ++i) paletted.insert(paletted.end(), {uint8_t(i), uint8_t(255 - i), 0x33});
    ASSERT_TRUE(decodeVector(decodePcx, paletted, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF01FE33u);
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF02FD33u);
    paletted[130] = 11;  // no marker: the indices are grey levels
    ASSERT_TRUE(decodeVector(decodePcx, paletted, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF010101u);

    // 1 bit, 1 plane: set bits are white and clear bits black whatever the header palette says.
    auto mono = withData(pcxHeader(1, 1, 8, 1, 1), {0xA0});
    for (int i = 0; i < 6; ++i) mono[16 + i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_TRUE(decodeVector(decodePcx, mono, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF000000u);
    EXPECT_EQ(argbAt(f, 2, 0), 0xFFFFFFFFu);

    // 1 bit, 4 planes: the index gathers one bit from each plane, plane 0 the lowest, and
    // selects a header palette entry.
    auto sixteen = withData(pcxHeader(1, 4, 8, 1, 1), {0x80, 0x40, 0x20, 0x10});
    for (int i = 0; i < 16; ++i) {
        sixteen[16 + i * 3] = static_cast<uint8_t>(i * 10);
        sixteen[17 + i * 3] = static_cast<uint8_t>(i * 10 + 1);
        sixteen[18 + i * 3] = static_cast<uint8_t>(i * 10 + 2);
    }
    ASSERT_TRUE(decodeVector(decodePcx, sixteen, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF0A0B0Cu);  // index 1
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF141516u);  // index 2
    EXPECT_EQ(argbAt(f, 2, 0), 0xFF28292Au);  // index 4
    EXPECT_EQ(argbAt(f, 3, 0), 0xFF505152u);  // index 8
    EXPECT_EQ(argbAt(f, 4, 0), 0xFF000102u);  // index 0

    // 2 bits in 4 planes make an 8-bit index; entries past the header's 16 are black.
    ASSERT_TRUE(decodeVector(decodePcx, withData(pcxHeader(2, 4, 1, 1, 1), {0x40, 0x40, 0x00, 0x00}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF000000u);  // index 5
    EXPECT_TRUE(decodeVector(decodePcx, withData(pcxHeader(2, 4, 1, 1, 1), {0x00, 0x00, 0x00, 0x40}), f));
}

TEST(Pcx, FourPlanesCarryAlpha) {
    Frame f;
    // Red, green, blue and alpha planes of two pixels: alpha 0 and alpha 128 (red 0xFF needs
    // a run, as a literal byte of 0xC0 or above would be a run control).
    ASSERT_TRUE(decodeVector(decodePcx,
                             withData(pcxHeader(8, 4, 2, 1, 2), {0xC2, 0xFF, 0x80, 0x80, 0x40, 0x40, 0x00, 0x80}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0x00000000u);
    EXPECT_EQ(argbAt(f, 1, 0), 0x80804020u);
    // Two 8-bit planes: the second is ignored.
    ASSERT_TRUE(decodeVector(decodePcx, withData(pcxHeader(8, 2, 1, 1, 1), {0x12, 0x34}), f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF121212u);
}

TEST(Pcx, RejectsBadHeadersWithoutAllocating) {
    const auto good = withData(pcxHeader(8, 1, 2, 1, 2), {0x01, 0x02});
    Frame f;
    ASSERT_TRUE(decodeVector(decodePcx, good, f));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"manufacturer", 0, 11},      {"encoding 2", 2, 2},
        {"0 bits", 3, 0},             {"3 bits", 3, 3},
        {"16 bits", 3, 16},           {"no planes", 65, 0},
        {"5 planes", 65, 5},          {"bytes per line 0", 66, 0},
        {"xmin beyond xmax", 4, 2},   {"ymin beyond ymax", 6, 1},
        {"width beyond bytes per line", 8, 2},
    };
    for (const Case& c : cases) {
        auto bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(decodeVector(decodePcx, bad, f)) << c.what;
        EXPECT_TRUE(f.pixels.empty()) << c.what;
    }
    // 4 bits in 3 or 4 planes would index past the 256-entry palette.
    EXPECT_FALSE(decodeVector(decodePcx, withData(pcxHeader(4, 3, 2, 1, 1), {0, 0, 0}), f));
    EXPECT_FALSE(decodeVector(decodePcx, withData(pcxHeader(4, 4, 2, 1, 1), {0, 0, 0, 0}), f));
    // 4 bits in 2 planes stay within 256 entries.
    EXPECT_TRUE(decodeVector(decodePcx, withData(pcxHeader(4, 2, 2, 1, 1), {0, 0}), f));
    // The header alone (128 bytes) is too short.
    EXPECT_FALSE(decodeVector(decodePcx, pcxHeader(8, 1, 1, 1, 1), f));
    // A 65536 x 8192 picture from a few hundred bytes is refused before any allocation.
    auto huge = withData(pcxHeader(1, 1, 65536, 8192, 8192), {0xFF, 0x00});
    huge.resize(400, 0xFF);
    EXPECT_FALSE(decodeVector(decodePcx, huge, f));
    EXPECT_TRUE(f.pixels.empty());
}

TEST(PcxDispatch, PcxAndDcxRows) {
    PcxSources src;
    const std::string pcx = src.dir.file("page.pcx");
    ASSERT_EQ(run("ppmtopcx -8bit " + src.dir.file("q16.ppm") + " > " + pcx + " 2>/dev/null"), 0);
    ASSERT_EQ(run("pcxtoppm " + pcx + " > " + src.dir.file("ref.ppm") + " 2>/dev/null"), 0);
    const std::vector<uint8_t> page = readBytes(pcx);

    LoadedImage image;
    // The extension is compared lower-cased.
    const std::string upper = src.dir.file("PAGE.PCX");
    writeBytes(upper, page);
    ASSERT_TRUE(loadFile(upper, image));
    EXPECT_EQ(image.formatName, L"PCX");
    ASSERT_EQ(image.frames.size(), 1u);
    expectFrameEqualsPnm(image.frames[0], src.dir.file("ref.ppm"));
    EXPECT_FALSE(image.hasTransparency);

    // A DCX: magic, the first page's offset, a second page's offset, the end of the list, then
    // the pages. Only the first is shown.
    std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A};
    const uint32_t first = 16, second = first + static_cast<uint32_t>(page.size());
    for (uint32_t v : {first, second, 0u}) {
        for (int s = 0; s < 32; s += 8) dcx.push_back(static_cast<uint8_t>(v >> s));
    }
    dcx.insert(dcx.end(), page.begin(), page.end());
    auto mono = withData(pcxHeader(1, 1, 8, 1, 1), {0xFF});
    dcx.insert(dcx.end(), mono.begin(), mono.end());
    writeBytes(src.dir.file("doc.dcx"), dcx);
    LoadedImage paged;
    ASSERT_TRUE(loadFile(src.dir.file("doc.dcx"), paged));
    EXPECT_EQ(paged.formatName, L"DCX");
    ASSERT_EQ(paged.frames.size(), 1u);
    expectFrameEqualsPnm(paged.frames[0], src.dir.file("ref.ppm"));

    // A plain PCX named .dcx goes to the PCX decoder whole.
    writeBytes(src.dir.file("plain.dcx"), page);
    LoadedImage plain;
    ASSERT_TRUE(loadFile(src.dir.file("plain.dcx"), plain));
    EXPECT_EQ(plain.formatName, L"DCX");

    // A first-page offset equal to the file length hands the whole file to PCX, which fails on
    // the manufacturer byte; nothing else reads it, so the load fails with the fixed text.
    std::vector<uint8_t> pastEnd = dcx;
    const uint32_t length = static_cast<uint32_t>(pastEnd.size());
    for (int s = 0; s < 4; ++s) pastEnd[4 + s] = static_cast<uint8_t>(length >> (8 * s));
    writeBytes(src.dir.file("bad.dcx"), pastEnd);
    LoadedImage failed;
    std::wstring failure;
    EXPECT_FALSE(loadImage(widePath(src.dir.file("bad.dcx")), false, failed, failure));
    EXPECT_EQ(failure.rfind(kUnsupportedImageText, 0), 0u);
    const ByteView whole(pastEnd.data(), pastEnd.size());
    EXPECT_EQ(dcxFirstPage(whole).data(), whole.data());
    EXPECT_EQ(dcxFirstPage(whole).size(), whole.size());
    // One byte less and the tail is that last byte.
    for (int s = 0; s < 4; ++s) pastEnd[4 + s] = static_cast<uint8_t>((length - 1) >> (8 * s));
    EXPECT_EQ(dcxFirstPage(ByteView(pastEnd.data(), pastEnd.size())).size(), 1u);
}
