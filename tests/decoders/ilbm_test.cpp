// IFF ILBM against netpbm's ppmtoilbm and ilbmtoppm, plus hand-built pictures for what no tool
// writes (Extra-Half-Brite, transparent colour 0, PBM, partial BODY, palette rules) and the
// dispatcher's rules for the route.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/text.h"
#include "decoders/ilbm.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

using Bytes = std::vector<uint8_t>;

const DecodeFn kIlbm = [](ByteView bytes, Frame& frame) {
    bool transparent = false;
    return decodeIlbm(bytes, frame, transparent);
};

void put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

struct Chunk {
    std::string id;
    Bytes data;
};

// A FORM of the given type around the chunks (pad byte after odd sizes). `formSize` overrides
// the size field.
Bytes iff(const char* type, const std::vector<Chunk>& chunks, int64_t formSize = -1) {
    Bytes body(type, type + 4);
    for (const Chunk& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        put32(body, static_cast<uint32_t>(c.data.size()));
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1) body.push_back(0);
    }
    Bytes out = {'F', 'O', 'R', 'M'};
    put32(out, formSize >= 0 ? static_cast<uint32_t>(formSize) : static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Chunk bmhd(int width, int height, int planes, int masking = 0, int compression = 0, int transparent = 0) {
    Bytes d;
    put16(d, width);
    put16(d, height);
    put32(d, 0);  // position
    d.push_back(static_cast<uint8_t>(planes));
    d.push_back(static_cast<uint8_t>(masking));
    d.push_back(static_cast<uint8_t>(compression));
    d.push_back(0);
    put16(d, transparent);
    d.insert(d.end(), {10, 11});  // aspect
    put16(d, width);
    put16(d, height);
    return {"BMHD", d};
}

Chunk camg(uint32_t mode) {
    Bytes d;
    put32(d, mode);
    return {"CAMG", d};
}

Chunk cmap(const std::vector<uint32_t>& rgb) {
    Bytes d;
    for (uint32_t c : rgb) d.insert(d.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return {"CMAP", d};
}

// Uncompressed interleaved rows for pixel values given row by row; a mask row (one bit per pixel,
// set = opaque) follows the colour planes when `mask` is given.
Bytes planarBody(const std::vector<std::vector<uint32_t>>& rows, int planes, const std::vector<std::vector<int>>* mask = nullptr) {
    Bytes out;
    for (size_t y = 0; y < rows.size(); ++y) {
        const size_t width = rows[y].size();
        const size_t planeRow = (width + 15) / 16 * 2;
        for (int k = 0; k < planes + (mask ? 1 : 0); ++k) {
            Bytes plane(planeRow, 0);
            for (size_t x = 0; x < width; ++x) {
                const bool bit = k < planes ? (rows[y][x] >> k) & 1 : (*mask)[y][x] != 0;
                if (bit) plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            out.insert(out.end(), plane.begin(), plane.end());
        }
    }
    return out;
}

uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

struct Decoded {
    bool ok = false;
    bool transparent = false;
    Frame frame;
};

Decoded decode(const Bytes& bytes) {
    Decoded d;
    d.transparent = true;  // the decoder must set it either way
    d.ok = decodeIlbm(ByteView(bytes.data(), bytes.size()), d.frame, d.transparent);
    return d;
}

// The decoded frame equals ilbmtoppm's reading; with a mask file, pixels white in it are
// transparent. With `highBits` below 8 only that many top bits of each colour are compared:
// ilbmtoppm keeps the low bits of a Hold-And-Modify component from the previous pixel, where the
// hardware (and this decoder) repeats the data bits.
void expectSameAsNetpbm(const Frame& frame, const std::string& ppm, const std::string& maskPbm = "", int highBits = 8) {
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(ppm, reference));
    if (!maskPbm.empty()) {
        Rgba mask;
        ASSERT_TRUE(readPamAsRgba(maskPbm, mask));
        ASSERT_EQ(mask.pixels.size(), reference.pixels.size());
        for (size_t i = 3; i < reference.pixels.size(); i += 4) reference.pixels[i] = mask.pixels[i - 1] == 0 ? 255 : 0;
    }
    Rgba got = frameToRgba(frame);
    ASSERT_EQ(got.width, reference.width);
    ASSERT_EQ(got.height, reference.height);
    reference = premultiplied(reference);
    const uint8_t keep = static_cast<uint8_t>(0xFF00 >> highBits);
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        got.pixels[i] &= keep;
        reference.pixels[i] &= keep;
    }
    EXPECT_EQ(got.pixels, reference.pixels);
}

}  // namespace

