// HEIC/HEIF, JPEG XL and JPEG 2000 decoders on files written at test time by Debian's encoders
// (heif-enc, cjxl, opj_compress): what they carry besides pixels, their limits and their
// failures. Pixels against the reference decoders: tests/decoders/photo_formats_check.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/bytes.h"
#include "decoders/heic.h"
#include "decoders/jpeg2000.h"
#include "decoders/jxl.h"
#include "load/dispatcher.h"
#include "core/text.h"
#include "reference_compare.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

void makeSources(const TempDir& dir) {
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -size 40x30 gradient:'#d02010'-'#1040e0' -define png:exclude-chunks=gAMA,cHRM PNG24:rgb.png"
                  " && convert -size 40x30 gradient:white-black gray.png"
                  " && convert rgb.png gray.png -alpha off -compose CopyOpacity -composite PNG32:rgba.png"
                  " && convert -size 10x8 xc:'#ffe000' patch.png"),
              0);
}

using Decoder = bool (*)(ByteView, LoadedImage&, uint64_t);

// The JPEG XL decode without early stages, in the shape of the other decoders.
bool decodeJxlAlone(ByteView bytes, LoadedImage& image, uint64_t maxPixels) { return decodeJxl(bytes, image, maxPixels); }

DecodeFn firstFrameOf(Decoder decode) {
    return [decode](ByteView bytes, Frame& frame) {
        LoadedImage image;
        if (!decode(bytes, image, kMaxFramePixels)) return false;
        EXPECT_FALSE(image.frames.empty());
        for (const Frame& f : image.frames) {
            EXPECT_EQ(f.pixels.size(), size_t(f.width) * size_t(f.height) * 4);
        }
        frame = std::move(image.frames.front());
        return true;
    };
}

std::string exiftoolValue(const std::string& args) {
    std::string value;
    FILE* pipe = popen(("exiftool -s3 " + args).c_str(), "r");
    if (!pipe) return value;
    char line[256] = {};
    if (fgets(line, sizeof line, pipe)) value = line;
    pclose(pipe);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

}  // namespace

TEST(PhotoFormats, EveryPrefixAndDamageFailsCleanly) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && heif-enc -q 50 rgba.png -o a.heic >/dev/null && heif-enc -q 50 rgb.png rgba.png -o two.heif >/dev/null"
                  " && cjxl rgba.png lossy.jxl -d 2 >/dev/null 2>&1 && cjxl rgba.png lossless.jxl -d 0 >/dev/null 2>&1"
                  " && convert -dispose none -delay 5 rgb.png -delay 7 -page +4+3 patch.png -loop 0 anim.gif"
                  " && cjxl anim.gif anim.jxl -d 0 >/dev/null 2>&1"
                  " && opj_compress -n 3 -i rgba.png -r 10 -o a.jp2 >/dev/null 2>&1 && opj_compress -n 3 -i rgb.png -o a.j2k >/dev/null 2>&1"),
              0);
    struct Case {
        const char* file;
        Decoder decode;
    };
    for (const Case c : {Case{"a.heic", decodeHeic}, Case{"two.heif", decodeHeic}, Case{"lossy.jxl", decodeJxlAlone},
                         Case{"lossless.jxl", decodeJxlAlone}, Case{"anim.jxl", decodeJxlAlone}, Case{"a.jp2", decodeJpeg2000},
                         Case{"a.j2k", decodeJpeg2000}}) {
        std::vector<uint8_t> bytes = readBytes(dir.file(c.file));
        ASSERT_FALSE(bytes.empty()) << c.file;
        const DecodeFn fn = firstFrameOf(c.decode);
        EXPECT_GE(truncationSweep(fn, bytes), 1u) << c.file << ": the whole file decodes";
        for (size_t i = 12; i < bytes.size(); i += 5) {
            std::vector<uint8_t> damaged = bytes;
            damaged[i] ^= 0x5A;
            Frame frame;
            fn(ByteView(damaged), frame);
        }
    }
}

