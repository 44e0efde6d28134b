// The viewer window's message handler: painting, sizing, the transient-message timer, wheel
// zoom and drag panning. Keys go back to the host's Lister window.
#include <windowsx.h>

#include <algorithm>

#include "viewer/viewer_win.h"

namespace lumora {

namespace {

void postToLister(const ViewerWindow& viewer, UINT message, WPARAM wParam, LPARAM lParam) {
    if (viewer.listerWindow) PostMessageW(viewer.listerWindow, message, wParam, lParam);
}

void onWheel(ViewerWindow& viewer, WPARAM wParam, LPARAM lParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(viewer.window, &p);
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    const int dpi = viewer.fontDpi ? static_cast<int>(viewer.fontDpi) : 96;
    if (viewer.detailsShown && p.x < MulDiv(640, dpi, 96)) {
        int32_t scroll = viewer.detailsScroll + (delta > 0 ? -3 : 3);
        scroll = std::min<int32_t>(scroll, static_cast<int32_t>(viewer.detailsLines.size()) - 1);
        viewer.detailsScroll = std::max<int32_t>(scroll, 0);
        invalidate(viewer);
        return;
    }
    if (!viewer.loaded) return;
    zoomAt(viewer, delta > 0 ? viewer.zoom * kWheelZoomStep : viewer.zoom / kWheelZoomStep, p.x, p.y);
}

}  // namespace

LRESULT handleViewerMessage(ViewerWindow* viewer, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerWindow& v = *viewer;
    switch (message) {
        case WM_SIZE:
            if (v.loaded) {
                refit(v);
                if (v.fitMode == kFitManual) clampPan(v);
            }
            invalidate(v);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            if (dc) paint(v, dc);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEACTIVATE:
            SetFocus(window);
            return MA_ACTIVATE;
        case WM_GETDLGCODE:
            return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            postToLister(v, message, wParam, lParam);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            v.dragging = true;
            SetCapture(window);
            v.dragStartX = GET_X_LPARAM(lParam);
            v.dragStartY = GET_Y_LPARAM(lParam);
            v.dragPanX = v.panX;
            v.dragPanY = v.panY;
            return 0;
        case WM_MOUSEMOVE:
            if (v.dragging) {
                v.panX = v.dragPanX + (GET_X_LPARAM(lParam) - v.dragStartX);
                v.panY = v.dragPanY + (GET_Y_LPARAM(lParam) - v.dragStartY);
                clampPan(v);
                invalidate(v);
            }
            return 0;
        case WM_LBUTTONUP:
            v.dragging = false;
            ReleaseCapture();
            return 0;
        case WM_MOUSEWHEEL:
            onWheel(v, wParam, lParam);
            return 0;
        case WM_TIMER:
            if (wParam == kMessageTimer) {
                KillTimer(window, kMessageTimer);
                v.message.clear();
                invalidate(v);
            }
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            destroyViewer(viewer);
            return DefWindowProcW(window, message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace lumora
