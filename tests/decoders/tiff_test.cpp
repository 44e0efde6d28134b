// TIFF through libtiff against independent readings of the same files: netpbm's tifftopnm for a
// table of kinds made at test time with tiffcp, pnmtotiff and ImageMagick (exact where the file is
// lossless), Little CMS's tificc for CMYK with a profile, Pillow with Little CMS for CIELab, the
// tone map of the source samples for floating point; pages and reduced pages against tiffsplit's
// and libvips's pages; damaged files refused with libtiff's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/load_cancel.h"
#include "core/load_context.h"
#include "core/text.h"
#include "core/memory_budget.h"
#include "core/tiff_block.h"
#include "core/tone_map.h"
#include "decoders/tiff.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The sources every case starts from: an 8-bit RGB picture of many colours, a 16-bit RGB
// gradient, a 16-bit grey gradient, the RGB picture with a gradient alpha, a larger picture for
// pyramids.
struct Sources {
    TempDir dir;
    bool made = false;
    Sources() {
        made = run("cd " + dir.path() +
                   " && convert -seed 3 -size 40x30 plasma: -depth 8 rgb.ppm"
                   " && convert -size 40x30 gradient:'#d02010'-'#1040e0' -depth 16 rgb16.ppm"
                   " && convert -size 40x30 gradient:white-black -depth 16 gray16.pgm"
                   " && convert rgb.ppm \\( -size 40x30 gradient:black-white \\) -alpha off -compose CopyOpacity"
                   " -composite -depth 8 rgba.pam"
                   " && convert -seed 5 -size 400x300 plasma: -depth 8 big.ppm"
                   " && pnmtotiff -truecolor rgb.ppm > base.tif 2>/dev/null") == 0;
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

const Sources& sources() {
    static const Sources shared;
    return shared;
}

TiffOutcome decodeFile(const std::string& path, LoadedImage& image, std::wstring& problem,
                       const TiffDecodeOptions& options = {}) {
    const std::vector<uint8_t> bytes = readBytes(path);
    image = LoadedImage();
    return decodeTiff(ByteView(bytes), options, image, problem);
}

// netpbm's reading of a TIFF (with its alpha, when asked) as RGBA, row by row (tifftopnm's other
// way goes through libtiff's 8-bit RGBA reader, which truncates 16-bit samples and premultiplies
// alpha). Tiles and JPEG-compressed YCbCr, which it does not read that way, through tiffcp's
// uncompressed strips first.
bool tifftopnm(const std::string& tiff, bool alpha, Rgba& out) {
    TempDir dir;
    const std::string colour = dir.file("c.pnm"), mask = dir.file("a.pgm"), both = dir.file("both.pam");
    const std::string strips = dir.file("strips.tif");
    const std::string options = alpha ? "-byrow -alphaout='" + mask + "'" : "-byrow";
    const std::string read = "tifftopnm " + options + " '" + tiff + "' > '" + colour + "' 2>/dev/null || { tiffcp -s -c none '" +
                             tiff + "' '" + strips + "' 2>/dev/null && tifftopnm " + options + " '" + strips + "' > '" +
                             colour + "' 2>/dev/null; }";
    if (run(read) != 0) return false;
    if (!alpha) return readPamAsRgba(colour, out);
    return run("pamstack '" + colour + "' '" + mask + "' > '" + both + "' 2>/dev/null") == 0 && readPamAsRgba(both, out);
}

// ImageMagick's reading, CMYK turned into RGB by its own plain conversion.
bool imageMagickRgb(const std::string& path, Rgba& out) {
    TempDir dir;
    const std::string pam = dir.file("out.pam");
    if (run("convert '" + path + "' -colorspace sRGB -depth 8 -alpha on pam:'" + pam + "' 2>/dev/null") != 0) return false;
    return parsePam(readBytes(pam), out);
}

// The frame equals the reference, premultiplied as the decoders do, within `tolerance`.
void expectNear(const Frame& frame, const Rgba& reference, int tolerance, const std::string& what) {
    const Rgba got = frameToRgba(frame);
    ASSERT_EQ(got.width, reference.width) << what;
    ASSERT_EQ(got.height, reference.height) << what;
    const Rgba want = premultiplied(reference);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        const int d = std::abs(int(got.pixels[i]) - int(want.pixels[i]));
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": pixel " << (at / 4) % got.width << "," << (at / 4) / got.width
                                << " channel " << at % 4 << " got " << int(got.pixels[at]) << ", want "
                                << int(want.pixels[at]);
}

// A 16-bit binary PGM or PPM (as ImageMagick writes them) as linear RGBA floats of value / 65535.
std::vector<float> sixteenBitFloats(const std::string& path, int& width, int& height) {
    const std::vector<uint8_t> data = readBytes(path);
    std::istringstream header(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), 64)));
    std::string magic;
    int maxval = 0;
    header >> magic >> width >> height >> maxval;
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    const int channels = magic == "P6" ? 3 : 1;
    std::vector<float> rgba(static_cast<size_t>(width) * height * 4, 1.0f);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        for (int c = 0; c < 3; ++c) {
            const size_t s = start + (i * channels + (channels == 3 ? c : 0)) * 2;
            rgba[i * 4 + c] = float((data[s] << 8) | data[s + 1]) / 65535.0f;
        }
    }
    return rgba;
}

