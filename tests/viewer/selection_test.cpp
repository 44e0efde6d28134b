// The pixel under the pointer, its colour text, and the selection's grips, drags and crops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/view_transform.h"
#include "viewer/selection.h"

using namespace lumora;

namespace {

// A picture whose pixels carry their own position: blue = x, green = y, opaque.
Frame positions(int w, int h) {
    Frame f;
    EXPECT_TRUE(allocateFrame(f, w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    return f;
}

const uint8_t* pixelOf(const Frame& f, int x, int y) { return f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4; }

}  // namespace

// The client pixel's centre decides: at 400 % each picture pixel is a 4 x 4 square from the
// placement's corner on; outside the placed picture there is none.
TEST(PixelUnderPointer, SquaresOfTheZoomFromThePlacement) {
    const Placement place{10, 20, 40, 12};  // a 10 x 3 picture at 400 %
    struct Case {
        int x, y;
        bool inside;
        PixelPoint pixel;
    };
    const Case cases[] = {
        {10, 20, true, {0, 0}}, {13, 23, true, {0, 0}}, {14, 23, true, {1, 0}}, {49, 31, true, {9, 2}},
        {50, 31, false, {}},    {9, 20, false, {}},     {10, 32, false, {}},    {29, 27, true, {4, 1}},
    };
    for (const Case& c : cases) {
        PixelPoint p{-1, -1};
        EXPECT_EQ(pictureAtClient(place, 4.0, 10, 3, c.x, c.y, p), c.inside) << c.x << "," << c.y;
        if (c.inside) {
            EXPECT_EQ(p, c.pixel) << c.x << "," << c.y;
        }
    }
    EXPECT_EQ(clampedPictureAtClient(place, 4.0, 10, 3, -100, 500), (PixelPoint{0, 2}));
    EXPECT_EQ(clampedPictureAtClient(place, 4.0, 10, 3, 500, -5), (PixelPoint{9, 0}));
    // At 50 % two picture pixels share a screen pixel: the one under its centre is the second of them.
    const Placement half{0, 0, 5, 2};
    PixelPoint p;
    ASSERT_TRUE(pictureAtClient(half, 0.5, 10, 4, 2, 1, p));
    EXPECT_EQ(p, (PixelPoint{5, 3}));
    EXPECT_EQ(clientRectOf(place, 4.0, PixelRect{1, 1, 3, 2}), (PixelRect{14, 24, 22, 28}));
}

// Under every view transform, the pixel under the pointer in the picture as shown leads to the
// stored pixel that carries the same position, and its colour to the frame's own.
TEST(PixelUnderPointer, FileOrientationUnderEveryTransform) {
    const Frame stored = positions(6, 4);
    for (const ViewTransform t : kViewTransforms) {
        Frame shown;
        ASSERT_TRUE(applyViewTransform(stored, t, shown));
        const Placement place{0, 0, shown.width * 4, shown.height * 4};
        for (int y = 0; y < place.height; y += 3) {
            for (int x = 0; x < place.width; x += 3) {
                PixelPoint p;
                ASSERT_TRUE(pictureAtClient(place, 4.0, shown.width, shown.height, x, y, p));
                const PixelPoint s = storedPixelOf(t, stored.width, stored.height, p);
                const uint8_t* seen = pixelOf(shown, p.x, p.y);
                EXPECT_EQ(s, (PixelPoint{seen[0], seen[1]})) << "transform " << indexOf(t);
            }
        }
    }
}

TEST(PixelUnderPointer, ColourTexts) {
    struct Case {
        uint8_t bgra[4];
        StraightColour straight;
        const wchar_t* hex;
    };
    // Premultiplied as the decoders do ((c x a + 127) / 255): opaque, half-transparent white and
    // red, fully transparent.
    const Case cases[] = {
        {{0x10, 0x80, 0xFE, 255}, {0xFE, 0x80, 0x10, 255}, L"#FE8010"},
        {{128, 128, 128, 128}, {255, 255, 255, 128}, L"#FFFFFF"},
        {{0, 0, 64, 64}, {255, 0, 0, 64}, L"#FF0000"},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, L"#000000"},
    };
    for (const Case& c : cases) {
        const StraightColour s = straightColourOf(c.bgra);
        EXPECT_EQ(s, c.straight) << static_cast<int>(c.bgra[3]);
        EXPECT_EQ(hexColourText(s), c.hex);
    }
    EXPECT_EQ(pixelValueText({12, 3}, {255, 0, 0, 64}), L"x 12, y 3   RGBA 255, 0, 0, 64   #FF0000");
}

TEST(Selection, RectBetweenAnyTwoCornersWithinThePicture) {
    EXPECT_EQ(rectBetween({5, 6}, {2, 1}, 10, 10), (PixelRect{2, 1, 6, 7}));
    EXPECT_EQ(rectBetween({3, 3}, {3, 3}, 10, 10), (PixelRect{3, 3, 4, 4}));
    EXPECT_EQ(rectBetween({-4, 8}, {20, 30}, 10, 10), (PixelRect{0, 8, 10, 10}));
    EXPECT_EQ(rectText(PixelRect{2, 1, 6, 7}), L"4 \u00D7 6 at 2, 1");
}

TEST(Selection, GripsOnTheEdgesCornersAndInside) {
    const PixelRect r{100, 100, 200, 150};
    struct Case {
        int x, y;
        SelectionGrip grip;
    };
    const Case cases[] = {
        {100, 120, SelectionGrip::Left},       {97, 120, SelectionGrip::Left},     {199, 120, SelectionGrip::Right},
        {150, 100, SelectionGrip::Top},        {150, 149, SelectionGrip::Bottom},  {101, 101, SelectionGrip::TopLeft},
        {199, 100, SelectionGrip::TopRight},   {100, 149, SelectionGrip::BottomLeft},
        {201, 151, SelectionGrip::BottomRight}, {150, 125, SelectionGrip::Move},   {150, 160, SelectionGrip::None},
        {90, 120, SelectionGrip::None},
    };
    for (const Case& c : cases) EXPECT_EQ(gripAt(r, c.x, c.y, 4), c.grip) << c.x << "," << c.y;
    // A tiny selection on screen is moved, not resized.
    EXPECT_EQ(gripAt(PixelRect{10, 10, 14, 14}, 12, 12, 4), SelectionGrip::Move);
    EXPECT_EQ(gripAt(PixelRect{}, 0, 0, 4), SelectionGrip::None);
}

TEST(Selection, DragsStayInsideThePictureAndKeepAPixel) {
    const PixelRect s{10, 10, 30, 20};
    struct Case {
        SelectionGrip grip;
        int dx, dy;
        PixelRect result;
    };
    const Case cases[] = {
        {SelectionGrip::Move, 5, -3, {15, 7, 35, 17}},
        {SelectionGrip::Move, 500, 500, {80, 40, 100, 50}},  // stopped by the right and bottom edges
        {SelectionGrip::Move, -500, -5, {0, 5, 20, 15}},
        {SelectionGrip::Left, -4, 9, {6, 10, 30, 20}},
        {SelectionGrip::Left, 100, 0, {29, 10, 30, 20}},  // never past the opposite edge
        {SelectionGrip::Right, 200, 0, {10, 10, 100, 20}},
        {SelectionGrip::Top, 0, -50, {10, 0, 30, 20}},
        {SelectionGrip::Bottom, 0, -50, {10, 10, 30, 11}},
        {SelectionGrip::TopLeft, 2, 3, {12, 13, 30, 20}},
        {SelectionGrip::BottomRight, -5, 5, {10, 10, 25, 25}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dragSelection(s, c.grip, c.dx, c.dy, 100, 50), c.result) << static_cast<int>(c.grip);
    }
}

// A selection of the picture as shown covers, in the stored picture, exactly the pixels that the
// view transform moved into it; and back.
TEST(Selection, StoredRectUnderEveryTransform) {
    const Frame stored = positions(9, 5);
    for (const ViewTransform t : kViewTransforms) {
        Frame shown;
        ASSERT_TRUE(applyViewTransform(stored, t, shown));
        const PixelRect sel{1, 2, shown.width - 1, shown.height - 1};
        const PixelRect back = storedRectOf(t, 9, 5, sel);
        int minX = 99, minY = 99, maxX = -1, maxY = -1;
        for (int y = sel.top; y < sel.bottom; ++y) {
            for (int x = sel.left; x < sel.right; ++x) {
                const uint8_t* p = pixelOf(shown, x, y);
                minX = std::min<int>(minX, p[0]);
                maxX = std::max<int>(maxX, p[0]);
                minY = std::min<int>(minY, p[1]);
                maxY = std::max<int>(maxY, p[1]);
            }
        }
        EXPECT_EQ(back, (PixelRect{minX, minY, maxX + 1, maxY + 1})) << "transform " << indexOf(t);
        EXPECT_EQ(back.width() * back.height(), sel.width() * sel.height()) << "transform " << indexOf(t);
        EXPECT_EQ(shownRectOf(t, 9, 5, back), sel) << "transform " << indexOf(t);
    }
}

TEST(Selection, CropTakesTheRectangleAndRefusesOneOutside) {
    const Frame f = positions(8, 6);
    Frame out;
    ASSERT_TRUE(cropFrame(f, PixelRect{2, 1, 5, 4}, out));
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(pixelOf(out, x, y)[0], x + 2);
            EXPECT_EQ(pixelOf(out, x, y)[1], y + 1);
        }
    }
    EXPECT_FALSE(cropFrame(f, PixelRect{2, 1, 9, 4}, out));
    EXPECT_FALSE(cropFrame(f, PixelRect{-1, 0, 2, 2}, out));
    EXPECT_FALSE(cropFrame(f, PixelRect{}, out));
}

TEST(Selection, CropQuestionTellsWhereTheBlocksMovedTheCorner) {
    const PixelRect selection{37, 21, 87, 61};
    EXPECT_EQ(cropQuestionText(L"a.jpg", selection, selection, 16, 16, false),
              L"Crop a.jpg losslessly to 50 \u00D7 40 at 37, 21 and overwrite it?");
    const PixelRect aligned{32, 16, 87, 61};
    EXPECT_EQ(cropQuestionText(L"a.jpg", selection, aligned, 16, 8, true),
              L"Crop a.jpg losslessly to 55 \u00D7 45 at 32, 16 and overwrite it?\n\n"
              L"A JPEG is cut at whole blocks of 16 \u00D7 8 pixels: the crop widens to the "
              L"block edges, so the selection 50 \u00D7 40 at 37, 21 becomes 55 \u00D7 45 at 32, 16.\n\n"
              L"The rotation shown is not saved with the crop: the file keeps its own orientation.");
}
