// Thumbnails against pictures made by ImageMagick and tagged by exiftool: the fitted size, the
// colours of each quadrant, the Exif orientation, transparency on white, the Exif preview used
// only when it covers the size with the picture's shape, and files that are no picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "load/thumbnail.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Colour at (x, y) of a thumbnail as 0xRRGGBB; every pixel must be opaque.
uint32_t rgbAt(const Frame& f, int x, int y) {
    // Four bytes a pixel in the order blue, green, red, alpha, with rows packed at width * 4 and
    // no padding. The row is widened to size_t before the multiplication, so the offset cannot
    // overflow an int. Nothing checks the bounds, so x and y must lie inside the frame.
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so fits only
    // functions returning void.
    EXPECT_EQ(p[3], 255) << x << "," << y;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Compares channel by channel, with the tolerance inclusive: 0xFF8080 and 0xFF7E80 are near at 2
// but not at 1. Each channel becomes an int before the subtraction, since an unsigned difference
// would wrap around instead of going negative.
bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    }
    return true;
}

// Same 0xRRGGBB layout as rgbAt returns. The pure green is called lime, as in ImageMagick, where
// "green" is the darker 0x008000.
constexpr uint32_t kRed = 0xFF0000, kLime = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kWhite = 0xFFFFFF;

// Quadrants red | lime over blue | yellow, width x height, written by ImageMagick.
std::string quadrants(const TempDir& dir, const std::string& name, int width, int height) {
    // Integer halves: an odd width or height would give a picture one pixel smaller than asked
    // for, so callers pass even sizes.
    const std::string size = std::to_string(width / 2) + "x" + std::to_string(height / 2);
    const std::string path = dir.file(name);
    // +append joins two tiles side by side and -append stacks the two rows. The doubled
    // backslashes leave one for the shell, which would otherwise take the parentheses as its own.
    // The extension of the name picks the file format.
    EXPECT_EQ(run("convert \\( -size " + size + " xc:red -size " + size + " xc:lime +append \\) \\( -size " + size +
                  " xc:blue -size " + size + " xc:yellow +append \\) -append +repage -quality 95 " + path),
              0);
    return path;
}

// The centres of the four quadrants of a thumbnail, top-left, top-right, bottom-left, bottom-right.
std::vector<uint32_t> quadrantCentres(const Frame& f) {
    // Quarter points stay far from the seams, where scaling and JPEG loss mix neighbouring
    // colours. At 200 x 133 they are x 50 and 150, y 33 and 99, with the seams near 100 and 66.
    const int x0 = f.width / 4, x1 = f.width * 3 / 4, y0 = f.height / 4, y1 = f.height * 3 / 4;
    return {rgbAt(f, x0, y0), rgbAt(f, x1, y0), rgbAt(f, x0, y1), rgbAt(f, x1, y1)};
}

// `want` must hold four colours in the order of quadrantCentres, as they are indexed without a
// check.
void expectQuadrants(const Frame& f, const std::vector<uint32_t>& want, int tolerance, const std::string& what) {
    const std::vector<uint32_t> got = quadrantCentres(f);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(near(got[i], want[i], tolerance)) << what << " quadrant " << i << ": " << std::hex << got[i];
}

}  // namespace

