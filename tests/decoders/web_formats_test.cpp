// WebP and AVIF decoders on files written at test time by Debian's encoders (cwebp, webpmux,
// avifenc); what they carry besides pixels (profiles, orientation, sample depth) checked against
// exiftool and avifdec. Pixels themselves: tests/decoders/web_formats_check.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <lcms2.h>

#include "decoders/avif_decoder.h"
#include "decoders/avif_sequence.h"
#include "decoders/heic.h"
#include "decoders/heif_items.h"
#include "decoders/webp.h"
#include "load/dispatcher.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "reference_compare.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Source pictures made with ImageMagick in the test's folder.
void makeSources(const TempDir& dir) {
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 40x30 gradient:'#d02010'-'#1040e0' PNG24:rgb.png"
                  " && convert -size 40x30 gradient:white-black gray.png"
                  " && convert rgb.png gray.png -alpha off -compose CopyOpacity -composite PNG32:rgba.png"),
              0);
}

using Decoder = bool (*)(ByteView, LoadedImage&);

// A whole-file decoder as a DecodeFn that keeps the first frame.
DecodeFn firstFrameOf(Decoder decode) {
    return [decode](ByteView bytes, Frame& frame) {
        LoadedImage image;
        if (!decode(bytes, image)) return false;
        EXPECT_FALSE(image.frames.empty());
        for (const Frame& f : image.frames) {
            EXPECT_EQ(f.pixels.size(), size_t(f.width) * size_t(f.height) * 4);
        }
        frame = std::move(image.frames.front());
        return true;
    };
}

}  // namespace

TEST(WebFormats, EmbeddedIccProfilesReachTheImageAsStored) {
    TempDir dir;
    makeSources(dir);
    const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    ASSERT_EQ(run("cd " + dir.path() + " && convert rgb.png -profile " + icc +
                  " PNG24:profiled.png && cwebp -quiet -metadata icc profiled.png -o p.webp"
                  " && exiftool -q -b -ICC_Profile p.webp > p.icc && avifenc -s 9 --icc p.icc rgb.png p.avif >/dev/null"),
              0);
    const std::vector<uint8_t> profile = readBytes(dir.file("p.icc"));
    ASSERT_GT(profile.size(), 128u);
    std::string description;
    {
        FILE* pipe = popen(("exiftool -s3 -ProfileDescription " + dir.file("p.icc")).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        if (fgets(line, sizeof line, pipe)) description = line;
        pclose(pipe);
        while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) description.pop_back();
    }
    ASSERT_FALSE(description.empty());
    struct Case {
        const char* file;
        Decoder decode;
    };
    for (const Case c : {Case{"p.webp", decodeWebp}, Case{"p.avif", decodeAvif}}) {
        const std::vector<uint8_t> bytes = readBytes(dir.file(c.file));
        LoadedImage image;
        ASSERT_TRUE(c.decode(ByteView(bytes), image)) << c.file;
        EXPECT_EQ(image.iccProfile, profile) << c.file;
        EXPECT_EQ(image.colorProfileText, fromUtf8(description)) << c.file;
    }
    // Without a profile the field stays empty.
    ASSERT_EQ(run("cd " + dir.path() + " && cwebp -quiet rgb.png -o plain.webp"), 0);
    LoadedImage plain;
    ASSERT_TRUE(decodeWebp(ByteView(readBytes(dir.file("plain.webp"))), plain));
    EXPECT_TRUE(plain.iccProfile.empty());
    EXPECT_TRUE(plain.colorProfileText.empty());
}

TEST(WebFormats, WebpExifOrientationIsReadNotApplied) {
    TempDir dir;
    makeSources(dir);
    for (int orientation : {1, 3, 6, 8}) {
        const std::string name = "o" + std::to_string(orientation) + ".webp";
        ASSERT_EQ(run("cd " + dir.path() + " && cwebp -quiet rgb.png -o " + name +
                      " && exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " " + name),
                  0);
        LoadedImage image;
        ASSERT_TRUE(loadFile(dir.file(name), image));
        EXPECT_EQ(image.formatName, L"WebP");
        EXPECT_EQ(image.orientation, uint32_t(orientation));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 40) << "the frame keeps the stored order";
    }
}

