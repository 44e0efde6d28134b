// View geometry on a ViewerWindow: the portable arithmetic of geometry.h applied to the
// window's client area and display bitmap, and the display bitmap itself.
#include <cstring>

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
    return {viewer.fitMode, viewer.zoom, viewer.panX, viewer.panY};
}

void setViewState(ViewerWindow& viewer, const ViewState& view) {
    viewer.fitMode = view.fitMode;
    viewer.zoom = view.zoom;
    viewer.panX = view.panX;
    viewer.panY = view.panY;
}

POINT clientCentre(HWND window) {
    const SIZE s = clientSize(window);
    return {s.cx / 2, s.cy / 2};
}

void invalidate(const ViewerWindow& viewer) {
    if (viewer.window) InvalidateRect(viewer.window, nullptr, FALSE);
}

void dropScaledCache(ViewerWindow& viewer) {
    if (viewer.scaledBitmap) DeleteObject(viewer.scaledBitmap);
    viewer.scaledBitmap = nullptr;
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
    if (viewer.displayBitmap) DeleteObject(viewer.displayBitmap);
    viewer.displayBitmap = nullptr;
    viewer.displayBits = nullptr;
    viewer.bitmapWidth = viewer.bitmapHeight = 0;
    const auto& frames = viewer.image.frames;
    if (frames.empty()) return;
    const size_t index = viewer.frameIndex >= 0 && static_cast<size_t>(viewer.frameIndex) < frames.size()
                             ? static_cast<size_t>(viewer.frameIndex)
                             : 0;
    Frame shown;
    if (!applyViewTransform(frames[index], static_cast<int>(viewer.viewTransform), shown)) return;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = shown.width;
    info.bmiHeader.biHeight = -shown.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return;
    }
    std::memcpy(bits, shown.pixels.data(), shown.pixels.size());
    viewer.displayBitmap = bitmap;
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

void applyInitialView(ViewerWindow& viewer) {
    const int32_t savedFitMode = readSetting(kKeyFitMode, -1);
    const int32_t savedZoomPercent = readSetting(kKeyZoomPercent, 0);
    setViewState(viewer, initialView(viewer.image.enlargeToFit, savedFitMode, savedZoomPercent, viewer.zoom));
    rebuildDisplayBitmap(viewer);
    refit(viewer);
}

}  // namespace lumora