// Where the link to the next directory of the first directory lies (classic TIFF).
uint64_t firstDirectoryLink(const std::vector<uint8_t>& bytes) {
    const std::optional<TiffBlock> block = TiffBlock::open(ByteView(bytes));
    if (!block) return 0;
    return block->nextDirectoryLink(block->firstDirectory()).value_or(0);
}

void putU32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) bytes[at + (little ? i : 3 - i)] = uint8_t(v >> (8 * i));
}

}  // namespace

// Every kind against netpbm's reading (ImageMagick's where netpbm reads no such file): exact for
// lossless files.
TEST(TiffDecoder, KindsOfTiffEqualTheReferenceReading) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    struct Case {
        const char* name;
        std::string make;  // writes k.tif from the sources
        bool alpha;
        bool imageMagickReference;
        int tolerance;
    };
    const Case cases[] = {
        {"uncompressed strips of 7 rows", "tiffcp -c none -r 7 base.tif k.tif", false, false, 0},
        {"LZW with the horizontal predictor", "tiffcp -c lzw:2 -r 5 base.tif k.tif", false, false, 0},
        {"Deflate", "tiffcp -c zip base.tif k.tif", false, false, 0},
        {"PackBits, big-endian", "tiffcp -c packbits -B base.tif k.tif", false, false, 0},
        {"tiles of 16 x 16", "tiffcp -t -w 16 -l 16 -c lzw base.tif k.tif", false, false, 0},
        {"BigTIFF tiles", "tiffcp -8 -t -w 16 -l 32 -c zip base.tif k.tif", false, false, 0},
        {"BigTIFF strips", "tiffcp -8 -r 3 base.tif k.tif", false, false, 0},
        {"separate planes", "tiffcp -p separate -r 4 base.tif k.tif", false, false, 0},
        {"separate planes in tiles", "tiffcp -p separate -t -w 16 -l 16 base.tif k.tif", false, false, 0},
        {"JPEG-in-TIFF (YCbCr)", "tiffcp -c jpeg:90 -r 16 base.tif k.tif", false, false, 2},
        {"JPEG-in-TIFF tiles", "tiffcp -c jpeg:90 -t -w 16 -l 16 base.tif k.tif", false, false, 2},
        {"JPEG-in-TIFF, RGB", "tiffcp -c jpeg:90:r base.tif k.tif", false, false, 2},
        {"16-bit RGB", "pnmtotiff -truecolor rgb16.ppm > k16.tif 2>/dev/null && tiffcp -c lzw:2 k16.tif k.tif", false,
         false, 0},
        {"16-bit grey, big-endian", "pnmtotiff gray16.pgm > k16.tif 2>/dev/null && tiffcp -B k16.tif k.tif", false, false, 0},
        {"8-bit grey", "pamdepth 255 gray16.pgm | pnmtotiff > k.tif 2>/dev/null", false, false, 0},
        {"4-bit grey", "pamdepth 15 gray16.pgm | pnmtotiff > k.tif 2>/dev/null", false, false, 0},
        {"2-bit grey", "pamdepth 3 gray16.pgm | pnmtotiff > k.tif 2>/dev/null", false, false, 0},
        {"1-bit, white is zero, CCITT G4", "pamdepth 1 gray16.pgm | pamthreshold | pnmtotiff -g4 > k.tif 2>/dev/null",
         false, false, 0},
        {"palette", "pnmquant 16 rgb.ppm 2>/dev/null | pnmtotiff > k.tif 2>/dev/null", false, false, 0},
        {"palette of 4 bits", "pnmquant 9 rgb.ppm 2>/dev/null | pnmtotiff -indexbits=4 > k.tif 2>/dev/null", false,
         false, 0},
        {"RGBA, unassociated alpha", "convert rgba.pam -compress lzw k.tif", true, false, 0},
        {"RGBA in tiles", "convert rgba.pam rgba.tif && tiffcp -t -w 16 -l 16 rgba.tif k.tif", true, false, 0},
        {"RGBA, associated alpha", "convert rgba.pam -define tiff:alpha=associated k.tif", true, false, 0},
        // netpbm takes inks away by subtraction; ImageMagick, like the decoder, by multiplication.
        {"CMYK without a profile", "convert rgb.ppm -colorspace CMYK k.tif", false, true, 1},
        {"CMYK, 16 bits, LZW", "convert rgb.ppm -colorspace CMYK -depth 16 -compress lzw k.tif", false, true, 1},
        {"12-bit grey", "convert gray16.pgm -depth 12 k.tif", false, true, 1},
        {"32-bit integer grey", "convert gray16.pgm -depth 32 k.tif", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tiff = s.file("k.tif");
        std::remove(tiff.c_str());
        ASSERT_EQ(run("cd " + s.dir.path() + " && " + c.make), 0) << c.make;
        Rgba reference;
        ASSERT_TRUE(c.imageMagickReference ? imageMagickRgb(tiff, reference) : tifftopnm(tiff, c.alpha, reference));
        LoadedImage image;
        std::wstring problem;
        ASSERT_EQ(decodeFile(tiff, image, problem), TiffOutcome::Decoded) << toUtf8(problem);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.formatName, std::string(c.name).find("BigTIFF") == 0 ? kBigTiffFormatName : kTiffFormatName);
        EXPECT_FALSE(image.pixelFormatText.empty());
        // Colours stored premultiplied are compared as stored.
        const bool associated = std::string(c.name).find("associated alpha") != std::string::npos &&
                                std::string(c.name).find("unassociated") == std::string::npos;
        if (associated) {
            const Rgba got = frameToRgba(image.frames[0]);
            ASSERT_EQ(got.pixels.size(), reference.pixels.size());
            for (size_t i = 0; i < got.pixels.size(); ++i)
                ASSERT_EQ(got.pixels[i], reference.pixels[i]) << "byte " << i;
            continue;
        }
        expectNear(image.frames[0], reference, c.tolerance, c.name);
    }
}

