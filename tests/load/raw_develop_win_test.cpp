// Camera RAW under Wine through LibRaw's Windows build: the staged load of a DNG written here shows
// the embedded JPEG preview (decoded by WIC) and then the half-size development, both upright,
// before the full picture; the thumbnail comes from the preview.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/view_transform.h"
#include "decoders/raw_libraw.h"
#include "dng_writer.h"
#include "load/staged_load.h"
#include "load/thumbnail.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

TEST(RawLoadWine, PreviewThenHalfSizeThenTheDevelopedPicture) {
    ASSERT_TRUE(rawDevelopAvailable()) << "the Windows build links LibRaw";
    TempDir dir;
    DngPicture spec;
    spec.width = 400;
    spec.height = 300;
    spec.orientation = 6;
    spec.jpegPreview = readBytes(generatedFixture("dng_preview.jpg"));
    ASSERT_FALSE(spec.jpegPreview.empty());
    const std::string path = dir.file("shot.dng");
    writeBytes(path, writeDng(spec));

    StagedLoadRequest request;
    request.path = widePath(path);
    request.viewWidth = 120;
    request.viewHeight = 160;
    struct Seen {
        int32_t width, height, fullWidth, fullHeight;
        std::vector<uint8_t> pixels;
    };
    std::vector<Seen> seen;
    LoadedImage image;
    std::wstring failure;
    ASSERT_TRUE(loadImageStaged(
        request,
        [&](LoadPreview&& p) {
            ASSERT_EQ(p.image.frames.size(), 1u);
            const Frame& f = p.image.frames[0];
            EXPECT_EQ(p.image.orientation, 1u) << "stand-ins are upright";
            seen.push_back({f.width, f.height, p.fullWidth, p.fullHeight, f.pixels});
        },
        image, failure));
    ASSERT_EQ(seen.size(), 2u) << "the embedded preview, then the half-size development";
    for (const Seen& s : seen) {
        EXPECT_EQ(s.width, 150);
        EXPECT_EQ(s.height, 200);
        EXPECT_EQ(s.fullWidth, 300);
        EXPECT_EQ(s.fullHeight, 400);
    }
    EXPECT_EQ(image.formatName, kRawDevelopedFormatName);
    EXPECT_EQ(image.orientation, 6u);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(image.frames[0].width, 400);
    EXPECT_EQ(image.frames[0].height, 300);

    // The second stand-in is the half-size development itself, turned upright.
    LoadedImage half;
    RawDevelopOptions options;
    options.halfSize = true;
    ASSERT_TRUE(developRaw(ByteView(readBytes(path)), options, half, failure));
    Frame upright;
    ASSERT_TRUE(applyViewTransform(half.frames[0], transformFromExif(6), upright));
    EXPECT_EQ(seen[1].pixels, upright.pixels);

    Frame thumbnail;
    ASSERT_TRUE(makeThumbnail(widePath(path), 100, 100, thumbnail));
    EXPECT_EQ(thumbnail.width, 75) << "from the 200 x 150 preview, upright";
    EXPECT_EQ(thumbnail.height, 100);
}
