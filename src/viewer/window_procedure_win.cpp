// The viewer window's window procedure: keys, mouse, wheel, the context menu, the timers and the
// batch worker's messages. Keys the viewer does not use go back to the host's Lister window, so
// the host's own shortcuts keep working while the viewer has the focus.
#include "viewer/window_procedure_win.h"

#include <windowsx.h>

#include "viewer/commands_win.h"
#include "viewer/keys.h"
#include "viewer/loader_win.h"
#include "viewer/navigation.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/selection_win.h"
#include "viewer/view_win.h"

namespace lumora {

namespace {

int trackWithPlatform(HMENU menu, UINT flags, int x, int y, HWND owner) {
    return static_cast<int>(TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr));
}

void setTimerWithPlatform(HWND window, UINT periodMs) { SetTimer(window, kFrameTimer, periodMs, nullptr); }

void killTimerWithPlatform(HWND window) { KillTimer(window, kFrameTimer); }

void postToLister(const ViewerWindow& viewer, UINT message, WPARAM wParam, LPARAM lParam) {
    if (viewer.listerWindow) PostMessageW(viewer.listerWindow, message, wParam, lParam);
}

bool keyDown(int key) { return GetKeyState(key) < 0; }

void onKeyDown(ViewerWindow& viewer, WPARAM wParam, LPARAM lParam) {
    // Esc stops a running save instead of closing Lister; otherwise it drops a selection first,
    // and without one it closes Lister as before.
    if (wParam == VK_ESCAPE && !keyDown(VK_CONTROL) && !keyDown(VK_MENU) && cancelSave(viewer)) return;
    if (wParam == VK_ESCAPE && activeSelection(viewer) && !keyDown(VK_CONTROL) && !keyDown(VK_MENU)) {
        dropSelection(viewer);
        return;
    }
    const KeyAction action = actionForKey(static_cast<uint32_t>(wParam), keyDown(VK_CONTROL), keyDown(VK_SHIFT),
                                          keyDown(VK_MENU));
    switch (action.effect) {
        case KeyEffect::RunCommand:
            runCommand(viewer, commandId(action.command));
            break;
        case KeyEffect::BatchMenu:
            showBatchMenu(viewer);
            break;
        case KeyEffect::Step:
            stepFrameOrPage(viewer, action.delta);
            break;
        case KeyEffect::PostToLister:
            postToLister(viewer, WM_KEYDOWN, wParam, lParam);
            break;
    }
}

void onWheel(ViewerWindow& viewer, WPARAM wParam, LPARAM lParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(viewer.window, &p);
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    const int dpi = viewer.fontDpi ? static_cast<int>(viewer.fontDpi) : 96;
    // Only x is tested: the details panel spans the left 630 pixels at 96 DPI.
    if (viewer.detailsShown && p.x < MulDiv(640, dpi, 96)) {
        viewer.detailsScroll = scrollDetails(viewer.detailsScroll, delta, viewer.detailsLines.size());
        invalidate(viewer);
        return;
    }
    if (!viewer.loaded) return;
    zoomAt(viewer, delta > 0 ? viewer.zoom * kWheelZoomStep : viewer.zoom / kWheelZoomStep, p.x, p.y);
}

// Tilting the wheel or scrolling sideways on a touchpad: a wheel notch (120) moves the picture
// 64 pixels at 96 DPI, to the left for a positive delta (the view goes right). The pan clamp
// keeps a picture no wider than the window where it stands.
void onHorizontalWheel(ViewerWindow& viewer, WPARAM wParam) {
    if (!viewer.loaded) return;
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    const int dpi = viewer.fontDpi ? static_cast<int>(viewer.fontDpi) : 96;
    viewer.panX -= MulDiv(delta, MulDiv(64, dpi, 96), WHEEL_DELTA);
    clampPan(viewer);
    invalidate(viewer);
}

// Pinch and two-finger pan. A pinch zooms about the point between the fingers by the ratio of
// their distances from one message to the next; a pan moves the picture with the fingers.
// Returns false for gestures left to the system (which then makes mouse messages of taps).
bool onGesture(ViewerWindow& viewer, LPARAM lParam) {
    const ViewerPlatformCalls& calls = viewerPlatformCalls();
    const HGESTUREINFO handle = reinterpret_cast<HGESTUREINFO>(lParam);
    GESTUREINFO info{};
    info.cbSize = sizeof(info);
    if (!calls.gestureInfo(handle, &info)) return false;
    if (info.dwID != GID_ZOOM && info.dwID != GID_PAN) return false;
    POINT p{info.ptsLocation.x, info.ptsLocation.y};
    ScreenToClient(viewer.window, &p);
    const double distance = static_cast<double>(info.ullArguments & 0xFFFFFFFFu);
    const bool begins = (info.dwFlags & GF_BEGIN) != 0;
    if (viewer.loaded && !begins) {
        if (info.dwID == GID_ZOOM && viewer.gestureDistance > 0 && distance > 0) {
            zoomAt(viewer, viewer.zoom * distance / viewer.gestureDistance, p.x, p.y);
        } else if (info.dwID == GID_PAN) {
            viewer.panX += p.x - viewer.gestureX;
            viewer.panY += p.y - viewer.gestureY;
            clampPan(viewer);
            invalidate(viewer);
        }
    }
    viewer.gestureDistance = distance;
    viewer.gestureX = p.x;
    viewer.gestureY = p.y;
    calls.closeGesture(handle);
    return true;
}

void onContextMenu(ViewerWindow& viewer, LPARAM lParam) {
    int32_t x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    if (x == -1 && y == -1) {  // opened from the keyboard
        RECT r{};
        GetWindowRect(viewer.window, &r);
        x = (r.left + r.right) / 2;
        y = (r.top + r.bottom) / 2;
    }
    showContextMenu(viewer, x, y);
}

void onDoubleClick(ViewerWindow& viewer, LPARAM lParam) {
    if (!viewer.loaded) return;
    if (doubleClickFits(viewer.fitMode, viewer.zoom)) {
        viewer.fitMode = kFitAlways;
        refit(viewer);
        saveViewSettings(viewer);
        invalidate(viewer);
        return;
    }
    zoomAt(viewer, 1.0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
}

}  // namespace

namespace {

template <class Function>
Function user32Function(const char* name) {
    const HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user, name))) : nullptr;
}

}  // namespace

