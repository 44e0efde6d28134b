// What a staged load shows first of the built-in libraries' files and of interlaced PNGs: the
// smaller picture the file carries or gives early (a HEIF or AVIF thumbnail item, JPEG XL's DC
// pass, an interlaced PNG's first pass, a large WebP scaled as it decodes), equal to the
// reference decoder's reduced output, then the full picture equal to the reference; files
// without one go straight to the full decode. Pictures are made by ImageMagick and the
// libraries' own encoders at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/image_model.h"
#include "core/load_cancel.h"
#include "core/load_context.h"
#include "load/format_previews.h"
#include "load/png_passes.h"
#include "load/staged_load.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A photograph-like 1024 x 768 picture (plasma), as PNG, in a folder shared by the cases.
struct Source {
    TempDir dir;
    std::string png;
    bool made = false;
    Source() {
        if (!haveTool("convert")) return;
        png = dir.file("source.png");
        // Without gAMA and cHRM, which cjxl would take for the picture's colour space.
        made = run("convert -size 256x192 -seed 12 plasma:tan-navy -resize 1024x768! -depth 8 -type TrueColor "
                   "-define png:exclude-chunks=gAMA,cHRM,bKGD " + png) == 0;
    }
};

const Source& source() {
    static const Source shared;
    return shared;
}

struct Staged {
    std::vector<LoadPreview> previews;
    LoadedImage image;
    bool ok = false;
    std::wstring failure;
};

Staged loadStaged(const std::string& path, int32_t viewWidth = 800, int32_t viewHeight = 600) {
    StagedLoadRequest request;
    request.path = widePath(path);
    request.viewWidth = viewWidth;
    request.viewHeight = viewHeight;
    Staged s;
    s.ok = loadImageStaged(request, [&](LoadPreview&& p) { s.previews.push_back(std::move(p)); }, s.image, s.failure);
    return s;
}

// The largest difference of one sample between two RGBA pictures; -1 when their sizes differ.
int worstDifference(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

// Every 8th pixel of every 8th row, from the first: Adam7's first pass of the picture.
Frame firstPassOf(const Frame& full) {
    Frame pass;
    pass.width = pngFirstPassSide(full.width);
    pass.height = pngFirstPassSide(full.height);
    for (int32_t y = 0; y < pass.height; ++y) {
        for (int32_t x = 0; x < pass.width; ++x) {
            const uint8_t* p = full.pixels.data() + (static_cast<size_t>(y) * 8 * full.width + x * 8) * 4;
            pass.pixels.insert(pass.pixels.end(), p, p + 4);
        }
    }
    return pass;
}

// A file made from the source, what its first stage must be and the references for both stages.
struct PreviewCase {
    const char* name;
    const char* tool;      // needed on PATH
    const char* file;      // made in the folder
    const char* make;      // {in} the source PNG, {out} the file
    int previewWidth;      // 0: no preview comes
    int previewHeight;
    const char* reduced;   // writes {ref} (PNG or PNM) from {out}; null: the full decode's first pass
    const char* full;      // writes {ref} from {out}
    int tolerance;         // per sample, both stages
    // The preview names the format as the full load does (the decoders' stand-in channel carries
    // pixels only; natively a PNG's full load is stb_image's, which names itself otherwise).
    bool named;
};

std::string expand(std::string text, const std::string& in, const std::string& out, const std::string& ref) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}, {"{ref}", ref}}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