// Floating-point samples are tone mapped like the other high-dynamic-range pictures: the same
// as the tone map of the samples they were written from.
TEST(TiffDecoder, FloatingPointIsToneMapped) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    struct Case {
        const char* make;
        const char* source;
        int tolerance;  // half floats round the samples
    };
    for (const Case c : {Case{"convert gray16.pgm -define quantum:format=floating-point -depth 32 k.tif", "gray16.pgm", 0},
                         Case{"convert rgb16.ppm -define quantum:format=floating-point -depth 16 k.tif", "rgb16.ppm", 1},
                         Case{"convert rgb16.ppm -define quantum:format=floating-point -depth 32 f.tif;"
                              " tiffcp -c zip:3 -t -w 16 -l 16 f.tif k.tif", "rgb16.ppm", 0}}) {
        SCOPED_TRACE(c.make);
        // ImageMagick fails over a tag libtiff does not know for floating point, the file written.
        ASSERT_EQ(run("cd " + s.dir.path() + " && rm -f k.tif && { " + c.make + " 2>/dev/null; test -s k.tif; }"), 0);
        int w = 0, h = 0;
        const std::vector<float> linear = sixteenBitFloats(s.file(c.source), w, h);
        Frame expected;
        ASSERT_TRUE(toneMapToFrame(linear.data(), w, h, expected));
        LoadedImage image;
        std::wstring problem;
        ASSERT_EQ(decodeFile(s.file("k.tif"), image, problem), TiffOutcome::Decoded) << toUtf8(problem);
        Rgba want = frameToRgba(expected);
        want.pixels.assign(want.pixels.begin(), want.pixels.end());
        expectNear(image.frames[0], want, c.tolerance, c.make);
    }
}