// Lossless 10- and 12-bit AVIF keeps the samples avifdec reads back; each becomes the nearest
// 8-bit value, which for many samples is not the one dropping the low bits gives.
TEST(WebFormats, DeepAvifSamplesAreRoundedToEightBits) {
    TempDir dir;
    for (int bits : {10, 12}) {
        // A 16-bit ramp from left to right with one column per level of the file's depth, made
        // with ImageMagick (whose gradients run downwards).
        const int levels = 1 << bits;
        const std::string b = std::to_string(bits), w = std::to_string(levels);
        ASSERT_EQ(run("cd " + dir.path() + " && convert -size 2x" + w + " -depth 16 gradient:'#ffffff'-'#000000' -rotate 90 PNG48:ramp" +
                      b + ".png && avifenc -s 9 -l -d " + b + " ramp" + b + ".png r" + b +
                      ".avif >/dev/null 2>&1 && avifdec -d 16 r" + b + ".avif r" + b + ".png >/dev/null && pngtopam r" + b +
                      ".png > r" + b + ".pnm && pamtopam < r" + b + ".pnm | pamdepth 65535 > r" + b + ".pam"),
                  0);
        // avifdec's 16-bit output scales the file's samples to 0..65535: read them back.
        std::vector<uint8_t> pam = readBytes(dir.file("r" + b + ".pam"));
        const std::string text(pam.begin(), pam.end());
        const size_t end = text.find("ENDHDR\n");
        ASSERT_NE(end, std::string::npos);
        const uint8_t* samples = pam.data() + end + 7;
        const std::vector<uint8_t> bytes = readBytes(dir.file("r" + b + ".avif"));
        LoadedImage image;
        ASSERT_TRUE(decodeAvif(ByteView(bytes), image)) << bits;
        const Frame& f = image.frames.at(0);
        ASSERT_EQ(f.width, levels);
        ASSERT_EQ(f.height, 2);
        const uint32_t max = (1u << bits) - 1;
        int differsFromTruncation = 0;
        for (int x = 0; x < levels; ++x) {
            const size_t at = size_t(x) * 3 * 2;  // first row, red
            const uint32_t v16 = (uint32_t(samples[at]) << 8) | samples[at + 1];
            const uint32_t sample = static_cast<uint32_t>(std::lround(v16 * double(max) / 65535.0));
            const uint8_t want = static_cast<uint8_t>(std::lround(sample * 255.0 / max));
            EXPECT_EQ(f.pixels[size_t(x) * 4 + 2], want) << bits << " bits, x " << x << ", sample " << sample;
            if (want != (sample >> (bits - 8))) ++differsFromTruncation;
        }
        EXPECT_GT(differsFromTruncation, 0) << "the ramp must tell rounding from truncation";
    }
}

TEST(WebFormats, AnimatedWebpCarriesDelaysAndStaysWithinTheFrameLimits) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && cwebp -quiet -lossless rgb.png -o a.webp && cwebp -quiet -lossless rgba.png -o b.webp"
                  " && webpmux -frame a.webp +15+0+0+0-b -frame b.webp +19+0+0+0+b -frame a.webp +20+0+0+1-b"
                  " -frame b.webp +250 -loop 0 -o anim.webp"),
              0);
    LoadedImage image;
    ASSERT_TRUE(loadFile(dir.file("anim.webp"), image));
    EXPECT_EQ(image.formatName, L"WebP (animated)");
    EXPECT_TRUE(image.isAnimation);
    ASSERT_EQ(image.frames.size(), 4u);
    EXPECT_EQ(frameDelays(image), (std::vector<uint32_t>{100, 100, 20, 250})) << "below 20 ms plays for 100 ms";
    // Frame 1 blends the alpha ramp over the opaque first frame: opaque everywhere. Frame 2 is
    // cleared to transparent afterwards, so the ramp of frame 3 stays see-through.
    auto minAlpha = [](const Frame& f) {
        uint8_t m = 255;
        for (size_t i = 3; i < f.pixels.size(); i += 4) m = std::min(m, f.pixels[i]);
        return m;
    };
    EXPECT_EQ(minAlpha(image.frames[1]), 255);
    EXPECT_LT(minAlpha(image.frames[3]), 10);
    EXPECT_TRUE(image.hasTransparency);
}