const PreviewCase kCases[] = {
    // heif-thumbnailer decodes the stored thumbnail (it scales only what is larger than -s).
    {"HEIC with a thumbnail item", "heif-thumbnailer", "thumb.heic", "heif-enc -t 320 -q 85 -p chroma=444 {in} -o {out}", 320, 240,
     "heif-thumbnailer -s 320 {out} {ref}.png && mv {ref}.png {ref}", "heif-convert {out} {ref}.png && mv {ref}.png {ref}",
     1, true},
    {"AVIF with a thumbnail item", "heif-thumbnailer", "thumb.avif", "heif-enc -A -t 320 -q 85 -p chroma=444 {in} -o {out}", 320, 240,
     "heif-thumbnailer -s 320 {out} {ref}.png && mv {ref}.png {ref}", "heif-convert {out} {ref}.png && mv {ref}.png {ref}",
     1, true},
    // djxl -s 8 writes the DC pass at full size; ImageMagick's -sample keeps the middle pixel of
    // each 8 x 8 block (3 in each way).
    {"JPEG XL, lossy (its DC pass)", "djxl", "lossy.jxl", "cjxl {in} {out} -d 1", 128, 96,
     "djxl -s 8 {out} {ref}.ppm && convert {ref}.ppm -sample 12.5% ppm:{ref}", "djxl {out} {ref}.ppm && mv {ref}.ppm {ref}", 1,
     false},
    {"interlaced PNG, 8-bit RGB", "convert", "rgb_i.png", "convert {in} -interlace PNG {out}", 128, 96, nullptr,
     "convert {out} -depth 8 pam:{ref}", 0, false},
    {"interlaced PNG, 16-bit RGBA", "convert", "rgba16_i.png",
     "convert {in} \\( -size 1024x768 gradient:white-black \\) -alpha off -compose copy_opacity -composite -depth 16 "
     "-interlace PNG PNG64:{out}",
     128, 96, nullptr, nullptr, 0, false},
    {"interlaced PNG, palette with transparency", "convert", "palette_i.png",
     "convert {in} -colors 60 -fuzz 8% -transparent '#202040' -interlace PNG PNG8:{out}", 128, 96, nullptr, nullptr, 0,
     false},
    {"interlaced PNG, 2-bit grey, 13 x 11", "convert", "grey_i.png",
     "convert {in} -resize 13x11! -colorspace Gray -depth 2 -interlace PNG {out}", 2, 2, nullptr, nullptr, 0,
     false},
    // Files that carry no smaller picture, or need none.
    {"HEIC without a thumbnail", "heif-convert", "plain.heic", "heif-enc -q 85 -p chroma=444 {in} -o {out}", 0, 0, nullptr,
     "heif-convert {out} {ref}.png && mv {ref}.png {ref}", 1, true},
    {"JPEG XL, lossless", "djxl", "lossless.jxl", "cjxl {in} {out} -d 0", 0, 0, nullptr, "djxl {out} {ref}.ppm && mv {ref}.ppm {ref}",
     0, true},
    {"PNG, not interlaced", "convert", "plain.png", "cp {in} {out}", 0, 0, nullptr, "convert {out} -depth 8 pam:{ref}", 0, true},
    {"WebP of 0.8 MP", "dwebp", "small.webp", "cwebp -quiet -q 80 {in} -o {out}", 0, 0, nullptr, "dwebp -quiet {out} -pam -o {ref}",
     0, true},
};

}  // namespace

TEST(FormatPreviews, TheSmallerPictureFirstThenTheFullPicture) {
    if (!source().made) GTEST_SKIP() << "needs ImageMagick";
    for (const PreviewCase& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!haveTool(c.tool)) {
            ADD_FAILURE() << "needs " << c.tool;
            continue;
        }
        const std::string file = source().dir.file(c.file), ref = file + ".ref";
        ASSERT_EQ(run(expand(c.make, source().png, file, ref) + " >/dev/null 2>&1"), 0);
        const Staged s = loadStaged(file);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.image.frames.size(), 1u);
        const Frame& full = s.image.frames[0];
        ASSERT_GT(full.width, 0);
        if (c.full) {
            Rgba want;
            ASSERT_EQ(run(expand(c.full, source().png, file, ref) + " >/dev/null 2>&1"), 0);
            ASSERT_TRUE(readWithImageMagick(ref, want));
            EXPECT_LE(worstDifference(frameToRgba(full), want), c.tolerance) << "the full picture";
        }
        if (c.previewWidth == 0) {
            EXPECT_TRUE(s.previews.empty()) << "straight to the full decode";
            continue;
        }
        ASSERT_EQ(s.previews.size(), 1u);
        const LoadPreview& first = s.previews[0];
        ASSERT_EQ(first.image.frames.size(), 1u);
        const Frame& shown = first.image.frames[0];
        EXPECT_EQ(shown.width, c.previewWidth);
        EXPECT_EQ(shown.height, c.previewHeight);
        EXPECT_EQ(first.fullWidth, full.width);
        EXPECT_EQ(first.fullHeight, full.height);
        if (c.named) {
            EXPECT_EQ(first.image.formatName, s.image.formatName) << "the details name the format at once";
        }
        if (c.reduced) {
            Rgba want;
            ASSERT_EQ(run(expand(c.reduced, source().png, file, ref) + " >/dev/null 2>&1"), 0);
            ASSERT_TRUE(readWithImageMagick(ref, want));
            EXPECT_LE(worstDifference(frameToRgba(shown), want), c.tolerance) << "the smaller picture";
        } else {
            // The first pass of an interlaced PNG: the full decode's pixels at every 8th place.
            const Frame pass = firstPassOf(full);
            EXPECT_EQ(shown.width, pass.width);
            EXPECT_EQ(shown.height, pass.height);
            EXPECT_TRUE(shown.pixels == pass.pixels) << "the first pass as the full decode has it";
        }
    }
}

