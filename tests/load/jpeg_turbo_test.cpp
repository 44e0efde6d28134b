// The libjpeg-turbo route against libjpeg-turbo's own djpeg, ImageMagick and exiftool: pixels at
// every DCT scale for each coding and sampling, CMYK, the Exif orientation, ICC chunks joined in
// order, the Exif preview, truncated and refused files, cancellation and the covering scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "load/jpeg_turbo.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Largest difference of any colour channel between a decoded frame and a reference; alpha must be
// opaque. -1 when the sizes differ.
int maxDifference(const Frame& frame, const Rgba& reference) {
    // Differing sizes give -1, because the loop below indexes both buffers with the frame's
    // dimensions and would pair the wrong pixels or run past the shorter one.
    if (frame.width != reference.width || frame.height != reference.height) return -1;
    int worst = 0;
    for (size_t i = 0; i < static_cast<size_t>(frame.width) * frame.height; ++i) {
        const uint8_t* bgra = frame.pixels.data() + i * 4;
        const uint8_t* rgba = reference.pixels.data() + i * 4;
        // 256 is one more than two bytes can differ by, so a single pixel that is not opaque
        // exceeds every tolerance used by the tests.
        if (bgra[3] != 255) return 256;
        // The frame stores blue first and the reference red first, so index 2 is paired with 0 and
        // 0 with 2. The bytes are promoted to int before the subtraction, so a negative difference
        // reaches std::abs intact.
        worst = std::max({worst, std::abs(bgra[2] - rgba[0]), std::abs(bgra[1] - rgba[1]), std::abs(bgra[0] - rgba[2])});
    }
    return worst;
}

JpegDecodeResult decodeFile(const std::string& path, int scale, Frame& frame, std::string* message = nullptr) {
    const std::vector<uint8_t> bytes = readBytes(path);
    JpegDecodeOptions options;
    options.scaleEighths = scale;
    return decodeJpeg(ByteView(bytes.data(), bytes.size()), options, frame, message);
}

// The file's bytes are gone when this returns, so it suits tests that look only at header fields.
// A test that goes on to use the header together with the bytes reads the file itself.
bool headerOf(const std::string& path, JpegHeader& header) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return readJpegHeader(ByteView(bytes.data(), bytes.size()), header);
}

// A photo-like source picture with detail at every scale, odd-sized so edge blocks are partial.
std::string makeSource(const TempDir& dir, const std::string& size = "301x203") {
    // Each call writes the same source.ppm, so a second call in one directory replaces the first
    // picture. The fixed seed makes the picture repeatable. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    const std::string ppm = dir.file("source.ppm");
    EXPECT_EQ(run("convert -size " + size + " -seed 7 plasma:fractal -depth 8 ppm:" + ppm), 0);
    return ppm;
}

void writeBigEndian16(std::vector<uint8_t>& out, size_t value) {
    // High byte first, as JPEG marker segments store their numbers. Bits above the low 16 are
    // dropped, so 65535 is the largest value that survives.
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// An APP2 ICC_PROFILE segment carrying chunk `sequence` of `count`.
std::vector<uint8_t> iccSegment(const std::vector<uint8_t>& chunk, int sequence, int count) {
    std::vector<uint8_t> segment = {0xFF, 0xE2};
    // The length field counts its own 2 bytes and the 14 bytes of identifier, sequence and count,
    // but not the marker. A chunk of 65519 bytes therefore gives 65535, the most the field can
    // hold.
    writeBigEndian16(segment, 2 + 14 + chunk.size());
    const char id[] = "ICC_PROFILE";
    segment.insert(segment.end(), id, id + 12);  // with its NUL
    segment.push_back(static_cast<uint8_t>(sequence));
    segment.push_back(static_cast<uint8_t>(count));
    segment.insert(segment.end(), chunk.begin(), chunk.end());
    return segment;
}

}  // namespace

