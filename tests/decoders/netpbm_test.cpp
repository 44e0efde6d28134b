// The Netpbm decoder against netpbm's own writers and readers for every kind, sample width and
// PAM tuple type, plus hand-made files for the decoder's own rules.
#include <gtest/gtest.h>

#include <cstring>

#include "core/text.h"
#include "core/tone_map.h"
#include "decoders/netpbm.h"
#include "load/dispatcher.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Copies by iterator range, so NUL bytes inside the string are kept and chars above 0x7F come out
// as the same byte value.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Takes raw and float files as well as text ones. The tests decode through this one call, apart
// from the truncation sweep and the dispatcher test.
bool decodeText(const std::vector<uint8_t>& bytes, Frame& frame) {
    return decodeNetpbm(ByteView(bytes.data(), bytes.size()), frame);
}

uint32_t pixelAt(const Frame& f, int x, int y) {
    // Pixels are four bytes each in the order blue, green, red, alpha, with no padding between
    // rows. In a frame 2 wide, pixel (1, 1) starts at byte (1 * 2 + 1) * 4 = 12. Nothing checks
    // the range, so callers must have asserted a successful decode first, and the cast keeps the
    // product out of int arithmetic.
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

// The sources every kind is made from: a colour plasma with an alpha ramp, its grey and its
// thresholded bitmap, at an odd width so bitmap rows end mid-byte.
struct Sources {
    TempDir dir;
    std::string rgb, rgba, grey, greyAlpha, bitmap, alpha;
    // The steps build on each other: grey needs rgb, the two stacked PAMs need alpha, and the
    // bitmap needs grey. A constructor cannot use ASSERT macros, so a failed tool is recorded here
    // and the remaining steps still run. At 37 pixels a bitmap row takes 5 bytes, the last with 3
    // padding bits.
    Sources() {
        rgb = dir.file("c.ppm");
        rgba = dir.file("c.pam");
        grey = dir.file("g.pgm");
        greyAlpha = dir.file("ga.pam");
        bitmap = dir.file("b.pbm");
        alpha = dir.file("a.pgm");
        // The fixed seed makes the plasma repeatable, so a failing comparison can be run again on
        // the same picture.
        EXPECT_EQ(run("convert -seed 3 -size 37x23 plasma: -depth 8 ppm:" + rgb), 0);
        EXPECT_EQ(run("convert -size 37x23 gradient:white-black -depth 8 pgm:" + alpha), 0);
        // The planes are stacked in argument order, which puts alpha last, as the tuple type
        // requires.
        EXPECT_EQ(run("pamstack -tupletype=RGB_ALPHA " + rgb + " " + alpha + " > " + rgba + " 2>/dev/null"), 0);
        EXPECT_EQ(run("ppmtopgm " + rgb + " > " + grey), 0);
        EXPECT_EQ(run("pamstack -tupletype=GRAYSCALE_ALPHA " + grey + " " + alpha + " > " + greyAlpha + " 2>/dev/null"),
                  0);
        EXPECT_EQ(run("pamthreshold -simple " + grey + " 2>/dev/null | pamtopnm > " + bitmap), 0);
    }
};

// The decoded file equals netpbm's reading of it, premultiplied the way the decoders do.
void expectSameAsNetpbm(const std::string& file) {
    // Adds the file name to every failure reported below. The ASSERTs return from this helper
    // only, so a caller looping over files goes on to the next one.
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = readBytes(file);
    Frame frame;
    ASSERT_TRUE(decodeText(bytes, frame));
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(file, reference));
    const Rgba got = frameToRgba(frame);
    // Sizes are compared before pixels because a 2 x 3 and a 3 x 2 picture have equally long pixel
    // vectors.
    ASSERT_EQ(got.width, reference.width);
    ASSERT_EQ(got.height, reference.height);
    // The reference carries straight alpha and the frame premultiplied alpha, so the reference is
    // converted first. The match is exact, with no tolerance, which also pins down how the decoder
    // rounds odd maxvals.
    EXPECT_EQ(got.pixels, premultiplied(reference).pixels);
}

}  // namespace