TEST(Thumbnail, FittedSizeKeepsTheShapeAndNeverEnlarges) {
    struct Case {
        int w, h, maxW, maxH, outW, outH;
    };
    // The tighter side sets the scale and the other is rounded to nearest: 6000 x 4000 in 256
    // gives 170.67, so 171, while 300 x 200 in 200 gives 133.33, so 133. 401 x 200 in 200 x 100 is
    // bound by its width, and 99.75 becomes 100. A side that would round to 0 stays 1, but an
    // empty box or picture gives 0 x 0.
    for (const Case c : {Case{300, 200, 200, 200, 200, 133}, Case{200, 300, 200, 200, 133, 200},
                         Case{6000, 4000, 256, 256, 256, 171}, Case{100, 50, 200, 200, 100, 50},
                         Case{200, 200, 200, 200, 200, 200}, Case{10000, 1, 100, 100, 100, 1},
                         Case{1, 10000, 100, 100, 1, 100}, Case{401, 200, 200, 100, 200, 100},
                         Case{300, 200, 0, 100, 0, 0}, Case{0, 200, 100, 100, 0, 0}}) {
        // Starting at -1 shows that the 0 x 0 results are really written.
        int32_t w = -1, h = -1;
        thumbnailSize(c.w, c.h, c.maxW, c.maxH, w, h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    }
}

TEST(Thumbnail, LandscapePortraitAndRotatedJpegs) {
    if (!haveTool("convert") || !haveTool("exiftool")) GTEST_SKIP();
    TempDir dir;
    struct Case {
        std::string name;
        int width, height;
        int orientation;  // 0: no tag written
        // Size after the orientation is applied, so a quarter turn swaps the sides.
        int outW, outH;
        std::vector<uint32_t> quadrants;
    };
    // Orientations 6 and 8 turn 600 x 400 into 400 x 600, which fits 200 x 200 as 133 x 200.
    // Orientation 3 is a half turn: the shape stays and opposite corners trade places.
    const std::vector<Case> cases = {
        {"landscape.jpg", 600, 400, 0, 200, 133, {kRed, kLime, kBlue, kYellow}},
        {"portrait.jpg", 400, 600, 0, 133, 200, {kRed, kLime, kBlue, kYellow}},
        // Turned a quarter clockwise for viewing: the stored bottom-left comes to the top-left.
        {"rot6.jpg", 600, 400, 6, 133, 200, {kBlue, kRed, kYellow, kLime}},
        {"rot3.jpg", 600, 400, 3, 200, 133, {kYellow, kBlue, kLime, kRed}},
        {"rot8.jpg", 600, 400, 8, 133, 200, {kLime, kYellow, kRed, kBlue}},
        // Small enough to keep its size, DCT scale 8.
        {"small.jpg", 120, 80, 0, 120, 80, {kRed, kLime, kBlue, kYellow}},
    };
    for (const Case& c : cases) {
        const std::string path = quadrants(dir, c.name, c.width, c.height);
        // With -n exiftool takes the orientation as its raw number instead of a description.
        if (c.orientation) {
            ASSERT_EQ(run("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) + " " + path), 0);
        }
        Frame thumb;
        ASSERT_TRUE(makeThumbnail(widePath(path), 200, 200, thumb)) << c.name;
        EXPECT_EQ(thumb.width, c.outW) << c.name;
        EXPECT_EQ(thumb.height, c.outH) << c.name;
        expectQuadrants(thumb, c.quadrants, 24, c.name);
    }
}

TEST(Thumbnail, TransparentPixelsLieOnWhite) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string path = dir.file("half.png");
    // Left half opaque green, right half fully transparent, bottom row half-transparent red.
    ASSERT_EQ(run("convert -size 40x40 xc:'rgb(40,160,90)' -size 40x40 xc:none +append -size 80x20 "
                  "xc:'rgba(255,0,0,0.5)' -append +repage -depth 8 PNG32:" + path),
              0);
    // The source is 80 x 60, the 40 high halves plus the 20 high band, so it is scaled by exactly
    // one half.
    Frame thumb;
    ASSERT_TRUE(makeThumbnail(widePath(path), 40, 40, thumb));
    EXPECT_EQ(thumb.width, 40);
    EXPECT_EQ(thumb.height, 30);
    EXPECT_TRUE(near(rgbAt(thumb, 5, 5), 0x28A05A, 1));
    EXPECT_EQ(rgbAt(thumb, 35, 5), kWhite);
    // Row 27 comes from about row 54, inside the red band. Half red over white keeps red at 255
    // and brings green and blue to about 128, or 0x80.
    EXPECT_TRUE(near(rgbAt(thumb, 20, 27), 0xFF8080, 2)) << std::hex << rgbAt(thumb, 20, 27);
}

TEST(Thumbnail, ExifPreviewOnlyWhenItCoversTheSizeWithThePicturesShape) {
    if (!haveTool("convert") || !haveTool("exiftool")) GTEST_SKIP();
    TempDir dir;
    // The main picture is red, its previews blue: the colour tells which one was decoded.
    const std::string main = dir.file("main.jpg");
    ASSERT_EQ(run("convert -size 1600x1200 xc:red -quality 90 " + main), 0);
    const std::string fitting = dir.file("fit.jpg"), square = dir.file("square.jpg");
    ASSERT_EQ(run("convert -size 320x240 xc:blue " + fitting), 0);
    ASSERT_EQ(run("convert -size 240x240 xc:blue " + square), 0);
    struct Case {
        std::string preview;  // empty: none
        // Used for both the width and the height of the box.
        int maxSide;
        uint32_t colour;
        int outW, outH;
    };
    // The 320 x 240 preview serves up to exactly its own size; at 400 the main picture is decoded.
    // The square preview is large enough for 200 x 150 but has another shape, so it is passed
    // over.
    for (const Case& c : {Case{fitting, 200, kBlue, 200, 150}, Case{fitting, 320, kBlue, 320, 240},
                          Case{fitting, 400, kRed, 400, 300}, Case{square, 200, kRed, 200, 150},
                          Case{"", 200, kRed, 200, 150}}) {
        // Every case reuses this name, and the copy replaces the file, so no preview carries over
        // into the case without one.
        const std::string jpg = dir.file("tagged.jpg");
        ASSERT_EQ(run("cp " + main + " " + jpg), 0);
        // "<=" makes exiftool read the tag's value from a file; the single quotes keep the shell
        // from taking it as a redirection.
        if (!c.preview.empty()) {
            ASSERT_EQ(run("exiftool -q -overwrite_original '-ThumbnailImage<=" + c.preview + "' " + jpg), 0);
        }
        Frame thumb;
        ASSERT_TRUE(makeThumbnail(widePath(jpg), c.maxSide, c.maxSide, thumb)) << c.preview << " " << c.maxSide;
        EXPECT_EQ(thumb.width, c.outW);
        EXPECT_EQ(thumb.height, c.outH);
        EXPECT_TRUE(near(rgbAt(thumb, thumb.width / 2, thumb.height / 2), c.colour, 8))
            << c.preview << " at " << c.maxSide << ": " << std::hex << rgbAt(thumb, thumb.width / 2, thumb.height / 2);
    }
}

TEST(Thumbnail, JpegIccProfileIsConvertedToSrgb) {
    const std::string profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (!haveTool("convert") || readBytes(profile).empty()) GTEST_SKIP();
    TempDir dir;
    // rgb(200, 50, 50) in Adobe RGB, 400 x 300; ImageMagick's conversion to sRGB is the reference.
    const std::string jpg = dir.file("adobe.jpg");
    // The new picture has no profile yet, so -profile only attaches this one and leaves the pixel
    // values alone. The second command finds it embedded and therefore converts.
    ASSERT_EQ(run("convert -size 400x300 xc:'rgb(200,50,50)' -quality 98 -profile " + profile + " " + jpg), 0);
    const std::string ref = dir.file("ref.ppm");
    ASSERT_EQ(run("convert " + jpg + " -profile /usr/share/color/icc/sRGB.icc -crop 1x1+200+150 +repage -depth 8 " + ref), 0);
    Rgba reference;
    ASSERT_TRUE(readPamAsRgba(ref, reference));
    // The reference is stored red first, unlike the blue-first Frame.
    const uint32_t want = (uint32_t{reference.pixels[0]} << 16) | (uint32_t{reference.pixels[1]} << 8) | reference.pixels[2];
    Frame thumb;
    ASSERT_TRUE(makeThumbnail(widePath(jpg), 100, 100, thumb));
    EXPECT_EQ(thumb.width, 100);
    EXPECT_EQ(thumb.height, 75);
    const uint32_t got = rgbAt(thumb, 50, 37);
    EXPECT_TRUE(near(got, want, 4)) << std::hex << got << " want " << want;
    // 0xC83232 is the stored rgb(200, 50, 50). Being far from it rules out a match in which
    // neither side converted anything.
    EXPECT_FALSE(near(got, 0xC83232, 10)) << "the profile was applied";
}

TEST(Thumbnail, DctScaleCoversTheThumbnail) {
    if (!haveTool("convert")) GTEST_SKIP();
    TempDir dir;
    const std::string jpg = dir.file("big.jpg");
    ASSERT_EQ(run("convert -size 1600x1200 xc:gray " + jpg), 0);
    const std::vector<uint8_t> bytes = readBytes(jpg);
    const ByteView view(bytes.data(), bytes.size());
    JpegHeader header;
    ASSERT_TRUE(readJpegHeader(view, header));
    struct Case {
        int w, h, scale;
    };
    // The scale is in eighths of 1600 x 1200: 1 gives exactly 200 x 150, and one pixel more needs
    // 2, or 400 x 300. For 801 x 601 the answer is 8 although 5/8 would cover it, as the steps
    // expected are 1, 2, 4 and 8.
    for (const Case c : {Case{200, 150, 1}, Case{201, 151, 2}, Case{400, 300, 2}, Case{800, 600, 4}, Case{801, 601, 8}}) {
        const JpegThumbnailSource source = chooseJpegThumbnailSource(view, header, c.w, c.h);
        EXPECT_FALSE(source.exifPreview);
        EXPECT_EQ(source.scaleEighths, c.scale) << c.w << "x" << c.h;
    }
}

TEST(Thumbnail, NoPictureNoThumbnail) {
    TempDir dir;
    const std::string text = dir.file("notes.txt");
    writeText(text, "not a picture at all\n");
    // Begins with the bytes of a JPEG signature, so it can fail only past that point, unlike the
    // text file. The space after the last \xFF also ends the escape, which would swallow a
    // following hex digit.
    const std::string fakeJpeg = dir.file("fake.jpg");
    writeText(fakeJpeg, "\xFF\xD8\xFF but nothing more");
    // One frame goes through all three failures and must still hold no pixels at the end.
    Frame thumb;
    EXPECT_FALSE(makeThumbnail(widePath(text), 200, 200, thumb));
    EXPECT_FALSE(makeThumbnail(widePath(fakeJpeg), 200, 200, thumb));
    EXPECT_FALSE(makeThumbnail(widePath(dir.file("missing.png")), 200, 200, thumb));
    EXPECT_TRUE(thumb.pixels.empty());
}