// Sizes a header claims are refused before a library allocates for them.
TEST(PhotoFormats, ClaimedSizesBeyondTheFrameLimitAreRefusedUpFront) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() + " && opj_compress -n 3 -i rgb.png -o a.j2k >/dev/null 2>&1 && opj_compress -n 3 -i rgb.png -o a.jp2 >/dev/null 2>&1"
                                       " && heif-enc -q 50 rgb.png -o a.heic >/dev/null"),
              0);
    // The codestream's SIZ marker (after FF4F FF51, its length and capabilities): 60000 x 60000.
    std::vector<uint8_t> j2k = readBytes(dir.file("a.j2k"));
    ASSERT_GT(j2k.size(), 16u);
    for (size_t at : {size_t{8}, size_t{12}}) {
        j2k[at] = 0;
        j2k[at + 1] = 0;
        j2k[at + 2] = 0xEA;
        j2k[at + 3] = 0x60;
    }
    LoadedImage image;
    EXPECT_FALSE(decodeJpeg2000(ByteView(j2k), image));
    EXPECT_TRUE(image.frames.empty());
    // The same picture under a lower limit, as the fuzz targets use it.
    const std::vector<uint8_t> jp2 = readBytes(dir.file("a.jp2"));
    EXPECT_TRUE(decodeJpeg2000(ByteView(jp2), image, 40 * 30));
    EXPECT_FALSE(decodeJpeg2000(ByteView(jp2), image, 40 * 30 - 1));
    // HEIC: the ispe property of every picture claims 60000 x 60000.
    std::vector<uint8_t> heic = readBytes(dir.file("a.heic"));
    int changed = 0;
    for (size_t i = 4; i + 20 <= heic.size(); ++i) {
        if (std::equal(heic.begin() + long(i), heic.begin() + long(i) + 4, "ispe")) {
            for (size_t at : {i + 8, i + 12}) {
                heic[at] = 0;
                heic[at + 1] = 0;
                heic[at + 2] = 0xEA;
                heic[at + 3] = 0x60;
            }
            ++changed;
        }
    }
    ASSERT_GE(changed, 1);
    LoadedImage big;
    EXPECT_FALSE(decodeHeic(ByteView(heic), big));
    const std::vector<uint8_t> small = readBytes(dir.file("a.heic"));
    LoadedImage limited;
    EXPECT_FALSE(decodeHeic(ByteView(small), limited, 40 * 30 - 1));
    EXPECT_TRUE(decodeHeic(ByteView(small), limited, 40 * 30));
    // JPEG XL: the basic information's size against the limit, before the pixel buffer.
    ASSERT_EQ(run("cd " + dir.path() + " && cjxl rgb.png a.jxl -d 1 >/dev/null 2>&1"), 0);
    const std::vector<uint8_t> jxl = readBytes(dir.file("a.jxl"));
    LoadedImage jxlImage;
    EXPECT_FALSE(decodeJxl(ByteView(jxl), jxlImage, 40 * 30 - 1));
    EXPECT_TRUE(decodeJxl(ByteView(jxl), jxlImage, 40 * 30));
}

