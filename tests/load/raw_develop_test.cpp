// Camera RAW in the loader: a DNG written here is developed by LibRaw as the full picture; the
// staged load shows its embedded JPEG preview first, then the half-size development when that
// covers the view, both upright; thumbnails come from the preview while there is one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/view_transform.h"
#include "decoders/raw_libraw.h"
#include "dng_writer.h"
#include "load/dispatcher.h"
#include "load/raw_develop.h"
#include "load/staged_load.h"
#include "load/thumbnail.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// The picture's scene at previewWidth x previewHeight as a JPEG by cjpeg (as a camera embeds one).
std::vector<uint8_t> scenePreview(const TempDir& dir, const DngPicture& spec, int previewWidth, int previewHeight) {
    // Binary PPM: a text header with size and maximum value, then three bytes per pixel, row by
    // row from the top.
    std::string ppm = "P6\n" + std::to_string(previewWidth) + " " + std::to_string(previewHeight) + "\n255\n";
    for (int y = 0; y < previewHeight; ++y)
        for (int x = 0; x < previewWidth; ++x) {
            // Preview coordinates are scaled up to the picture's before sampling, so both show the
            // same scene. With an 80-wide preview of a 400-wide picture, x = 79 samples column
            // 395, still inside.
            const auto c = dngScene(x * spec.width / previewWidth, y * spec.height / previewHeight, spec.width, spec.height);
            // Values are clamped to 0..1 first, as anything outside would wrap around when
            // narrowed to a byte; 0.5 becomes lround(127.5) = 128.
            for (double v : c) ppm += static_cast<char>(std::lround(std::min(1.0, std::max(0.0, v)) * 255));
        }
    writeText(dir.file("preview.ppm"), ppm);
    // An empty vector reports that cjpeg failed. The file names are fixed, so a later call in the
    // same directory overwrites the earlier preview.
    if (run("cjpeg -quality 90 -outfile " + dir.file("preview.jpg") + " " + dir.file("preview.ppm")) != 0) return {};
    return readBytes(dir.file("preview.jpg"));
}

struct Stage {
    int32_t width, height, fullWidth, fullHeight;
    uint32_t orientation;
};

}  // namespace

TEST(RawLoad, TheFullPictureIsDevelopedByLibRaw) {
    if (!rawDevelopAvailable()) GTEST_SKIP() << "needs LibRaw";
    TempDir dir;
    DngPicture spec;
    spec.width = 120;
    spec.height = 80;
    // Orientation 8 is a quarter turn, yet the frame is expected at 120 x 80: the loader reports
    // the turn and leaves the pixels as stored.
    spec.orientation = 8;
    writeBytes(dir.file("shot.dng"), writeDng(spec));
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(dir.file("shot.dng")), true, image, failure)) << toUtf8(failure);
    EXPECT_EQ(image.formatName, kRawDevelopedFormatName);
    EXPECT_EQ(image.orientation, 8u);
    EXPECT_FALSE(image.isRawPreview);
    EXPECT_FALSE(image.hasTransparency);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 120);
    EXPECT_EQ(image.frames[0].height, 80);
}

// Previews in order: the embedded JPEG (when it has the picture's shape and at least 1/8 of its
// size), then the half-size development when it covers the view at fit; each upright with the
// picture's upright size. The full development comes last, in stored orientation.
TEST(RawLoad, StagedLoadShowsThePreviewThenTheHalfSizeThenTheFullPicture) {
    if (!rawDevelopAvailable() || !haveTool("cjpeg")) GTEST_SKIP() << "needs LibRaw and cjpeg";
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t orientation;
        int previewWidth, previewHeight;  // 0: no preview embedded
        int32_t viewWidth, viewHeight;
        std::vector<Stage> stages;
        // The embedded preview and the half-size development can both be 200 x 150, so sizes alone
        // cannot tell which one arrived; this flag turns on a comparison of pixels.
        bool halfLast;  // the last stage is the half-size development
    };
    // The picture: 400 x 300 photosites, half size 200 x 150.
    const Case cases[] = {
        {"small view", 1, 200, 150, 160, 120, {{200, 150, 400, 300, 1}, {200, 150, 400, 300, 1}}, true},
        {"turned a quarter", 6, 200, 150, 120, 160, {{150, 200, 300, 400, 1}, {150, 200, 300, 400, 1}}, true},
        {"view larger than half", 1, 200, 150, 1000, 800, {{200, 150, 400, 300, 1}}, false},
        {"preview of another shape", 1, 160, 160, 160, 120, {{200, 150, 400, 300, 1}}, true},
        {"preview too small", 3, 40, 30, 160, 120, {{200, 150, 400, 300, 1}}, true},
        {"no preview", 1, 0, 0, 160, 120, {{200, 150, 400, 300, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngPicture spec;
        spec.width = 400;
        spec.height = 300;
        spec.orientation = c.orientation;
        // spec is new for each case, so with a width of 0 it keeps no preview from the case
        // before.
        if (c.previewWidth > 0) spec.jpegPreview = scenePreview(dir, spec, c.previewWidth, c.previewHeight);
        const std::string path = dir.file("shot.dng");
        writeBytes(path, writeDng(spec));

        StagedLoadRequest request;
        request.path = widePath(path);
        request.viewWidth = c.viewWidth;
        request.viewHeight = c.viewHeight;
        std::vector<Stage> seen;
        std::vector<std::vector<uint8_t>> previewPixels;
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImageStaged(
            request,
            [&](LoadPreview&& p) {
                // A failed ASSERT inside the lambda leaves the lambda, not the test. Nothing is
                // recorded then, and the count checked after the load shows it.
                ASSERT_EQ(p.image.frames.size(), 1u);
                const Frame& f = p.image.frames[0];
                seen.push_back({f.width, f.height, p.fullWidth, p.fullHeight, p.image.orientation});
                // The pixels are copied because they are compared after the load has returned,
                // when the preview passed to the callback is gone.
                previewPixels.push_back(f.pixels);
            },
            image, failure))
            << toUtf8(failure);
        // Must stop the test on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(seen.size(), c.stages.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].width, c.stages[i].width) << i;
            EXPECT_EQ(seen[i].height, c.stages[i].height) << i;
            EXPECT_EQ(seen[i].fullWidth, c.stages[i].fullWidth) << i;
            EXPECT_EQ(seen[i].fullHeight, c.stages[i].fullHeight) << i;
            EXPECT_EQ(seen[i].orientation, c.stages[i].orientation) << i;
        }
        EXPECT_EQ(image.formatName, kRawDevelopedFormatName);
        EXPECT_EQ(image.orientation, c.orientation);
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, 400);
        EXPECT_EQ(image.frames[0].height, 300);
        // The last stand-in handed out when half size covers the view is that development, upright.
        if (c.halfLast) {
            LoadedImage half;
            RawDevelopOptions options;
            options.halfSize = true;
            // The file is developed again, directly, to get the expected pixels. The bytes are a
            // temporary that lives until the end of this statement, so the view on them is valid
            // for this call and no longer.
            ASSERT_TRUE(developRaw(ByteView(readBytes(path)), options, half, failure));
            Frame upright;
            ASSERT_TRUE(applyViewTransform(half.frames[0], transformFromExif(static_cast<int32_t>(c.orientation)), upright));
            EXPECT_EQ(previewPixels.back(), upright.pixels);
        }
    }
}