TEST(FormatPreviews, AWebPAboveSixteenMegapixelsIsScaledToTheViewFirst) {
    if (!haveTool("cwebp") || !haveTool("dwebp") || !haveTool("convert")) GTEST_SKIP() << "needs libwebp's tools";
    TempDir dir;
    const std::string file = dir.file("large.webp"), scaled = dir.file("scaled.pam");
    ASSERT_EQ(run("convert -size 500x340 -seed 13 plasma:olive-pink -resize 5000x3400! -depth 8 ppm:- | "
                  "cwebp -quiet -q 60 -m 0 -o " + file + " -- -"),
              0);
    const Staged s = loadStaged(file);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.image.frames.size(), 1u);
    ASSERT_EQ(s.previews.size(), 1u);
    // 800 x 600 shows the picture at 0.16: 800 x 544.
    const Frame& shown = s.previews[0].image.frames.at(0);
    EXPECT_EQ(shown.width, 800);
    EXPECT_EQ(shown.height, 544);
    EXPECT_EQ(s.previews[0].fullWidth, 5000);
    EXPECT_EQ(s.previews[0].fullHeight, 3400);
    EXPECT_EQ(s.previews[0].image.formatName, L"WebP");
    Rgba want;
    ASSERT_EQ(run("dwebp -quiet " + file + " -scale 800 544 -pam -o " + scaled), 0);
    ASSERT_TRUE(readWithImageMagick(scaled, want));
    EXPECT_LE(worstDifference(frameToRgba(shown), want), 0);
    // The full picture as dwebp decodes it, on rows across the middle (of a crop larger than
    // them: the rows at a crop's edges are upsampled from less).
    const std::string strip = dir.file("strip.pam");
    ASSERT_EQ(run("dwebp -quiet " + file + " -crop 0 1600 5000 200 -pam -o " + strip + " && convert " + strip +
                  " -crop 5000x8+0+100 +repage pam:" + strip + ".rows"),
              0);
    ASSERT_TRUE(readWithImageMagick(strip + ".rows", want));
    const Frame& full = s.image.frames[0];
    ASSERT_EQ(full.width, 5000);
    Frame middle;
    middle.width = 5000;
    middle.height = 8;
    middle.pixels.assign(full.pixels.begin() + 1700 * 5000 * 4, full.pixels.begin() + 1708 * 5000 * 4);
    EXPECT_LE(worstDifference(frameToRgba(middle), want), 0);
}

TEST(FormatPreviews, AJpegXlAnimationShowsItsFirstFrameFirst) {
    if (!haveTool("cjxl") || !haveTool("convert")) GTEST_SKIP() << "needs cjxl and ImageMagick";
    TempDir dir;
    const std::string gif = dir.file("anim.gif"), file = dir.file("anim.jxl");
    ASSERT_EQ(run("convert -delay 10 -size 64x48 xc:red xc:lime xc:blue -loop 0 " + gif), 0);
    ASSERT_EQ(run("cjxl " + gif + " " + file + " -d 0 >/dev/null 2>&1"), 0);
    const Staged s = loadStaged(file);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.image.frames.size(), 3u);
    ASSERT_EQ(s.previews.size(), 1u);
    const LoadPreview& first = s.previews[0];
    ASSERT_EQ(first.image.frames.size(), 1u);
    EXPECT_TRUE(first.image.frames[0].pixels == s.image.frames[0].pixels) << "the first frame as the full load has it";
    EXPECT_EQ(first.image.formatName, s.image.formatName);
    const Rgba red = frameToRgba(first.image.frames[0]);
    EXPECT_EQ(red.pixels[0], 255);
    EXPECT_EQ(red.pixels[1], 0);
}

TEST(FormatPreviews, NoPreviewWhenTheLoadAsksForNone) {
    if (!source().made) GTEST_SKIP() << "needs ImageMagick";
    const std::string file = source().dir.file("none_i.png");
    ASSERT_EQ(run("convert " + source().png + " -interlace PNG " + file), 0);
    StagedLoadRequest request;
    request.path = widePath(file);
    request.viewWidth = 800;
    request.viewHeight = 600;
    request.previews = false;
    int previews = 0;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImageStaged(request, [&](LoadPreview&&) { ++previews; }, image, failure));
    EXPECT_EQ(previews, 0);
}