// CMYK with an embedded profile goes through it (as Little CMS's tificc converts the file);
// with colour management off, the inks are taken away from white as without a profile.
TEST(TiffDecoder, CmykGoesThroughItsProfile) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() + " && convert rgb.ppm -colorspace CMYK plain.tif"
                  " && convert plain.tif -profile /usr/share/color/icc/ghostscript/default_cmyk.icc cmyk.tif"
                  " && tificc -t0 -b cmyk.tif srgb.tif >/dev/null 2>&1"),
              0);
    Rgba managed, plain;
    ASSERT_TRUE(tifftopnm(s.file("srgb.tif"), false, managed));
    ASSERT_TRUE(imageMagickRgb(s.file("plain.tif"), plain));
    LoadedImage image;
    std::wstring problem;
    ASSERT_EQ(decodeFile(s.file("cmyk.tif"), image, problem), TiffOutcome::Decoded);
    expectNear(image.frames[0], managed, 2, "through the profile");
    EXPECT_FALSE(image.colorProfileText.empty());
    EXPECT_TRUE(image.iccProfile.empty()) << "converted already: the load's colour step has nothing left to do";
    TiffDecodeOptions off;
    off.colorManagement = false;
    ASSERT_EQ(decodeFile(s.file("cmyk.tif"), image, problem, off), TiffOutcome::Decoded);
    expectNear(image.frames[0], plain, 1, "without colour management");
}

// CIELab through the colour engine (D50, relative colorimetric with black-point compensation),
// as Little CMS's transicc converts the values the file was written with (Pillow's writer).
TEST(TiffDecoder, CieLabGoesThroughTheColourEngine) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    // Pillow keeps a* and b* offset by 128 and writes them signed, as CIELab stores them.
    const std::string script =
        "from PIL import Image\n"
        "values = [(int(x * 255 / 31), (x * 8 + y * 3) % 256, (y * 11 + 128) % 256) for y in range(24) for x in range(32)]\n"
        "im = Image.new('LAB', (32, 24))\n"
        "im.putdata(values)\n"
        "im.save('lab.tif')\n"
        "open('lab.txt', 'w').write(''.join('%.6f %d %d\\n' % (l * 100 / 255, a - 128, b - 128) for l, a, b in values))\n";
    writeText(s.file("lab.py"), script);
    ASSERT_EQ(run("cd " + s.dir.path() + " && /usr/bin/python3 lab.py && transicc -i*Lab -o*sRGB -t1 -b < lab.txt > rgb.txt 2>/dev/null"), 0);
    Rgba reference;
    reference.width = 32;
    reference.height = 24;
    const std::vector<uint8_t> text = readBytes(s.file("rgb.txt"));
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(lines, line)) {
        double r = 0, g = 0, b = 0;
        if (std::sscanf(line.c_str(), " R=%lf G=%lf B=%lf", &r, &g, &b) != 3) continue;
        for (double v : {r, g, b}) reference.pixels.push_back(uint8_t(std::lround(std::clamp(v, 0.0, 255.0))));
        reference.pixels.push_back(255);
    }
    ASSERT_EQ(reference.pixels.size(), size_t{32 * 24 * 4});
    LoadedImage image;
    std::wstring problem;
    ASSERT_EQ(decodeFile(s.file("lab.tif"), image, problem), TiffOutcome::Decoded) << toUtf8(problem);
    expectNear(image.frames[0], reference, 1, "CIELab");
}