// A lossy still hands out its DC pass before the decode ends: 1/8 of the picture each way, each
// pixel the middle one (3 in each way, or the middle of a shorter last block) of its 8 x 8 block
// in djxl -s 8's rendering of that pass; the picture after it is the one the decode makes without
// the stand-in, to the bit. Without a DC event (alpha, one group) the picture comes the plain way.
TEST(PhotoFormats, AJxlStillHandsOutItsDcPassThenTheSamePicture) {
    if (!haveTool("djxl")) GTEST_SKIP() << "needs djxl";
    struct Case {
        const char* name;
        const char* make;  // from plasma.png into a.jxl
        bool standIn;
        int tolerance;  // samples against djxl's
    };
    const Case cases[] = {
        {"RGB, 1024 x 768", "cjxl plasma.png a.jxl -d 1", true, 1},
        {"RGB, 1001 x 751: shorter last blocks", "convert plasma.png -resize 1001x751! odd.png && cjxl odd.png a.jxl -d 1", true, 1},
        // Stored 40 x 1000, shown turned (the EXIF orientation of the JPEG it was made from).
        {"RGB, 1000 x 40 turned", "convert plasma.png -resize 40x1000! -quality 90 t.jpg && exiftool -q -overwrite_original "
         "-Orientation=6 -n t.jpg && cjxl t.jpg a.jxl --lossless_jpeg=0 -d 1", true, 1},
        // libjxl 0.7 gives no DC event when there is an alpha channel.
        {"RGBA, 1001 x 751", "convert plasma.png -resize 1001x751! \\( -size 751x1001 gradient:white-black "
         "-rotate 90 \\) -alpha off -compose CopyOpacity -composite PNG32:rgba.png && cjxl rgba.png a.jxl -d 1", false, 1},
        {"RGB, 200 x 150: one group", "convert plasma.png -resize 200x150! small.png && cjxl small.png a.jxl -d 1", false, 1},
    };
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() + " && convert -size 256x192 -seed 5 plasma:tan-navy -resize 1024x768! -depth 8 "
                  "-define png:exclude-chunks=gAMA,cHRM,bKGD PNG24:plasma.png"),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("cd " + dir.path() + " && " + c.make + " >/dev/null 2>&1 && djxl -s 8 a.jxl dc.png >/dev/null 2>&1"), 0);
        const std::vector<uint8_t> bytes = readBytes(dir.file("a.jxl"));
        std::vector<Frame> standIns;
        bool offeredBeforeTheEnd = false;
        JxlEarlyStages early;
        early.dc = [&](Frame&& dc, const LoadedImage& sofar, int32_t fullWidth, int32_t fullHeight) {
            offeredBeforeTheEnd = sofar.frames.empty() && dc.width == (fullWidth + 7) / 8 && dc.height == (fullHeight + 7) / 8;
            standIns.push_back(std::move(dc));
        };
        LoadedImage staged, plain;
        ASSERT_TRUE(decodeJxl(ByteView(bytes), staged, kMaxFramePixels, &early));
        ASSERT_TRUE(decodeJxl(ByteView(bytes), plain));
        ASSERT_EQ(staged.frames.size(), 1u);
        ASSERT_EQ(plain.frames.size(), 1u);
        EXPECT_EQ(staged.frames[0].width, plain.frames[0].width);
        EXPECT_TRUE(staged.frames[0].pixels == plain.frames[0].pixels) << "the picture after the stand-in";
        if (!c.standIn) {
            EXPECT_TRUE(standIns.empty());
            continue;
        }
        ASSERT_EQ(standIns.size(), 1u);
        EXPECT_TRUE(offeredBeforeTheEnd);
        Rgba dcPass;
        ASSERT_TRUE(readWithImageMagick(dir.file("dc.png"), dcPass));
        const Rgba shown = frameToRgba(standIns[0]);
        ASSERT_EQ(dcPass.width, plain.frames[0].width);
        const auto middle = [](int block, int size) { return block * 8 + (std::min(8, size - block * 8) - 1) / 2; };
        int worst = 0;
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                const size_t at = (size_t(y) * shown.width + x) * 4;
                const size_t from = (size_t(middle(y, dcPass.height)) * dcPass.width + middle(x, dcPass.width)) * 4;
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(shown.pixels[at + k]) - int(dcPass.pixels[from + k])));
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(PhotoFormats, JxlAnimationDelaysFollowTheGifRule) {
    TempDir dir;
    makeSources(dir);
    // GIF delays are hundredths of a second: 10, 20 and 250 ms.
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert -dispose none -delay 1 rgb.png -delay 2 -page +2+2 patch.png -delay 25 -page +0+0 rgb.png"
                  " -loop 0 anim.gif && cjxl anim.gif anim.jxl -d 0 >/dev/null 2>&1"),
              0);
    LoadedImage image;
    ASSERT_TRUE(loadFile(dir.file("anim.jxl"), image));
    EXPECT_EQ(image.formatName, L"JPEG XL (animated)");
    EXPECT_TRUE(image.isAnimation);
    EXPECT_EQ(frameDelays(image), (std::vector<uint32_t>{100, 20, 250})) << "below 20 ms plays for 100 ms";
}