TEST(Ilbm, MatchesNetpbmAcrossPlaneCountsHamDeepAndCompression) {
    TempDir dir;
    // 37 pixels wide: three 16-bit words per plane row with 11 pad bits.
    ASSERT_EQ(run("convert -seed 3 -size 37x23 plasma: -depth 8 ppm:" + dir.file("p.ppm")), 0);
    struct Case {
        int colours;  // 0: the full-colour picture
        std::string options;
        int highBits = 8;
    };
    const Case cases[] = {
        {2, ""}, {4, "-nocompress"}, {16, "-compress"}, {32, "-nocompress"}, {200, "-maxplanes 8"},
        {7, "-fixplanes 6 -nocompress"}, {0, "-hamforce", 4}, {0, "-ham8", 6}, {0, "-ham8 -nocompress", 6},
        {0, "-24force"}, {0, "-24force -nocompress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " " + c.options);
        std::string src = dir.file("p.ppm");
        if (c.colours > 0) {
            src = dir.file("q.ppm");
            ASSERT_EQ(run("pnmquant " + std::to_string(c.colours) + " " + dir.file("p.ppm") + " > " + src + " 2>/dev/null"), 0);
        }
        const std::string ilbm = dir.file("out.iff");
        ASSERT_EQ(run("ppmtoilbm " + c.options + " " + src + " > " + ilbm + " 2>/dev/null"), 0);
        ASSERT_EQ(run("ilbmtoppm " + ilbm + " > " + dir.file("ref.ppm") + " 2>/dev/null"), 0);
        const Decoded d = decode(readBytes(ilbm));
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.transparent);
        expectSameAsNetpbm(d.frame, dir.file("ref.ppm"), "", c.highBits);
        EXPECT_GT(truncationSweep(kIlbm, readBytes(ilbm)), 0u);
    }
}

TEST(Ilbm, MaskPlaneAndTransparentColourMatchNetpbm) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 4 -size 21x13 plasma: -depth 8 ppm:" + dir.file("p.ppm")), 0);
    ASSERT_EQ(run("pnmquant 15 " + dir.file("p.ppm") + " > " + dir.file("q.ppm") + " 2>/dev/null"), 0);
    ASSERT_EQ(run("pbmmake -gray 21 13 > " + dir.file("mask.pbm")), 0);
    for (const std::string method : {"maskplane", "transparentcolor"}) {
        for (const std::string compress : {"-compress", "-nocompress"}) {
            SCOPED_TRACE(method + " " + compress);
            const std::string ilbm = dir.file("m.iff");
            ASSERT_EQ(run("ppmtoilbm " + compress + " -mmethod " + method + " -maskfile " + dir.file("mask.pbm") + " " +
                          dir.file("q.ppm") + " > " + ilbm + " 2>/dev/null"),
                      0);
            ASSERT_EQ(run("ilbmtoppm -maskfile " + dir.file("ref_mask.pbm") + " " + ilbm + " > " + dir.file("ref.ppm") +
                          " 2>/dev/null"),
                      0);
            const Bytes bytes = readBytes(ilbm);
            ASSERT_EQ(bytes[29], method == "maskplane" ? 1 : 2);  // BMHD masking field
            const Decoded d = decode(bytes);
            ASSERT_TRUE(d.ok);
            EXPECT_TRUE(d.transparent);
            expectSameAsNetpbm(d.frame, dir.file("ref.ppm"), dir.file("ref_mask.pbm"));
            EXPECT_EQ(pixelAt(d.frame, 0, 0), 0u);  // the checkerboard's white squares
            EXPECT_EQ(pixelAt(d.frame, 1, 0) >> 24, 255u);
            EXPECT_GT(truncationSweep(kIlbm, bytes), 0u);
        }
    }
}