// Pages are frames (not an animation), each equal to the file it came from; the pages of a
// pyramid that are reduced versions of the first are no frames of their own.
TEST(TiffDecoder, PagesAreFramesAndReducedPagesAreNot) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() +
                  " && pamdepth 255 gray16.pgm | pnmtotiff > grey.tif 2>/dev/null"
                  " && tiffcp -c lzw base.tif grey.tif -c zip base.tif pages.tif"
                  " && convert big.ppm ptif:pyramid.tif"
                  " && vips tiffsave big.ppm sub.tif --tile --pyramid --subifd --tile-width 64 --tile-height 64"),
              0);
    Rgba colour, grey;
    ASSERT_TRUE(tifftopnm(s.file("base.tif"), false, colour));
    ASSERT_TRUE(tifftopnm(s.file("grey.tif"), false, grey));
    LoadedImage image;
    std::wstring problem;
    ASSERT_EQ(decodeFile(s.file("pages.tif"), image, problem), TiffOutcome::Decoded);
    ASSERT_EQ(image.frames.size(), 3u);
    EXPECT_FALSE(image.isAnimation);
    expectNear(image.frames[0], colour, 0, "page 1");
    expectNear(image.frames[1], grey, 0, "page 2");
    expectNear(image.frames[2], colour, 0, "page 3");
    // The first page is handed out before the others are decoded.
    uint32_t offered = 0;
    TiffDecodeOptions options;
    options.firstPageDone = [&](const LoadedImage& sofar, uint32_t pages) {
        EXPECT_EQ(sofar.frames.size(), 1u);
        offered = pages;
    };
    ASSERT_EQ(decodeFile(s.file("pages.tif"), image, problem, options), TiffOutcome::Decoded);
    EXPECT_EQ(offered, 3u);
    // A frame limit keeps the first page only.
    {
        LoadBudget budget(memoryBudgetBytes(), 1);
        ASSERT_EQ(decodeFile(s.file("pages.tif"), image, problem), TiffOutcome::Decoded);
        EXPECT_EQ(image.frames.size(), 1u);
    }
    for (const char* pyramid : {"pyramid.tif", "sub.tif"}) {
        ASSERT_EQ(decodeFile(s.file(pyramid), image, problem), TiffOutcome::Decoded) << pyramid;
        ASSERT_EQ(image.frames.size(), 1u) << pyramid;
        EXPECT_EQ(image.frames[0].width, 400);
    }
}