namespace {

// A three-frame sequence by avifenc from the picture `source` (rgb.png or rgba.png): the
// picture, mirrored, flipped; 80, 10 (played for 100) and 250 ms.
void makeSequence(const TempDir& dir, const std::string& source, const std::string& options, const std::string& out) {
    ASSERT_EQ(run("cd " + dir.path() + " && convert " + source + " -flop s1.png && convert " + source +
                  " -flip s2.png && avifenc -s 9 -j 1 " + options + " --timescale 1000 --duration 80 " + source +
                  " --duration 10 s1.png --duration 250 s2.png " + out + " >/dev/null"),
              0);
}

// The largest difference between a frame and avifdec's picture, both premultiplied.
int largestDifference(const Frame& frame, const Rgba& reference) {
    const Rgba want = premultiplied(reference);
    if (want.width != frame.width || want.height != frame.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        const uint8_t got[4] = {frame.pixels[i + 2], frame.pixels[i + 1], frame.pixels[i], frame.pixels[i + 3]};
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(got[c]) - int(want.pixels[i + c])));
    }
    return worst;
}

}  // namespace

// Every frame of a sequence as avifdec shows it (nearest chroma, 8 bits): 8-, 10- and 12-bit,
// 4:4:4, 4:2:0, 4:2:2 and grey, with and without an alpha track, and the delays of the track.
TEST(WebFormats, AvifSequencesDecodeFrameByFrameAsAvifdecDoes) {
    // Against avifdec's default output (chroma interpolated bilinearly), written with 16 bits so
    // that its 8-bit integer shortcuts do not come in.
    struct Case {
        const char* source;
        const char* options;
        bool alpha;
        int tolerance;
    };
    for (const Case c : {Case{"rgb.png", "-d 8 -y 444", false, 1}, Case{"rgba.png", "-d 10 -y 420", true, 1},
                         Case{"rgb.png", "-d 12 -y 422 -r limited", false, 1}, Case{"rgba.png", "-d 8 -y 400", true, 1},
                         Case{"rgba.png", "-d 8 -y 420", true, 1}}) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        TempDir dir;
        makeSources(dir);
        makeSequence(dir, c.source, c.options, "seq.avifs");
        const std::vector<uint8_t> bytes = readBytes(dir.file("seq.avifs"));
        ASSERT_TRUE(avifHasSequence(ByteView(bytes)));
        LoadedImage image;
        ASSERT_TRUE(loadFile(dir.file("seq.avifs"), image));
        EXPECT_EQ(image.formatName, L"AVIF (animated)");
        EXPECT_TRUE(image.isAnimation);
        ASSERT_EQ(image.frames.size(), 3u);
        EXPECT_EQ(frameDelays(image), (std::vector<uint32_t>{80, 100, 250})) << "below 20 ms plays for 100 ms";
        EXPECT_EQ(image.hasTransparency, c.alpha);
        for (int n = 0; n < 3; ++n) {
            const std::string want = dir.file("want" + std::to_string(n) + ".png");
            ASSERT_EQ(run("avifdec -d 16 --index " + std::to_string(n) + " " + dir.file("seq.avifs") + " " + want +
                          " >/dev/null"),
                      0);
            Rgba reference;
            ASSERT_TRUE(readWithImageMagick(want, reference));
            EXPECT_LE(largestDifference(image.frames[n], reference), c.tolerance) << "frame " << n;
        }
    }
}

