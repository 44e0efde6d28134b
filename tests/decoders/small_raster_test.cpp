// QOI, WBMP, MacPaint and Sun Raster against netpbm's own writers and readers, plus the
// hand-made cases that pin the decoders' own rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "decoders/qoi_decoder.h"
#include "decoders/small_raster.h"
#include "test_support.h"

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// A photographic 67 x 45 picture with an alpha ramp, made by ImageMagick.
std::string makeRgbaPam(const TempDir& dir) {
    const std::string pam = dir.file("src.pam");
    EXPECT_EQ(run("convert -seed 3 -size 67x45 plasma: \\( -size 67x45 gradient:white-black \\) -alpha off "
                  "-compose copy_opacity -composite -depth 8 pam:" + pam),
              0);
    return pam;
}

std::string makeNoisePgm(const TempDir& dir, int w, int h) {
    const std::string pgm = dir.file("noise.pgm");
    EXPECT_EQ(run("pgmnoise -randomseed=7 " + std::to_string(w) + " " + std::to_string(h) + " > " + pgm), 0);
    return pgm;
}

Frame decodeFile(const DecodeFn& decode, const std::string& path) {
    Frame frame;
    const std::vector<uint8_t> bytes = readBytes(path);
    EXPECT_TRUE(decode(ByteView(bytes.data(), bytes.size()), frame)) << path;
    return frame;
}

// The decoded frame equals netpbm's reading of the same file (premultiplied like the decoders).
void expectSameAsReference(const Frame& frame, const std::string& referencePnm) {
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(referencePnm, reference));
    const Rgba got = frameToRgba(frame);
    ASSERT_EQ(got.width, reference.width);
    ASSERT_EQ(got.height, reference.height);
    EXPECT_EQ(got.pixels, premultiplied(reference).pixels);
}

Frame decodeBytes(const DecodeFn& decode, const std::vector<uint8_t>& bytes, bool& ok) {
    Frame frame;
    ok = decode(ByteView(bytes.data(), bytes.size()), frame);
    return frame;
}

uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::vector<uint8_t> sunHeader(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType,
                               uint32_t mapLength) {
    std::vector<uint8_t> out;
    for (uint32_t v : {0x59A66A95u, w, h, depth, 0u, type, mapType, mapLength}) {
        auto b = be32(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace

TEST(Qoi, MatchesNetpbmOnRgbaAndRgbPictures) {
    TempDir dir;
    const std::string pam = makeRgbaPam(dir);
    ASSERT_EQ(run("pamtoqoi " + pam + " > " + dir.file("a.qoi")), 0);
    ASSERT_EQ(run("qoitopam " + dir.file("a.qoi") + " > " + dir.file("a_ref.pam")), 0);
    expectSameAsReference(decodeFile(decodeQoi, dir.file("a.qoi")), dir.file("a_ref.pam"));

    ASSERT_EQ(run("pamtopnm -assume " + pam + " > " + dir.file("rgb.ppm") + " 2>/dev/null || "
                  "convert " + pam + " -alpha off ppm:" + dir.file("rgb.ppm")), 0);
    ASSERT_EQ(run("pamtoqoi " + dir.file("rgb.ppm") + " > " + dir.file("rgb.qoi")), 0);
    expectSameAsReference(decodeFile(decodeQoi, dir.file("rgb.qoi")), dir.file("rgb.ppm"));
    EXPECT_GT(truncationSweep(decodeQoi, readBytes(dir.file("a.qoi"))), 0u);
}

TEST(Qoi, MatchesTheReferenceCodecOnEveryChunkKind) {
    // Pictures written by libqoi's encoder and read back by its decoder, chosen so that every
    // chunk kind appears: runs longer than 62 pixels and across rows, index hits, small and luma
    // differences, new colours with and without a new alpha, and a run reaching the last pixel.
    struct Case {
        const char* what;
        int width, height;
        uint32_t (*pixel)(int x, int y);  // 0xAABBGGRR
    };
    const Case cases[] = {
        {"one colour: runs only", 130, 7, [](int, int) { return 0xFF336699u; }},
        {"four colours in turn: index", 61, 5, [](int x, int) { return 0xFF000000u | (0x00102030u * (x % 4 + 1)); }},
        {"gentle ramps: diff and luma", 97, 9,
         [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>((x * 3) & 0xFF) << 8 | ((x + y * 5) & 0xFFu); }},
        {"noise with changing alpha", 53, 11,
         [](int x, int y) {
             uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729);
             h ^= h >> 13;
             h *= 0x5bd1e995u;
             return h ^ (h >> 15);
         }},
        {"alpha steps ending in a long run", 40, 6,
         [](int x, int y) { return y < 5 ? static_cast<uint32_t>(x * 6) << 24 | 0x00C08040u : 0x80FFFFFFu; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 4; ++k) rgba.push_back(static_cast<uint8_t>(c.pixel(x, y) >> (8 * k)));
        qoi_desc desc{static_cast<unsigned>(c.width), static_cast<unsigned>(c.height), 4, QOI_SRGB};
        int size = 0;
        void* encoded = qoi_encode(rgba.data(), &desc, &size);
        ASSERT_NE(encoded, nullptr) << c.what;
        const std::vector<uint8_t> bytes(static_cast<uint8_t*>(encoded), static_cast<uint8_t*>(encoded) + size);
        std::free(encoded);
        qoi_desc decodedDesc;
        void* decoded = qoi_decode(bytes.data(), size, &decodedDesc, 4);
        ASSERT_NE(decoded, nullptr) << c.what;
        Rgba reference{c.width, c.height, {}};
        reference.pixels.assign(static_cast<uint8_t*>(decoded), static_cast<uint8_t*>(decoded) + rgba.size());
        std::free(decoded);
        EXPECT_EQ(reference.pixels, rgba) << c.what << ": the codec itself is lossless";
        bool ok = false;
        const Frame f = decodeBytes(decodeQoi, bytes, ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(frameToRgba(f).pixels, premultiplied(reference).pixels) << c.what;
        // The same stream cut inside its chunks: the pixels decoded so far are the reference's,
        // the last one repeats to the end.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size / 2));
        cut.insert(cut.end(), {0, 0, 0, 0, 0, 0, 0, 1});
        const Frame partial = decodeBytes(decodeQoi, cut, ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(partial.pixels.size(), f.pixels.size()) << c.what;
        const Rgba partialRgba = frameToRgba(partial), fullRgba = frameToRgba(f);
        size_t same = 0;
        while (same < fullRgba.pixels.size() && partialRgba.pixels[same] == fullRgba.pixels[same]) ++same;
        same /= 4;
        for (size_t i = same; i < partialRgba.pixels.size() / 4; ++i)
            ASSERT_TRUE(std::equal(partialRgba.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4),
                                   partialRgba.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4),
                                   partialRgba.pixels.end() - 4))
                << c.what << ": pixel " << i << " after the cut is not the last one";
    }
}

TEST(Qoi, OwnRules) {
    // Header and end marker only: one opaque black pixel.
    std::vector<uint8_t> minimal = {'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bool ok = false;
    Frame f = decodeBytes(decodeQoi, minimal, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(f, 0, 0), 0xFF000000u);

    // A 3 x 1 stream cut after its first RGBA chunk repeats that pixel; red 255 at alpha 128
    // premultiplies to 128.
    std::vector<uint8_t> shortStream = {'q', 'o', 'i', 'f', 0, 0, 0, 3, 0, 0, 0, 1, 4, 0,
                                        0xFF, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 1};
    f = decodeBytes(decodeQoi, shortStream, ok);
    ASSERT_TRUE(ok);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelAt(f, x, 0), 0x80800000u) << x;

    // Too short, wrong magic, width with the top bit set.
    std::vector<uint8_t> tooShort(minimal.begin(), minimal.end() - 1);
    decodeBytes(decodeQoi, tooShort, ok);
    EXPECT_FALSE(ok);
    std::vector<uint8_t> badMagic = minimal;
    badMagic[0] = 'Q';
    decodeBytes(decodeQoi, badMagic, ok);
    EXPECT_FALSE(ok);
    std::vector<uint8_t> hugeWidth = minimal;
    hugeWidth[4] = 0x80;
    decodeBytes(decodeQoi, hugeWidth, ok);
    EXPECT_FALSE(ok);
}

TEST(Wbmp, MatchesNetpbmAtOddAndEvenWidths) {
    TempDir dir;
    for (int w : {8, 17, 130}) {
        const std::string pgm = makeNoisePgm(dir, w, 11);
        ASSERT_EQ(run("pamthreshold -simple " + pgm + " 2>/dev/null | pamtopnm > " + dir.file("n.pbm")), 0);
        ASSERT_EQ(run("pbmtowbmp " + dir.file("n.pbm") + " > " + dir.file("n.wbmp")), 0);
        expectSameAsReference(decodeFile(decodeWbmp, dir.file("n.wbmp")), dir.file("n.pbm"));
        EXPECT_GT(truncationSweep(decodeWbmp, readBytes(dir.file("n.wbmp"))), 0u);
    }
}

TEST(Wbmp, OwnRules) {
    bool ok = false;
    // Width 0x81 0x00 is 128; two rows of 16 bytes.
    std::vector<uint8_t> wide = {0, 0, 0x81, 0x00, 2};
    wide.insert(wide.end(), 32, 0xF0);
    Frame f = decodeBytes(decodeWbmp, wide, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.width, 128);
    EXPECT_EQ(pixelAt(f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(f, 4, 1), 0xFF000000u);
    wide.push_back(0x12);  // bytes after the last row are ignored
    decodeBytes(decodeWbmp, wide, ok);
    EXPECT_TRUE(ok);
    std::vector<uint8_t> missingRow(wide.begin(), wide.begin() + 5 + 16);
    decodeBytes(decodeWbmp, missingRow, ok);
    EXPECT_FALSE(ok);
    std::vector<uint8_t> typeOne = {1, 0, 8, 1, 0};
    decodeBytes(decodeWbmp, typeOne, ok);
    EXPECT_FALSE(ok);
}

TEST(MacPaint, MatchesNetpbm) {
    TempDir dir;
    const std::string pgm = makeNoisePgm(dir, 576, 720);
    ASSERT_EQ(run("pamthreshold -simple " + pgm + " 2>/dev/null | pamtopnm > " + dir.file("n.pbm")), 0);
    ASSERT_EQ(run("pbmtomacp " + dir.file("n.pbm") + " > " + dir.file("n.mac")), 0);
    expectSameAsReference(decodeFile(decodeMacPaint, dir.file("n.mac")), dir.file("n.pbm"));

    // The same data behind a 128-byte MacBinary header with "PNTG" at offset 65.
    std::vector<uint8_t> wrapped(128, 0);
    std::copy_n("PNTG", 4, wrapped.begin() + 65);
    const std::vector<uint8_t> plain = readBytes(dir.file("n.mac"));
    wrapped.insert(wrapped.end(), plain.begin(), plain.end());
    bool ok = false;
    const Frame f = decodeBytes(decodeMacPaint, wrapped, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.pixels, decodeFile(decodeMacPaint, dir.file("n.mac")).pixels);
}

TEST(MacPaint, OwnRules) {
    bool ok = false;
    decodeBytes(decodeMacPaint, std::vector<uint8_t>(512, 0), ok);
    EXPECT_FALSE(ok);
    // 0x80 repeats its byte 129 times: 401 runs of 129 plus one of 111 fill exactly 51,840 bytes.
    std::vector<uint8_t> runs(512, 0);
    for (int i = 0; i < 401; ++i) runs.insert(runs.end(), {0x80, 0xFF});
    runs.insert(runs.end(), {static_cast<uint8_t>(1 - 111), 0xFF});
    Frame f = decodeBytes(decodeMacPaint, runs, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(f, 575, 719), 0xFF000000u);
    // One byte short of the picture fails.
    runs[runs.size() - 2] = static_cast<uint8_t>(1 - 110);
    decodeBytes(decodeMacPaint, runs, ok);
    EXPECT_FALSE(ok);
}

TEST(SunRaster, MatchesNetpbmAcrossDepthsAndEncodings) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 5 -size 33x21 plasma: -depth 8 ppm:" + dir.file("c.ppm")), 0);
    const std::string pgm = makeNoisePgm(dir, 17, 9);
    ASSERT_EQ(run("pamthreshold -simple " + pgm + " 2>/dev/null | pamtopnm > " + dir.file("n.pbm")), 0);
    ASSERT_EQ(run("pnmquant 7 " + dir.file("c.ppm") + " > " + dir.file("q.ppm") + " 2>/dev/null"), 0);
    for (const std::string src : {"c.ppm", "q.ppm", "noise.pgm", "n.pbm"}) {
        for (const std::string flag : {"-standard", "-rle"}) {
            const std::string ras = dir.file("out.ras");
            ASSERT_EQ(run("pnmtorast " + flag + " " + dir.file(src) + " > " + ras + " 2>/dev/null"), 0);
            ASSERT_EQ(run("rasttopnm " + ras + " > " + dir.file("ref.pnm") + " 2>/dev/null"), 0);
            SCOPED_TRACE(src + " " + flag);
            expectSameAsReference(decodeFile(decodeSunRaster, ras), dir.file("ref.pnm"));
            EXPECT_GT(truncationSweep(decodeSunRaster, readBytes(ras)), 0u);
        }
    }
}

TEST(SunRaster, OwnRules) {
    bool ok = false;
    // Depth 16 is not supported.
    auto d16 = sunHeader(1, 1, 16, 1, 0, 0);
    d16.insert(d16.end(), {0, 0});
    decodeBytes(decodeSunRaster, d16, ok);
    EXPECT_FALSE(ok);

    // Type 3 (RGB order) against type 1 (BGR order) for the same bytes.
    auto t1 = sunHeader(1, 1, 24, 1, 0, 0);
    t1.insert(t1.end(), {10, 20, 30, 0});
    auto t3 = t1;
    t3[23] = 3;
    Frame f1 = decodeBytes(decodeSunRaster, t1, ok);
    ASSERT_TRUE(ok);
    Frame f3 = decodeBytes(decodeSunRaster, t3, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(f1, 0, 0), 0xFF1E140Au);
    EXPECT_EQ(pixelAt(f3, 0, 0), 0xFF0A141Eu);

    // Map type 1 with length 6: two entries, index 2 and above are grey.
    auto mapped = sunHeader(3, 1, 8, 1, 1, 6);
    mapped.insert(mapped.end(), {1, 2, 3, 4, 5, 6});  // red 1,2 green 3,4 blue 5,6
    mapped.insert(mapped.end(), {0, 1, 9, 0});
    Frame fm = decodeBytes(decodeSunRaster, mapped, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(fm, 0, 0), 0xFF010305u);
    EXPECT_EQ(pixelAt(fm, 1, 0), 0xFF020406u);
    EXPECT_EQ(pixelAt(fm, 2, 0), 0xFF090909u);

    // Runs: 0x80 0x00 is one 0x80 byte, 0x80 0x03 0x41 four 0x41 bytes (8-bit grey, 5 x 1 + pad).
    auto rle = sunHeader(5, 1, 8, 2, 0, 0);
    rle.insert(rle.end(), {0x80, 0x00, 0x80, 0x03, 0x41, 0x00});
    Frame fr = decodeBytes(decodeSunRaster, rle, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(fr, 0, 0), 0xFF808080u);
    for (int x = 1; x < 5; ++x) EXPECT_EQ(pixelAt(fr, x, 0), 0xFF414141u);

    // A 1-bit row of width 17 takes 4 bytes: two rows need 8.
    auto bits = sunHeader(17, 2, 1, 1, 0, 0);
    bits.insert(bits.end(), {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
    Frame fb = decodeBytes(decodeSunRaster, bits, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pixelAt(fb, 16, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(fb, 0, 1), 0xFFFFFFFFu);
    bits.pop_back();
    decodeBytes(decodeSunRaster, bits, ok);
    EXPECT_FALSE(ok);
}

TEST(SmallRaster, ShortFilesClaimingHugePicturesFailWithoutAllocating) {
    bool ok = false;
    auto sun = sunHeader(60000, 8000, 32, 1, 0, 0);
    sun.insert(sun.end(), 8, 0);
    Frame f = decodeBytes(decodeSunRaster, sun, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(f.pixels.empty());
    std::vector<uint8_t> wbmp = {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0, 0, 0, 0};
    f = decodeBytes(decodeWbmp, wbmp, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(f.pixels.empty());
}

TEST(QoiClaim, TinyFileClaimingManyPixelsRepeatsItsLastPixel) {
    // 22 bytes: header claiming 4096 x 4096 (2^24 pixels), no chunks, the end marker.
    std::vector<uint8_t> qoi = {'q', 'o', 'i', 'f', 0, 0, 0x10, 0, 0, 0, 0x10, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Frame frame;
    ASSERT_TRUE(decodeQoi(ByteView(qoi.data(), qoi.size()), frame));
    ASSERT_EQ(frame.pixels.size(), size_t{4096} * 4096 * 4);
    // Every pixel the opaque black start pixel.
    for (size_t i = 0; i < frame.pixels.size(); i += 4096 * 97) {
        const size_t p = i / 4 * 4;
        EXPECT_EQ(frame.pixels[p + 2], 0);
        EXPECT_EQ(frame.pixels[p + 3], 255);
    }
    // A stream ending after one semi-transparent pixel repeats it premultiplied.
    std::vector<uint8_t> short2 = {'q', 'o', 'i', 'f', 0, 0, 0, 3, 0, 0, 0, 1, 4, 0, 0xFF, 255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(decodeQoi(ByteView(short2.data(), short2.size()), frame));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(frame.pixels[x * 4 + 2], 128) << x;
        EXPECT_EQ(frame.pixels[x * 4 + 3], 128) << x;
    }
}
