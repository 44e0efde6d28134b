// View geometry: fit modes, zoom limits and anchor, pan clamping, the initial view and the
// source span drawn when up-scaling.
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/geometry.h"

using namespace lumora;

namespace {

ViewState mode(int32_t fitMode, double zoom = 1.0) {
    ViewState v;
    v.fitMode = fitMode;
    v.zoom = zoom;
    v.panX = 7;
    v.panY = -3;
    return v;
}

// The picture point (unrounded) under a window point.
double pictureX(const ViewState& v, int32_t W, int32_t w, double x) { return (x - ((W - w * v.zoom) / 2 + v.panX)) / v.zoom; }
double pictureY(const ViewState& v, int32_t H, int32_t h, double y) { return (y - ((H - h * v.zoom) / 2 + v.panY)) / v.zoom; }

}  // namespace

TEST(Geometry, FitModesFor100By50In400By400) {
    ViewState shrink = mode(kFitShrinkOnly, 0.3);
    EXPECT_TRUE(refitView(shrink, 400, 400, 100, 50));
    EXPECT_EQ(shrink.zoom, 1.0);
    EXPECT_EQ(shrink.panX, 0.0);
    EXPECT_EQ(shrink.panY, 0.0);
    const Placement p0 = placePicture(shrink, 400, 400, 100, 50);
    EXPECT_EQ(p0.rect(), (PixelRect{150, 175, 250, 225}));

    ViewState fit = mode(kFitAlways);
    EXPECT_TRUE(refitView(fit, 400, 400, 100, 50));
    EXPECT_EQ(fit.zoom, 4.0);  // limited by the width
    EXPECT_EQ(placePicture(fit, 400, 400, 100, 50).rect(), (PixelRect{0, 100, 400, 300}));
    EXPECT_FALSE(refitView(fit, 400, 400, 100, 50)) << "same zoom: the cache stays";

    ViewState manual = mode(kFitManual, 2.5);
    EXPECT_FALSE(refitView(manual, 400, 400, 100, 50));
    EXPECT_EQ(manual.zoom, 2.5);
    EXPECT_EQ(manual.panX, 7.0);

    // Large pictures shrink in both fit modes; nothing happens without a picture or a client area.
    ViewState big = mode(kFitShrinkOnly);
    refitView(big, 400, 300, 1600, 900);
    EXPECT_EQ(big.zoom, 0.25);
    ViewState none = mode(kFitAlways, 0.7);
    EXPECT_FALSE(refitView(none, 400, 300, 0, 10));
    EXPECT_FALSE(refitView(none, 0, 300, 10, 10));
    EXPECT_FALSE(refitView(none, 400, -1, 10, 10));
    EXPECT_EQ(none.zoom, 0.7);
}

TEST(Geometry, PlacementRoundsHalvesAwayAndKeepsOnePixel) {
    ViewState v;
    v.zoom = 0.005;
    const Placement p = placePicture(v, 101, 100, 100, 1);
    EXPECT_EQ(p.width, 1);   // round(0.5) = 1
    EXPECT_EQ(p.height, 1);  // round(0.005) = 0, at least 1
    EXPECT_EQ(p.x, 50);      // 50.25
    v.zoom = 1;
    v.panX = 0.0;
    EXPECT_EQ(placePicture(v, 100, 100, 99, 10).x, 1);  // 0.5 rounds away from zero
    v.panX = -1.0;
    EXPECT_EQ(placePicture(v, 100, 100, 99, 10).x, -1);  // -0.5 rounds away from zero
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);
    EXPECT_EQ(zoomPercent(0.125), 13);
    EXPECT_EQ(zoomPercent(0.375), 38);
    EXPECT_EQ(zoomPercent(1.2), 120);
}

TEST(Geometry, ZoomLimits) {
    EXPECT_EQ(limitManualZoom(60 * kKeyZoomStep), 64.0);
    EXPECT_EQ(limitManualZoom(0.02 / kKeyZoomStep), 0.02);
    EXPECT_EQ(limitManualZoom(0.02), 0.02);
    EXPECT_EQ(limitManualZoom(0.0), 0.02);
    EXPECT_EQ(limitManualZoom(-5.0), 0.02);
    EXPECT_EQ(limitManualZoom(std::nan("")), 0.02);
    EXPECT_EQ(limitManualZoom(3.0), 3.0);

    ViewState v = mode(kFitAlways, 60);
    zoomViewAt(v, v.zoom * kKeyZoomStep, 200, 150, 400, 300, 10, 10);
    EXPECT_EQ(v.zoom, 64.0);
    EXPECT_EQ(v.fitMode, kFitManual);
    zoomViewAt(v, 0.02 / kKeyZoomStep, 200, 150, 400, 300, 10, 10);
    EXPECT_EQ(v.zoom, 0.02);
}