TEST(FormatPreviews, ALargePngNotInterlacedShowsItsRowsAsTheyCome) {
    if (!haveTool("convert")) GTEST_SKIP() << "needs ImageMagick";
    TempDir dir;
    const std::string file = dir.file("large.png"), ref = dir.file("large.pam");
    ASSERT_EQ(run("convert -size 500x375 -seed 14 plasma:maroon-khaki -resize 2000x1500! -depth 8 -type TrueColor " + file),
              0);
    const Staged s = loadStaged(file);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.image.frames.size(), 1u);
    const Frame& full = s.image.frames[0];
    Rgba want;
    ASSERT_EQ(run("convert " + file + " -depth 8 pam:" + ref), 0);
    ASSERT_TRUE(readWithImageMagick(ref, want));
    EXPECT_EQ(worstDifference(frameToRgba(full), want), 0) << "the full picture";
    EXPECT_EQ(s.image.formatName, L"PNG");
    EXPECT_FALSE(s.image.hasTransparency);
    // 800 x 600 shows the picture at 0.4: halved, each band covers it. The bands grow from the top;
    // below what has arrived the picture is transparent.
    ASSERT_GE(s.previews.size(), 2u);
    int32_t arrivedBefore = 0;
    for (const LoadPreview& p : s.previews) {
        ASSERT_EQ(p.image.frames.size(), 1u);
        const Frame& band = p.image.frames[0];
        ASSERT_EQ(band.width, 1000);
        ASSERT_EQ(band.height, 750);
        EXPECT_EQ(p.fullWidth, 2000);
        EXPECT_EQ(p.fullHeight, 1500);
        EXPECT_EQ(p.image.formatName, s.image.formatName) << "the details from the header at once";
        int32_t arrived = 0;
        while (arrived < band.height && band.pixels[(static_cast<size_t>(arrived) * band.width) * 4 + 3] == 255) ++arrived;
        EXPECT_GT(arrived, arrivedBefore) << "each band adds rows";
        EXPECT_LT(arrived, band.height) << "the whole picture comes as the full stage";
        for (int32_t y = arrived; y < band.height; ++y) {
            ASSERT_EQ(band.pixels[(static_cast<size_t>(y) * band.width + band.width / 2) * 4 + 3], 0) << "row " << y;
        }
        // The rows that arrived: the full picture's 2 x 2 blocks averaged.
        int worst = 0;
        for (int32_t y = 0; y < arrived; ++y) {
            for (int32_t x = 0; x < band.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += full.pixels[((static_cast<size_t>(y) * 2 + dy) * full.width + x * 2 + dx) * 4 + c];
                    worst = std::max(worst, std::abs(band.pixels[(static_cast<size_t>(y) * band.width + x) * 4 + c] - (sum + 2) / 4));
                }
            }
        }
        EXPECT_EQ(worst, 0);
        arrivedBefore = arrived;
    }
}

TEST(FormatPreviews, CancelledAfterTheFirstBandOrThumbnailLeavesNothing) {
    if (!source().made || !haveTool("heif-enc")) GTEST_SKIP() << "needs ImageMagick and heif-enc";
    const std::string png = source().dir.file("cancel_large.png"), heic = source().dir.file("cancel_thumb.heic");
    ASSERT_EQ(run("convert " + source().png + " -resize 2048x1536! " + png), 0);
    ASSERT_EQ(run("heif-enc -t 320 -q 60 " + source().png + " -o " + heic + " >/dev/null 2>&1"), 0);
    for (const std::string& file : {png, heic}) {
        SCOPED_TRACE(file);
        std::atomic<bool> cancel{false};
        LoadContext context;
        context.cancel = &cancel;
        StagedLoadRequest request;
        request.path = widePath(file);
        request.viewWidth = 800;
        request.viewHeight = 600;
        int previews = 0;
        LoadedImage image;
        std::wstring failure = L"unchanged";
        EXPECT_FALSE(loadImageStaged(request, context, [&](LoadPreview&&) {
            ++previews;
            cancel.store(true);
        }, image, failure));
        EXPECT_EQ(previews, 1);
        EXPECT_TRUE(image.frames.empty());
        EXPECT_TRUE(failure.empty());
    }
}

TEST(FormatPreviews, AThumbnailItemIsShownWhenItHasThePicturesShape) {
    // A phone's 320 x 240 beside 4032 x 3024 is smaller than the Exif preview rule's 1/8 each way.
    EXPECT_TRUE(previewHasPictureShape(320, 240, 4032, 3024));
    EXPECT_FALSE(previewWorthShowing(320, 240, 4032, 3024));
    EXPECT_FALSE(previewHasPictureShape(320, 180, 4032, 3024)) << "another shape";
    EXPECT_FALSE(previewHasPictureShape(0, 240, 4032, 3024));
}