// PQ and HLG pictures through the tone mapper, anchored at the reference white of BT.2408:
// 203 cd/m2 (PQ code 58 %, HLG 75 %) shows as white, 100 cd/m2 (PQ 51 %) as sRGB of 100/203.
TEST(PhotoFormats, JxlPqAndHlgGoThroughTheToneMapper) {
    TempDir dir;
    struct Case {
        const char* space;
        const char* grey;
        int want;
    };
    for (const Case c : {Case{"PeQ", "58.08%", 255}, Case{"PeQ", "50.80%", 186}, Case{"HLG", "75%", 255}}) {
        ASSERT_EQ(run("cd " + dir.path() + " && convert -size 8x4 xc:'gray(" + c.grey +
                      ")' -depth 16 in.ppm && cjxl in.ppm hdr.jxl -d 0 -x color_space=RGB_D65_202_Rel_" + c.space +
                      " >/dev/null 2>&1"),
                  0);
        LoadedImage image;
        ASSERT_TRUE(decodeJxl(ByteView(readBytes(dir.file("hdr.jxl"))), image)) << c.space;
        EXPECT_EQ(image.formatName, kJxlHdrFormatName);
        EXPECT_TRUE(image.iccProfile.empty()) << "tone mapped pixels are sRGB";
        const Frame& f = image.frames.at(0);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(f.pixels[size_t(channel)], c.want, 3) << c.space << " " << c.grey;
        }
    }
}

TEST(PhotoFormats, HeicColourReachesTheImage) {
    TempDir dir;
    makeSources(dir);
    const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    ASSERT_EQ(run("cd " + dir.path() + " && convert rgb.png -profile " + icc +
                  " PNG24:profiled.png && heif-enc -q 50 profiled.png -o p.heic >/dev/null"
                  " && exiftool -q -b -ICC_Profile profiled.png > p.icc && heif-enc -q 50 rgb.png -o plain.heic >/dev/null"
                  " && avifenc -s 10 --cicp 9/16/9 rgb.png nclx.avif >/dev/null"),
              0);
    const std::vector<uint8_t> profile = readBytes(dir.file("p.icc"));
    ASSERT_GT(profile.size(), 128u);
    LoadedImage image;
    ASSERT_TRUE(decodeHeic(ByteView(readBytes(dir.file("p.heic"))), image));
    EXPECT_EQ(image.iccProfile, profile);
    EXPECT_EQ(image.colorProfileText, fromUtf8(exiftoolValue("-ProfileDescription " + dir.file("p.icc"))));
    // Colour given as nclx values is named; without either the fields stay empty. heif-enc here
    // writes no nclx box, avifenc does, and the HEIF container reader takes that file as well.
    LoadedImage nclx;
    ASSERT_TRUE(decodeHeic(ByteView(readBytes(dir.file("nclx.avif"))), nclx));
    EXPECT_EQ(nclx.colorProfileText, L"nclx: BT.2020 primaries, PQ transfer");
    // The code points reach the colour step as a profile (an ICC header with its own size), and
    // through the loader they change the colours only with colour management on.
    ASSERT_GE(nclx.iccProfile.size(), 132u);
    EXPECT_EQ(readBe32(nclx.iccProfile.data()), nclx.iccProfile.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(nclx.iccProfile.data()) + 36, 4), "acsp");
    for (const char* name : {"nclx.avif", "p.heic"}) {
        LoadedImage managed, asDecoded;
        std::wstring failure;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(name)), true, managed, failure)) << name;
        ASSERT_TRUE(loadImage(fromUtf8(dir.file(name)), false, asDecoded, failure)) << name;
        EXPECT_NE(managed.frames[0].pixels, asDecoded.frames[0].pixels) << name;
    }
    // The same picture as sRGB code points carries no profile and converts nothing.
    ASSERT_EQ(run("cd " + dir.path() + " && avifenc -s 10 --cicp 1/13/6 rgb.png srgb.avif >/dev/null"), 0);
    LoadedImage srgb;
    ASSERT_TRUE(decodeHeic(ByteView(readBytes(dir.file("srgb.avif"))), srgb));
    EXPECT_TRUE(srgb.iccProfile.empty());
    LoadedImage plain;
    ASSERT_TRUE(decodeHeic(ByteView(readBytes(dir.file("plain.heic"))), plain));
    EXPECT_TRUE(plain.iccProfile.empty());
    EXPECT_TRUE(plain.colorProfileText.empty());
    EXPECT_EQ(nclxDescription(22, 99), L"nclx: primaries 22 primaries, curve 99 transfer");
}