TEST(Ilbm, PaletteRules) {
    struct Case {
        const char* name;
        int planes;
        std::vector<uint32_t> palette;  // empty: no CMAP
        uint32_t value;
        uint32_t expected;  // ARGB
    };
    std::vector<uint32_t> sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = 0x100000u * i + 0x10u * (15 - i);  // every byte a multiple of 16
    std::vector<uint32_t> oneLowNibble = sixteen;
    oneLowNibble[3] |= 0x000100;
    const Case cases[] = {
        {"4-bit palette widened: 0x70 becomes 0x77", 4, sixteen, 7, 0xFF770088u},
        {"0xF0 becomes 0xFF", 4, sixteen, 15, 0xFFFF0000u},
        {"one low nibble set: used as stored", 4, oneLowNibble, 7, 0xFF700080u},
        {"index beyond the palette shows the last entry", 5, sixteen, 20, 0xFFFF0000u},
        {"no CMAP: grey ramp of 2^planes", 2, {}, 1, 0xFF555555u},
        {"no CMAP: ramp ends in white", 2, {}, 3, 0xFFFFFFFFu},
        {"no CMAP, 8 planes", 8, {}, 128, 0xFF808080u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> chunks = {bmhd(1, 1, c.planes)};
        if (!c.palette.empty()) chunks.push_back(cmap(c.palette));
        chunks.push_back({"BODY", planarBody({{c.value}}, c.planes)});
        const Decoded d = decode(iff("ILBM", chunks));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(pixelAt(d.frame, 0, 0), c.expected);
    }
}

TEST(Ilbm, ExtraHalfBriteHoldAndModifyAndDeepPixels) {
    std::vector<uint32_t> palette32(32);
    for (int i = 0; i < 32; ++i) palette32[i] = 0x010101u * (i * 8 + 1);
    palette32[1] = 0xFF8041;
    struct Case {
        const char* name;
        int planes;
        uint32_t camgMode;
        std::vector<uint32_t> values;
        std::vector<uint32_t> expected;  // ARGB per pixel
    };
    const Case cases[] = {
        {"EHB: 33 is entry 1 at half brightness", 6, 0x80, {1, 33}, {0xFFFF8041u, 0xFF7F4020u}},
        {"6 planes without EHB: 33 is clamped to entry 31", 6, 0, {33}, {0xFFF9F9F9u}},
        {"HAM6: modify red with 15 from black, then blue, then green, then palette",
         6,
         0x800,
         {(2u << 4) | 0xF, (1u << 4) | 0x8, (3u << 4) | 0x1, 1},
         {0xFFFF0000u, 0xFFFF0088u, 0xFFFF1188u, 0xFFFF8041u}},
        {"HAM8: green from 0x3F and 0x20", 8, 0x800, {(3u << 6) | 0x3F, (3u << 6) | 0x20}, {0xFF00FF00u, 0xFF008200u}},
        {"HAM beats EHB", 6, 0x880, {(2u << 4) | 0x1}, {0xFF110000u}},
        {"HAM needs 6 or 8 planes: 7 planes are a palette picture", 7, 0x800, {2}, {0xFF111111u}},
        {"24 planes: 0-7 red, 8-15 green, 16-23 blue", 24, 0x800, {0x123456}, {0xFF563412u}},
        {"32 planes: 24-31 ignored", 32, 0, {0xAB123456u}, {0xFF563412u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = static_cast<int>(c.values.size());
        // Two identical rows: the held HAM colour starts black again on the second row.
        const Decoded d = decode(iff("ILBM", {bmhd(width, 2, c.planes), cmap(palette32), camg(c.camgMode),
                                              {"BODY", planarBody({c.values, c.values}, c.planes)}}));
        ASSERT_TRUE(d.ok);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < width; ++x) EXPECT_EQ(pixelAt(d.frame, x, y), c.expected[x]) << x << "," << y;
        }
    }
}

TEST(Ilbm, MaskingModesAndTheFlag) {
    const std::vector<std::vector<uint32_t>> rows = {{0, 1, 2, 0}};
    const std::vector<uint32_t> palette = {0x102031, 0x405060, 0x708090, 0xA0B0C0};
    struct Case {
        const char* name;
        int masking;
        int transparentIndex;
        bool flag;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"masking 2, index 0", 2, 0, true, {0u, 0xFF405060u, 0xFF708090u, 0u}},
        {"masking 2, index 2", 2, 2, true, {0xFF102031u, 0xFF405060u, 0u, 0xFF102031u}},
        {"masking 3 (lasso) counts as none", 3, 0, false, {0xFF102031u, 0xFF405060u, 0xFF708090u, 0xFF102031u}},
        {"masking 0 ignores the transparent index", 0, 0, false, {0xFF102031u, 0xFF405060u, 0xFF708090u, 0xFF102031u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(iff("ILBM", {bmhd(4, 1, 2, c.masking, 0, c.transparentIndex), cmap(palette),
                                              {"BODY", planarBody(rows, 2)}}));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.transparent, c.flag);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(d.frame, x, 0), c.expected[x]) << x;
    }
    // Masking 1 reports the flag even when every mask bit is set.
    const std::vector<std::vector<int>> opaque = {{1, 1, 1, 1}};
    const Decoded d = decode(iff("ILBM", {bmhd(4, 1, 2, 1), cmap(palette), {"BODY", planarBody(rows, 2, &opaque)}}));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.transparent);
    EXPECT_EQ(pixelAt(d.frame, 0, 0), 0xFF102031u);
}

