// Painting: everything is composed in an off-screen bitmap and copied to the window in one step.
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/area_scale.h"

#include "core/handles_win.h"
#include "core/text.h"
#include "load/wic_win.h"
#include "viewer/paint_text.h"
#include "metadata/details.h"
#include "viewer/viewer_win.h"

namespace lumora {

HBITMAP createTopDownDib(HDC dc, int32_t width, int32_t height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
    if (bitmap && !*bits) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

namespace {

constexpr COLORREF kBackground = RGB(32, 32, 34);
constexpr COLORREF kErrorText = RGB(230, 230, 230);
constexpr COLORREF kStatusText = RGB(235, 235, 235);
constexpr COLORREF kPanelBackground = RGB(10, 10, 12);
constexpr COLORREF kPanelText = RGB(240, 240, 240);
constexpr BYTE kStatusOpacity = 150;
constexpr BYTE kPanelOpacity = 215;

// A top-down 32-bit DIB section.
UINT dpiOf(HWND window) {
    const UINT dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : 96;
}

HFONT createFont(int32_t height, const wchar_t* face) {
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

void ensureFonts(ViewerWindow& viewer) {
    const UINT dpi = dpiOf(viewer.window);
    if (viewer.uiFont && viewer.fontDpi == dpi) return;
    viewer.uiFont.reset();
    viewer.monoFont.reset();
    viewer.uiFont.reset(createFont(uiFontHeight(dpi), L"Segoe UI"));
    viewer.monoFont.reset(createFont(monoFontHeight(dpi), L"Consolas"));
    viewer.fontDpi = dpi;
}

RECT toRect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

void fillSolid(HDC dc, const PixelRect& r, COLORREF colour) {
    const GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
    const RECT rect = toRect(r);
    FillRect(dc, &rect, brush.get());
}

// One colour blended at constant opacity over a rectangle.
void fillTranslucent(HDC dc, const PixelRect& r, COLORREF colour, BYTE opacity) {
    if (r.empty()) return;
    const MemoryDC source(dc);
    void* bits = nullptr;
    const GdiObject<HBITMAP> pixel(createTopDownDib(dc, 1, 1, &bits));
    if (source && pixel) {
        const uint32_t bgra = (static_cast<uint32_t>(GetRValue(colour)) << 16) |
                              (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
        std::memcpy(bits, &bgra, 4);
        const Selection selected(source.get(), pixel.get());
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity, 0};
        AlphaBlend(dc, r.left, r.top, r.width(), r.height(), source.get(), 0, 0, 1, 1, blend);
    }
}

HBRUSH createCheckerBrush(HDC dc) {
    void* bits = nullptr;
    const GdiObject<HBITMAP> cells(createTopDownDib(dc, 16, 16, &bits));
    if (!cells) return nullptr;
    const std::vector<uint32_t> pattern = checkerPattern();
    std::memcpy(bits, pattern.data(), pattern.size() * 4);
    return CreatePatternBrush(cells.get());  // the brush keeps its own copy of the cells
}

// The display bitmap scaled to P by Q by area averaging, kept until the size changes.
bool ensureScaledBitmap(ViewerWindow& viewer, HDC dc, int32_t P, int32_t Q) {
    if (viewer.scaledBitmap && viewer.scaledWidth == P && viewer.scaledHeight == Q) return true;
    dropScaledCache(viewer);
    void* bits = nullptr;
    GdiObject<HBITMAP> scaled(createTopDownDib(dc, P, Q, &bits));
    if (!scaled) return false;
    const PixelsIn source{static_cast<const uint8_t*>(viewer.displayBits), viewer.bitmapWidth, viewer.bitmapHeight,
                          static_cast<size_t>(viewer.bitmapWidth) * 4};
    const PixelsOut target{static_cast<uint8_t*>(bits), P, Q, static_cast<size_t>(P) * 4};
    if (!scaleArea(source, target)) return false;
    viewer.scaledBitmap = std::move(scaled);
    viewer.scaledWidth = P;
    viewer.scaledHeight = Q;
    return true;
}

void drawPicture(ViewerWindow& viewer, HDC paintDC, HDC back, int32_t W, int32_t H) {
    if (!viewer.memoryDC && !viewer.memoryDC.create(paintDC)) return;
    const ViewState view = viewStateOf(viewer);
    const Placement place = placePicture(view, W, H, viewer.displayWidth, viewer.displayHeight);
    const PixelRect visible = intersect(place.rect(), PixelRect{0, 0, W, H});
    if (visible.empty()) return;

    if (viewer.image.hasTransparency) {
        if (!viewer.checkerboard) {
            fillSolid(back, visible, kBackground);
        } else {
            if (!viewer.checkerBrush) viewer.checkerBrush.reset(createCheckerBrush(paintDC));
            if (viewer.checkerBrush) {
                // The pattern repeats every 16 pixels, so the origin modulo 16 anchors it at (x, y).
                POINT old{};
                SetBrushOrgEx(back, ((place.x % 16) + 16) % 16, ((place.y % 16) + 16) % 16, &old);
                const RECT rect = toRect(visible);
                FillRect(back, &rect, viewer.checkerBrush.get());
                SetBrushOrgEx(back, old.x, old.y, nullptr);
            }
        }
    }

    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (viewer.zoom < 1) {
        if (!ensureScaledBitmap(viewer, paintDC, place.width, place.height)) {
            dropScaledCache(viewer);
            return;
        }
        const Selection selected(viewer.memoryDC.get(), viewer.scaledBitmap.get());
        AlphaBlend(back, visible.left, visible.top, visible.width(), visible.height(), viewer.memoryDC.get(),
                   visible.left - place.x, visible.top - place.y, visible.width(), visible.height(), blend);
        return;
    }
    // Only the visible part of the picture is stretched, so the cost does not grow with the zoom.
    const UpscaleSpan span = upscaleSpan(place, visible, viewer.zoom, viewer.displayWidth, viewer.displayHeight);
    if (span.source.empty()) return;
    PixelRect from = span.source;
    if (viewer.bitmapWidth != viewer.displayWidth || viewer.bitmapHeight != viewer.displayHeight) {
        // A preview: the same part of its smaller bitmap, at least one pixel.
        const double sx = static_cast<double>(viewer.bitmapWidth) / viewer.displayWidth;
        const double sy = static_cast<double>(viewer.bitmapHeight) / viewer.displayHeight;
        from.left = std::min(viewer.bitmapWidth - 1, static_cast<int32_t>(from.left * sx));
        from.top = std::min(viewer.bitmapHeight - 1, static_cast<int32_t>(from.top * sy));
        from.right = std::clamp(static_cast<int32_t>(std::ceil(from.right * sx)), from.left + 1, viewer.bitmapWidth);
        from.bottom = std::clamp(static_cast<int32_t>(std::ceil(from.bottom * sy)), from.top + 1, viewer.bitmapHeight);
    }
    const Selection selected(viewer.memoryDC.get(), viewer.displayBitmap.get());
    {
        const GdiObject<HRGN> clip(CreateRectRgn(0, 0, W, H));
        SelectClipRgn(back, clip.get());  // the DC keeps its own copy of the region
    }
    AlphaBlend(back, span.destination.left, span.destination.top, span.destination.width(),
               span.destination.height(), viewer.memoryDC.get(), from.left, from.top, from.width(), from.height(), blend);
    SelectClipRgn(back, nullptr);
}

void drawPanel(const ViewerWindow& viewer, HDC back, const std::vector<std::wstring>& lines, int32_t first,
               PanelSide side, int32_t W, int32_t H, int32_t band) {
    SelectObject(back, viewer.monoFont.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(back, &tm);
    const PixelRect panel = panelRect(side, W, H, band, viewer.fontDpi);
    fillTranslucent(back, panel, kPanelBackground, kPanelOpacity);
    SetTextColor(back, kPanelText);
    for (const PanelLine& line : panelLines(panel, lines.size(), first, tm.tmHeight)) {
        RECT r = toRect(line.rect);
        const std::wstring& text = lines[line.index];
        DrawTextW(back, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

std::wstring statusTextOf(const ViewerWindow& viewer) {
    StatusInputs in;
    const bool onPage = viewer.archiveMode && viewer.pageIndex >= 0 &&
                        static_cast<size_t>(viewer.pageIndex) < viewer.pages.size();
    in.fileName = fileNameOf(onPage ? viewer.pages[static_cast<size_t>(viewer.pageIndex)] : viewer.path);
    in.loaded = viewer.loaded;
    in.loading = viewer.loading;
    in.displayWidth = viewer.displayWidth;
    in.displayHeight = viewer.displayHeight;
    in.zoom = viewer.zoom;
    in.archiveMode = viewer.archiveMode;
    in.pageIndex = viewer.pageIndex;
    in.pageCount = static_cast<int32_t>(viewer.pages.size());
    in.frameIndex = viewer.frameIndex;
    in.frameCount = static_cast<int32_t>(viewer.image.frames.size());
    in.modified = viewer.viewTransform != viewer.savedTransform;
    in.message = viewer.message;
    in.framesShown = framesShownText(viewer.image);
    in.incomplete = viewer.image.incomplete;
    return buildStatusText(in);
}

}  // namespace

void paint(ViewerWindow& viewer, HDC paintDC) {
    ensureFonts(viewer);
    RECT client{};
    GetClientRect(viewer.window, &client);
    const int32_t W = client.right - client.left, H = client.bottom - client.top;
    if (W < 1 || H < 1) return;

    const MemoryDC backBuffer(paintDC);
    const GdiObject<HBITMAP> backBitmap(CreateCompatibleBitmap(paintDC, W, H));
    if (!backBuffer || !backBitmap) return;
    const HDC back = backBuffer.get();
    // Restored in reverse order before the bitmap and the DC go.
    const Selection bitmapSelected(back, backBitmap.get());
    const Selection fontSelected(back, viewer.uiFont.get());
    fillSolid(back, {0, 0, W, H}, kBackground);

    if (viewer.displayBitmap && viewer.displayWidth != 0 && viewer.displayHeight != 0) {
        drawPicture(viewer, paintDC, back, W, H);
    } else if (!viewer.loadError.empty()) {
        SelectObject(back, viewer.uiFont.get());
        SetBkMode(back, TRANSPARENT);
        SetTextColor(back, kErrorText);
        RECT r{20, 20, W - 20, H - 20};
        DrawTextW(back, viewer.loadError.c_str(), static_cast<int>(viewer.loadError.size()), &r, DT_WORDBREAK);
    }

    SelectObject(back, viewer.uiFont.get());
    SetBkMode(back, TRANSPARENT);
    TEXTMETRICW tm{};
    GetTextMetricsW(back, &tm);
    const int32_t band = tm.tmHeight + 8;
    fillTranslucent(back, {0, H - band, W, H}, RGB(0, 0, 0), kStatusOpacity);
    const std::wstring status = statusTextOf(viewer);
    SetTextColor(back, kStatusText);
    RECT statusRect{10, H - band + 4, W - 10, H};
    DrawTextW(back, status.c_str(), static_cast<int>(status.size()), &statusRect,
              DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

    if (viewer.detailsShown) drawPanel(viewer, back, viewer.detailsLines, viewer.detailsScroll, PanelSide::Left, W, H, band);
    if (viewer.helpShown) drawPanel(viewer, back, helpLines(), 0, PanelSide::Right, W, H, band);

    BitBlt(paintDC, 0, 0, W, H, back, 0, 0, SRCCOPY);
}

void showMessage(ViewerWindow& viewer, const std::wstring& text) {
    viewer.message = text;
    if (viewer.window) SetTimer(viewer.window, kMessageTimer, kMessageMs, nullptr);
    invalidate(viewer);
}

}  // namespace lumora
