/*
 * Computes zoom, pan and placement from values passed in, with all state held in the caller's
 * ViewState. A view starts in initialView or viewForShowFlags, which choose the mode; refitView
 * must then supply the zoom of the fit modes, which until that point carry the old one.
 * placePicture turns the result into window pixels, and upscaleSpan finds the part of the picture
 * to draw from that placement.
 */
#include "viewer/geometry.h"

#include <algorithm>
#include <cmath>

namespace lumora {

int32_t roundToInt(double value) {
    const double r = std::round(value);  // halves away from zero
    // The limits are tested before the cast because converting an out-of-range double is
    // undefined. NaN fails this first comparison and gives INT32_MIN.
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(r);
}

Placement placePicture(const ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h) {
    Placement p;
    p.x = roundToInt((W - w * view.zoom) / 2 + view.panX);
    p.y = roundToInt((H - h * view.zoom) / 2 + view.panY);
    p.width = std::max(1, roundToInt(w * view.zoom));
    p.height = std::max(1, roundToInt(h * view.zoom));
    if (!view.centred) {
        // On an axis where the picture fits, this replaces the pan as well as the centring.
        if (p.width <= W) p.x = 0;
        if (p.height <= H) p.y = 0;
    }
    return p;
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet would give negative sizes; all of them become the same zero
    // rectangle.
    if (r.empty()) return PixelRect{};
    return r;
}

bool refitView(ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h) {
    if (w == 0 || h == 0 || W <= 0 || H <= 0) return false;
    // The smaller ratio makes both sides fit: 1600 x 900 in 800 x 600 gives min(0.667, 0.5) = 0.5.
    double f = std::min(static_cast<double>(H) / h, static_cast<double>(W) / w);
    if (view.fitMode == kFitShrinkOnly && f > 1) f = 1;
    if (view.fitMode == kFitManual) return false;
    // Reports the zoom only; the pan is reset even when the result is false.
    const bool changed = f != view.zoom;
    view.zoom = f;
    view.panX = 0;
    view.panY = 0;
    return changed;
}

double limitManualZoom(double zoom) {
    // The negated test also turns NaN into the minimum.
    if (!(zoom > kMinZoom)) zoom = kMinZoom;
    return std::min(zoom, kMaxZoom);
}

void zoomViewAt(ViewState& view, double zoom, int32_t ax, int32_t ay, int32_t W, int32_t H, int32_t w, int32_t h) {
    const double z = limitManualZoom(zoom);
    const double z0 = view.zoom;
    view.fitMode = kFitManual;
    view.zoom = z;
    // The picture point under the anchor at the old zoom stays under it at the new one.
    view.panX = ax - (ax - ((W - z0 * w) / 2 + view.panX)) / z0 * z - (W - z * w) / 2;
    view.panY = ay - (ay - ((H - z0 * h) / 2 + view.panY)) / z0 * z - (H - z * h) / 2;
    clampViewPan(view, W, H, w, h);
}

void clampViewPan(ViewState& view, int32_t W, int32_t H, int32_t w, int32_t h) {
    // Half the overhang is the farthest the centre may move: 1600 pixels in an 800 window allow
    // 400 either way.
    const double mx = std::max(0.0, (w * view.zoom - W) / 2);
    const double my = std::max(0.0, (h * view.zoom - H) / 2);
    view.panX = std::clamp(view.panX, -mx, mx);
    view.panY = std::clamp(view.panY, -my, my);
}

int32_t zoomPercent(double zoom) { return roundToInt(zoom * 100); }

ViewState viewForShowFlags(bool enlargeToFit, int32_t showFlags, double currentZoom) {
    ViewState view;
    view.zoom = currentZoom;
    view.centred = (showFlags & kShowCenter) != 0;
    if (!(showFlags & kShowFitToWindow)) {
        view.fitMode = kFitManual;
        view.zoom = 1.0;
    } else if (showFlags & kShowFitLargerOnly) {
        view.fitMode = enlargeToFit ? kFitAlways : kFitShrinkOnly;
    } else {
        view.fitMode = kFitAlways;
    }
    return view;
}

ViewState initialView(bool enlargeToFit, int32_t savedFitMode, int32_t savedZoomPercent, double currentZoom,
                      int32_t showFlags) {
    ViewState view = viewForShowFlags(enlargeToFit, showFlags, currentZoom);
    if (savedFitMode == kFitShrinkOnly || savedFitMode == kFitAlways) {
        view.fitMode = savedFitMode;
        // Undoes the 1.0 that viewForShowFlags sets when the host's flags ask for no fitting.
        view.zoom = currentZoom;
    } else if (savedFitMode == kFitManual && savedZoomPercent >= 2 && savedZoomPercent <= 6400) {
        view.fitMode = kFitManual;
        view.zoom = savedZoomPercent / 100.0;
    }
    return view;
}

UpscaleSpan upscaleSpan(const Placement& placement, const PixelRect& visible, double zoom, int32_t w, int32_t h) {
    UpscaleSpan span;
    if (visible.empty() || !(zoom > 0)) return span;
    const auto lo = [&](int32_t edge, int32_t origin) {
        // Rounding outwards takes in partly visible pixels. At zoom 4 with origin 0, visible 6 to
        // 10 gives source 1 to 3 and destination 4 to 12, wider than the visible part, so drawing
        // still has to be clipped.
        return std::max<int64_t>(0, static_cast<int64_t>(std::floor((edge - origin) / zoom)));
    };
    const auto hi = [&](int32_t edge, int32_t origin, int32_t limit) {
        return std::min<int64_t>(limit, static_cast<int64_t>(std::ceil((edge - origin) / zoom)));
    };
    const int64_t sx0 = lo(visible.left, placement.x), sx1 = hi(visible.right, placement.x, w);
    const int64_t sy0 = lo(visible.top, placement.y), sy1 = hi(visible.bottom, placement.y, h);
    if (sx0 >= sx1 || sy0 >= sy1) return span;
    span.source = {static_cast<int32_t>(sx0), static_cast<int32_t>(sy0), static_cast<int32_t>(sx1),
                   static_cast<int32_t>(sy1)};
    const int32_t dx = placement.x + roundToInt(sx0 * zoom);
    const int32_t dy = placement.y + roundToInt(sy0 * zoom);
    span.destination = {dx, dy, dx + roundToInt((sx1 - sx0) * zoom), dy + roundToInt((sy1 - sy0) * zoom)};
    return span;
}

}  // namespace lumora