BOOL platformGestureInfo(HGESTUREINFO gesture, GESTUREINFO* info) {
    using GetInfo = BOOL(WINAPI*)(HGESTUREINFO, PGESTUREINFO);
    static const GetInfo get = user32Function<GetInfo>("GetGestureInfo");
    return get ? get(gesture, info) : FALSE;
}

void platformCloseGesture(HGESTUREINFO gesture) {
    using Close = BOOL(WINAPI*)(HGESTUREINFO);
    static const Close close = user32Function<Close>("CloseGestureInfoHandle");
    if (close) close(gesture);
}

ViewerPlatformCalls& viewerPlatformCalls() {
    static ViewerPlatformCalls calls{trackWithPlatform, setTimerWithPlatform, killTimerWithPlatform};
    return calls;
}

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
            onKeyDown(v, wParam, lParam);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            postToLister(v, message, wParam, lParam);
            return 0;
        case WM_CONTEXTMENU:
            onContextMenu(v, lParam);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            if (beginSelectionDrag(v, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), (wParam & MK_SHIFT) != 0)) {
                SetCapture(window);
                return 0;
            }
            v.dragging = true;
            SetCapture(window);
            v.dragStartX = GET_X_LPARAM(lParam);
            v.dragStartY = GET_Y_LPARAM(lParam);
            v.dragPanX = v.panX;
            v.dragPanY = v.panY;
            return 0;
        case WM_MOUSEMOVE:
            onPointerMoved(v, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (continueSelectionDrag(v, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) return 0;
            if (v.dragging) {
                v.panX = v.dragPanX + (GET_X_LPARAM(lParam) - v.dragStartX);
                v.panY = v.dragPanY + (GET_Y_LPARAM(lParam) - v.dragStartY);
                clampPan(v);
                invalidate(v);
            }
            return 0;
        case WM_LBUTTONUP:
            endSelectionDrag(v);
            v.dragging = false;
            ReleaseCapture();
            return 0;
        case WM_MOUSELEAVE:
            onPointerLeft(v);
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                POINT p{};
                GetCursorPos(&p);
                ScreenToClient(window, &p);
                if (selectionCursor(v, p.x, p.y)) return TRUE;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_LBUTTONDBLCLK:
            onDoubleClick(v, lParam);
            return 0;
        case WM_MOUSEWHEEL:
            onWheel(v, wParam, lParam);
            return 0;
        case WM_MOUSEHWHEEL:
            onHorizontalWheel(v, wParam);
            return 0;
        case WM_GESTURE:
            if (onGesture(v, lParam)) return 0;
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_DPICHANGED_AFTERPARENT:
            // The Lister window moved to a monitor of another scale: the fonts, status band and
            // panels are made again for it at the next paint.
            v.fontDpi = 0;
            v.uiFont.reset();
            v.monoFont.reset();
            invalidate(v);
            return 0;
        case WM_TIMER:
            if (wParam == kFrameTimer) {
                onFrameTimer(v);
            } else if (wParam == kMessageTimer) {
                KillTimer(window, kMessageTimer);
                v.message.clear();
                invalidate(v);
            }
            return 0;
        case kBatchProgressMessage:
            onBatchProgress(v);
            return 0;
        case kBatchFinishedMessage:
            onBatchFinished(v);
            return 0;
        case kLoadStageMessage:
            onLoadStage(v, wParam);
            return 0;
        case kSaveMessage:
            onSaveMessage(v, wParam, lParam);
            return 0;
        case kSavingQueryMessage:
            return saveRunning(v) ? 1 : 0;
        case kLoadingQueryMessage:
            return v.loading ? 1 : 0;
        case kBitmapWidthQueryMessage:
            return v.displayBits ? v.bitmapWidth : 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            destroyViewer(viewer);
            return DefWindowProcW(window, message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace lumora