// A sequence cut short keeps the frames whose samples are whole; tables that claim more samples
// or larger ones than the file holds allocate nothing for the claim; the memory budget keeps the
// frames before the one that would not fit.
TEST(WebFormats, DamagedAndOversizedAvifSequencesKeepTheFramesBeforeTheFault) {
    TempDir dir;
    makeSources(dir);
    makeSequence(dir, "rgb.png", "-d 8 -y 420", "seq.avifs");
    const std::vector<uint8_t> whole = readBytes(dir.file("seq.avifs"));
    ASSERT_GT(whole.size(), 200u);
    auto decode = [](const std::vector<uint8_t>& bytes, LoadedImage& image) { return decodeAvif(ByteView(bytes), image); };

    {
        // The last sample loses its last byte: the first two frames remain.
        const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
        LoadedImage image;
        ASSERT_TRUE(decode(cut, image));
        EXPECT_EQ(image.frames.size(), 2u);
        EXPECT_TRUE(image.isAnimation);
        EXPECT_TRUE(image.incomplete);
    }
    EXPECT_GE(truncationSweep(firstFrameOf(decodeAvif), whole), 1u);

    // The colour track's sample sizes: 'stsz', version and flags, common size, count, sizes.
    const uint8_t stszName[] = {'s', 't', 's', 'z'};
    const auto stsz = std::search(whole.begin(), whole.end(), std::begin(stszName), std::end(stszName));
    ASSERT_NE(stsz, whole.end());
    const size_t common = size_t(stsz - whole.begin()) + 4 + 4;
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    struct Claim {
        const char* what;
        size_t offset;  // from the common size
        uint32_t value;
        size_t frames;
    };
    for (const Claim c : {Claim{"four billion samples", 4, 0xFFFFFFFFu, 3}, Claim{"a 4 GB second sample", 12, 0xFFFFFFF0u, 1},
                          Claim{"one common size of 2 GB", 0, 0x7FFFFFF0u, 0}}) {
        std::vector<uint8_t> bytes = whole;
        put32(bytes, common + c.offset, c.value);
        LoadedImage image;
        const bool sequence = decodeAvifSequence(ByteView(bytes), image);
        EXPECT_EQ(image.frames.size(), c.frames) << c.what;
        EXPECT_EQ(sequence, c.frames > 0) << c.what;
        LoadedImage still;
        EXPECT_NO_THROW(decode(bytes, still)) << c.what;
    }

    {
        // Room for two frames of 40 x 30 beside dav1d's own pictures of the colour and alpha
        // tracks (the decoder's estimate: 6 and 4 bytes a pixel), nothing else.
        LoadBudget budget(2 * 40 * 30 * 4 + 100 + 40 * 30 * (6 + 4));
        LoadedImage image;
        ASSERT_TRUE(decode(whole, image));
        EXPECT_EQ(image.frames.size(), 2u);
        EXPECT_TRUE(image.framesLimitedByMemory);
        EXPECT_EQ(image.framesInFile, 3u);
    }
}

TEST(WebFormats, EveryPrefixAndDamageFailsCleanly) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && cwebp -quiet -q 50 rgba.png -o lossy.webp && cwebp -quiet -lossless rgba.png -o lossless.webp"
                  " && webpmux -frame lossy.webp +50 -frame lossless.webp +50 -o anim.webp"
                  " && avifenc -s 10 rgba.png a.avif >/dev/null"),
              0);
    struct Case {
        const char* file;
        Decoder decode;
    };
    for (const Case c : {Case{"lossy.webp", decodeWebp}, Case{"lossless.webp", decodeWebp},
                         Case{"anim.webp", decodeWebp}, Case{"a.avif", decodeAvif}}) {
        std::vector<uint8_t> bytes = readBytes(dir.file(c.file));
        ASSERT_FALSE(bytes.empty());
        const DecodeFn fn = firstFrameOf(c.decode);
        EXPECT_GE(truncationSweep(fn, bytes), 1u) << c.file << ": the whole file decodes";
        // Every byte after the headers overwritten in turn.
        for (size_t i = 16; i < bytes.size(); i += 7) {
            std::vector<uint8_t> damaged = bytes;
            damaged[i] ^= 0x5A;
            Frame frame;
            fn(ByteView(damaged), frame);
        }
    }
}

namespace {

// How many pixels of the frame differ from the reference (premultiplied) by more than `by` in a channel.
size_t pixelsOffBy(const Frame& frame, const Rgba& reference, int by) {
    const Rgba want = premultiplied(reference);
    if (want.width != frame.width || want.height != frame.height) return SIZE_MAX / 16;
    size_t off = 0;
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        const uint8_t got[4] = {frame.pixels[i + 2], frame.pixels[i + 1], frame.pixels[i], frame.pixels[i + 3]};
        int worst = 0;
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(got[c]) - int(want.pixels[i + c])));
        if (worst > by) ++off;
    }
    return off;
}