TEST(Ilbm, ByteRun1Rules) {
    // Width 16, one plane: two bytes per row.
    const std::vector<uint32_t> greys = {0x000000, 0xFFFFFF};
    auto picture = [&](int height, const Bytes& body) {
        return iff("ILBM", {bmhd(16, height, 1, 0, 1), cmap(greys), {"BODY", body}});
    };
    // 0x80 is a no-op; a literal of 2; then a repeat of 4 that overflows row 1 and loses its
    // surplus, so row 2 starts at the following literal.
    Decoded d = decode(picture(3, {0x80, 0x01, 0xF0, 0x0F, 0xFD, 0xFF, 0x01, 0xAA, 0x55}));
    ASSERT_TRUE(d.ok);
    const char* expected[] = {"1111000000001111", "1111111111111111", "1010101001010101"};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(pixelAt(d.frame, x, y), expected[y][x] == '1' ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    }
    // A literal crossing the row's end fills the row; its remaining bytes begin the next row, read
    // there as a control byte (0x01: a literal of two) and data.
    d = decode(picture(2, {0x03, 0xF0, 0x0F, 0x01, 0xAA, 0x55}));
    ASSERT_TRUE(d.ok);
    const char* crossing[] = {"1111000000001111", "1010101001010101"};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(pixelAt(d.frame, x, y), crossing[y][x] == '1' ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    }
    // A literal reaching past BODY counts as exhausted: the first row never completes.
    EXPECT_FALSE(decode(picture(1, {0x02, 0xF0, 0x0F})).ok);
    EXPECT_FALSE(decode(picture(1, {0x80})).ok);
}

TEST(Ilbm, BodyEndingEarlyKeepsTheCompletedRows) {
    // Ten rows of width 8 in one plane, compressed as one repeat run per row; BODY ends in row 5.
    Bytes body;
    for (int y = 0; y < 5; ++y) body.insert(body.end(), {0xFF, 0xFF});  // two bytes of 0xFF
    body.push_back(0xFF);  // row 5's control byte without its value
    const Decoded d = decode(iff("ILBM", {bmhd(8, 10, 1, 0, 1), cmap({0x000000, 0x336699}), {"BODY", body}}));
    ASSERT_TRUE(d.ok);
    EXPECT_FALSE(d.transparent);  // the flag only follows masking
    for (int y = 0; y < 10; ++y) EXPECT_EQ(pixelAt(d.frame, 7, y), y < 5 ? 0xFF336699u : 0u) << y;

    // Uncompressed: the same cut after two and a half rows.
    const Decoded plain = decode(iff("ILBM", {bmhd(8, 4, 1), cmap({0x000000, 0x336699}), {"BODY", {0xFF, 0, 0xFF, 0, 0xFF}}}));
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(pixelAt(plain.frame, 0, 1), 0xFF336699u);
    EXPECT_EQ(pixelAt(plain.frame, 0, 2), 0u);
}