TEST(Geometry, WheelZoomKeepsThePointUnderTheMouse) {
    // A 1000 x 800 picture in a 400 x 300 window, panned; the anchor is off-centre.
    const int32_t W = 400, H = 300, w = 1000, h = 800;
    ViewState v = mode(kFitShrinkOnly, 1.0);
    v.panX = 120;
    v.panY = -90;
    const int32_t ax = 100, ay = 50;
    const double beforeX = pictureX(v, W, w, ax), beforeY = pictureY(v, H, h, ay);
    zoomViewAt(v, v.zoom * kWheelZoomStep, ax, ay, W, H, w, h);
    EXPECT_EQ(v.fitMode, kFitManual);
    EXPECT_DOUBLE_EQ(v.zoom, 1.2);
    EXPECT_NEAR(pictureX(v, W, w, ax), beforeX, 1e-9);
    EXPECT_NEAR(pictureY(v, H, h, ay), beforeY, 1e-9);

    // Zooming out far: once the picture is no larger than the window on an axis, it is centred.
    zoomViewAt(v, 0.35, ax, ay, W, H, w, h);  // 350 x 280 fits 400 x 300
    EXPECT_EQ(v.panX, 0.0);
    EXPECT_EQ(v.panY, 0.0);
    // Wider than the window but not taller (600 x 120 in 400 x 300): x keeps the point under the
    // anchor, y is centred.
    ViewState s = mode(kFitManual, 0.5);
    s.panX = s.panY = 0;
    const double sx = pictureX(s, W, w, 10);
    zoomViewAt(s, 0.6, 10, 10, W, H, w, 200);
    EXPECT_EQ(s.panY, 0.0);
    EXPECT_NEAR(pictureX(s, W, w, 10), sx, 1e-9);
}

TEST(Geometry, ClampPan) {
    // Manual mode, picture smaller than the window: no panning at all.
    ViewState small = mode(kFitManual, 1.0);
    small.panX = 55;
    small.panY = -40;
    clampViewPan(small, 400, 300, 100, 100);
    EXPECT_EQ(small.panX, 0.0);
    EXPECT_EQ(small.panY, 0.0);
    // 600 wide in 400: at most 100 either way horizontally; 200 high in 300: centred vertically.
    ViewState wide = mode(kFitManual, 2.0);
    wide.panX = 250;
    wide.panY = 30;
    clampViewPan(wide, 400, 300, 300, 100);
    EXPECT_EQ(wide.panX, 100.0);
    EXPECT_EQ(wide.panY, 0.0);
    wide.panX = -101;
    clampViewPan(wide, 400, 300, 300, 100);
    EXPECT_EQ(wide.panX, -100.0);
    wide.panX = 42.5;
    clampViewPan(wide, 400, 300, 300, 100);
    EXPECT_EQ(wide.panX, 42.5);
}

TEST(Geometry, InitialViewFromHintAndSavedSettings) {
    const struct {
        bool enlarge;
        int32_t savedMode, savedPercent;
        int32_t fitMode;
        double zoom;  // 9 = unchanged
    } cases[] = {
        {false, -1, 0, kFitShrinkOnly, 9},   // fresh settings: the hint
        {true, -1, 0, kFitAlways, 9},
        {false, 1, 0, kFitAlways, 9},        // saved fit modes win over the hint
        {true, 0, 500, kFitShrinkOnly, 9},
        {false, 2, 250, kFitManual, 2.5},
        {true, 2, 2, kFitManual, 0.02},
        {false, 2, 6400, kFitManual, 64},
        {false, 2, 1, kFitShrinkOnly, 9},    // out of range: the hint
        {true, 2, 7000, kFitAlways, 9},
        {true, 2, 0, kFitAlways, 9},
        {false, 3, 100, kFitShrinkOnly, 9},  // unknown mode: the hint
        {true, -7, 100, kFitAlways, 9},
    };
    for (const auto& c : cases) {
        const ViewState v = initialView(c.enlarge, c.savedMode, c.savedPercent, 9);
        EXPECT_EQ(v.fitMode, c.fitMode) << c.savedMode << " " << c.savedPercent;
        EXPECT_DOUBLE_EQ(v.zoom, c.zoom) << c.savedMode << " " << c.savedPercent;
        EXPECT_EQ(v.panX, 0.0);
        EXPECT_EQ(v.panY, 0.0);
    }
}

