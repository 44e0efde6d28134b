// The viewer window's operations on its ViewerWindow: geometry, painting, opening and the
// message handler. All run on the host's GUI thread.
#pragma once

#include <windows.h>

#include <string>

#include "plugin/viewer_window_win.h"
#include "viewer/geometry.h"

namespace lumora {

inline constexpr UINT_PTR kFrameTimer = 1;    // animation frames
inline constexpr UINT_PTR kMessageTimer = 2;  // end of the transient status-line message
inline constexpr UINT kMessageMs = 4000;

// Geometry.
ViewState viewStateOf(const ViewerWindow& viewer);
void setViewState(ViewerWindow& viewer, const ViewState& view);
void refit(ViewerWindow& viewer);
void zoomAt(ViewerWindow& viewer, double zoom, int32_t anchorX, int32_t anchorY);
void clampPan(ViewerWindow& viewer);
void saveViewSettings(const ViewerWindow& viewer);
void dropScaledCache(ViewerWindow& viewer);
void rebuildDisplayBitmap(ViewerWindow& viewer);
// Fit mode from the picture's hint and the saved settings, pan 0, then rebuild and refit.
void applyInitialView(ViewerWindow& viewer);
// The centre of the client area, halved as integers (anchor of the centred zooms).
POINT clientCentre(HWND window);

// Painting.
void paint(ViewerWindow& viewer, HDC paintDC);
void showMessage(ViewerWindow& viewer, const std::wstring& text);
void invalidate(const ViewerWindow& viewer);

// Opening.
bool openDocument(ViewerWindow& viewer, const std::wstring& path);
bool loadPage(ViewerWindow& viewer, int32_t pageIndex);

// Commands reached from the host.
void copyToClipboard(ViewerWindow& viewer);

// The message handler behind the window procedure (which attaches the record first).
LRESULT handleViewerMessage(ViewerWindow* viewer, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace lumora