// A picture of sharp colour edges (where nearest and interpolated chroma differ most): blocks of
// saturated colours of odd sizes, with a translucent band for the alpha cases.
void makeEdges(const TempDir& dir, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    ASSERT_EQ(run("cd " + dir.path() + " && convert -size " + size + " xc:'#10e020' -fill '#e01010' -draw 'rectangle 3,3 " +
                  std::to_string(width / 2) + "," + std::to_string(height / 2) + "' -fill '#2020f0' -draw 'circle " +
                  std::to_string(width * 2 / 3) + "," + std::to_string(height * 2 / 3) + " " + std::to_string(width * 2 / 3 + 9) +
                  "," + std::to_string(height * 2 / 3) + "' -fill '#f0f020' -draw 'rectangle 0," +
                  std::to_string(height - 7) + " " + std::to_string(width / 3) + "," + std::to_string(height - 1) +
                  "' PNG24:edges.png && convert -size " + size +
                  " gradient:white-'#404040' edges.png +swap -alpha off -compose CopyOpacity -composite PNG32:edges_alpha.png"),
              0);
}

}  // namespace

// Subsampled chroma is interpolated bilinearly from where the file says its samples sit, as
// avifdec does by default (its 16-bit output: no 8-bit shortcuts): 4:2:0 and 4:2:2 stills, a 3 x 2
// grid, an alpha still and a sequence with an alpha track, all of sharp colour edges. The
// sequence's planes come from dav1d as avifdec's do: within 1 everywhere. The stills' planes
// come through libheif 1.15, which converts them on the way (full range; at some edge pixels
// its luma differs from the codestream's by a few levels, seen in the planes themselves before
// any conversion here): there the pixels off by more than 2 must be fewer than a third of
// those that taking the nearest chroma sample puts off.
TEST(WebFormats, AvifChromaIsInterpolatedAsAvifdecDoes) {
    TempDir dir;
    makeEdges(dir, 192, 128);
    struct Case {
        const char* label;
        const char* command;  // writes x.avif (or x.avifs)
        const char* file;
    };
    const Case cases[] = {
        {"4:2:0", "avifenc -s 9 -y 420 edges.png x.avif", "x.avif"},
        {"4:2:0, 10 bits, limited range", "avifenc -s 9 -y 420 -d 10 -r limited edges.png x.avif", "x.avif"},
        {"4:2:2", "avifenc -s 9 -y 422 edges.png x.avif", "x.avif"},
        {"4:2:0 with alpha", "avifenc -s 9 -y 420 edges_alpha.png x.avif", "x.avif"},
        {"3 x 2 grid, 4:2:0", "avifenc -s 9 -y 420 --grid 3x2 edges.png x.avif", "x.avif"},
        {"sequence with alpha, 4:2:0",
         "convert edges_alpha.png -flop e1.png && avifenc -s 9 -y 420 edges_alpha.png e1.png x.avifs", "x.avifs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("cd " + dir.path() + " && rm -f x.avif x.avifs && " + c.command +
                      " > /dev/null && avifdec -d 16 " + c.file + " want.png > /dev/null"),
                  0);
        Rgba want, nearest;
        ASSERT_TRUE(readWithImageMagick(dir.file("want.png"), want));
        ASSERT_EQ(run("cd " + dir.path() + " && avifdec -d 16 -u nearest " + c.file + " nearest.png > /dev/null"), 0);
        ASSERT_TRUE(readWithImageMagick(dir.file("nearest.png"), nearest));
        LoadedImage image;
        ASSERT_TRUE(loadFile(dir.file(c.file), image));
        ASSERT_FALSE(image.frames.empty());
        EXPECT_GT(largestDifference(image.frames[0], nearest), 8) << "the picture must tell the two upsamplings apart";
        if (std::string(c.file) == "x.avifs") {
            EXPECT_LE(largestDifference(image.frames[0], want), 1);
        } else {
            const size_t off = pixelsOffBy(image.frames[0], want, 2), offNearest = pixelsOffBy(image.frames[0], nearest, 2);
            EXPECT_LT(off * 3, offNearest) << off << " pixels off, " << offNearest << " against nearest samples";
        }
    }
}

