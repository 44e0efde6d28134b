// View geometry on a ViewerWindow: the portable arithmetic of geometry.h applied to the
// window's client area and display pixels, and the display pixels themselves.
#include "viewer/view_win.h"

#include <new>

#include "core/area_scale.h"
#include "core/recycled_buffer.h"
#include "core/view_transform.h"
#include "viewer/paint_win.h"
#include "viewer/settings.h"

namespace lumora {

namespace {

SIZE clientSize(HWND window) {
    RECT r{};
    if (window) GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

// The geometry functions work on a ViewState, not on the window. Callers take this copy, let them
// change it and store it with setViewState; without that last step the change is lost.
ViewState viewStateOf(const ViewerWindow& viewer) {
    return {viewer.fitMode, viewer.zoom, viewer.panX, viewer.panY, viewer.centred};
}

void setViewState(ViewerWindow& viewer, const ViewState& view) {
    viewer.fitMode = view.fitMode;
    viewer.zoom = view.zoom;
    viewer.panX = view.panX;
    viewer.panY = view.panY;
    viewer.centred = view.centred;
}

POINT clientCentre(HWND window) {
    const SIZE s = clientSize(window);
    return {s.cx / 2, s.cy / 2};
}

void invalidate(const ViewerWindow& viewer) {
    // FALSE leaves the background unerased, which avoids a flash before the repaint.
    if (viewer.window) InvalidateRect(viewer.window, nullptr, FALSE);
}

void dropScaledCache(ViewerWindow& viewer) {
    // The buffer stays for the next size: fresh memory costs more than the scaling itself.
    viewer.scaledWidth = 0;
    viewer.scaledHeight = 0;
}

// Needs the display size to be set already. The scaled cache is dropped only when refitView
// reports a change, but the view is written back either way. No repaint is requested here.
void refit(ViewerWindow& viewer) {
    const SIZE s = clientSize(viewer.window);
    ViewState view = viewStateOf(viewer);
    if (refitView(view, s.cx, s.cy, viewer.displayWidth, viewer.displayHeight)) dropScaledCache(viewer);
    setViewState(viewer, view);
}

void clampPan(ViewerWindow& viewer) {
    const SIZE s = clientSize(viewer.window);
    ViewState view = viewStateOf(viewer);
    clampViewPan(view, s.cx, s.cy, viewer.displayWidth, viewer.displayHeight);
    setViewState(viewer, view);
}

// The zoom changes around the anchor point, given in client coordinates. The cached scaling
// belongs to the old zoom, so it is dropped before the repaint is requested, and the new view is
// saved at once.
void zoomAt(ViewerWindow& viewer, double zoom, int32_t anchorX, int32_t anchorY) {
    const SIZE s = clientSize(viewer.window);
    ViewState view = viewStateOf(viewer);
    zoomViewAt(view, zoom, anchorX, anchorY, s.cx, s.cy, viewer.displayWidth, viewer.displayHeight);
    setViewState(viewer, view);
    dropScaledCache(viewer);
    saveViewSettings(viewer);
    invalidate(viewer);
}

void saveViewSettings(const ViewerWindow& viewer) {
    writeSetting(kKeyFitMode, std::to_wstring(viewer.fitMode));
    // The percentage is written only for a manual zoom, so in the other fit modes the last manual
    // value stays in the file.
    if (viewer.fitMode == kFitManual) writeSetting(kKeyZoomPercent, std::to_wstring(zoomPercent(viewer.zoom)));
}

namespace {

// The display pixels' size and the size they stand for (a preview's full picture).
void setDisplaySize(ViewerWindow& viewer, int32_t width, int32_t height) {
    // Both sizes start equal and part only for a preview. A 1000 x 750 preview of a 4000 x 3000
    // picture, turned sideways, has a bitmap of 750 x 1000 and a display size of 3000 x 4000.
    viewer.bitmapWidth = viewer.displayWidth = width;
    viewer.bitmapHeight = viewer.displayHeight = height;
    if (viewer.previewOfWidth > 0 && viewer.previewOfHeight > 0) {
        // A preview stands in for the full picture at the full picture's size.
        const bool turned = turnsSideways(viewer.viewTransform);
        viewer.displayWidth = turned ? viewer.previewOfHeight : viewer.previewOfWidth;
        viewer.displayHeight = turned ? viewer.previewOfWidth : viewer.previewOfHeight;
    }
}

// The display code walks the pixels by width and height alone, so a buffer of another length must
// be refused here. The casts keep the product out of 32-bit arithmetic.
bool wellFormed(const Frame& frame) {
    return frame.width > 0 && frame.height > 0 &&
           frame.pixels.size() == static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
}

}  // namespace

size_t shownFrameIndex(const ViewerWindow& viewer) {
    const size_t n = viewer.image.frames.size();
    // An empty picture gives 0 as well, so callers must test for frames before using the index.
    return viewer.frameIndex >= 0 && static_cast<size_t>(viewer.frameIndex) < n ? static_cast<size_t>(viewer.frameIndex) : 0;
}

PixelsIn displayPixels(const ViewerWindow& viewer) {
    // The row length follows the bitmap, not the display size, which for a preview is that of the
    // full picture. The result only points at the pixels and holds until they are rebuilt or
    // replaced.
    return PixelsIn{viewer.displayBits, viewer.bitmapWidth, viewer.bitmapHeight, static_cast<size_t>(viewer.bitmapWidth) * 4};
}

// Everything is cleared first, so each early return leaves no pixels to draw rather than those of
// the previous picture. The pointer is reset before displayFrame, whose memory it may refer to.
void rebuildDisplayBitmap(ViewerWindow& viewer) {
    dropScaledCache(viewer);
    viewer.displayBits = nullptr;
    viewer.displayFrame = Frame();
    viewer.bitmapWidth = viewer.bitmapHeight = 0;
    if (viewer.image.frames.empty()) return;
    const Frame& frame = viewer.image.frames[shownFrameIndex(viewer)];
    if (!wellFormed(frame)) return;
    // In this case displayBits points into the picture's own frame, so it must be rebuilt whenever
    // the frames are replaced.
    if (viewer.viewTransform == ViewTransform::Identity) {
        // Upright as stored: the frame's own pixels are drawn.
        viewer.displayBits = frame.pixels.data();
        setDisplaySize(viewer, frame.width, frame.height);
        return;
    }
    if (!applyViewTransform(frame, viewer.viewTransform, viewer.displayFrame)) return;
    viewer.displayBits = viewer.displayFrame.pixels.data();
    setDisplaySize(viewer, viewer.displayFrame.width, viewer.displayFrame.height);
}

// Works only on its arguments and touches no window, which lets a worker run it while the GUI
// thread goes on.
bool prepareBitmaps(const Frame& frame, ViewTransform transform, int32_t scaledWidth, int32_t scaledHeight,
                    PreparedBitmaps& out) {
    if (!wellFormed(frame)) return false;
    out = PreparedBitmaps{};
    const Frame* shown = &frame;
    if (transform != ViewTransform::Identity) {
        // No room to turn it here: the GUI thread turns it when it shows it, or finds no room either.
        if (!applyViewTransform(frame, transform, out.turned)) return false;
        shown = &out.turned;
    }
    const int32_t w = shown->width, h = shown->height;
    const uint8_t* bits = shown->pixels.data();
    // Set before the scaling is tried: from here on the display pixels are usable, and a failed
    // reduction still returns true, with a scaled size of 0 x 0.
    out.ready = true;
    out.width = w;
    out.height = h;
    out.transform = transform;
    // Only a reduction is made here: the paint enlarges a smaller picture as it draws it.
    if (scaledWidth > 0 && scaledHeight > 0 && scaledWidth <= w && scaledHeight <= h) {
        try {
            out.scaled = takeRecycledBuffer(static_cast<size_t>(scaledWidth) * static_cast<size_t>(scaledHeight) * 4);
        } catch (const std::bad_alloc&) {
            return true;  // the paint scales it later
        }
        const PixelsIn source{bits, w, h, static_cast<size_t>(w) * 4};
        const PixelsOut target{out.scaled.data(), scaledWidth, scaledHeight, static_cast<size_t>(scaledWidth) * 4};
        // The scaled size is recorded only after success, so a nonzero scaledWidth always comes
        // with finished pixels.
        if (scaleAreaOnThreads(source, target, displayScalingThreads())) {
            out.scaledWidth = scaledWidth;
            out.scaledHeight = scaledHeight;
        } else {
            out.scaled.clear();
        }
    }
    return true;
}

void fittedDrawSize(int32_t fitMode, double zoom, int32_t W, int32_t H, int32_t w, int32_t h, int32_t& P, int32_t& Q) {
    P = Q = 0;
    if (W < 1 || H < 1 || w < 1 || h < 1) return;
    ViewState view{fitMode, zoom, 0, 0};
    refitView(view, W, H, w, h);
    // At a zoom of 1 or more nothing is scaled down, so the size stays 0 x 0 and prepareBitmaps,
    // given it, makes no scaled copy.
    if (view.zoom >= 1) return;
    const Placement place = placePicture(view, W, H, w, h);
    P = place.width;
    Q = place.height;
}

// Takes the loader's bitmaps in place of rebuildDisplayBitmap when they show the view the window
// has; false (nothing taken) otherwise.
bool adoptPreparedBitmap(ViewerWindow& viewer, PreparedBitmaps* prepared) {
    // Bitmaps turned for another transform are of no use; false sends applyInitialView to
    // rebuildDisplayBitmap.
    if (!prepared || !prepared->ready || prepared->transform != viewer.viewTransform) return false;
    const auto& frames = viewer.image.frames;
    const size_t index = shownFrameIndex(viewer);
    if (frames.empty() || !wellFormed(frames[index])) return false;
    dropScaledCache(viewer);
    // Untransformed pixels were not copied by the worker, so the pointer goes to the window's own
    // frame. Turned ones are moved in first, and the pointer is then taken from their new owner.
    if (prepared->transform == ViewTransform::Identity) {
        viewer.displayFrame = Frame();
        viewer.displayBits = frames[index].pixels.data();
    } else {
        viewer.displayFrame = std::move(prepared->turned);
        viewer.displayBits = viewer.displayFrame.pixels.data();
    }
    // The turned pixels may have been moved out, so the set must not be adopted a second time.
    prepared->ready = false;
    setDisplaySize(viewer, prepared->width, prepared->height);
    return true;
}

// After the refit: the loader's scaled bitmap becomes the paint's cache when it has the size the
// paint would scale to.
void adoptPreparedScaled(ViewerWindow& viewer, PreparedBitmaps* prepared) {
    if (!prepared || prepared->scaledWidth == 0 || viewer.zoom >= 1) return;
    const SIZE s = clientSize(viewer.window);
    const Placement place = placePicture(viewStateOf(viewer), s.cx, s.cy, viewer.displayWidth, viewer.displayHeight);
    // The worker scaled for a size it was given earlier; if the window now needs another, even by
    // one pixel, its copy is left unused.
    if (place.width != prepared->scaledWidth || place.height != prepared->scaledHeight) return;
    dropScaledCache(viewer);
    // The old buffer is handed back for reuse before the move replaces it.
    recycleBuffer(viewer.scaledPixels);
    viewer.scaledPixels = std::move(prepared->scaled);
    viewer.scaledWidth = prepared->scaledWidth;
    viewer.scaledHeight = prepared->scaledHeight;
}

void applyInitialView(ViewerWindow& viewer) { applyInitialView(viewer, nullptr); }

// The order matters: the view comes from the settings and flags, the bitmap then gives the display
// size, the refit needs that size, and the scaled copy can be judged only against the fitted
// placement. The default of -1 stands for a fit mode that was never saved.
void applyInitialView(ViewerWindow& viewer, PreparedBitmaps* prepared) {
    const int32_t savedFitMode = readSetting(kKeyFitMode, -1);
    const int32_t savedZoomPercent = readSetting(kKeyZoomPercent, 0);
    setViewState(viewer, initialView(viewer.image.enlargeToFit, savedFitMode, savedZoomPercent, viewer.zoom,
                                     viewer.showFlags));
    if (!adoptPreparedBitmap(viewer, prepared)) rebuildDisplayBitmap(viewer);
    refit(viewer);
    adoptPreparedScaled(viewer, prepared);
}

void applyShowFlags(ViewerWindow& viewer, int32_t showFlags) {
    // Stored before the test for a picture, so flags that arrive while nothing is loaded still
    // reach the next applyInitialView.
    viewer.showFlags = showFlags;
    if (!viewer.loaded) return;
    setViewState(viewer, viewForShowFlags(viewer.image.enlargeToFit, showFlags, viewer.zoom));
    dropScaledCache(viewer);
    refit(viewer);
    invalidate(viewer);
}

}  // namespace lumora