TEST(JpegTurbo, MatchesDjpegAtEveryScaleForEachCodingAndSampling) {
    if (!haveTool("cjpeg") || !haveTool("djpeg") || !haveTool("convert")) GTEST_SKIP() << "libjpeg-turbo tools or ImageMagick missing";
    TempDir dir;
    const std::string source = makeSource(dir);
    struct Case {
        const char* name;
        const char* cjpegOptions;
    } cases[] = {
        {"baseline 4:2:0", "-quality 90 -sample 2x2"},
        {"baseline 4:4:4", "-quality 95 -sample 1x1"},
        {"baseline 4:2:2", "-quality 80 -sample 2x1"},
        {"progressive", "-quality 85 -progressive"},
        {"arithmetic", "-quality 90 -arithmetic"},
        {"progressive arithmetic", "-quality 90 -arithmetic -progressive"},
        {"restart intervals", "-quality 75 -restart 1"},
        {"greyscale", "-quality 90 -grayscale"},
    };
    for (const Case& c : cases) {
        const std::string jpg = dir.file("coded.jpg");
        // coded.jpg is reused by every case, so a failed cjpeg has to end the test here; otherwise
        // the previous case's file would be measured under this case's name.
        ASSERT_EQ(run(std::string("cjpeg ") + c.cjpegOptions + " -outfile " + jpg + " " + source), 0) << c.name;
        JpegHeader header;
        ASSERT_TRUE(headerOf(jpg, header)) << c.name;
        EXPECT_EQ(header.width, 301) << c.name;
        EXPECT_EQ(header.height, 203) << c.name;
        // The expected flags are read from the option string itself, so a case with both
        // "-arithmetic" and "-progressive" must report both.
        EXPECT_EQ(header.progressive, std::string(c.cjpegOptions).find("progressive") != std::string::npos) << c.name;
        EXPECT_EQ(header.arithmetic, std::string(c.cjpegOptions).find("arithmetic") != std::string::npos) << c.name;
        // Scales are in eighths: 8 is the picture's own size and 16 doubles it. 3 is not a power
        // of two, and with 301 x 203 it also tests rounding: 112.875 x 76.125 becomes 113 x 77.
        for (int scale : {1, 2, 3, 4, 8, 16}) {
            const std::string reference = dir.file("reference.pnm");
            // djpeg decodes the same JPEG at the same scale, so coding loss is equal on both sides
            // and only the decoders are compared. With -pnm it writes a grey map for the greyscale
            // case and a colour map for the others; both are read back as RGBA.
            ASSERT_EQ(run("djpeg -scale " + std::to_string(scale) + "/8 -pnm -outfile " + reference + " " + jpg), 0);
            Rgba want;
            ASSERT_TRUE(readPamAsRgba(reference, want));
            Frame frame;
            EXPECT_EQ(decodeFile(jpg, scale, frame), JpegDecodeResult::Complete) << c.name << " at " << scale << "/8";
            int32_t w = 0, h = 0;
            jpegScaledSize(301, 203, scale, w, h);
            EXPECT_EQ(frame.width, w) << c.name << " at " << scale << "/8";
            EXPECT_EQ(frame.height, h) << c.name << " at " << scale << "/8";
            const int difference = maxDifference(frame, want);
            // A size mismatch is reported as -1, which the upper bound below would accept, so the
            // lower bound is checked as well.
            EXPECT_GE(difference, 0) << c.name << " at " << scale << "/8";
            EXPECT_LE(difference, 2) << c.name << " at " << scale << "/8";
        }
    }
}

TEST(JpegTurbo, FastModeStaysCloseToTheExactDecode) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(run("cjpeg -quality 90 -outfile " + jpg + " " + makeSource(dir)), 0);
    const std::vector<uint8_t> bytes = readBytes(jpg);
    for (int scale : {1, 8}) {
        Frame exact, fast;
        JpegDecodeOptions options;
        options.scaleEighths = scale;
        ASSERT_EQ(decodeJpeg(ByteView(bytes.data(), bytes.size()), options, exact), JpegDecodeResult::Complete);
        // The same options object is used again, so the fast flag is the only difference between
        // the two decodes.
        options.fast = true;
        ASSERT_EQ(decodeJpeg(ByteView(bytes.data(), bytes.size()), options, fast), JpegDecodeResult::Complete);
        // The sizes are asserted first because maxDifference answers a mismatch with -1, which
        // would pass the bound of 40.
        ASSERT_EQ(fast.width, exact.width);
        ASSERT_EQ(fast.height, exact.height);
        // The exact frame is converted so that it can serve as the reference, which maxDifference
        // expects as RGBA.
        Rgba asRgba = frameToRgba(exact);
        EXPECT_LE(maxDifference(fast, asRgba), 40) << scale;
    }
}

