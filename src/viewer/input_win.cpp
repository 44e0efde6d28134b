// The viewer window's message handler: keys, mouse, wheel, the context menu, the timers and the
// batch worker's messages. Keys the viewer does not use go back to the host's Lister window, so
// the host's own shortcuts keep working while the viewer has the focus.
#include <windowsx.h>

#include "viewer/keys.h"
#include "viewer/loader_win.h"
#include "viewer/navigation.h"
#include "viewer/save_job_win.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

// With TPM_RETURNCMD in the flags the result is the chosen command's id, or 0 when nothing was
// chosen; otherwise it only tells success.
int trackWithPlatform(HMENU menu, UINT flags, int x, int y, HWND owner) {
    return static_cast<int>(TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr));
}

void setTimerWithPlatform(HWND window, UINT periodMs) { SetTimer(window, kFrameTimer, periodMs, nullptr); }

void killTimerWithPlatform(HWND window) { KillTimer(window, kFrameTimer); }

// Posted, not sent, so the viewer does not wait for the host. Without a Lister window the message
// is dropped.
void postToLister(const ViewerWindow& viewer, UINT message, WPARAM wParam, LPARAM lParam) {
    if (viewer.listerWindow) PostMessageW(viewer.listerWindow, message, wParam, lParam);
}

// GetKeyState sets the high bit while a key is down, which makes the SHORT negative. It reflects
// the state at the message being handled, not at this instant.
bool keyDown(int key) { return GetKeyState(key) < 0; }

void onKeyDown(ViewerWindow& viewer, WPARAM wParam, LPARAM lParam) {
    // Esc stops a running save instead of closing Lister.
    if (wParam == VK_ESCAPE && !keyDown(VK_CONTROL) && !keyDown(VK_MENU) && cancelSave(viewer)) return;
    // An Esc that found no save to cancel comes here too, and actionForKey hands it back to the
    // host.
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
    // Wheel messages carry screen coordinates, unlike the other mouse messages handled here, and
    // zoomAt is given client ones.
    ScreenToClient(viewer.window, &p);
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // A fontDpi of 0 counts as 96. The boundary tested below grows with it, from 640 at 96 DPI to
    // 960 at 144.
    const int dpi = viewer.fontDpi ? static_cast<int>(viewer.fontDpi) : 96;
    // Only x is tested: the details panel spans the left 630 pixels at 96 DPI.
    if (viewer.detailsShown && p.x < MulDiv(640, dpi, 96)) {
        // This comes before the loaded test, so the panel scrolls even when there is no picture.
        viewer.detailsScroll = scrollDetails(viewer.detailsScroll, delta, viewer.detailsLines.size());
        invalidate(viewer);
        return;
    }
    if (!viewer.loaded) return;
    // Only the sign of delta counts: each message is one step, however far the wheel turned.
    zoomAt(viewer, delta > 0 ? viewer.zoom * kWheelZoomStep : viewer.zoom / kWheelZoomStep, p.x, p.y);
}

void onContextMenu(ViewerWindow& viewer, LPARAM lParam) {
    // The signed macros matter on a desktop with several monitors, where screen coordinates can be
    // negative.
    int32_t x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    if (x == -1 && y == -1) {  // opened from the keyboard
        RECT r{};
        // The menu position is in screen coordinates, which GetWindowRect also returns.
        GetWindowRect(viewer.window, &r);
        x = (r.left + r.right) / 2;
        y = (r.top + r.bottom) / 2;
    }
    showContextMenu(viewer, x, y);
}

void onDoubleClick(ViewerWindow& viewer, LPARAM lParam) {
    if (!viewer.loaded) return;
    if (doubleClickFits(viewer.fitMode, viewer.zoom)) {
        // Set before the calls below so that they work from the new mode.
        viewer.fitMode = kFitAlways;
        refit(viewer);
        saveViewSettings(viewer);
        invalidate(viewer);
        return;
    }
    zoomAt(viewer, 1.0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
}

}  // namespace

// Returned by reference, so an entry assigned here is what later callers get from the table.
ViewerPlatformCalls& viewerPlatformCalls() {
    static ViewerPlatformCalls calls{trackWithPlatform, setTimerWithPlatform, killTimerWithPlatform};
    return calls;
}

// The viewer must not be null; it is dereferenced before the message is looked at.
LRESULT handleViewerMessage(ViewerWindow* viewer, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerWindow& v = *viewer;
    switch (message) {
        case WM_SIZE:
            if (v.loaded) {
                refit(v);
                // A manual zoom survives resizing, but a larger window shrinks the range the pan
                // may take.
                if (v.fitMode == kFitManual) clampPan(v);
            }
            invalidate(v);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            if (dc) paint(v, dc);
            // Called even without a dc. BeginPaint and EndPaint belong together, and skipping the
            // pair would leave the update region invalid and WM_PAINT coming back.
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background is erased, which avoids a flash before paint runs.
            return 1;
        case WM_MOUSEACTIVATE:
            SetFocus(window);
            return MA_ACTIVATE;
        case WM_GETDLGCODE:
            // Keeps a dialog-style message loop from taking keys such as the arrows or Tab for
            // itself.
            return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            onKeyDown(v, wParam, lParam);
            return 0;
        case WM_KEYUP:
        // Alt combinations go straight to the host, and returning 0 keeps DefWindowProcW from
        // acting on them too.
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            postToLister(v, message, wParam, lParam);
            return 0;
        case WM_CONTEXTMENU:
            onContextMenu(v, lParam);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            v.dragging = true;
            // Capture keeps the move and release messages coming when the pointer leaves the
            // window during a drag.
            SetCapture(window);
            v.dragStartX = GET_X_LPARAM(lParam);
            v.dragStartY = GET_Y_LPARAM(lParam);
            v.dragPanX = v.panX;
            v.dragPanY = v.panY;
            return 0;
        case WM_MOUSEMOVE:
            if (v.dragging) {
                // Computed from the start of the drag, not from the last move, so clamping loses
                // nothing. From pan 10, a drag from x = 100 to 130 asks for 40, and going back to
                // 100 gives 10 again.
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
        case WM_LBUTTONDBLCLK:
            onDoubleClick(v, lParam);
            return 0;
        case WM_MOUSEWHEEL:
            onWheel(v, wParam, lParam);
            return 0;
        case WM_TIMER:
            if (wParam == kFrameTimer) {
                onFrameTimer(v);
            } else if (wParam == kMessageTimer) {
                // Windows timers repeat until killed, so this makes the message disappear once.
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
        // The query messages answer through the return value and change nothing here.
        case kSavingQueryMessage:
            return saveRunning(v) ? 1 : 0;
        case kLoadingQueryMessage:
            return v.loading ? 1 : 0;
        case kBitmapWidthQueryMessage:
            return v.displayBits ? v.bitmapWidth : 0;
        case WM_NCDESTROY:
            // Cleared before destroyViewer so that nothing later finds the viewer through the
            // window. Neither v nor viewer may be used after that call.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            destroyViewer(viewer);
            return DefWindowProcW(window, message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace lumora