TEST(Geometry, HostShowFlagsChooseTheViewWhenNoFitModeIsSaved) {
    const struct {
        bool enlarge;
        int32_t flags;
        int32_t savedMode, savedPercent;
        int32_t fitMode;
        double zoom;  // 9 = unchanged
        bool centred;
    } cases[] = {
        {false, 2 | 32 | 64, -1, 0, kFitShrinkOnly, 9, true},  // fit larger only
        {true, 2 | 32, -1, 0, kFitAlways, 9, false},           // ...a picture that asks to be enlarged still is
        {false, 2, -1, 0, kFitAlways, 9, false},               // fit alone enlarges
        {false, 2 | 64, -1, 0, kFitAlways, 9, true},
        {false, 64, -1, 0, kFitManual, 1, true},               // neither: 100 %
        {true, 0, -1, 0, kFitManual, 1, false},
        {false, 32, -1, 0, kFitManual, 1, false},              // larger-only without fit means nothing
        {false, 2 | 1 | 4 | 8 | 16 | 128, -1, 0, kFitAlways, 9, false},  // text flags are ignored
        {false, 64, 1, 0, kFitAlways, 9, true},                // a saved fit mode wins, centring stays the host's
        {true, 2, 0, 0, kFitShrinkOnly, 9, false},
        {false, 2 | 32 | 64, 2, 250, kFitManual, 2.5, true},  // a saved manual zoom wins
        {false, 2, 2, 7000, kFitAlways, 9, false},             // out of range: the flags
        {false, 0, 5, 100, kFitManual, 1, false},              // unknown mode: the flags
    };
    for (const auto& c : cases) {
        const ViewState v = initialView(c.enlarge, c.savedMode, c.savedPercent, 9, c.flags);
        EXPECT_EQ(v.fitMode, c.fitMode) << c.flags << " " << c.savedMode;
        EXPECT_DOUBLE_EQ(v.zoom, c.zoom) << c.flags << " " << c.savedMode;
        EXPECT_EQ(v.centred, c.centred) << c.flags << " " << c.savedMode;
        EXPECT_EQ(v.panX, 0.0);
        if (c.savedMode == -1) {
            const ViewState f = viewForShowFlags(c.enlarge, c.flags, 9);
            EXPECT_EQ(f.fitMode, v.fitMode);
            EXPECT_DOUBLE_EQ(f.zoom, v.zoom);
        }
    }
}

TEST(Geometry, UncentredPictureStandsAtTheTopLeftWhereItIsSmaller) {
    ViewState v;
    v.fitMode = kFitManual;
    v.centred = false;
    // Smaller on both axes: at the corner.
    EXPECT_EQ(placePicture(v, 400, 400, 100, 50).rect(), (PixelRect{0, 0, 100, 50}));
    // Wider than the window: that axis pans as when centred (pan 0: the middle shows).
    EXPECT_EQ(placePicture(v, 400, 400, 600, 50).rect(), (PixelRect{-100, 0, 500, 50}));
    v.panX = 100;
    EXPECT_EQ(placePicture(v, 400, 400, 600, 50).rect(), (PixelRect{0, 0, 600, 50}));
    v.zoom = 2;
    v.panX = 0;
    EXPECT_EQ(placePicture(v, 400, 400, 100, 250).rect(), (PixelRect{0, -50, 200, 450}));
}

TEST(Geometry, UpscaleSpanCoversTheVisiblePartOnly) {
    // 1:1: the visible part exactly.
    ViewState one;
    Placement p = placePicture(one, 400, 400, 100, 50);
    UpscaleSpan s = upscaleSpan(p, intersect(p.rect(), {0, 0, 400, 400}), 1.0, 100, 50);
    EXPECT_EQ(s.source, (PixelRect{0, 0, 100, 50}));
    EXPECT_EQ(s.destination, (PixelRect{150, 175, 250, 225}));

    // 4x, picture hanging off the left and top: the source starts at the first partly visible
    // pixel, and the destination starts at or before the window edge.
    ViewState four;
    four.fitMode = kFitManual;
    four.zoom = 4;
    four.panX = 170;  // picture 400 wide at x = (300 - 400) / 2 + 170 = 120
    four.panY = -130;
    p = placePicture(four, 300, 200, 100, 100);
    ASSERT_EQ(p.x, 120);
    ASSERT_EQ(p.y, -230);
    const PixelRect visible = intersect(p.rect(), {0, 0, 300, 200});
    EXPECT_EQ(visible, (PixelRect{120, 0, 300, 170}));
    s = upscaleSpan(p, visible, 4.0, 100, 100);
    EXPECT_EQ(s.source, (PixelRect{0, 57, 45, 100}));  // floor(230 / 4) = 57, ceil(180 / 4) = 45
    EXPECT_EQ(s.destination, (PixelRect{120, -2, 300, 170}));
    EXPECT_LE(s.destination.left, visible.left);
    EXPECT_GE(s.destination.right, visible.right);
    EXPECT_LE(s.destination.top, visible.top);
    EXPECT_GE(s.destination.bottom, visible.bottom);

    // A zoom with fractions: every visible window pixel maps into the source span.
    ViewState odd;
    odd.zoom = 2.7;
    odd.panX = -333.3;
    odd.panY = 97.1;
    const int32_t W = 257, H = 161, w = 300, h = 80;
    p = placePicture(odd, W, H, w, h);
    const PixelRect vis = intersect(p.rect(), {0, 0, W, H});
    ASSERT_FALSE(vis.empty());
    s = upscaleSpan(p, vis, odd.zoom, w, h);
    for (int32_t x = vis.left; x < vis.right; ++x) {
        const int32_t sx = static_cast<int32_t>(std::floor((x - p.x) / odd.zoom));
        ASSERT_GE(sx, s.source.left);
        ASSERT_LT(sx, s.source.right);
    }
    EXPECT_LE(s.source.width() * odd.zoom, vis.width() + 2 * odd.zoom + 1) << "only the visible part is stretched";

    EXPECT_TRUE(upscaleSpan(p, PixelRect{}, 2.0, w, h).source.empty());
}