TEST(JpegTurbo, CmykIsTurnedIntoRgbLikeImageMagickDoes) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string source = makeSource(dir, "64x48");
    const std::string jpg = dir.file("cmyk.jpg");
    ASSERT_EQ(run("convert " + source + " -colorspace CMYK -quality 95 " + jpg), 0);
    JpegHeader header;
    ASSERT_TRUE(headerOf(jpg, header));
    EXPECT_TRUE(header.cmyk);
    EXPECT_EQ(header.components, 4);
    const std::string reference = dir.file("reference.ppm");
    // The reference is made from the CMYK JPEG, not from the source picture. The loss from JPEG
    // coding and from the conversion to CMYK is then in both pictures, and only the way back to
    // RGB is compared.
    ASSERT_EQ(run("convert " + jpg + " -colorspace sRGB -depth 8 ppm:" + reference), 0);
    Rgba want;
    ASSERT_TRUE(readPamAsRgba(reference, want));
    Frame frame;
    ASSERT_EQ(decodeFile(jpg, 8, frame), JpegDecodeResult::Complete);
    EXPECT_LE(maxDifference(frame, want), 2);
}

TEST(JpegTurbo, ExifOrientationWrittenByExiftoolInEitherByteOrder) {
    if (!haveTool("cjpeg") || !haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string plain = dir.file("plain.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + plain + " " + makeSource(dir, "40x30")), 0);
    JpegHeader header;
    ASSERT_TRUE(headerOf(plain, header));
    EXPECT_EQ(header.orientation, 1u);  // no Exif at all
    // These are the TIFF byte order marks inside Exif: II is little-endian and MM big-endian.
    // Orientation is a 16-bit value, so reading it in the wrong order would turn 1 into 256.
    for (const char* order : {"II", "MM"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string jpg = dir.file("oriented.jpg");
            // Each round starts from the copy without Exif, so exiftool creates the block in the
            // requested byte order instead of editing an existing one. With -n it takes the
            // orientation as a number rather than as a description.
            ASSERT_EQ(run("cp " + plain + " " + jpg + " && exiftool -q -overwrite_original -n -ExifByteOrder=" +
                          order + " -Orientation=" + std::to_string(orientation) + " " + jpg),
                      0);
            // The same header object is filled again each time. Successive rounds use different
            // orientations, so a value left over from the round before would show up as a
            // mismatch.
            ASSERT_TRUE(headerOf(jpg, header));
            EXPECT_EQ(header.orientation, static_cast<uint32_t>(orientation)) << order;
        }
    }
}

TEST(JpegTurbo, IccProfileWrittenByExiftoolIsReadWhole) {
    const std::string profilePath = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    // The profile belongs to the system, not to the test, so an empty read skips the test as a
    // missing tool does.
    if (!haveTool("cjpeg") || !haveTool("exiftool") || !haveTool("convert") || readBytes(profilePath).empty()) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("profiled.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + jpg + " " + makeSource(dir, "40x30")), 0);
    ASSERT_EQ(run("exiftool -q -overwrite_original '-icc_profile<=" + profilePath + "' " + jpg), 0);
    ASSERT_EQ(run("exiftool -b -icc_profile " + jpg + " > " + dir.file("extracted.icc")), 0);
    JpegHeader header;
    ASSERT_TRUE(headerOf(jpg, header));
    // The first comparison shows that the header holds what exiftool reads back from the file, the
    // second that it is still the profile that was put in, byte for byte.
    EXPECT_EQ(header.iccProfile, readBytes(dir.file("extracted.icc")));
    EXPECT_EQ(header.iccProfile, readBytes(profilePath));
}

TEST(JpegTurbo, IccChunksJoinBySequenceNumberAndIncompleteSetsAreDropped) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string plainPath = dir.file("plain.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + plainPath + " " + makeSource(dir, "24x16")), 0);
    const std::vector<uint8_t> plain = readBytes(plainPath);
    // 150000 bytes split into chunks of 65519, 65519 and 18962, so the last one is shorter than
    // the others.
    std::vector<uint8_t> profile(150000);
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern along the
    // profile. The three chunks begin with 0, 142 and 28, so joining them in the wrong order
    // cannot give the same profile.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const size_t chunkSize = 65519;  // the most one segment holds
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t at = 0; at < profile.size(); at += chunkSize) {
        chunks.emplace_back(profile.begin() + at, profile.begin() + std::min(profile.size(), at + chunkSize));
    }
    // The cases below use chunk indices 0 to 2 and declare a count of 3, so any other split would
    // make them meaningless or index past the end.
    ASSERT_EQ(chunks.size(), 3u);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> segments;  // (chunk index, declared count)
        bool joined;
    } cases[] = {
        {"in order", {{0, 3}, {1, 3}, {2, 3}}, true},
        {"out of order", {{2, 3}, {0, 3}, {1, 3}}, true},
        {"one missing", {{0, 3}, {2, 3}}, false},
        {"one repeated", {{0, 3}, {1, 3}, {1, 3}}, false},
        {"counts disagree", {{0, 3}, {1, 4}, {2, 3}}, false},
    };
    for (const Case& c : cases) {
        // The profile segments go straight after the two-byte start of image marker, ahead of
        // everything cjpeg wrote. Each segment carries its own length, so the rest of the file can
        // follow unchanged.
        std::vector<uint8_t> file(plain.begin(), plain.begin() + 2);  // SOI, then the segments
        for (auto [index, count] : c.segments) {
            // ICC sequence numbers start at 1 while the table's indices start at 0. In "counts
            // disagree", {1, 4} therefore writes the second chunk as 2 of 4 between segments that
            // say 3.
            const std::vector<uint8_t> segment = iccSegment(chunks[index], index + 1, count);
            file.insert(file.end(), segment.begin(), segment.end());
        }
        file.insert(file.end(), plain.begin() + 2, plain.end());
        JpegHeader header;
        ASSERT_TRUE(readJpegHeader(ByteView(file.data(), file.size()), header)) << c.name;
        if (c.joined) {
            EXPECT_EQ(header.iccProfile, profile) << c.name;
        } else {
            // An unusable set leaves the profile empty rather than partly filled, and reading the
            // header still succeeds.
            EXPECT_TRUE(header.iccProfile.empty()) << c.name;
        }
        // The picture must decode completely in every case, because a broken profile is no reason
        // to refuse the image.
        Frame frame;
        JpegDecodeOptions options;
        EXPECT_EQ(decodeJpeg(ByteView(file.data(), file.size()), options, frame), JpegDecodeResult::Complete) << c.name;
    }
}

TEST(JpegTurbo, ExifPreviewWrittenByExiftoolIsFound) {
    if (!haveTool("cjpeg") || !haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string source = makeSource(dir, "400x300");
    const std::string jpg = dir.file("main.jpg");
    const std::string thumb = dir.file("thumb.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + jpg + " " + source), 0);
    ASSERT_EQ(run("convert " + source + " -resize 160x120 -quality 80 " + thumb), 0);
    // The bytes are kept in the test because jpegExifPreview takes them along with the header and
    // returns a view, not a copy. They must outlive every use of that view.
    std::vector<uint8_t> bytes = readBytes(jpg);
    JpegHeader header;
    ASSERT_TRUE(readJpegHeader(ByteView(bytes.data(), bytes.size()), header));
    // Straight from cjpeg the file has no Exif, and the answer is an empty view.
    EXPECT_TRUE(jpegExifPreview(ByteView(bytes.data(), bytes.size()), header).empty());
    for (const char* order : {"II", "MM"}) {
        ASSERT_EQ(run(std::string("exiftool -q -overwrite_original -ExifByteOrder=") + order + " -Orientation#=3 '-ThumbnailImage<=" +
                      thumb + "' " + jpg),
                  0);
        // The file has been rewritten, so the bytes and the header are both read again; a header
        // from the previous bytes must not be paired with the new ones.
        bytes = readBytes(jpg);
        ASSERT_TRUE(readJpegHeader(ByteView(bytes.data(), bytes.size()), header)) << order;
        EXPECT_EQ(header.orientation, 3u) << order;
        const ByteView preview = jpegExifPreview(ByteView(bytes.data(), bytes.size()), header);
        const std::vector<uint8_t> want = readBytes(thumb);
        // The embedded preview must be the thumbnail file byte for byte, neither cut short nor
        // with bytes of the main file after it.
        EXPECT_EQ(std::vector<uint8_t>(preview.begin(), preview.end()), want) << order;
        JpegHeader previewHeader;
        // The preview is a complete JPEG of its own, so the ordinary header reader accepts it. A
        // width of 160 rather than 400 shows that it is the thumbnail and not the main picture.
        ASSERT_TRUE(readJpegHeader(preview, previewHeader)) << order;
        EXPECT_EQ(previewHeader.width, 160) << order;
    }
}

TEST(JpegTurbo, TruncatedFileShowsWhatWasDecodedLikeDjpeg) {
    if (!haveTool("cjpeg") || !haveTool("djpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("whole.jpg");
    ASSERT_EQ(run("cjpeg -quality 90 -outfile " + jpg + " " + makeSource(dir)), 0);
    const std::vector<uint8_t> whole = readBytes(jpg);
    // Half the file loses a large part of the coded picture. Ten bytes less loses the two-byte end
    // of image marker and the last eight bytes before it. Both must count as Partial, however
    // little is missing.
    for (size_t keep : {whole.size() / 2, whole.size() - 10}) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + keep);
        const std::string cutPath = dir.file("cut.jpg");
        writeBytes(cutPath, cut);
        // djpeg is given the same cut file, so the reference also contains whatever libjpeg fills
        // in for the missing part, and the whole frame can be compared.
        const std::string reference = dir.file("cut.pnm");
        // djpeg ends with status 2 after warnings.
        ASSERT_EQ(run("djpeg -pnm -outfile " + reference + " " + cutPath + " 2>/dev/null; test -s " + reference), 0);
        Rgba want;
        ASSERT_TRUE(readPamAsRgba(reference, want));
        Frame frame;
        std::string message;
        EXPECT_EQ(decodeFile(cutPath, 8, frame, &message), JpegDecodeResult::Partial) << keep;
        // Partial comes with a message too, although a frame was delivered.
        EXPECT_FALSE(message.empty());
        EXPECT_LE(maxDifference(frame, want), 2) << keep;
    }
}

TEST(JpegTurbo, EveryPrefixAndDamagedCopyDecodesOrFailsCleanly) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    for (const char* options : {"-quality 80", "-progressive", "-arithmetic"}) {
        const std::string jpg = dir.file("small.jpg");
        ASSERT_EQ(run(std::string("cjpeg ") + options + " -outfile " + jpg + " " + makeSource(dir, "33x17")), 0);
        const std::vector<uint8_t> whole = readBytes(jpg);
        size_t decoded = 0;
        // The lengths start at 0, so empty input is covered, and go up in steps of 7 through the
        // headers and into the coded data.
        for (size_t keep = 0; keep <= whole.size(); keep += 7) {
            Frame frame;
            JpegDecodeOptions o;
            const JpegDecodeResult r = decodeJpeg(ByteView(whole.data(), keep), o, frame);
            if (r == JpegDecodeResult::Complete || r == JpegDecodeResult::Partial) {
                ++decoded;
                // The contract for the frame: Complete and Partial deliver exactly four bytes per
                // pixel with no row padding, and every other result leaves the pixels empty.
                EXPECT_EQ(frame.pixels.size(), static_cast<size_t>(frame.width) * frame.height * 4);
            } else {
                EXPECT_TRUE(frame.pixels.empty());
            }
        }
        // Without this the loop would also pass if every prefix were refused.
        EXPECT_GT(decoded, 0u) << options;
        // Damage starts at offset 2, so the start of image marker stays intact and the file is not
        // turned away at its first bytes.
        for (size_t at = 2; at < whole.size(); at += 5) {
            std::vector<uint8_t> damaged = whole;
            // XOR with a non-zero value always changes the byte, so no copy is accidentally the
            // same as the original.
            damaged[at] ^= 0x5A;
            Frame frame;
            JpegDecodeOptions o;
            // Offsets advance by 5, so every third copy is decoded at 1/8 and the others at full
            // size: 2 and 7 use 8, 12 uses 1.
            o.scaleEighths = at % 3 == 0 ? 1 : 8;
            // The result is deliberately not checked. Depending on which byte was hit, the copy
            // may decode, decode in part or be refused; what matters is that both calls return.
            decodeJpeg(ByteView(damaged.data(), damaged.size()), o, frame);
            JpegHeader header;
            readJpegHeader(ByteView(damaged.data(), damaged.size()), header);
        }
    }
}

TEST(JpegTurbo, RefusedBeforeDecoding) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + jpg + " " + makeSource(dir, "40x30")), 0);
    const std::vector<uint8_t> good = readBytes(jpg);
    // The start of frame of cjpeg's output: FF C0, length, precision, height, width.
    const uint8_t startOfFrame[] = {0xFF, 0xC0};
    // The size fields are located by searching for the marker because the tables before it take up
    // a varying number of bytes. The offsets used below count from its FF.
    const auto sof = std::search(good.begin(), good.end(), std::begin(startOfFrame), std::end(startOfFrame));
    ASSERT_NE(sof, good.end());
    const size_t at = static_cast<size_t>(sof - good.begin());
    // Returns a copy of the good file with only its declared size changed. Height comes before
    // width in the frame header: bytes 5 and 6, then 7 and 8, high byte first. 65535 fills both
    // bytes and is the largest size the fields can state.
    auto withSize = [&](int width, int height) {
        std::vector<uint8_t> b = good;
        b[at + 5] = static_cast<uint8_t>(height >> 8);
        b[at + 6] = static_cast<uint8_t>(height);
        b[at + 7] = static_cast<uint8_t>(width >> 8);
        b[at + 8] = static_cast<uint8_t>(width);
        return b;
    };
    auto lossless = good;
    // FF C3 announces a lossless frame. Only the marker changes, so the refusal has to come from
    // the coding type and not from damaged data.
    lossless[at + 1] = 0xC3;
    const std::vector<uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a JPEG", notJpeg},
        {"zero width", withSize(0, 30)},
        {"more pixels than a frame may hold", withSize(65535, 65535)},
        {"lossless coding", lossless},
        {"start of image only", {0xFF, 0xD8}},
    };
    for (const Case& c : cases) {
        JpegHeader header;
        // Reading the header and decoding must agree: what the first refuses, the second reports
        // as Failed, with no pixels left in the frame.
        EXPECT_FALSE(readJpegHeader(ByteView(c.bytes.data(), c.bytes.size()), header)) << c.name;
        Frame frame;
        JpegDecodeOptions options;
        EXPECT_EQ(decodeJpeg(ByteView(c.bytes.data(), c.bytes.size()), options, frame), JpegDecodeResult::Failed) << c.name;
        EXPECT_TRUE(frame.pixels.empty()) << c.name;
    }
    // The caller's pixel limit applies to the scaled output.
    JpegDecodeOptions limited;
    // One pixel below the 1200 of the full picture, so the default scale just exceeds the limit.
    // At 4/8 the output is 20 x 15, or 300 pixels, and the same limit lets it through.
    limited.maxPixels = 40 * 30 - 1;
    Frame frame;
    EXPECT_EQ(decodeJpeg(ByteView(good.data(), good.size()), limited, frame), JpegDecodeResult::Failed);
    limited.scaleEighths = 4;
    EXPECT_EQ(decodeJpeg(ByteView(good.data(), good.size()), limited, frame), JpegDecodeResult::Complete);
    EXPECT_EQ(frame.width, 20);
}

