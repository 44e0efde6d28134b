// The viewer window's message handler and the platform calls it makes that tests replace.
#pragma once

#include <windows.h>

#include "viewer/paint_win.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

// The touch gesture behind a WM_GESTURE message (GetGestureInfo) and its release.
BOOL platformGestureInfo(HGESTUREINFO gesture, GESTUREINFO* info);
void platformCloseGesture(HGESTUREINFO gesture);

// The platform calls the tests replace: tracking a pop-up menu (returns the chosen id, 0 for
// none), setting and killing the animation timer, the clipboard calls that can fail (which no
// test can make the real clipboard do), the monitor's DPI and the touch gestures (which the test
// system cannot make).
struct ViewerPlatformCalls {
    int (*trackPopupMenu)(HMENU menu, UINT flags, int x, int y, HWND owner);
    void (*setFrameTimer)(HWND window, UINT periodMs);
    void (*killFrameTimer)(HWND window);
    BOOL(WINAPI* openClipboard)(HWND owner) = OpenClipboard;
    HANDLE(WINAPI* setClipboardData)(UINT format, HANDLE data) = SetClipboardData;
    UINT (*dpiForWindow)(HWND window) = platformDpiForWindow;
    BOOL (*gestureInfo)(HGESTUREINFO gesture, GESTUREINFO* info) = platformGestureInfo;
    void (*closeGesture)(HGESTUREINFO gesture) = platformCloseGesture;
};
ViewerPlatformCalls& viewerPlatformCalls();

// The message handler behind the window procedure (which attaches the record first).
LRESULT handleViewerMessage(ViewerWindow* viewer, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace lumora