TEST(Netpbm, EveryKindMatchesNetpbm) {
    Sources s;
    const std::string d = s.dir.path() + "/";
    struct Case { std::string name, command; };
    // Each command writes to standard output, and the loop appends the redirection to the named
    // file. In a piped command that redirection therefore belongs to the last tool.
    const std::vector<Case> cases = {
        {"p1.pbm", "pamtopnm -plain " + s.bitmap},
        {"p4.pbm", "cat " + s.bitmap},
        {"p2.pgm", "pamtopnm -plain " + s.grey},
        {"p5.pgm", "cat " + s.grey},
        {"p3.ppm", "pamtopnm -plain " + s.rgb},
        {"p6.ppm", "cat " + s.rgb},
        // The bitmap as a 255-level greymap.
        {"p5-from-pbm.pgm", "pgmtopgm < " + s.bitmap},
        // Odd and wide maxvals, raw and plain.
        {"p5-3.pgm", "pamdepth 3 " + s.grey},
        {"p6-1000.ppm", "pamdepth 1000 " + s.rgb},
        {"p6-16.ppm", "pamdepth 65535 " + s.rgb},
        {"p5-16.pgm", "pamdepth 65535 " + s.grey},
        {"p3-16.ppm", "pamdepth 65535 " + s.rgb + " | pamtopnm -plain"},
        {"p2-300.pgm", "pamdepth 300 " + s.grey + " | pamtopnm -plain"},
        // PAM with each tuple type.
        {"bw.pam", "pamtopam < " + s.bitmap},
        {"grey.pam", "pamtopam < " + s.grey},
        {"rgb.pam", "pamtopam < " + s.rgb},
        {"greyalpha.pam", "cat " + s.greyAlpha},
        {"rgba.pam", "cat " + s.rgba},
        {"rgba-16.pam", "pamdepth 65535 " + s.rgba},
        {"greyalpha-16.pam", "pamdepth 65535 " + s.greyAlpha},
        {"rgba-7.pam", "pamdepth 7 " + s.rgba},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.command + " > " + d + c.name + " 2>/dev/null"), 0) << c.command;
        expectSameAsNetpbm(d + c.name);
    }
    // The tuple types the cases above rely on.
    EXPECT_EQ(run("grep -a -q 'TUPLTYPE BLACKANDWHITE' " + d + "bw.pam"), 0);
    // These checks read files the loop has left behind, so they have to follow it. The -a makes
    // grep search the binary PAM as text.
    EXPECT_EQ(run("grep -a -q 'TUPLTYPE GRAYSCALE_ALPHA' " + d + "greyalpha-16.pam"), 0);
    EXPECT_EQ(run("grep -a -q 'TUPLTYPE RGB_ALPHA' " + d + "rgba-16.pam"), 0);
}

TEST(Netpbm, FloatMapsInBothByteOrdersMatchTheToneMappedSource) {
    Sources s;
    // The floats netpbm writes are sample / maxval, stored bottom row first.
    for (const std::string& src : {s.rgb, s.grey}) {
        Rgba reference;
        ASSERT_TRUE(readPamAsRgba(src, reference));
        std::vector<float> rgba(reference.pixels.size());
        // A float map has no alpha, so each fourth value is set to opaque 1.0 and the others
        // become sample / 255; a sample of 51 gives 0.2.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 1.0f : reference.pixels[i] / 255.0f;
        Frame expected;
        // The expected frame goes through the project's own tone mapper. The comparison is thus
        // about reading the floats, their byte order and the row order, and not about the tone
        // curve itself.
        ASSERT_TRUE(toneMapToFrame(rgba.data(), reference.width, reference.height, expected));
        for (const std::string endian : {"big", "little"}) {
            const std::string pfm = s.dir.file("out.pfm");
            ASSERT_EQ(run("pamtopfm -endian=" + endian + " " + src + " > " + pfm + " 2>/dev/null"), 0);
            SCOPED_TRACE(src + " " + endian);
            const std::vector<uint8_t> bytes = readBytes(pfm);
            // Confirms that the two sources really produce both kinds, PF for colour and Pf for
            // grey.
            EXPECT_EQ(bytes[1], src == s.rgb ? 'F' : 'f');
            Frame frame;
            ASSERT_TRUE(decodeText(bytes, frame));
            ASSERT_EQ(frame.width, expected.width);
            ASSERT_EQ(frame.height, expected.height);
            EXPECT_EQ(frame.pixels, expected.pixels);
        }
    }
}

