/*
 * Checks the eight view transforms, numbered 0 to 7: their table values, how two of them compose,
 * how they map to and from Exif orientations, and what applying them does to a picture. The
 * fixture builds the tables before each test body runs. The picture tests start from frames whose
 * pixels carry their own index, so a pixel that lands in the wrong place shows up as a wrong
 * number.
 */
#include <gtest/gtest.h>

#include "save/view_transform.h"

using namespace lumora;

namespace {

class ViewTransform : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(buildTransformTables()); }
};

// A frame whose every pixel is distinct: value = y * width + x in the first two bytes.
Frame numbered(int w, int h) {
    Frame f;
    allocateFrame(f, w, h);
    f.delayMs = 70;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            // Two bytes keep the values distinct up to 65536 pixels. The last pixel of a 300 x 130
            // frame is 38999 (0x9857), stored as 0x57 then 0x98, and valueAt puts it together
            // again.
            const int v = y * w + x;
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = 0;
            p[3] = 255;
        }
    return f;
}

int valueAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return p[0] | (p[1] << 8);
}

}  // namespace

TEST_F(ViewTransform, TablesAreTheDocumentedOnes) {
    const TransformTables& t = transformTables();
    EXPECT_EQ(t.rotateRight, 1);
    EXPECT_EQ(t.rotateLeft, 3);
    EXPECT_EQ(t.flipHorizontal, 4);
    EXPECT_EQ(t.flipVertical, 6);
    const int expected[9] = {0, 0, 4, 2, 6, -1, 1, -1, 3};
    // Orientations 5 and 7 are left out here because the check below accepts them either way
    // round; their -1 entries are never compared.
    for (int o : {1, 2, 3, 4, 6, 8}) EXPECT_EQ(t.exifToTransform[o], expected[o]) << o;
    EXPECT_TRUE((t.exifToTransform[5] == 5 && t.exifToTransform[7] == 7) ||
                (t.exifToTransform[5] == 7 && t.exifToTransform[7] == 5));
}

TEST_F(ViewTransform, CompositionRules) {
    const int right = transformTables().rotateRight, left = transformTables().rotateLeft;
    const int flipH = transformTables().flipHorizontal;
    EXPECT_EQ(composeTransforms(right, left), 0);
    int t = 0;
    for (int i = 0; i < 4; ++i) t = composeTransforms(t, right);
    EXPECT_EQ(t, 0);
    for (int start = 0; start < 8; ++start)
        EXPECT_EQ(composeTransforms(composeTransforms(start, flipH), flipH), start) << start;
    // A mirror and a quarter turn do not commute: the two orders give the two transforms 5 and 7,
    // and min and max accept either assignment.
    const int a = composeTransforms(flipH, right), b = composeTransforms(right, flipH);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::min(a, b), 5);
    EXPECT_EQ(std::max(a, b), 7);
    // Low three bits only.
    EXPECT_EQ(composeTransforms(right + 8, left + 16), 0);
}

TEST_F(ViewTransform, OrientationRoundTrip) {
    // Values just outside 1 to 8 fall back to the identity, transform 0.
    EXPECT_EQ(transformFromExif(0), 0);
    EXPECT_EQ(transformFromExif(9), 0);
    EXPECT_EQ(exifFromTransform(0), 1);
    for (int o = 1; o <= 8; ++o) EXPECT_EQ(exifFromTransform(transformFromExif(o)), o) << o;
}

// Every transform agrees with the orientation display rule it stands for, on a picture big enough
// to cross several blocks of the blocked copy.
TEST_F(ViewTransform, ApplyMatchesTheOrientationRuleOnLargePictures) {
    // Unequal sides make a missed swap of width and height fail.
    const Frame src = numbered(300, 130);
    for (int o = 1; o <= 8; ++o) {
        Frame out;
        ASSERT_TRUE(applyViewTransform(src, transformFromExif(o), out));
        std::vector<uint8_t> expected(src.pixels.size());
        int32_t ew = 0, eh = 0;
        exifDisplayTransform(reinterpret_cast<const uint32_t*>(src.pixels.data()), src.width, src.height, o,
                             reinterpret_cast<uint32_t*>(expected.data()), ew, eh);
        EXPECT_EQ(out.width, ew) << o;
        EXPECT_EQ(out.height, eh) << o;
        EXPECT_EQ(out.pixels, expected) << "orientation " << o;
        EXPECT_EQ(out.delayMs, 70u);
    }
}

TEST_F(ViewTransform, CornerPixelsOfTheNamedTransforms) {
    const Frame src = numbered(300, 100);
    Frame turned;
    ASSERT_TRUE(applyViewTransform(src, 1, turned));
    EXPECT_EQ(turned.width, 100);
    EXPECT_EQ(turned.height, 300);
    // A right turn moves (x, y) to (height - 1 - y, x), so the top left pixel ends at (99, 0).
    EXPECT_EQ(valueAt(turned, 99, 0), valueAt(src, 0, 0));
    Frame mirrored;
    ASSERT_TRUE(applyViewTransform(src, 4, mirrored));
    EXPECT_EQ(mirrored.width, 300);
    EXPECT_EQ(valueAt(mirrored, 0, 0), valueAt(src, 299, 0));
    Frame same;
    ASSERT_TRUE(applyViewTransform(src, 0, same));
    EXPECT_EQ(same.pixels, src.pixels);
    EXPECT_EQ(same.delayMs, src.delayMs);
    Frame broken;
    EXPECT_FALSE(applyViewTransform(Frame(), 1, broken));
}