// HEIF's transformations turn the picture; the Exif orientation of the same file is neither
// applied nor carried on to the view.
TEST(PhotoFormats, HeicExifOrientationIsNotAppliedTwice) {
    TempDir dir;
    makeSources(dir);
    ASSERT_EQ(run("cd " + dir.path() +
                  " && convert rgb.png -quality 95 o.jpg && exiftool -q -overwrite_original -n -Orientation=6 o.jpg"
                  " && heif-enc -q 80 o.jpg -o o.heic >/dev/null && python3 " + std::string(LUMORA_SOURCE_DIR) +
                  "/tests/decoders/heif_transform.py o.heic r.heic 1"),
              0);
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case c : {Case{"o.heic", 40, 30}, Case{"r.heic", 30, 40}}) {
        LoadedImage image;
        ASSERT_TRUE(loadFile(dir.file(c.file), image)) << c.file;
        EXPECT_EQ(image.formatName, L"HEIF");
        EXPECT_EQ(image.orientation, 1u) << c.file;
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, c.width) << c.file;
        EXPECT_EQ(image.frames[0].height, c.height) << c.file;
    }
}

namespace {

// The largest difference of any channel between a frame (opaque) and a reference picture.
int largestChannelDifference(const Frame& frame, const Rgba& want) {
    const Rgba got = frameToRgba(frame);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    if (got.pixels.size() != want.pixels.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
    return worst;
}

}  // namespace

// Components sampled differently, written by opj_compress from raw planes (-F with each
// component's factors): the picture takes the size of the image area and every component is
// spread over it by its own factors, as opj_decompress -upsample does. The first case has the
// shape of OpenJPEG's conformance file j2k-opj-p1_07 (its first component the coarsest).
TEST(PhotoFormats, Jpeg2000ComponentsOfOtherSamplingAreSpreadOverThePicture) {
    TempDir dir;
    struct Case {
        const char* label;
        int width, height;
        const char* factors;  // per component, as opj_compress's -F takes them
        const char* options;
    };
    const Case cases[] = {
        {"first component 4 x 1 coarser", 8, 12, "4x1:1x1:1x1", ""},
        {"first component 2 x 2 coarser, odd size", 9, 7, "2x2:1x1:1x1", ""},
        {"first component coarser, image offset", 10, 6, "2x1:1x1:1x1", "-d 4,2"},
        {"chroma 2 x 2 coarser (sYCC)", 10, 8, "1x1:2x2:2x2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The raw planes one after another, each at its own size, of a ramp that differs per component.
        std::vector<uint8_t> raw;
        int plane = 0;
        for (const char* f = c.factors; *f; ++plane) {
            const int dx = f[0] - '0', dy = f[2] - '0';
            f += f[3] == ':' ? 4 : 3;
            const int w = (c.width + dx - 1) / dx, h = (c.height + dy - 1) / dy;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) raw.push_back(static_cast<uint8_t>((x * 37 + y * 19 + plane * 80) % 256));
        }
        writeBytes(dir.file("in.raw"), raw);
        ASSERT_EQ(run("cd " + dir.path() + " && rm -f x.j2k ref.ppm && opj_compress -n 1 -i in.raw -o x.j2k " + c.options +
                      " -F " + std::to_string(c.width) + "," + std::to_string(c.height) + ",3,8,u@" + c.factors +
                      " > /dev/null && opj_decompress -upsample -i x.j2k -o ref.ppm > /dev/null"),
                  0);
        Rgba want;
        ASSERT_TRUE(readPamAsRgba(dir.file("ref.ppm"), want));
        const std::vector<uint8_t> bytes = readBytes(dir.file("x.j2k"));
        LoadedImage image;
        ASSERT_TRUE(decodeJpeg2000(ByteView(bytes), image));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, c.width);
        EXPECT_EQ(image.frames[0].height, c.height);
        EXPECT_LE(largestChannelDifference(image.frames[0], want), 1);
    }
}

