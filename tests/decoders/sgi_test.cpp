// SGI against netpbm's pnmtosgi/sgitopnm (8-bit, verbatim and run-length) and ImageMagick's
// 16-bit writer, the hand-made cases for the decoder's own rules, and the "sgi" dispatcher row.
#include <gtest/gtest.h>

#include "decoders/sgi.h"
#include "reference_compare.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Big-endian 16-bit samples, `channels` per pixel, reduced to their high bytes as RGBA.
Rgba highBytesOf(const std::vector<uint8_t>& raw, int width, int height, int channels) {
    Rgba out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height * 4, 255);
    EXPECT_EQ(raw.size(), static_cast<size_t>(width) * height * channels * 2);
    if (raw.size() != static_cast<size_t>(width) * height * channels * 2) return out;
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const uint8_t* s = raw.data() + i * channels * 2;
        uint8_t* d = out.pixels.data() + i * 4;
        if (channels == 1) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            for (int c = 0; c < channels; ++c) d[c] = s[c * 2];
        }
    }
    return out;
}

std::vector<uint8_t> sgiHeader(bool rle, int bytesPerChannel, int width, int height, int channels) {
    std::vector<uint8_t> h(512, 0);
    h[0] = 0x01;
    h[1] = 0xDA;
    h[2] = rle ? 1 : 0;
    h[3] = static_cast<uint8_t>(bytesPerChannel);
    h[5] = 3;
    h[6] = static_cast<uint8_t>(width >> 8);
    h[7] = static_cast<uint8_t>(width);
    h[8] = static_cast<uint8_t>(height >> 8);
    h[9] = static_cast<uint8_t>(height);
    h[10] = static_cast<uint8_t>(channels >> 8);
    h[11] = static_cast<uint8_t>(channels);
    return h;
}

void appendBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Re-encodes a verbatim SGI file with run-length storage: every scanline as runs of equal
// elements and copies of the others, ending with a zero control; identical scanlines share
// their data, as some writers do.
std::vector<uint8_t> toRunLength(const std::vector<uint8_t>& verbatim) {
    const int bpc = verbatim[3];
    const int width = (verbatim[6] << 8) | verbatim[7];
    const int height = (verbatim[8] << 8) | verbatim[9];
    const int channels = (verbatim[10] << 8) | verbatim[11];
    const size_t scanlines = static_cast<size_t>(channels) * height;
    const size_t lineBytes = static_cast<size_t>(width) * bpc;
    std::vector<uint8_t> out(verbatim.begin(), verbatim.begin() + 512);
    out[2] = 1;
    const size_t tableAt = out.size();
    out.resize(out.size() + scanlines * 8, 0);  // start and length tables
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> written;
    for (size_t n = 0; n < scanlines; ++n) {
        const uint8_t* line = verbatim.data() + 512 + n * lineBytes;
        std::vector<uint8_t> key(line, line + lineBytes);
        uint32_t start = 0;
        for (const auto& [data, at] : written) {
            if (data == key) start = at;
        }
        if (start == 0) {
            start = static_cast<uint32_t>(out.size());
            auto element = [&](int x) { return std::vector<uint8_t>(line + x * bpc, line + (x + 1) * bpc); };
            auto control = [&](int value) {
                if (bpc == 2) out.push_back(0);
                out.push_back(static_cast<uint8_t>(value));
            };
            int x = 0;
            while (x < width) {
                int same = 1;
                while (x + same < width && same < 127 && element(x + same) == element(x)) ++same;
                if (same >= 3) {
                    control(same);
                    const auto e = element(x);
                    out.insert(out.end(), e.begin(), e.end());
                    x += same;
                    continue;
                }
                int copy = 1;
                while (x + copy < width && copy < 127 && !(x + copy + 2 < width && element(x + copy) == element(x + copy + 1) &&
                                                           element(x + copy) == element(x + copy + 2)))
                    ++copy;
                control(0x80 | copy);
                out.insert(out.end(), line + x * bpc, line + (x + copy) * bpc);
                x += copy;
            }
            control(0);
            written.push_back({key, start});
        }
        for (int s = 0; s < 4; ++s) out[tableAt + n * 4 + s] = static_cast<uint8_t>(start >> (24 - 8 * s));
    }
    return out;
}

}  // namespace