// The reduced version that covers the view, the smallest such, from the pages of an
// ImageMagick pyramid and from the SubIFDs of a libvips one; none when only the full picture
// covers the view.
TEST(TiffDecoder, TheReducedPageThatCoversTheView) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() +
                  " && convert big.ppm ptif:pyramid.tif && tiffsplit pyramid.tif level_"
                  " && vips tiffsave big.ppm sub.tif --tile --pyramid --subifd --tile-width 64 --tile-height 64"
                  " && vips copy 'sub.tif[subifd=1]' sub1.ppm && vips copy 'sub.tif[subifd=0]' sub0.ppm"
                  " && tiffcp -c lzw big.tif 2>/dev/null; pnmtotiff -truecolor big.ppm > flat.tif 2>/dev/null"),
              0);
    struct Case {
        const char* file;
        int32_t coverWidth, coverHeight;
        int32_t width, height;  // the level chosen; 0: none
        std::string reference;  // its reading
    };
    const Case cases[] = {
        {"pyramid.tif", 90, 60, 100, 75, "level_aac.tif"},
        {"pyramid.tif", 100, 75, 100, 75, "level_aac.tif"},
        {"pyramid.tif", 101, 75, 200, 150, "level_aab.tif"},
        {"pyramid.tif", 40, 30, 50, 37, "level_aad.tif"},
        {"pyramid.tif", 250, 180, 0, 0, ""},
        {"sub.tif", 100, 75, 100, 75, "sub1.ppm"},
        {"sub.tif", 150, 100, 200, 150, "sub0.ppm"},
        {"flat.tif", 50, 40, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " for " + std::to_string(c.coverWidth) + " x " + std::to_string(c.coverHeight));
        const std::vector<uint8_t> bytes = readBytes(s.file(c.file));
        LoadedImage image;
        uint32_t fullWidth = 0, fullHeight = 0;
        const bool found = decodeTiffReducedPage(ByteView(bytes), c.coverWidth, c.coverHeight, {}, image, fullWidth, fullHeight);
        ASSERT_EQ(found, c.width > 0);
        if (!found) continue;
        EXPECT_EQ(fullWidth, 400u);
        EXPECT_EQ(fullHeight, 300u);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, c.width);
        EXPECT_EQ(image.frames[0].height, c.height);
        Rgba reference;
        const std::string path = s.file(c.reference);
        ASSERT_TRUE(c.reference.ends_with(".tif") ? tifftopnm(path, false, reference) : readPamAsRgba(path, reference));
        expectNear(image.frames[0], reference, 0, c.reference);
    }
}

// A directory chain that loops, and a strip whose data is cut short, are refused with libtiff's
// reason; neither is left to another decoder.
TEST(TiffDecoder, DamagedFilesAreRefusedWithTheReason) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() + " && tiffcp -c lzw -r 4 base.tif lzw.tif && tiffcp base.tif base.tif two.tif"), 0);
    LoadedImage image;
    std::wstring problem;

    // The first directory's link points back at itself.
    std::vector<uint8_t> loop = readBytes(s.file("base.tif"));
    const bool little = loop[0] == 'I';
    const uint64_t link = firstDirectoryLink(loop);
    ASSERT_GT(link, 0u);
    const uint32_t first = TiffBlock::open(ByteView(loop))->u32(4);
    putU32(loop, link, first, little);
    EXPECT_EQ(decodeTiff(ByteView(loop), {}, image, problem), TiffOutcome::Damaged);
    EXPECT_NE(toUtf8(problem).find("loop"), std::string::npos) << toUtf8(problem);
    EXPECT_TRUE(image.frames.empty());

    // The second page's link points back at the first: still a loop.
    std::vector<uint8_t> twoLoop = readBytes(s.file("two.tif"));
    {
        const TiffBlock block = *TiffBlock::open(ByteView(twoLoop));
        const uint64_t second = block.u32(*block.nextDirectoryLink(block.firstDirectory()));
        putU32(twoLoop, *block.nextDirectoryLink(second), static_cast<uint32_t>(block.firstDirectory()), little);
    }
    problem.clear();
    image = LoadedImage();
    EXPECT_EQ(decodeTiff(ByteView(twoLoop), {}, image, problem), TiffOutcome::Damaged);
    EXPECT_FALSE(problem.empty());

    // The last strip's stored size cut to 3 bytes: LZW runs out of data.
    std::vector<uint8_t> cut = readBytes(s.file("lzw.tif"));
    {
        const TiffBlock block = *TiffBlock::open(ByteView(cut));
        const std::optional<uint64_t> counts = block.findEntry(block.firstDirectory(), 279, 100);
        ASSERT_TRUE(counts);
        const uint32_t n = block.u32(*counts + 4);
        ASSERT_GT(n, 2u);
        const bool shortCounts = block.u16(*counts + 2) == 3;
        const uint64_t last = block.u32(*counts + 8) + uint64_t{n - 1} * (shortCounts ? 2 : 4);
        if (shortCounts) cut[last + (little ? 1 : 0)] = 0, cut[last + (little ? 0 : 1)] = 3;
        else putU32(cut, last, 3, little);
    }
    problem.clear();
    image = LoadedImage();
    EXPECT_EQ(decodeTiff(ByteView(cut), {}, image, problem), TiffOutcome::Damaged);
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(image.frames.empty());

    // Every prefix of a file fails cleanly or decodes (under the sanitizers).
    const DecodeFn fn = [](ByteView bytes, Frame& frame) {
        LoadedImage picture;
        std::wstring why;
        if (decodeTiff(bytes, {}, picture, why) != TiffOutcome::Decoded) return false;
        frame = std::move(picture.frames.front());
        return true;
    };
    EXPECT_GE(truncationSweep(fn, readBytes(s.file("lzw.tif"))), 1u);
    // Bytes that are no TIFF are left to the other decoders.
    const std::vector<uint8_t> ppm = readBytes(s.file("rgb.ppm"));
    EXPECT_EQ(decodeTiff(ByteView(ppm), {}, image, problem), TiffOutcome::Unsupported);
}