// e-sYCC and CIELab colour specifications: JP2 files written by opj_compress from raw 8-bit
// planes without a colour transform (-mct 0), their colour box then set to e-sYCC (enumerated
// space 24) or CIELab (14, with the default ranges or ranges of its own), against
// opj_decompress, which converts both.
TEST(PhotoFormats, Jpeg2000ESyccAndCieLabConvertAsOpjDecompressDoes) {
    TempDir dir;
    std::vector<uint8_t> raw;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                raw.push_back(static_cast<uint8_t>(plane == 0 ? 20 + x * 9 : 128 + (plane == 1 ? 1 : -1) * (x * 5 - y * 7)));
    writeBytes(dir.file("in.raw"), raw);
    // Rewrites the first colour box's enumerated space, and with ranges appends the seven CIELab
    // values (the enclosing header box's length grows with it).
    writeText(dir.file("colr.py"), R"(import struct, sys
src, dst, space = sys.argv[1], sys.argv[2], int(sys.argv[3])
ranges = [int(v) for v in sys.argv[4:]]
data = bytearray(open(src, "rb").read())
h = data.index(b"jp2h") - 4
c = data.index(b"colr") - 4
assert data[c + 8] == 1
extra = struct.pack(">7I", *ranges) if ranges else b""
data[c + 11:c + 15] = struct.pack(">I", space)
data[c + 15:c + 15] = extra
struct.pack_into(">I", data, c, struct.unpack_from(">I", data, c)[0] + len(extra))
struct.pack_into(">I", data, h, struct.unpack_from(">I", data, h)[0] + len(extra))
open(dst, "wb").write(data)
)");
    ASSERT_EQ(run("cd " + dir.path() + " && opj_compress -n 2 -i in.raw -o plain.jp2 -mct 0 -F 24,16,3,8,u > /dev/null"), 0);
    struct Case {
        const char* label;
        const char* space;
        const char* ranges;
    };
    const Case cases[] = {
        {"e-sYCC", "24", ""},
        {"CIELab, default ranges", "14", ""},
        {"CIELab, ranges of its own", "14", "100 0 255 128 255 96 4470064"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("cd " + dir.path() + " && rm -f ref.ppm && /usr/bin/python3 colr.py plain.jp2 x.jp2 " + c.space + " " +
                      c.ranges + " && opj_decompress -i x.jp2 -o ref.ppm > /dev/null"),
                  0);
        Rgba want;
        ASSERT_TRUE(readWithImageMagick(dir.file("ref.ppm"), want));
        const std::vector<uint8_t> bytes = readBytes(dir.file("x.jp2"));
        LoadedImage image;
        ASSERT_TRUE(decodeJpeg2000(ByteView(bytes), image));
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_LE(largestChannelDifference(image.frames[0], want), 1);
        // Not the raw samples: the first pixel's channels differ from the stored values.
        const Rgba got = frameToRgba(image.frames[0]);
        EXPECT_NE(std::vector<uint8_t>(got.pixels.begin(), got.pixels.begin() + 3), (std::vector<uint8_t>{raw[0], raw[384], raw[768]}));
    }
}

// 4:2:0 HEIC: its chroma is interpolated (from HEVC's default siting, beside the left luma
// column) rather than taken from the nearest sample as libheif's own conversion (heif-convert)
// does: at sharp colour edges the two differ, and a smooth hue gradient comes out as the 4:4:4
// encode of the same picture does (which needs no interpolation and matches heif-convert).
TEST(PhotoFormats, HeicChromaIsInterpolated) {
    TempDir dir;
    ASSERT_EQ(run("cd " + dir.path() + " && convert -size 96x64 xc:'#10e020' -fill '#e01010' -draw 'rectangle 3,3 47,31'"
                  " -fill '#2020f0' -draw 'circle 64,42 73,42' PNG24:edges.png"
                  " && convert -size 64x96 gradient:'#e02060'-'#20c0e0' -rotate 90 PNG24:ramp.png"
                  " && heif-enc -q 95 edges.png -o e420.heic > /dev/null && heif-convert e420.heic nearest.png > /dev/null"
                  " && heif-enc -q 95 ramp.png -o r420.heic > /dev/null"
                  " && heif-enc -q 95 -p chroma=444 ramp.png -o r444.heic > /dev/null && heif-convert r444.heic full.png > /dev/null"),
              0);
    Rgba nearest, full;
    ASSERT_TRUE(readWithImageMagick(dir.file("nearest.png"), nearest));
    ASSERT_TRUE(readWithImageMagick(dir.file("full.png"), full));
    LoadedImage edges, ramp, whole;
    ASSERT_TRUE(loadFile(dir.file("e420.heic"), edges));
    ASSERT_TRUE(loadFile(dir.file("r420.heic"), ramp));
    ASSERT_TRUE(loadFile(dir.file("r444.heic"), whole));
    EXPECT_GT(largestChannelDifference(edges.frames.at(0), nearest), 8) << "the two upsamplings differ at the edges";
    EXPECT_LE(largestChannelDifference(whole.frames.at(0), full), 1);
    EXPECT_LE(largestChannelDifference(ramp.frames.at(0), full), 4);
}