TEST(Sgi, MatchesNetpbmVerbatimAndRunLength) {
    TempDir dir;
    ASSERT_EQ(run("convert -seed 3 -size 29x17 plasma: -depth 8 ppm:" + dir.file("c.ppm")), 0);
    ASSERT_EQ(run("pgmnoise -randomseed=7 33 9 > " + dir.file("g.pgm")), 0);
    for (const std::string src : {"c.ppm", "g.pgm"}) {
        for (const std::string flag : {"-rle", "-verbatim"}) {
            SCOPED_TRACE(src + " " + flag);
            const std::string sgi = dir.file("out.sgi");
            ASSERT_EQ(run("pnmtosgi " + flag + " " + dir.file(src) + " > " + sgi + " 2>/dev/null"), 0);
            ASSERT_EQ(run("sgitopnm " + sgi + " > " + dir.file("ref.pnm") + " 2>/dev/null"), 0);
            const std::vector<uint8_t> bytes = readBytes(sgi);
            ASSERT_GT(bytes.size(), 512u);
            EXPECT_EQ(bytes[2], flag == "-rle" ? 1 : 0);
            expectFrameEqualsPnm(decodeFileWith(decodeSgi, sgi), dir.file("ref.pnm"));
            EXPECT_GE(truncationSweep(decodeSgi, bytes), 1u);
        }
    }
}

TEST(Sgi, MatchesImageMagickSixteenBitAndAlpha) {
    TempDir dir;
    // A 16-bit plasma with an alpha ramp; the expected picture is the high byte of each sample.
    ASSERT_EQ(run("convert -seed 3 -size 29x17 plasma: \\( -size 29x17 gradient:white-black \\) -alpha off "
                  "-compose copy_opacity -composite -depth 16 pam:" + dir.file("rgba.pam")),
              0);
    ASSERT_EQ(run("convert " + dir.file("rgba.pam") + " -alpha off -colorspace gray -depth 16 pam:" +
                  dir.file("grey.pam")),
              0);
    struct Case {
        std::string source, rawFormat;
        int channels;
    };
    for (const Case& c : {Case{"rgba.pam", "rgba", 4}, Case{"rgba.pam", "rgb", 3}, Case{"grey.pam", "gray", 1}}) {
        SCOPED_TRACE(c.rawFormat);
        const std::string alpha = c.channels == 3 ? " -alpha off" : "";
        const std::string sgi = dir.file(c.rawFormat + ".sgi");
        ASSERT_EQ(run("convert " + dir.file(c.source) + alpha + " -depth 16 sgi:" + sgi), 0);
        ASSERT_EQ(run("convert " + dir.file(c.source) + alpha + " -depth 16 -endian MSB " + c.rawFormat + ":" +
                      dir.file("raw")),
                  0);
        const std::vector<uint8_t> bytes = readBytes(sgi);
        ASSERT_GT(bytes.size(), 512u);
        ASSERT_EQ(bytes[3], 2);  // two bytes per sample
        ASSERT_EQ(bytes[11], c.channels);
        const Rgba expected = highBytesOf(readBytes(dir.file("raw")), 29, 17, c.channels);
        expectFrameEquals(decodeFileWith(decodeSgi, sgi), expected);

        // The same samples in 2-byte run-length elements.
        const std::vector<uint8_t> rle = toRunLength(bytes);
        Frame f;
        ASSERT_TRUE(decodeVector(decodeSgi, rle, f));
        expectFrameEquals(f, expected);
        EXPECT_GE(truncationSweep(decodeSgi, rle), 1u);
    }
    // ImageMagick's 8-bit writer uses run-length storage.
    const std::string sgi8 = dir.file("rgba8.sgi");
    ASSERT_EQ(run("convert " + dir.file("rgba.pam") + " -depth 8 sgi:" + sgi8), 0);
    ASSERT_EQ(run("convert " + dir.file("rgba.pam") + " -depth 8 pam:" + dir.file("rgba8.pam")), 0);
    EXPECT_EQ(readBytes(sgi8)[2], 1);
    Rgba reference;
    ASSERT_TRUE(readWithImageMagick(dir.file("rgba8.pam"), reference));
    expectFrameEquals(decodeFileWith(decodeSgi, sgi8), reference);
    EXPECT_GE(truncationSweep(decodeSgi, readBytes(sgi8)), 1u);
}