TEST(Netpbm, PlainBitmapRules) {
    Frame f;
    // Digits need no separators; 0 is white and 1 black.
    ASSERT_TRUE(decodeText(bytesOf("P1\n2 2\n0110"), f));
    EXPECT_EQ(pixelAt(f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(f, 1, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(f, 0, 1), 0xFF000000u);
    EXPECT_EQ(pixelAt(f, 1, 1), 0xFFFFFFFFu);
    // A short file succeeds; what it does not reach stays transparent.
    Frame shortFrame;
    ASSERT_TRUE(decodeText(bytesOf("P1\n2 2\n01"), shortFrame));
    EXPECT_EQ(pixelAt(shortFrame, 1, 0), 0xFF000000u);
    // Zero includes the alpha byte, which tells an unreached pixel from a decoded white one,
    // 0xFFFFFFFF.
    EXPECT_EQ(pixelAt(shortFrame, 0, 1), 0u);
    EXPECT_EQ(pixelAt(shortFrame, 1, 1), 0u);
    // Comments hide their digits; other bytes are ignored.
    Frame commented;
    ASSERT_TRUE(decodeText(bytesOf("P1 2 1\n# 1111\nx1 0"), commented));
    EXPECT_EQ(pixelAt(commented, 0, 0), 0xFF000000u);
    // If the digits in the comment counted, both pixels would be black; white here shows that the
    // second sample read was the final 0.
    EXPECT_EQ(pixelAt(commented, 1, 0), 0xFFFFFFFFu);
}

TEST(Netpbm, HeaderAndSampleRules) {
    struct Case {
        const char* what;
        // A std::string can hold NUL data bytes, but a plain literal would be cut at the first
        // one. Rows that need a NUL therefore pass an explicit length or append it separately.
        std::string bytes;
        bool ok;
        uint32_t firstPixel;  // ARGB, when ok
    };
    const std::string pam2 = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n";
    // Some values worked out: with maxval 3 the step is 256 / 3 = 85, so sample 1 shows as 0x55.
    // With maxval 256 the bytes 01 00 make 256, which is full white. Grey 255 at alpha 128
    // premultiplies to 128 in every channel. Sample 1 under maxval 255 is white for BLACKANDWHITE
    // but only level 1 for GRAYSCALE, so the tuple type decides and not the maxval.
    const std::vector<Case> cases = {
        {"P2 maxval 3, sample 3", "P2 1 1 3 3", true, 0xFFFFFFFFu},
        {"P2 maxval 3, sample 1 is (255 + 1) / 3", "P2 1 1 3 1", true, 0xFF555555u},
        {"P5 maxval 255: one byte", std::string("P5 1 1 255\n\x80", 12), true, 0xFF808080u},
        {"P5 maxval 256: two big-endian bytes", std::string("P5 1 1 256\n\x01\x00", 13), true, 0xFFFFFFFFu},
        {"P5 maxval 256, one byte short", std::string("P5 1 1 256\n\x00", 12), false, 0},
        {"P5 comment between height and maxval", std::string("P5 1 1\n# c\n255\nA", 17), true, 0xFF414141u},
        {"P6 maxval 0", std::string("P6 1 1 0\nabc", 12), false, 0},
        {"P6 maxval 65536", std::string("P6 1 1 65536\nabcdef", 19), false, 0},
        {"P4 width 9 takes two bytes a row", std::string("P4 9 1\n\x00\x80", 9), true, 0xFFFFFFFFu},
        {"P4 width 9, one byte", std::string("P4 9 1\n\x00", 8), false, 0},
        {"PAM depth 2: grey 255 at alpha 128", pam2 + "\xFF\x80", true, 0x80808080u},
        {"PAM black and white, maxval 255, sample 1",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01", true, 0xFFFFFFFFu},
        {"PAM grey, maxval 255, sample 1",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01", true, 0xFF010101u},
        {"PAM depth 5: the fifth sample is skipped",
         "P7 WIDTH 1 HEIGHT 1 DEPTH 5 MAXVAL 255 ENDHDR\n" + std::string("\x0A\x14\x1E\xFF\x00", 5), true,
         0xFF0A141Eu},
        {"PAM passes over control bytes between tokens",
         std::string("P7\nWIDTH 1\x0b") + std::string(1, '\0') + "HEIGHT 1 DEPTH 1 MAXVAL 255 ENDHDR\n\x80", true,
         0xFF808080u},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n\x01\x01\x01", false, 0},
        {"PAM depth 0", "P7 WIDTH 1 HEIGHT 1 DEPTH 0 MAXVAL 255 ENDHDR\nabcd", false, 0},
        {"PAM depth beyond the data", "P7 WIDTH 2 HEIGHT 2 DEPTH 2147483647 MAXVAL 255 ENDHDR\nabcd", false, 0},
        {"PAM keyword without a number", "P7 WIDTH HEIGHT 1 DEPTH 1 MAXVAL 255 ENDHDR\na", false, 0},
        {"P3 non-digit in the data", "P3 1 1 255 1 x 3", false, 0},
        {"P3 data ends early", "P3 1 1 255 1 2", false, 0},
        {"P2 sample above maxval shows full", "P2 1 1 3 7", true, 0xFFFFFFFFu},
        {"P2 comment inside the samples", "P2 1 1 3 #x\n1", true, 0xFF555555u},
        {"missing height", "P2 1 # 1\n", false, 0},
        {"width 0", "P2 0 1 255 0", false, 0},
        {"unknown kind", "P8 1 1 255 0", false, 0},
        {"two bytes", "P1", false, 0},
        {"not P", "Q1 1 1 1", false, 0},
        {"the frame limit", "P4 65536 8193\n", false, 0},
        {"vertical tab is not whitespace", "P2\v1 1 3 3", false, 0},
    };
    for (const Case& c : cases) {
        // A new frame for each case, so pixels of an earlier success cannot disturb the emptiness
        // check below.
        Frame f;
        const bool ok = decodeText(bytesOf(c.bytes), f);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok && c.ok) {
            EXPECT_EQ(pixelAt(f, 0, 0), c.firstPixel) << c.what;
        }
        if (!ok) {
            // A refused file must not leave a partly filled frame behind.
            EXPECT_TRUE(f.pixels.empty()) << c.what;
        }
    }
}

TEST(Netpbm, FloatMapByteOrderAndRowOrder) {
    // A 1 x 2 grey map: the first stored row is the bottom row of the frame.
    auto pf = [](const std::string& scale, bool little, float top, float bottom) {
        std::string out = "Pf\n1 2\n" + scale + "\n";
        // The bottom value is written first, following the stored row order.
        for (float v : {bottom, top}) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            // 0.5f has the bits 0x3F000000, so little-endian output is 00 00 00 3F and big-endian
            // 3F 00 00 00. The cast keeps the low eight bits of each shift.
            for (int i = 0; i < 4; ++i) out += static_cast<char>(little ? bits >> (8 * i) : bits >> (8 * (3 - i)));
        }
        return out;
    };
    // The sign of the scale selects the byte order: negative means little-endian, while zero and
    // positive mean big-endian. The magnitude does not change the expected pixels, as -1.0 and
    // -2.5e0 give the same result.
    for (const auto& [scale, little] : {std::pair{std::string("-1.0"), true}, {std::string("1.0"), false},
                                        {std::string("0"), false}, {std::string("-2.5e0"), true}}) {
        Frame f;
        ASSERT_TRUE(decodeText(bytesOf(pf(scale, little, 0.5f, 0.0f)), f)) << scale;
        EXPECT_EQ(pixelAt(f, 0, 0), 0xFFBCBCBCu) << scale;  // 0.5 through the sRGB curve is 188
        EXPECT_EQ(pixelAt(f, 0, 1), 0xFF000000u) << scale;
        // The other byte order reads different floats.
        Frame wrong;
        // Swapped bytes still form a valid file: 0.5 turns into 0x0000003F, a tiny number near
        // zero, so the decode succeeds with another pixel. Only the top pixel can show this, since
        // 0.0 has the same bytes in both orders.
        ASSERT_TRUE(decodeText(bytesOf(pf(scale, !little, 0.5f, 0.0f)), wrong));
        EXPECT_NE(pixelAt(wrong, 0, 0), 0xFFBCBCBCu) << scale;
    }
    Frame f;
    // The header takes 11 bytes and the two floats 8, so cutting at 16 leaves 5 data bytes. Unlike
    // a plain bitmap, a short float map fails.
    EXPECT_FALSE(decodeText(bytesOf(pf("1.0", false, 0.5f, 0.0f).substr(0, 16)), f));
}

TEST(Netpbm, TruncationSweepOnEveryKind) {
    Sources s;
    const std::string d = s.dir.path() + "/";
    // Small pictures keep the sweep quick.
    ASSERT_EQ(run("pamcut 0 0 9 5 " + s.rgba + " > " + d + "small.pam"), 0);
    // A width of 11 makes each raw row 2 bytes with 5 padding bits, so the sweep also covers rows
    // that end mid-byte.
    ASSERT_EQ(run("pamcut 0 0 11 4 " + s.bitmap + " > " + d + "small.pbm"), 0);
    ASSERT_EQ(run("pamcut 0 0 6 4 " + s.rgb + " > " + d + "small.ppm"), 0);
    // Between them these give plain and raw bitmaps, plain and 16-bit colour, a 16-bit PAM with
    // alpha, and colour and grey float maps. Each one overwrites the same sweep file.
    const std::vector<std::string> commands = {
        "pamtopnm -plain " + d + "small.pbm", "cat " + d + "small.pbm",
        "pamtopnm -plain " + d + "small.ppm", "pamdepth 65535 " + d + "small.ppm",
        "pamdepth 65535 " + d + "small.pam", "pamtopfm " + d + "small.ppm",
        "ppmtopgm " + d + "small.ppm | pamtopfm -endian=big",
    };
    for (const std::string& command : commands) {
        ASSERT_EQ(run(command + " > " + d + "sweep 2>/dev/null"), 0) << command;
        const std::vector<uint8_t> bytes = readBytes(d + "sweep");
        // At least the whole file decodes (a plain bitmap decodes from its header on).
        EXPECT_GE(truncationSweep(decodeNetpbm, bytes), 1u) << command;
    }
}

TEST(Netpbm, DispatcherRoutesTheFamilyByExtension) {
    TempDir dir;
    // The kind comes from the content, so a greymap called .pbm still decodes.
    for (const std::string name : {"a.PGM", "b.pbm", "c.ppm", "d.pam", "e.pfm"}) {
        writeText(dir.file(name), "P2 2 1 255 0 255");
        LoadedImage image;
        std::wstring error;
        // The false argument leaves colour management off, so the pixel checked below is the
        // decoded value.
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(name)), false, image, error)) << name;
        EXPECT_EQ(image.formatName, L"Netpbm");
        ASSERT_EQ(image.frames.size(), 1u);
        // The second sample is 255 and the first 0, so white at x = 1 shows that the samples were
        // read in order.
        EXPECT_EQ(pixelAt(image.frames[0], 1, 0), 0xFFFFFFFFu);
    }
}
