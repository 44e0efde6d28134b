// View geometry on a ViewerWindow: the portable arithmetic of geometry.h applied to the
// window's client area and display bitmap, and the display bitmap itself.
#include <cstring>

#include "core/area_scale.h"

#include "core/view_transform.h"
#include "viewer/settings.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

SIZE clientSize(HWND window) {
    RECT r{};
    if (window) GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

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
    if (viewer.window) InvalidateRect(viewer.window, nullptr, FALSE);
}

void dropScaledCache(ViewerWindow& viewer) {
    viewer.scaledBitmap.reset();
    viewer.scaledWidth = 0;
    viewer.scaledHeight = 0;
}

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
    if (viewer.fitMode == kFitManual) writeSetting(kKeyZoomPercent, std::to_wstring(zoomPercent(viewer.zoom)));
}

void rebuildDisplayBitmap(ViewerWindow& viewer) {
    dropScaledCache(viewer);
    viewer.displayBitmap.reset();
    viewer.displayBits = nullptr;
    viewer.bitmapWidth = viewer.bitmapHeight = 0;
    const auto& frames = viewer.image.frames;
    if (frames.empty()) return;
    const size_t index = viewer.frameIndex >= 0 && static_cast<size_t>(viewer.frameIndex) < frames.size()
                             ? static_cast<size_t>(viewer.frameIndex)
                             : 0;
    Frame shown;
    if (!applyViewTransform(frames[index], static_cast<int>(viewer.viewTransform), shown)) return;

    void* bits = nullptr;
    HBITMAP bitmap = createTopDownDib(nullptr, shown.width, shown.height, &bits);
    if (!bitmap) return;
    std::memcpy(bits, shown.pixels.data(), shown.pixels.size());
    viewer.displayBitmap.reset(bitmap);
    viewer.displayBits = bits;
    viewer.bitmapWidth = viewer.displayWidth = shown.width;
    viewer.bitmapHeight = viewer.displayHeight = shown.height;
    if (viewer.previewOfWidth > 0 && viewer.previewOfHeight > 0) {
        // A preview stands in for the full picture at the full picture's size.
        const bool turned = (transformOptions[viewer.viewTransform & 7] & 1) != 0;
        viewer.displayWidth = turned ? viewer.previewOfHeight : viewer.previewOfWidth;
        viewer.displayHeight = turned ? viewer.previewOfWidth : viewer.previewOfHeight;
    }
}

bool prepareBitmaps(const Frame& frame, uint32_t transform, int32_t scaledWidth, int32_t scaledHeight,
                    PreparedBitmaps& out) {
    if (frame.width < 1 || frame.height < 1 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4)
        return false;
    const uint32_t option = transformOptions[transform & 7];
    const bool turned = (option & 1) != 0;
    const int32_t w = turned ? frame.height : frame.width, h = turned ? frame.width : frame.height;
    void* bits = nullptr;
    GdiObject<HBITMAP> display(createTopDownDib(nullptr, w, h, &bits));
    if (!display) return false;
    if (option == 0) {
        std::memcpy(bits, frame.pixels.data(), frame.pixels.size());
    } else {
        int32_t ow = 0, oh = 0;
        if (!flipRotatePixels(frame.pixels.data(), frame.width, frame.height, option, bits, ow, oh)) return false;
    }
    out = PreparedBitmaps{};
    out.display = std::move(display);
    out.displayBits = bits;
    out.width = w;
    out.height = h;
    out.transform = transform & 7;
    if (scaledWidth > 0 && scaledHeight > 0) {
        void* scaledBits = nullptr;
        GdiObject<HBITMAP> scaled(createTopDownDib(nullptr, scaledWidth, scaledHeight, &scaledBits));
        const PixelsIn source{static_cast<const uint8_t*>(bits), w, h, static_cast<size_t>(w) * 4};
        const PixelsOut target{static_cast<uint8_t*>(scaledBits), scaledWidth, scaledHeight,
                               static_cast<size_t>(scaledWidth) * 4};
        if (scaled && scaleArea(source, target)) {
            out.scaled = std::move(scaled);
            out.scaledWidth = scaledWidth;
            out.scaledHeight = scaledHeight;
        }
    }
    return true;
}

void fittedDrawSize(int32_t fitMode, double zoom, int32_t W, int32_t H, int32_t w, int32_t h, int32_t& P, int32_t& Q) {
    P = Q = 0;
    if (W < 1 || H < 1 || w < 1 || h < 1) return;
    ViewState view{fitMode, zoom, 0, 0};
    refitView(view, W, H, w, h);
    if (view.zoom >= 1) return;
    const Placement place = placePicture(view, W, H, w, h);
    P = place.width;
    Q = place.height;
}

// Takes the loader's bitmaps in place of rebuildDisplayBitmap when they show the view the window
// has; false (nothing taken) otherwise.
bool adoptPreparedBitmap(ViewerWindow& viewer, PreparedBitmaps* prepared) {
    if (!prepared || !prepared->display || prepared->transform != (viewer.viewTransform & 7)) return false;
    dropScaledCache(viewer);
    viewer.displayBitmap = std::move(prepared->display);
    viewer.displayBits = prepared->displayBits;
    viewer.bitmapWidth = viewer.displayWidth = prepared->width;
    viewer.bitmapHeight = viewer.displayHeight = prepared->height;
    if (viewer.previewOfWidth > 0 && viewer.previewOfHeight > 0) {
        const bool turned = (transformOptions[viewer.viewTransform & 7] & 1) != 0;
        viewer.displayWidth = turned ? viewer.previewOfHeight : viewer.previewOfWidth;
        viewer.displayHeight = turned ? viewer.previewOfWidth : viewer.previewOfHeight;
    }
    return true;
}

// After the refit: the loader's scaled bitmap becomes the paint's cache when it has the size the
// paint would scale to.
void adoptPreparedScaled(ViewerWindow& viewer, PreparedBitmaps* prepared) {
    if (!prepared || !prepared->scaled || viewer.zoom >= 1) return;
    const SIZE s = clientSize(viewer.window);
    const Placement place = placePicture(viewStateOf(viewer), s.cx, s.cy, viewer.displayWidth, viewer.displayHeight);
    if (place.width != prepared->scaledWidth || place.height != prepared->scaledHeight) return;
    dropScaledCache(viewer);
    viewer.scaledBitmap = std::move(prepared->scaled);
    viewer.scaledWidth = prepared->scaledWidth;
    viewer.scaledHeight = prepared->scaledHeight;
}

void applyInitialView(ViewerWindow& viewer) { applyInitialView(viewer, nullptr); }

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
    viewer.showFlags = showFlags;
    if (!viewer.loaded) return;
    setViewState(viewer, viewForShowFlags(viewer.image.enlargeToFit, showFlags, viewer.zoom));
    dropScaledCache(viewer);
    refit(viewer);
    invalidate(viewer);
}

}  // namespace lumora