TEST(Ilbm, PbmChunkyPixels) {
    // Width 3: rows of 4 bytes (padded to even), one byte per pixel.
    const Decoded d = decode(iff("PBM ", {bmhd(3, 2, 8), cmap({0x000000, 0x112233, 0x445566}),
                                          {"BODY", {0, 1, 2, 9, 2, 2, 1, 9}}}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(pixelAt(d.frame, 0, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(d.frame, 2, 0), 0xFF445566u);
    EXPECT_EQ(pixelAt(d.frame, 0, 1), 0xFF445566u);
    EXPECT_EQ(pixelAt(d.frame, 2, 1), 0xFF112233u);
}

TEST(Ilbm, RejectedFiles) {
    const Chunk body1x1 = {"BODY", {0x80, 0}};
    const Bytes good = iff("ILBM", {bmhd(1, 1, 1), body1x1});
    ASSERT_TRUE(decode(good).ok);
    Bytes otherType = good;
    otherType[8] = 'X';
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes shortBmhd = iff("ILBM", {{"BMHD", Bytes(19, 1)}, body1x1});
    const Case cases[] = {
        {"another form type", otherType},
        {"FORM size 4 with chunks after it", iff("ILBM", {bmhd(1, 1, 1), body1x1}, 4)},
        {"no BODY", iff("ILBM", {bmhd(1, 1, 1), cmap({0})})},
        {"BODY only", iff("ILBM", {body1x1})},
        {"BMHD of 19 bytes", shortBmhd},
        {"PBM with 4 planes", iff("PBM ", {bmhd(2, 1, 4), {"BODY", {1, 2}}})},
        {"ILBM with 12 planes", iff("ILBM", {bmhd(1, 1, 12), {"BODY", Bytes(24, 0)}})},
        {"33 planes", iff("ILBM", {bmhd(1, 1, 33), {"BODY", Bytes(66, 0)}})},
        {"compression 2", iff("ILBM", {bmhd(1, 1, 1, 0, 2), body1x1})},
        {"width 0", iff("ILBM", {bmhd(0, 1, 1), body1x1})},
        {"first row incomplete", iff("ILBM", {bmhd(17, 1, 1), {"BODY", {0xFF, 0xFF}}})},
    };
    for (const Case& c : cases) {
        Frame frame;
        bool transparent = true;
        EXPECT_FALSE(decodeIlbm(ByteView(c.bytes.data(), c.bytes.size()), frame, transparent)) << c.name;
        EXPECT_TRUE(frame.pixels.empty()) << c.name;
    }
    // Chunks after BODY are never read: a late CMAP does not colour the picture.
    const Decoded late = decode(iff("ILBM", {bmhd(1, 1, 1), {"BODY", {0x80, 0}}, cmap({0x123456, 0x654321})}));
    ASSERT_TRUE(late.ok);
    EXPECT_EQ(pixelAt(late.frame, 0, 0), 0xFFFFFFFFu);  // grey ramp entry 1
    // A later CMAP replaces an earlier one.
    const Decoded replaced = decode(iff("ILBM", {bmhd(1, 1, 1), cmap({0, 0x111111}), cmap({0, 0x222222}), {"BODY", {0x80, 0}}}));
    ASSERT_TRUE(replaced.ok);
    EXPECT_EQ(pixelAt(replaced.frame, 0, 0), 0xFF222222u);
}

TEST(Ilbm, HugeHeaderOnTinyBodyFailsWithoutAllocating) {
    // 65535 x 65535 is refused by the frame limit; 65535 x 8000 with a body that cannot fill a row
    // fails before any allocation.
    for (int height : {65535, 8000}) {
        Frame frame;
        bool transparent = false;
        const Bytes bytes = iff("ILBM", {bmhd(65535, height, 8, 0, 1), {"BODY", {0x81, 0, 0x81, 0}}});
        EXPECT_FALSE(decodeIlbm(ByteView(bytes.data(), bytes.size()), frame, transparent));
        EXPECT_TRUE(frame.pixels.empty());
    }
}

TEST(IlbmRoute, DispatcherSetsNameTransparencyAndEnlargeToFit) {
    TempDir dir;
    auto onePlane = [](int width, int height, int masking) {
        // Uncompressed 1-plane rows of zero bytes (plus a mask plane of set bits for masking 1).
        const size_t planeRow = (width + 15) / 16 * 2;
        Bytes body;
        for (int y = 0; y < height; ++y) {
            body.insert(body.end(), planeRow, 0);
            if (masking == 1) body.insert(body.end(), planeRow, 0xFF);
        }
        return iff("ILBM", {bmhd(width, height, 1, masking), {"BODY", body}});
    };
    struct Case {
        const char* file;
        int width, height, masking;
        bool enlarge, transparency;
    };
    const Case cases[] = {
        {"a.iff", 1024, 1024, 0, true, false},  {"b.LBM", 1025, 1024, 0, false, false},
        {"c.ilbm", 1024, 1025, 0, false, false}, {"d.ham", 3, 2, 1, true, true},
        {"e.ham8", 3, 2, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file(c.file), onePlane(c.width, c.height, c.masking));
        LoadedImage image;
        std::wstring error;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(c.file)), false, image, error));
        EXPECT_EQ(image.formatName, L"IFF ILBM (Amiga)");
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, c.width);
        EXPECT_EQ(image.enlargeToFit, c.enlarge);
        EXPECT_EQ(image.hasTransparency, c.transparency);
    }
    // A damaged ILBM falls back to the chain and ends in the fixed message.
    writeBytes(dir.file("bad.iff"), Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'});
    LoadedImage image;
    std::wstring error;
    EXPECT_FALSE(loadImage(fromUtf8(dir.file("bad.iff")), false, image, error));
    EXPECT_EQ(error, kUnsupportedImageText);
}
