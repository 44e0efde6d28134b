// The two-pass JPEG opening: which passes a picture and view get, the Exif preview taken only
// when it is large enough and of the picture's shape (thumbnails written by exiftool), the frames
// delivered in order and equal to single decodes, and cancellation between the passes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "load/jpeg_passes.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

struct Delivered {
    JpegPass pass;
    Frame frame;
};

}  // namespace

TEST(JpegPasses, PlanFollowsPictureSizeViewAndZoom) {
    struct Case {
        int32_t width, height, viewWidth, viewHeight;
        bool zoomedIn;
        bool preview;
        int fullScale;
    } cases[] = {
        {6000, 4000, 1920, 1080, false, true, 4},
        {6000, 4000, 1920, 1080, true, true, 8},
        {6000, 4000, 750, 500, false, false, 1},   // the preview would be the picture itself
        {6000, 4000, 1400, 900, false, true, 2},
        {1600, 1200, 1920, 1080, false, false, 8},  // small enough for one pass
        {1633, 1225, 800, 600, false, true, 4},     // just over two megapixels
    };
    for (const Case& c : cases) {
        JpegHeader header;
        header.width = c.width;
        header.height = c.height;
        const JpegPassPlan plan = planJpegPasses(ByteView(), header, c.viewWidth, c.viewHeight, c.zoomedIn);
        EXPECT_EQ(plan.preview, c.preview) << c.width << "x" << c.height << " in " << c.viewWidth << "x" << c.viewHeight;
        EXPECT_EQ(plan.fullScale, c.fullScale) << c.width << "x" << c.height << " in " << c.viewWidth << "x" << c.viewHeight;
        EXPECT_FALSE(plan.exifPreview);
        if (plan.preview) {
            EXPECT_EQ(plan.previewScale, 1);
        }
    }
}

TEST(JpegPasses, ExifPreviewOnlyWhenLargeEnoughAndOfThePicturesShape) {
    if (!haveTool("cjpeg") || !haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    ASSERT_EQ(run("convert -size 1800x1200 -seed 3 plasma:fractal -depth 8 ppm:" + source), 0);
    const std::string plain = dir.file("plain.jpg");
    ASSERT_EQ(run("cjpeg -quality 80 -outfile " + plain + " " + source), 0);
    struct Case {
        const char* thumbnailSize;  // ImageMagick geometry; 1/8 of the picture is 225 x 150
        bool used;
        int previewWidth;
    } cases[] = {
        {"300x200!", true, 300},
        {"226x151!", true, 226},
        {"200x133!", false, 225},   // smaller than the 1/8 scale: the DCT preview is better
        {"300x300!", false, 225},   // padded to another shape
    };
    for (const Case& c : cases) {
        const std::string jpg = dir.file("with_thumbnail.jpg");
        const std::string thumb = dir.file("thumb.jpg");
        ASSERT_EQ(run("convert " + source + " -resize " + c.thumbnailSize + " -quality 70 " + thumb), 0);
        ASSERT_EQ(run("cp " + plain + " " + jpg + " && exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb +
                      "' " + jpg),
                  0);
        const std::vector<uint8_t> bytes = readBytes(jpg);
        const ByteView view(bytes.data(), bytes.size());
        JpegHeader header;
        ASSERT_TRUE(readJpegHeader(view, header));
        const JpegPassPlan plan = planJpegPasses(view, header, 1920, 1080, false);
        ASSERT_TRUE(plan.preview);
        EXPECT_EQ(plan.exifPreview, c.used) << c.thumbnailSize;

        std::vector<Delivered> got;
        const JpegDecodeResult r =
            runJpegPasses(view, plan, nullptr, [&](JpegPass pass, Frame&& frame) { got.push_back({pass, std::move(frame)}); });
        EXPECT_EQ(r, JpegDecodeResult::Complete);
        ASSERT_EQ(got.size(), 2u) << c.thumbnailSize;
        EXPECT_EQ(got[0].pass, JpegPass::Preview);
        EXPECT_EQ(got[0].frame.width, c.previewWidth) << c.thumbnailSize;
        EXPECT_EQ(got[1].pass, JpegPass::Full);
        // The full pass is the plain decode at the covering scale.
        Frame direct;
        JpegDecodeOptions options;
        options.scaleEighths = plan.fullScale;
        ASSERT_EQ(decodeJpeg(view, options, direct), JpegDecodeResult::Complete);
        EXPECT_EQ(got[1].frame.width, direct.width);
        EXPECT_EQ(got[1].frame.pixels, direct.pixels);
    }
}

TEST(JpegPasses, CancelAfterThePreviewStopsBeforeTheFullPass) {
    if (!haveTool("cjpeg") || !haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("a.jpg");
    ASSERT_EQ(run("convert -size 2400x1600 -seed 3 plasma:fractal -depth 8 ppm:- | cjpeg -outfile " + jpg), 0);
    const std::vector<uint8_t> bytes = readBytes(jpg);
    const ByteView view(bytes.data(), bytes.size());
    JpegHeader header;
    ASSERT_TRUE(readJpegHeader(view, header));
    const JpegPassPlan plan = planJpegPasses(view, header, 640, 480, false);
    ASSERT_TRUE(plan.preview);
    EXPECT_EQ(plan.fullScale, 4);  // fitted 640 x 427: 1/4 gives 600 x 400, too small
    std::atomic<bool> cancel{false};
    std::vector<JpegPass> passes;
    const JpegDecodeResult r = runJpegPasses(view, plan, &cancel, [&](JpegPass pass, Frame&& frame) {
        passes.push_back(pass);
        EXPECT_EQ(frame.width, 300);  // 1/8 of 2400
        cancel = true;
    });
    EXPECT_EQ(r, JpegDecodeResult::Cancelled);
    EXPECT_EQ(passes, std::vector<JpegPass>{JpegPass::Preview});
}