// The container's rotation (irot, anticlockwise quarter turns) and mirror (imir: axis 0 exchanges
// top and bottom, 1 left and right, as libheif and libavif read it) at 8, 10 and 12 bits, in every
// combination, against avifdec's picture (which it writes as stored) turned by ImageMagick.
TEST(WebFormats, AvifRotationAndMirrorAtEveryDepth) {
    TempDir dir;
    makeEdges(dir, 40, 24);
    int cases = 0;
    for (int bits : {8, 10, 12}) {
        for (int irot = 0; irot < 4; ++irot) {
            for (int imir = -1; imir <= 1; ++imir) {
                SCOPED_TRACE(std::to_string(bits) + " bits, irot " + std::to_string(irot) + ", imir " + std::to_string(imir));
                const std::string options = "-y 444 -d " + std::to_string(bits) + (irot ? " --irot " + std::to_string(irot) : "") +
                                            (imir >= 0 ? " --imir " + std::to_string(imir) : "");
                const std::string turn = std::string(irot ? " -rotate " + std::to_string(-90 * irot) : "") +
                                         (imir == 0 ? " -flip" : imir == 1 ? " -flop" : "");
                ASSERT_EQ(run("cd " + dir.path() + " && avifenc -s 9 " + options +
                              " edges.png t.avif > /dev/null && avifdec -d 16 t.avif stored.png > /dev/null && convert stored.png" +
                              turn + " want.png"),
                          0);
                Rgba want;
                ASSERT_TRUE(readWithImageMagick(dir.file("want.png"), want));
                const std::vector<uint8_t> bytes = readBytes(dir.file("t.avif"));
                LoadedImage image;
                ASSERT_TRUE(decodeAvif(ByteView(bytes), image));
                ASSERT_EQ(image.frames.size(), 1u);
                EXPECT_LE(largestDifference(image.frames[0], want), 1);
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 36);
}

// nclx-only AVIFs of wide-gamut colours (Display P3 and BT.2020 code points, saturated edges
// that leave sRGB's gamut): the picture's own code points (decoded with colour management off),
// converted by Little CMS through a profile it builds itself from the standards' primaries,
// white point and sRGB curve (float, unoptimised), against the colour-managed decode. The code
// points themselves are avifdec's (its 16-bit output; 4:4:4, so no chroma interpolation differs)
// for BT.709 and BT.601 matrices in full and in limited range: a matrix or range taken wrongly
// moves the saturated edges by tens of levels. Within 3: libheif hands 8-bit planes over
// through its own 8-bit BT.601 planes.
TEST(WebFormats, NclxWideGamutAvifConvertsAsLittleCmsDoes) {
    TempDir dir;
    makeEdges(dir, 96, 64);
    struct Case {
        const char* label;
        const char* cicp;
        const char* layout;  // avifenc's chroma layout and range
        cmsCIExyYTRIPLE primaries;
    };
    const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const Case cases[] = {
        {"Display P3, BT.601 matrix", "12/13/6", "-y 420", p3},
        {"Display P3, BT.709 matrix", "12/13/1", "-y 420", p3},
        {"Display P3, chromaticity-derived matrix", "12/13/12", "-y 420", p3},
        {"Display P3, BT.709 matrix, 4:4:4", "12/13/1", "-y 444", p3},
        {"Display P3, BT.709 matrix, 4:4:4, limited range", "12/13/1", "-y 444 -r limited", p3},
        {"Display P3, BT.601 matrix, 4:4:4, 10 bits, limited range", "12/13/6", "-y 444 -d 10 -r limited", p3},
        {"BT.2020, BT.2020 matrix", "9/13/9", "-y 420", {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}},
    };
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("cd " + dir.path() + " && avifenc -s 9 " + c.layout + " --ignore-icc --cicp " + c.cicp +
                      " edges.png w.avif > /dev/null && avifdec -d 16 w.avif codes.png > /dev/null"),
                  0);
        LoadedImage points, image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(widePath(dir.file("w.avif")), false, points, failure));
        ASSERT_TRUE(loadImage(widePath(dir.file("w.avif")), true, image, failure));
        ASSERT_EQ(points.frames.size(), 1u);
        ASSERT_EQ(image.frames.size(), 1u);
        if (std::string(c.layout).find("444") != std::string::npos) {
            Rgba avifdecCodes;
            ASSERT_TRUE(readWithImageMagick(dir.file("codes.png"), avifdecCodes));
            EXPECT_LE(largestDifference(points.frames[0], avifdecCodes), 3) << "the code points";
        }
        const Rgba codes = frameToRgba(points.frames[0]);
        cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE wide = cmsCreateRGBProfile(&d65, &c.primaries, curves);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM transform =
            cmsCreateTransform(wide, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(transform, nullptr);
        Rgba want = codes;
        for (size_t i = 0; i + 3 < codes.pixels.size(); i += 4) {
            double in[3], out[3];
            for (int ch = 0; ch < 3; ++ch) in[ch] = codes.pixels[i + ch] / 255.0;
            cmsDoTransform(transform, in, out, 1);
            for (int ch = 0; ch < 3; ++ch) want.pixels[i + ch] = static_cast<uint8_t>(std::lround(std::clamp(out[ch], 0.0, 1.0) * 255));
        }
        cmsDeleteTransform(transform);
        cmsCloseProfile(wide);
        cmsCloseProfile(srgb);
        cmsFreeToneCurve(curve);
        EXPECT_LE(largestDifference(image.frames[0], want), 1);
    }
}