TEST(Sgi, OwnRules) {
    Frame f;
    // The first stored scanline is the bottom row.
    auto rows = sgiHeader(false, 1, 1, 2, 1);
    rows.insert(rows.end(), {10, 20});
    ASSERT_TRUE(decodeVector(decodeSgi, rows, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF141414u);
    EXPECT_EQ(argbAt(f, 0, 1), 0xFF0A0A0Au);

    // A 16-bit sample 0x12FF keeps its high byte.
    auto wide = sgiHeader(false, 2, 1, 1, 1);
    wide.insert(wide.end(), {0x12, 0xFF});
    ASSERT_TRUE(decodeVector(decodeSgi, wide, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF121212u);

    // Two channels: grey and alpha.
    auto greyAlpha = sgiHeader(false, 1, 2, 1, 2);
    greyAlpha.insert(greyAlpha.end(), {200, 100, 255, 0});
    ASSERT_TRUE(decodeVector(decodeSgi, greyAlpha, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFFC8C8C8u);
    EXPECT_EQ(argbAt(f, 1, 0), 0x00000000u);

    // Run-length, 2-byte elements: the control is the low byte (0xFF02 is a run of two), the
    // run's remaining repetitions beyond the width are dropped, and the next scanline's copy
    // of 0x83 is cut at the width as well.
    auto rle = sgiHeader(true, 2, 2, 2, 1);
    appendBe32(rle, 528);
    appendBe32(rle, 534);
    rle.resize(528, 0);
    rle.insert(rle.end(), {0xFF, 0x05, 0x40, 0x00, 0x00, 0x00});  // run of 5 x 0x4000
    rle.insert(rle.end(), {0x00, 0x83, 0x10, 0x00, 0x20, 0x00});  // copy of 3, only 2 present
    ASSERT_TRUE(decodeVector(decodeSgi, rle, f));
    EXPECT_EQ(argbAt(f, 0, 1), 0xFF404040u);
    EXPECT_EQ(argbAt(f, 1, 1), 0xFF404040u);
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF101010u);
    EXPECT_EQ(argbAt(f, 1, 0), 0xFF202020u);

    // A run-length scanline that ends (count 0) early leaves its other samples at zero.
    auto early = sgiHeader(true, 1, 3, 1, 1);
    appendBe32(early, 520);
    early.resize(520, 0);
    early.insert(early.end(), {0x81, 0x50, 0x00});
    ASSERT_TRUE(decodeVector(decodeSgi, early, f));
    EXPECT_EQ(argbAt(f, 0, 0), 0xFF505050u);
    EXPECT_EQ(argbAt(f, 2, 0), 0xFF000000u);

    // A start offset past the end, and a run whose value element is missing, fail.
    auto past = early;
    past[515] = 0xFF;
    EXPECT_FALSE(decodeVector(decodeSgi, past, f));
    auto cut = sgiHeader(true, 1, 3, 1, 1);
    appendBe32(cut, 520);
    cut.resize(520, 0);
    cut.push_back(0x03);
    EXPECT_FALSE(decodeVector(decodeSgi, cut, f));
}

TEST(Sgi, RejectsBadHeadersWithoutAllocating) {
    auto good = sgiHeader(false, 1, 1, 1, 1);
    good.push_back(7);
    Frame f;
    ASSERT_TRUE(decodeVector(decodeSgi, good, f));
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"magic", 1, 0xDB},          {"3 bytes per channel", 3, 3}, {"0 bytes per channel", 3, 0},
        {"0 channels", 11, 0},       {"5 channels", 11, 5},         {"width 0", 7, 0},
        {"height 0", 9, 0},          {"width 2 without data", 7, 2},
    };
    for (const Case& c : cases) {
        auto bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(decodeVector(decodeSgi, bad, f)) << c.what;
        EXPECT_TRUE(f.pixels.empty()) << c.what;
    }
    // 511 bytes are too short even for a header.
    EXPECT_FALSE(decodeVector(decodeSgi, std::vector<uint8_t>(good.begin(), good.begin() + 511), f));
    // Claims of 65535 x 8000 pictures from a few hundred bytes, verbatim or with a short table.
    for (bool rle : {false, true}) {
        auto huge = sgiHeader(rle, 1, 65535, 8000, 1);
        huge.resize(800, 0x81);
        EXPECT_FALSE(decodeVector(decodeSgi, huge, f)) << rle;
        EXPECT_TRUE(f.pixels.empty());
    }
}

TEST(SgiDispatch, SgiRow) {
    TempDir dir;
    ASSERT_EQ(run("convert -size 9x5 gradient:red-blue \\( -size 9x5 gradient:white-black \\) -alpha off "
                  "-compose copy_opacity -composite -depth 8 sgi:" + dir.file("a.sgi")),
              0);
    LoadedImage image;
    ASSERT_TRUE(loadFile(dir.file("a.sgi"), image));
    EXPECT_EQ(image.formatName, L"SGI");
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 9);
    EXPECT_TRUE(image.hasTransparency);
    // A damaged file that no later route reads fails the load.
    std::vector<uint8_t> bytes = readBytes(dir.file("a.sgi"));
    bytes[11] = 7;
    writeBytes(dir.file("bad.sgi"), bytes);
    LoadedImage bad;
    EXPECT_FALSE(loadFile(dir.file("bad.sgi"), bad));
}