// The header probe reads the first page's size and orientation from the first bytes; a header
// alone still names a TIFF.
TEST(TiffDecoder, HeaderProbe) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() + " && tiffcp -8 base.tif big.tif && cp base.tif turned.tif && tiffset -s 274 6 turned.tif"), 0);
    for (const char* name : {"base.tif", "big.tif", "turned.tif"}) {
        TiffHeader header;
        ASSERT_TRUE(readTiffHeader(ByteView(readBytes(s.file(name))), header)) << name;
        EXPECT_EQ(header.width, 40u);
        EXPECT_EQ(header.height, 30u);
        EXPECT_EQ(header.bigTiff, std::string(name) == "big.tif");
        EXPECT_EQ(header.orientation, std::string(name) == "turned.tif" ? 6u : 1u);
    }
    const std::vector<uint8_t> head = {'I', 'I', 42, 0, 0, 0, 0x10, 0};
    TiffHeader header;
    EXPECT_TRUE(readTiffHeader(ByteView(head), header));
    EXPECT_EQ(header.width, 0u);
    const std::vector<uint8_t> other = {'I', 'I', 41, 0, 8, 0, 0, 0};
    EXPECT_FALSE(readTiffHeader(ByteView(other), header));
}

// Strip buffers are checked against the load's budget before they are made, and a cancelled
// load stops between strips.
TEST(TiffDecoder, BudgetAndCancellation) {
    const Sources& s = sources();
    ASSERT_TRUE(s.made);
    ASSERT_EQ(run("cd " + s.dir.path() + " && tiffcp -c lzw -r 1 base.tif rows.tif"), 0);
    const std::vector<uint8_t> bytes = readBytes(s.file("rows.tif"));
    LoadedImage image;
    std::wstring problem;
    // A working buffer the budget refuses fails the decode as a whole.
    AllocationFailureSeam::arm(AllocationSite::WorkingBuffer, 3);
    EXPECT_THROW(decodeTiff(ByteView(bytes), {}, image, problem), std::bad_alloc);
    AllocationFailureSeam::disarm();
    {
        LoadBudget budget(40 * 30 * 4 - 1);
        image = LoadedImage();
        EXPECT_THROW(decodeTiff(ByteView(bytes), {}, image, problem), std::bad_alloc);
    }
    std::atomic<bool> cancel{true};
    LoadContext context;
    context.cancel = &cancel;
    const LoadContextInUse inUse(context);
    image = LoadedImage();
    EXPECT_THROW(decodeTiff(ByteView(bytes), {}, image, problem), LoadCancelled);
}
