// The view of the picture in a viewer window: zoom, pan and fit, the display bitmap and its
// scaled cache, and the bitmaps the window's worker prepares for a loaded picture. GUI thread,
// except prepareBitmaps.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/area_scale.h"
#include "core/view_transform.h"
#include "viewer/geometry.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

ViewState viewStateOf(const ViewerWindow& viewer);
void setViewState(ViewerWindow& viewer, const ViewState& view);
void refit(ViewerWindow& viewer);
void zoomAt(ViewerWindow& viewer, double zoom, int32_t anchorX, int32_t anchorY);
void clampPan(ViewerWindow& viewer);
void saveViewSettings(const ViewerWindow& viewer);
void dropScaledCache(ViewerWindow& viewer);
void rebuildDisplayBitmap(ViewerWindow& viewer);
// The frame on screen, within the picture's frames (0 when the index is out of range).
size_t shownFrameIndex(const ViewerWindow& viewer);
// The display pixels as the scaling and composing code reads them.
PixelsIn displayPixels(const ViewerWindow& viewer);
// Fit mode from the saved settings or else the host's flags, pan 0, then rebuild and refit.
void applyInitialView(ViewerWindow& viewer);
// The host's new flags (its command 2) applied to the picture shown: the zoom they ask for (the
// saved settings are not consulted), pan 0, and kept for the pictures that follow.
void applyShowFlags(ViewerWindow& viewer, int32_t showFlags);
void invalidate(const ViewerWindow& viewer);
// The centre of the client area, halved as integers (anchor of the centred zooms).
POINT clientCentre(HWND window);

// The display pixels of a picture made off the GUI thread before it is shown: frame 0 after
// `transform` (the frame's own pixels when the transform leaves them in place, `turned`
// otherwise), and those scaled down to scaledWidth x scaledHeight (none when 0).
struct PreparedBitmaps {
    bool ready = false;
    Frame turned;
    int32_t width = 0;
    int32_t height = 0;
    ViewTransform transform = ViewTransform::Identity;
    std::vector<uint8_t> scaled;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
};
// Makes them on any thread; false (nothing made) when the frame cannot be turned. Scaled pixels
// that cannot be made are left out.
bool prepareBitmaps(const Frame& frame, ViewTransform transform, int32_t scaledWidth, int32_t scaledHeight,
                    PreparedBitmaps& out);
// The size the picture is drawn at when fitted (fit mode and zoom as given) into a W x H client
// area: what the paint scales a picture of w x h to; 0 x 0 when it is drawn without scaling down.
void fittedDrawSize(int32_t fitMode, double zoom, int32_t W, int32_t H, int32_t w, int32_t h, int32_t& P, int32_t& Q);
// The loader's pixels taken instead of making them here: the display pixels when their transform
// is the window's (false otherwise), and after the refit the scaled ones when they have the size
// the paint wants.
bool adoptPreparedBitmap(ViewerWindow& viewer, PreparedBitmaps* prepared);
void adoptPreparedScaled(ViewerWindow& viewer, PreparedBitmaps* prepared);
// applyInitialView with the loader's bitmaps where they fit.
void applyInitialView(ViewerWindow& viewer, PreparedBitmaps* prepared);

}  // namespace lumora
