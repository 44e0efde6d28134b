// Where and how large the picture stands in the viewer window: fit modes, zoom limits and anchor,
// pan clamping and the mapping between picture and window pixels. All sizes are physical window
// pixels; `w` by `h` is the displayed (transformed) picture, `W` by `H` the client area.
#pragma once

#include <cstdint>

namespace lumora {

inline constexpr int32_t kFitShrinkOnly = 0;  // fit, never above 100 %
inline constexpr int32_t kFitAlways = 1;      // fit, also above 100 %
inline constexpr int32_t kFitManual = 2;      // the zoom the user chose

inline constexpr double kMinZoom = 0.02;
inline constexpr double kMaxZoom = 64.0;

// Factors of the zoom steps.
inline constexpr double kKeyZoomStep = 1.25;
inline constexpr double kWheelZoomStep = 1.2;

// The host's Lister flags that place a picture (ShowFlags of ListLoad and ListLoadNext, the
// parameter of its command 2): fit to window, fit only larger pictures (always with fit) and
// centre. The other bits of the flags are about text and are ignored.
inline constexpr int32_t kShowFitToWindow = 2;
inline constexpr int32_t kShowFitLargerOnly = 32;
inline constexpr int32_t kShowCenter = 64;
// What the viewer does when no host says otherwise: fit larger pictures, centred.
inline constexpr int32_t kDefaultShowFlags = kShowFitToWindow | kShowFitLargerOnly | kShowCenter;

struct ViewState {
    int32_t fitMode = kFitShrinkOnly;
    double zoom = 1.0;
    double panX = 0.0;  // offset of the picture's centre from the client centre
    double panY = 0.0;
    // A picture narrower (shorter) than the window stands in its middle; otherwise at its left
    // (top) edge. Larger pictures pan the same either way.
    bool centred = true;
};

struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const PixelRect&) const = default;
};

// Nearest integer, halves away from zero.
int32_t roundToInt(double value);

// The picture's rounded top-left corner and on-screen size (each side at least 1).
struct Placement {
    int32_t x = 0, y = 0;
    int32_t width = 1, height = 1;
    PixelRect rect() const { return {x, y, x + width, y + height}; }
};
Placement placePicture(const ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h);

PixelRect intersect(const PixelRect& a, const PixelRect& b);

// Recomputes the zoom of fit modes 0 and 1 and centres the picture. Returns true when the zoom
// changed (the scaled cache no longer matches). Manual mode, an empty picture or an empty
// client area change nothing.
bool refitView(ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h);

// The manual zoom limits: not above 0.02 gives 0.02, then at most 64.
double limitManualZoom(double zoom);

// Switches to manual mode at `zoom` (limited) keeping the picture point under (ax, ay) in place,
// then clamps the pan.
void zoomViewAt(ViewState& view, double zoom, int32_t ax, int32_t ay, int32_t W, int32_t H, int32_t w, int32_t h);

// Limits the pan so the picture cannot leave the window; centres it on an axis where it is not
// larger than the window.
void clampViewPan(ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h);

// round(zoom x 100), the stored "ZoomPercent".
int32_t zoomPercent(double zoom);

// The view the host's flags ask for, pan 0: fit (2) with larger-only (32) fits without enlarging
// (a picture whose loader asks to be enlarged to fit still is), fit alone fits and enlarges,
// neither shows 100 %; centred with 64. The zoom of the fit modes comes from refitView.
ViewState viewForShowFlags(bool enlargeToFit, int32_t showFlags, double currentZoom);

// The view a newly loaded picture opens with: a saved "FitMode" of 0 or 1, or 2 with a
// "ZoomPercent" of 2 to 6400, wins; otherwise the host's flags choose (viewForShowFlags). Pan is
// 0 and the flags' centring applies either way. The zoom is left as it was unless a manual zoom
// applies (fit modes get theirs from refitView).
ViewState initialView(bool enlargeToFit, int32_t savedFitMode, int32_t savedZoomPercent, double currentZoom,
                      int32_t showFlags = kDefaultShowFlags);

// The picture pixels that cover `visible` (part of the placed picture) when drawing at zoom >= 1,
// and where they land on screen. Empty `source` when nothing is to be drawn.
struct UpscaleSpan {
    PixelRect source;       // picture pixels
    PixelRect destination;  // window pixels
};
UpscaleSpan upscaleSpan(const Placement& placement, const PixelRect& visible, double zoom, int32_t w, int32_t h);

}  // namespace lumora
