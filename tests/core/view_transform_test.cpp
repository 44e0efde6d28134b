/*
 * Checks the eight view transforms as numbers in tables, as pixels moved in a picture and as
 * single coordinates. Small frames are filled with position numbers, so a test can tell where a
 * pixel came from after it has moved. Expected pictures are not stored: they come from
 * exifDisplayTransform or from the 32-bit flipRotatePixels, and the other routines are held
 * against those. The first test ties table indexes to real pixel moves, which gives the later
 * tests on bare indexes their meaning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/view_transform.h"

using namespace lumora;

namespace {

class ViewTransforms : public testing::Test {};

// A frame whose every pixel is distinct: value = y * width + x in the first two bytes.
Frame numbered(int w, int h) {
    Frame f;
    allocateFrame(f, w, h);
    // A recognisable value that the tests look for in the output, to see that a transform carries
    // the delay along with the pixels.
    f.delayMs = 70;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            // Two bytes keep the numbers distinct up to 65536 pixels, so larger test frames would
            // repeat values. Pixel (299, 99) of a 300 wide frame is 29999, or 0x752F, stored as
            // 0x2F and then 0x75.
            const int v = y * w + x;
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = 0;
            p[3] = 255;
        }
    return f;
}

int valueAt(const Frame& f, int x, int y) {
    // The row length comes from the frame itself, so this also reads turned frames whose width and
    // height have changed places. Coordinates are not checked; callers must stay inside the frame.
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return p[0] | (p[1] << 8);
}

}  // namespace

// The constant tables are what the flip-rotator and the orientation rule do: every transform run
// on a 2 x 3 picture of distinct pixels, composed with every other, and each orientation shown by
// exifDisplayTransform, is the picture of the transform the tables name.
TEST_F(ViewTransforms, TablesFollowFromTheFlipRotatorAndTheOrientationRule) {
    struct Picture {
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        // Compares the sizes as well as the pixels, so a turned picture never equals an unturned
        // one.
        bool operator==(const Picture&) const = default;
    };
    const Picture test{{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000005u, 0xFF000006u}, 2, 3};
    auto run = [](const Picture& source, uint32_t option) {
        Picture out;
        // The routine writes into the caller's buffer, so it needs its full size first. Turning
        // keeps the pixel count, which is why the source's size fits all options.
        out.pixels.resize(source.pixels.size());
        EXPECT_TRUE(flipRotatePixels(source.pixels.data(), source.width, source.height, option, out.pixels.data(),
                                     out.width, out.height));
        return out;
    };
    Picture reference[8];
    for (int k = 0; k < 8; ++k) reference[k] = run(test, transformOptions[k]);
    // The eight pictures must differ pairwise, or a match further down could not tell which
    // transform was applied. ASSERT stops the test here because the rest would prove nothing.
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) ASSERT_EQ(reference[a] == reference[b], a == b) << a << " " << b;
    // The first argument of composeTransforms is applied first. Turning rows 12, 34, 56 right
    // gives 531, 642; turning that left restores the original, so the pair 1 and 3 must name index
    // 0.
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(run(reference[a], transformOptions[b]),
                      reference[indexOf(composeTransforms(viewTransformAt(a), viewTransformAt(b)))])
                << a << " then " << b;
    for (int o = 1; o <= 8; ++o) {
        Picture shown;
        shown.pixels.resize(test.pixels.size());
        exifDisplayTransform(test.pixels.data(), test.width, test.height, o, shown.pixels.data(), shown.width,
                             shown.height);
        EXPECT_EQ(shown, reference[indexOf(transformFromExif(o))]) << "orientation " << o;
    }
    const TransformTables& t = transformTables();
    // The loop above has just checked these orientations against pixels, so equality here ties the
    // four commands to real picture moves as well.
    EXPECT_EQ(t.rotateRight, transformFromExif(6));
    EXPECT_EQ(t.rotateLeft, transformFromExif(8));
    EXPECT_EQ(t.flipHorizontal, transformFromExif(2));
    EXPECT_EQ(t.flipVertical, transformFromExif(4));
}

TEST_F(ViewTransforms, TablesAreTheDocumentedOnes) {
    const TransformTables& t = transformTables();
    EXPECT_EQ(indexOf(t.rotateRight), 1u);
    EXPECT_EQ(indexOf(t.rotateLeft), 3u);
    EXPECT_EQ(indexOf(t.flipHorizontal), 4u);
    EXPECT_EQ(indexOf(t.flipVertical), 6u);
    // Indexed by orientation, so orientation 6 expects transform 1. The -1 entries stand at 5 and
    // 7, which the loop leaves out.
    const int expected[9] = {0, 0, 4, 2, 6, -1, 1, -1, 3};
    for (int o : {1, 2, 3, 4, 6, 8}) EXPECT_EQ(t.exifToTransform[o], expected[o]) << o;
    // Either assignment of the two diagonal mirrors passes here; the pixel comparison in the first
    // test settles which one is right.
    EXPECT_TRUE((t.exifToTransform[5] == 5 && t.exifToTransform[7] == 7) ||
                (t.exifToTransform[5] == 7 && t.exifToTransform[7] == 5));
}

TEST_F(ViewTransforms, CompositionRules) {
    const ViewTransform right = transformTables().rotateRight, left = transformTables().rotateLeft;
    const ViewTransform flipH = transformTables().flipHorizontal;
    EXPECT_EQ(composeTransforms(right, left), ViewTransform::Identity);
    ViewTransform t = ViewTransform::Identity;
    for (int i = 0; i < 4; ++i) t = composeTransforms(t, right);
    EXPECT_EQ(t, ViewTransform::Identity);
    for (uint32_t start = 0; start < 8; ++start) {
        const ViewTransform s = viewTransformAt(start);
        // A mirror undoes itself whatever came before it, so the check runs from all eight
        // starting transforms.
        EXPECT_EQ(composeTransforms(composeTransforms(s, flipH), flipH), s) << start;
    }
    // Mirroring and turning do not commute: the two orders give the two diagonal mirrors, 5 and 7.
    // Taking the minimum and maximum accepts them in either order.
    const uint32_t a = indexOf(composeTransforms(flipH, right)), b = indexOf(composeTransforms(right, flipH));
    EXPECT_NE(a, b);
    EXPECT_EQ(std::min(a, b), 5u);
    EXPECT_EQ(std::max(a, b), 7u);
    // A number from elsewhere counts by its low three bits only.
    EXPECT_EQ(composeTransforms(viewTransformAt(indexOf(right) + 8), viewTransformAt(indexOf(left) + 16)),
              ViewTransform::Identity);
    // The names are the transforms the commands compose.
    EXPECT_EQ(right, ViewTransform::TurnRight);
    EXPECT_EQ(left, ViewTransform::TurnLeft);
    EXPECT_EQ(flipH, ViewTransform::Mirror);
    EXPECT_EQ(transformTables().flipVertical, ViewTransform::TurnHalfMirror);
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(turnsSideways(viewTransformAt(k)), k == 1 || k == 3 || k == 5 || k == 7) << k;
}

TEST_F(ViewTransforms, OrientationRoundTrip) {
    // Numbers outside 1 to 8 fall back to Identity. They cannot be recovered afterwards, since
    // Identity always becomes orientation 1.
    EXPECT_EQ(transformFromExif(0), ViewTransform::Identity);
    EXPECT_EQ(transformFromExif(9), ViewTransform::Identity);
    EXPECT_EQ(exifFromTransform(ViewTransform::Identity), 1);
    for (int o = 1; o <= 8; ++o) EXPECT_EQ(exifFromTransform(transformFromExif(o)), o) << o;
}

// Every transform agrees with the orientation display rule it stands for, on a picture big enough
// to cross several blocks of the blocked copy.
TEST_F(ViewTransforms, ApplyMatchesTheOrientationRuleOnLargePictures) {
    // 39000 pixels still fit the two-byte numbering, so a pixel put in the wrong place cannot pass
    // as the right one.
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

TEST_F(ViewTransforms, CornerPixelsOfTheNamedTransforms) {
    const Frame src = numbered(300, 100);
    Frame turned;
    ASSERT_TRUE(applyViewTransform(src, ViewTransform::TurnRight, turned));
    EXPECT_EQ(turned.width, 100);
    EXPECT_EQ(turned.height, 300);
    // A right turn sends (x, y) to (height - 1 - y, x). With a height of 100, the top left pixel
    // lands at (99, 0).
    EXPECT_EQ(valueAt(turned, 99, 0), valueAt(src, 0, 0));
    Frame mirrored;
    ASSERT_TRUE(applyViewTransform(src, ViewTransform::Mirror, mirrored));
    EXPECT_EQ(mirrored.width, 300);
    EXPECT_EQ(valueAt(mirrored, 0, 0), valueAt(src, 299, 0));
    Frame same;
    ASSERT_TRUE(applyViewTransform(src, ViewTransform::Identity, same));
    EXPECT_EQ(same.pixels, src.pixels);
    EXPECT_EQ(same.delayMs, src.delayMs);
    Frame broken;
    EXPECT_FALSE(applyViewTransform(Frame(), ViewTransform::TurnRight, broken));
}

namespace {

// Value of pixel `x` of a row of `bits`-bit pixels, packed from the high bit.
uint64_t pixelValue(const uint8_t* row, int x, uint32_t bits) {
    if (bits < 8) {
        const int perByte = 8 / static_cast<int>(bits);
        // The leftmost pixel sits in the highest bits. For 2-bit pixels and x = 5, the byte is 1
        // and the shift is (4 - 1 - 1) * 2 = 4, which selects the second pair from the top.
        return (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1u << bits) - 1);
    }
    uint64_t v = 0;  // the first eight bytes are enough to tell the test's pixels apart
    for (uint32_t b = 0; b < std::min<uint32_t>(bits / 8, 8); ++b) v |= static_cast<uint64_t>(row[x * (bits / 8) + b]) << (8 * b);
    return v;
}

}  // namespace

TEST_F(ViewTransforms, RowsOfEveryPixelSizeMoveLikeWholePixels) {
    // 13 x 6 pixels, rows padded with bytes of 0xEE: every size a decoder delivers, against the
    // 32-bit flip-rotator run on the pixels' positions.
    const int w = 13, h = 6;
    for (uint32_t bits : {1u, 2u, 4u, 8u, 24u, 48u, 128u}) {
        // Rows lie further apart than their pixels need, so code that ignored the stride would
        // pick up padding.
        const size_t stride = rowBytes(w, bits) + 3;
        std::vector<uint8_t> source(stride * h, 0xEE);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = source.data() + y * stride;
            // Small pixels are ORed into their byte, so the 0xEE fill has to be cleared first.
            // Larger pixels overwrite their bytes and need no clearing.
            if (bits < 8) std::fill(row, row + rowBytes(w, bits), 0);
            for (int x = 0; x < w; ++x) {
                const unsigned n = static_cast<unsigned>(y * w + x) * 37 + 11;  // pseudo-random per position
                if (bits < 8) {
                    const int perByte = 8 / static_cast<int>(bits);
                    // With 4-bit pixels, position 2 gives n = 85, or 0x55; its low four bits, 5,
                    // go to the high half of byte 1 as 0x50.
                    row[x / perByte] |= static_cast<uint8_t>((n & ((1u << bits) - 1)) << ((perByte - 1 - x % perByte) * bits));
                } else {
                    for (uint32_t b = 0; b < bits / 8; ++b) row[x * (bits / 8) + b] = static_cast<uint8_t>(n >> (b % 3 * 4));
                    // The 78 positions fit in one byte, so this makes whole-byte pixels unique.
                    // Smaller pixels have too few values for that and may repeat.
                    row[x * (bits / 8)] = static_cast<uint8_t>(y * w + x);
                }
            }
        }
        std::vector<uint32_t> positions(w * h);
        // Each pixel holds its own index, so after the move the picture lists the source position
        // of each output pixel.
        for (int i = 0; i < w * h; ++i) positions[i] = static_cast<uint32_t>(i);
        for (uint32_t option : transformOptions) {
            std::vector<uint32_t> moved(positions.size());
            int32_t mw = 0, mh = 0;
            ASSERT_TRUE(flipRotatePixels(positions.data(), w, h, option, moved.data(), mw, mh));
            const size_t outStride = rowBytes(mw, bits) + 1;
            // The extra byte per row is a guard, and the non-zero fill exposes unused bits that
            // were left unwritten.
            std::vector<uint8_t> out(outStride * mh, 0x5A);
            int32_t ow = 0, oh = 0;
            ASSERT_TRUE(flipRotateRows(source.data(), stride, w, h, bits, option, out.data(), outStride, ow, oh));
            ASSERT_EQ(ow, mw);
            ASSERT_EQ(oh, mh);
            for (int y = 0; y < oh; ++y) {
                const uint8_t* row = out.data() + y * outStride;
                for (int x = 0; x < ow; ++x) {
                    const uint32_t from = moved[y * ow + x];
                    // An index splits back into row and column by the source width: 30 is row 2,
                    // column 4.
                    ASSERT_EQ(pixelValue(row, x, bits), pixelValue(source.data() + from / w * stride, from % w, bits))
                        << bits << " bpp, option " << option << ", pixel " << x << "," << y;
                }
                if (bits < 8 && (ow * bits) % 8 != 0) {
                    // Thirteen 1-bit pixels leave three spare bits in the second byte, mask 7. The
                    // fill 0x5A has one of them set, so they are zero only if the routine cleared
                    // them.
                    const unsigned unused = 8 - (ow * bits) % 8;
                    EXPECT_EQ(row[rowBytes(ow, bits) - 1] & ((1u << unused) - 1), 0u) << "bits past the last pixel";
                }
                EXPECT_EQ(row[outStride - 1], 0x5A) << "the padding byte is not the row's";
            }
        }
    }
    // Source and output use separate halves of the buffer. The last three calls use 8-bit pixels
    // and each spoils one other argument.
    std::vector<uint8_t> buffer(64);
    int32_t ow = 0, oh = 0;
    EXPECT_FALSE(flipRotateRows(buffer.data(), 8, 4, 2, 12, 1, buffer.data() + 32, 8, ow, oh)) << "12 bits";
    EXPECT_FALSE(flipRotateRows(buffer.data(), 3, 4, 2, 8, 1, buffer.data() + 32, 8, ow, oh)) << "short source rows";
    EXPECT_FALSE(flipRotateRows(buffer.data(), 8, 4, 2, 8, 1, buffer.data() + 32, 1, ow, oh)) << "short turned rows";
    EXPECT_FALSE(flipRotateRows(buffer.data(), 8, 4, 2, 8, 5, buffer.data() + 32, 8, ow, oh)) << "no such option";
}

// Every pixel of the picture shown through each transform leads back to the stored pixel that
// applyViewTransform put there, and from there forward again.
TEST_F(ViewTransforms, ShownPixelsLeadBackToTheStoredOnes) {
    // Unequal sides make a mix-up of width and height visible.
    const int w = 7, h = 4;
    const Frame stored = numbered(w, h);
    for (uint32_t k = 0; k < 8; ++k) {
        const ViewTransform t = viewTransformAt(k);
        Frame shown;
        ASSERT_TRUE(applyViewTransform(stored, t, shown));
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                // Both mapping functions take the stored size, even when the shown picture is
                // turned. For a right turn the shown picture is 4 x 7, and its pixel (0, 0) comes
                // from stored (0, 3).
                const PixelPoint from = storedPixelOf(t, w, h, {x, y});
                // Must come before valueAt, which would read outside the pixels for a bad
                // coordinate.
                ASSERT_TRUE(from.x >= 0 && from.x < w && from.y >= 0 && from.y < h) << "transform " << k;
                EXPECT_EQ(valueAt(stored, from.x, from.y), valueAt(shown, x, y)) << "transform " << k << " at " << x << "," << y;
                const PixelPoint back = shownPixelOf(t, w, h, from);
                EXPECT_EQ(back, (PixelPoint{x, y})) << "transform " << k;
            }
        }
    }
}