// A derived grid's canvas is allocated by libheif from the grid's own description, the memory
// budget from the grid's 'ispe': a grid claiming more than its extents is refused before libheif
// sees it. An avifenc grid of 2 x 2 tiles passes and decodes; the same file with the grid's
// output height raised past its 'ispe' is refused, one with it lowered passes the check; the
// file fuzzing found (a 12 x 9 grid claiming 65267 x 65526, for which libheif allocated 4 GB)
// is refused.
TEST(WebFormats, AGridClaimingMoreThanItsExtentsIsRefused) {
    TempDir dir;
    makeEdges(dir, 128, 192);  // avifenc's tiles are at least 64 x 64
    ASSERT_EQ(run("cd " + dir.path() + " && avifenc -s 10 --grid 2x2 edges.png grid.avif > /dev/null"), 0);
    std::vector<uint8_t> bytes = readBytes(dir.file("grid.avif"));
    EXPECT_TRUE(gridsWithinTheirExtents(ByteView(bytes)));
    LoadedImage image;
    ASSERT_TRUE(decodeAvif(ByteView(bytes), image));
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 128);
    EXPECT_EQ(image.frames[0].height, 192);

    // ImageGrid, 16-bit sizes: version 0, flags 0, rows - 1, columns - 1, width, height.
    const uint8_t description[] = {0, 0, 1, 1, 0, 128, 0, 192};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(description), std::end(description));
    ASSERT_NE(at, bytes.end()) << "the grid's description";
    ASSERT_EQ(std::search(at + 1, bytes.end(), std::begin(description), std::end(description)), bytes.end());
    const size_t height = static_cast<size_t>(at - bytes.begin()) + 6;
    for (const auto& [claim, passes] : {std::pair{0xFFF0, false}, std::pair{193, false}, std::pair{190, true}}) {
        SCOPED_TRACE("grid height " + std::to_string(claim));
        std::vector<uint8_t> changed = bytes;
        changed[height] = static_cast<uint8_t>(claim >> 8);
        changed[height + 1] = static_cast<uint8_t>(claim & 0xFF);
        EXPECT_EQ(gridsWithinTheirExtents(ByteView(changed)), passes);
        if (!passes) {
            LoadedImage refused;
            EXPECT_FALSE(decodeAvif(ByteView(changed), refused));
        }
    }

    const std::vector<uint8_t> found =
        readBytes(std::string(LUMORA_SOURCE_DIR) + "/fuzz/corpus/heic/found_grid_canvas_claim.heic");
    ASSERT_FALSE(found.empty());
    EXPECT_FALSE(gridsWithinTheirExtents(ByteView(found)));
    LoadedImage refused;
    EXPECT_FALSE(decodeHeic(ByteView(found), refused));
}