TEST(RawLoad, ThumbnailsComeFromTheEmbeddedPreviewWhileThereIsOne) {
    if (!rawDevelopAvailable() || !haveTool("cjpeg")) GTEST_SKIP() << "needs LibRaw and cjpeg";
    TempDir dir;
    DngPicture spec;
    spec.width = 400;
    spec.height = 300;
    spec.orientation = 6;
    // Written before jpegPreview is set, so the two files differ only in the embedded preview.
    writeBytes(dir.file("bare.dng"), writeDng(spec));
    spec.jpegPreview = scenePreview(dir, spec, 80, 60);
    writeBytes(dir.file("preview.dng"), writeDng(spec));
    Frame fromPreview, developed;
    ASSERT_TRUE(makeThumbnail(widePath(dir.file("preview.dng")), 200, 200, fromPreview));
    EXPECT_EQ(fromPreview.width, 60) << "the 80 x 60 preview, turned upright, is not enlarged";
    EXPECT_EQ(fromPreview.height, 80);
    // Without a preview the 400 x 300 picture, upright 300 x 400, is fitted into 200 x 200: the
    // height sets the scale of 1/2, giving 150 x 200.
    ASSERT_TRUE(makeThumbnail(widePath(dir.file("bare.dng")), 200, 200, developed));
    EXPECT_EQ(developed.width, 150) << "the developed picture, upright";
    EXPECT_EQ(developed.height, 200);
}

// The picture is turned upright and fitted into the view, and the result must not exceed the half
// size turned the same way. The sizes are filled in by hand, so no file and no LibRaw are needed.
TEST(RawLoad, HalfSizeCoversTheViewWhenTheFittedPictureIsNoLarger) {
    struct Case {
        int32_t width, height, halfWidth, halfHeight;
        uint32_t orientation;
        int32_t viewWidth, viewHeight;
        // A 1920 x 1080 view fits 6000 x 4000 as 1620 x 1080, within 3000 x 2000. With orientation
        // 6 the upright picture is 4000 x 6000, so a 3000 x 2001 view gives 1334 x 2001, within
        // 2000 x 3000, although the view is wider than the half size. A 3002 x 4000 view gives a
        // width of 3002, two pixels too many. An empty view is not covered. For odd sizes the half
        // is rounded up: 101 x 75 has 51 x 38, which covers a view of just that size.
        bool covers;
    } cases[] = {
        {6000, 4000, 3000, 2000, 1, 1920, 1080, true},   {6000, 4000, 3000, 2000, 1, 3000, 2000, true},
        {6000, 4000, 3000, 2000, 1, 3001, 2001, false},  {6000, 4000, 3000, 2000, 6, 2000, 3000, true},
        {6000, 4000, 3000, 2000, 6, 3000, 2001, true},   {6000, 4000, 3000, 2000, 1, 3002, 4000, false},
        {6000, 4000, 3000, 2000, 8, 2001, 3001, false},  {6000, 4000, 6000, 4000, 1, 1920, 1080, true},
        {6000, 4000, 3000, 2000, 1, 0, 0, false},        {101, 75, 51, 38, 1, 51, 38, true},
    };
    for (const Case& c : cases) {
        RawPictureInfo info;
        info.width = c.width;
        info.height = c.height;
        info.halfWidth = c.halfWidth;
        info.halfHeight = c.halfHeight;
        info.orientation = c.orientation;
        EXPECT_EQ(halfSizeCoversView(info, c.viewWidth, c.viewHeight), c.covers)
            << c.width << "x" << c.height << " o" << c.orientation << " in " << c.viewWidth << "x" << c.viewHeight;
    }
}