TEST(JpegTurbo, CancelFlagStopsTheDecode) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(run("cjpeg -outfile " + jpg + " " + makeSource(dir, "64x400")), 0);
    const std::vector<uint8_t> bytes = readBytes(jpg);
    // The flag is already up when the decode starts, so the result does not depend on timing. The
    // options hold only its address, so the flag has to outlive each decode that uses them.
    std::atomic<bool> cancel{true};
    JpegDecodeOptions options;
    options.cancel = &cancel;
    Frame frame;
    EXPECT_EQ(decodeJpeg(ByteView(bytes.data(), bytes.size()), options, frame), JpegDecodeResult::Cancelled);
    EXPECT_TRUE(frame.pixels.empty());
    // Lowering the flag is enough for the same options and frame to work again: a cancelled decode
    // leaves nothing behind that stops the next one.
    cancel = false;
    EXPECT_EQ(decodeJpeg(ByteView(bytes.data(), bytes.size()), options, frame), JpegDecodeResult::Complete);
    EXPECT_EQ(frame.height, 400);
}

TEST(JpegTurbo, CoveringScaleIsTheSmallestThatFillsTheFittedView) {
    struct Case {
        int32_t width, height, viewWidth, viewHeight;
        // The expected scale in eighths, one of 1, 2, 4 or 8. The picture is fitted into the view
        // in its own shape without enlarging, and the scaled size must reach the fitted one. For
        // 1501 x 1001 the fitted width is 1501 and 2/8 gives 1500, so 4 is needed. For 4001 x
        // 3001, 1/8 rounds up to 501 x 376, which is just enough.
        int scale;
    } cases[] = {
        {6000, 4000, 1920, 1080, 4},  // fitted 1620 x 1080: 1/4 gives 1500 x 1000, too small
        {6000, 4000, 750, 500, 1},    // exactly 1/8
        {6000, 4000, 751, 500, 1},    // height limits the fit
        {6000, 4000, 1500, 1000, 2},
        {6000, 4000, 1501, 1001, 4},
        {1000, 800, 1920, 1080, 8},   // shown at its own size
        {6000, 4000, 0, 1080, 8},     // no view yet
        {4001, 3001, 501, 376, 1},    // rounded-up scaled size still covers
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jpegScaleCovering(c.width, c.height, c.viewWidth, c.viewHeight), c.scale)
            << c.width << "x" << c.height << " in " << c.viewWidth << "x" << c.viewHeight;
    }
}
