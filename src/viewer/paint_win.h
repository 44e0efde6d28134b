// Painting a viewer window: the picture, the status line and its transient messages.
#pragma once

#include <windows.h>

#include <string>

#include "viewer/viewer_window_win.h"

namespace lumora {

inline constexpr UINT_PTR kMessageTimer = 2;  // end of the transient status-line message
inline constexpr UINT kMessageMs = 4000;

void paint(ViewerWindow& viewer, HDC paintDC);
// A 32-bit top-down DIB section of the size, its pixels at *bits; null (and *bits null) on failure.
HBITMAP createTopDownDib(HDC dc, int32_t width, int32_t height, void** bits);
void showMessage(ViewerWindow& viewer, const std::wstring& text);
// The status line as the window paints it now.
std::wstring statusTextOf(const ViewerWindow& viewer);

// The DPI of the monitor a window is on: GetDpiForWindow where the system has it (looked up at
// run time, since older systems lack it), else the screen's; 96 when neither answers.
UINT platformDpiForWindow(HWND window);

}  // namespace lumora
