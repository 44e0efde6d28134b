// Painting: everything is composed in an off-screen bitmap and copied to the window in one step.

#include "viewer/paint_win.h"

#include <algorithm>
#include <new>

#include "core/area_scale.h"
#include "core/handles_win.h"
#include "core/recycled_buffer.h"
#include "core/text.h"
#include "metadata/details.h"
#include "save/save_texts.h"
#include "viewer/compose.h"
#include "viewer/open_win.h"
#include "viewer/paint_text.h"
#include "viewer/save_job_win.h"
#include "viewer/selection.h"
#include "viewer/selection_win.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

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

UINT dpiOf(HWND window) {
    const UINT dpi = window ? viewerPlatformCalls().dpiForWindow(window) : 0;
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

// 0xAARRGGBB as the back buffer holds it, opaque.
uint32_t opaquePixel(COLORREF colour) {
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(colour)) << 16) |
           (static_cast<uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
}

uint32_t rgbOf(COLORREF colour) { return opaquePixel(colour) & 0xFFFFFFu; }

// The pixels of the client area are composed in a back buffer: a DIB section selected into its
// own DC. One serves every viewer window of the thread that paints first (the host's GUI thread;
// windows paint one at a time) and is kept, grown to the largest client area, for the life of
// the process: fresh memory costs a fault per page, which on a loaded system takes longer than
// the paint itself. A window painting on another thread gets a buffer for that paint only.
struct BackBuffer {
    GdiObject<HBITMAP> bitmap;
    MemoryDC dc;  // declared after the bitmap it holds selected, so it goes first
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    bool fit(HDC paintDC, int32_t W, int32_t H) {
        if (bitmap && dc && width >= W && height >= H) return true;
        const int32_t w = std::max(W, width), h = std::max(H, height);
        dc.reset();
        bitmap.reset();
        bits = nullptr;
        width = height = 0;
        void* pixels = nullptr;
        GdiObject<HBITMAP> made(createTopDownDib(paintDC, w, h, &pixels));
        if (!made || !dc.create(paintDC)) return false;
        SelectObject(dc.get(), made.get());  // stays selected until the DC goes
        bitmap = std::move(made);
        bits = static_cast<uint8_t*>(pixels);
        width = w;
        height = h;
        return true;
    }
    // The part of the buffer a W x H client area uses. GDI may still be drawing text into it: the
    // pixels are touched only after GdiFlush.
    Canvas canvas(int32_t W, int32_t H) const {
        GdiFlush();
        return Canvas{bits, W, H, static_cast<size_t>(width) * 4};
    }
};

BackBuffer& sharedBackBuffer() {
    static BackBuffer buffer;
    return buffer;
}

// The display pixels scaled to P by Q by area averaging, kept until the size changes.
bool ensureScaledPixels(ViewerWindow& viewer, int32_t P, int32_t Q) {
    if (viewer.scaledWidth == P && viewer.scaledHeight == Q && !viewer.scaledPixels.empty()) return true;
    dropScaledCache(viewer);
    try {
        // The window's own buffer comes back when it is large enough, else the one kept between pictures.
        recycleBuffer(viewer.scaledPixels);
        viewer.scaledPixels = takeRecycledBuffer(static_cast<size_t>(P) * static_cast<size_t>(Q) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const PixelsOut target{viewer.scaledPixels.data(), P, Q, static_cast<size_t>(P) * 4};
    // An animation's frames come one after another on the GUI thread: no threads started for each.
    const unsigned threads = viewer.playing ? 1u : displayScalingThreads();
    if (!scaleAreaOnThreads(displayPixels(viewer), target, threads)) return false;
    viewer.scaledWidth = P;
    viewer.scaledHeight = Q;
    return true;
}

void drawPicture(ViewerWindow& viewer, const Canvas& canvas, int32_t W, int32_t H) {
    const ViewState view = viewStateOf(viewer);
    const Placement place = placePicture(view, W, H, viewer.displayWidth, viewer.displayHeight);
    const PixelRect visible = intersect(place.rect(), PixelRect{0, 0, W, H});
    if (visible.empty()) return;

    const bool opaque = !viewer.image.hasTransparency;
    if (!opaque && viewer.checkerboard) {
        // The pattern is anchored at the picture's top-left corner.
        fillChecker(canvas, visible, place.x, place.y);
    }

    const PixelsIn display = displayPixels(viewer);
    const bool preview = viewer.bitmapWidth != viewer.displayWidth || viewer.bitmapHeight != viewer.displayHeight;
    if (viewer.zoom < 1) {
        if (preview && (place.width > viewer.bitmapWidth || place.height > viewer.bitmapHeight)) {
            // A preview smaller than its place on screen is enlarged smoothly as it is drawn.
            drawSmooth(canvas, place.rect(), display,
                       SourceRect{0, 0, static_cast<double>(viewer.bitmapWidth), static_cast<double>(viewer.bitmapHeight)},
                       visible, opaque);
            return;
        }
        if (!ensureScaledPixels(viewer, place.width, place.height)) return;
        const PixelsIn scaled{viewer.scaledPixels.data(), viewer.scaledWidth, viewer.scaledHeight,
                              static_cast<size_t>(viewer.scaledWidth) * 4};
        drawPixels(canvas, visible, scaled, visible.left - place.x, visible.top - place.y, opaque);
        return;
    }
    // Only the visible part of the picture is stretched, so the cost does not grow with the zoom.
    const UpscaleSpan span = upscaleSpan(place, visible, viewer.zoom, viewer.displayWidth, viewer.displayHeight);
    if (span.source.empty()) return;
    if (preview) {
        // The same part of the preview's fewer pixels, enlarged smoothly.
        const double sx = static_cast<double>(viewer.bitmapWidth) / viewer.displayWidth;
        const double sy = static_cast<double>(viewer.bitmapHeight) / viewer.displayHeight;
        const SourceRect from{span.source.left * sx, span.source.top * sy, span.source.right * sx,
                              span.source.bottom * sy};
        drawSmooth(canvas, span.destination, display, from, visible, opaque);
        return;
    }
    drawStretched(canvas, span.destination, display, span.source, visible, opaque);
}

void drawPanel(const ViewerWindow& viewer, const BackBuffer& buffer, HDC back, const std::vector<std::wstring>& lines,
               int32_t first, PanelSide side, int32_t W, int32_t H, int32_t band) {
    SelectObject(back, viewer.monoFont.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(back, &tm);
    const PixelRect panel = panelRect(side, W, H, band, viewer.fontDpi);
    shadeRect(buffer.canvas(W, H), panel, rgbOf(kPanelBackground), kPanelOpacity);
    SetTextColor(back, kPanelText);
    for (const PanelLine& line : panelLines(panel, lines.size(), first, tm.tmHeight)) {
        RECT r = toRect(line.rect);
        const std::wstring& text = lines[line.index];
        DrawTextW(back, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

}  // namespace

std::wstring statusTextOf(const ViewerWindow& viewer) {
    StatusInputs in;
    in.fileName = fileNameOf(pageSource(viewer, viewer.pageIndex));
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
    if (const SaveJob* job = viewer.saveJob.get())
        in.saving = job->busyText.empty() ? savingText(job->framesDone.load(), job->frameCount) : job->busyText;
    in.message = viewer.message;
    in.framesShown = framesShownText(viewer.image);
    in.incomplete = viewer.image.incomplete;
    in.pixel = pointerPixelText(viewer);
    in.shownFromLayers = viewer.image.shownFromLayers;
    in.reducedToFit = viewer.image.reducedToFit;
    return buildStatusText(in);
}

namespace {

// The key help in two columns: the descriptions start where the widest keys end, whatever the
// font's character widths.
void drawHelpPanel(const ViewerWindow& viewer, const BackBuffer& buffer, HDC back, int32_t W, int32_t H, int32_t band) {
    SelectObject(back, viewer.monoFont.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(back, &tm);
    const std::vector<HelpLine>& lines = helpLines();
    int32_t keyColumn = 0;
    for (const HelpLine& line : lines) {
        if (line.description.empty()) continue;
        SIZE size{};
        GetTextExtentPoint32W(back, line.keys.c_str(), static_cast<int>(line.keys.size()), &size);
        keyColumn = std::max<int32_t>(keyColumn, size.cx);
    }
    keyColumn += 2 * std::max<int32_t>(1, tm.tmAveCharWidth);
    const PixelRect panel = panelRect(PanelSide::Right, W, H, band, viewer.fontDpi);
    shadeRect(buffer.canvas(W, H), panel, rgbOf(kPanelBackground), kPanelOpacity);
    SetTextColor(back, kPanelText);
    constexpr UINT kFormat = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    for (const PanelLine& line : panelLines(panel, lines.size(), 0, tm.tmHeight)) {
        const HelpLine& help = lines[line.index];
        RECT keys = toRect(line.rect);
        if (!help.description.empty()) keys.right = std::min<LONG>(keys.right, keys.left + keyColumn);
        DrawTextW(back, help.keys.c_str(), static_cast<int>(help.keys.size()), &keys, kFormat);
        if (help.description.empty()) continue;
        RECT what = toRect(line.rect);
        what.left += keyColumn;
        if (what.left < what.right)
            DrawTextW(back, help.description.c_str(), static_cast<int>(help.description.size()), &what, kFormat);
    }
}

constexpr COLORREF kSelectionEdge = RGB(255, 255, 255);
constexpr COLORREF kSelectionOutline = RGB(0, 0, 0);
constexpr BYTE kOutsideSelectionShade = 110;

// The selection: the picture around it darkened, a white edge inside a black one, and its size in
// pixels beside its top-left corner.
void drawSelection(const ViewerWindow& viewer, const BackBuffer& buffer, HDC back, int32_t W, int32_t H) {
    const PixelRect* selection = activeSelection(viewer);
    if (!selection) return;
    const Placement place = placePicture(viewStateOf(viewer), W, H, viewer.displayWidth, viewer.displayHeight);
    const PixelRect r = clientRectOf(place, viewer.zoom, *selection);
    const PixelRect picture = intersect(place.rect(), PixelRect{0, 0, W, H});
    const Canvas canvas = buffer.canvas(W, H);
    const PixelRect around[4] = {{picture.left, picture.top, picture.right, r.top},
                                 {picture.left, r.bottom, picture.right, picture.bottom},
                                 {picture.left, r.top, r.left, r.bottom},
                                 {r.right, r.top, picture.right, r.bottom}};
    for (const PixelRect& part : around) {
        const PixelRect shaded = intersect(part, picture);
        if (!shaded.empty()) shadeRect(canvas, shaded, 0, kOutsideSelectionShade);
    }
    const auto frame = [&](const PixelRect& f, COLORREF colour) {
        const uint32_t pixel = opaquePixel(colour);
        const PixelRect edges[4] = {{f.left, f.top, f.right, f.top + 1},
                                    {f.left, f.bottom - 1, f.right, f.bottom},
                                    {f.left, f.top, f.left + 1, f.bottom},
                                    {f.right - 1, f.top, f.right, f.bottom}};
        for (const PixelRect& e : edges) {
            const PixelRect drawn = intersect(e, PixelRect{0, 0, W, H});
            if (!drawn.empty()) fillColour(canvas, drawn, pixel);
        }
    };
    frame(PixelRect{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, kSelectionOutline);
    frame(r, kSelectionEdge);

    const std::wstring size = formatWide(L"%d \u00D7 %d", selection->width(), selection->height());
    SelectObject(back, viewer.uiFont.get());
    RECT label{0, 0, 0, 0};
    DrawTextW(back, size.c_str(), static_cast<int>(size.size()), &label, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    const int32_t lw = label.right + 8, lh = label.bottom + 4;
    int32_t x = std::max(0, r.left), y = r.top - lh - 2;
    if (y < 0) y = std::max(0, r.top) + 2;  // no room above: inside the top edge
    const PixelRect box{x, y, x + lw, y + lh};
    shadeRect(buffer.canvas(W, H), intersect(box, PixelRect{0, 0, W, H}), 0, kStatusOpacity);
    SetTextColor(back, kStatusText);
    RECT text{x + 4, y + 2, x + lw, y + lh};
    DrawTextW(back, size.c_str(), static_cast<int>(size.size()), &text, DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace

void paint(ViewerWindow& viewer, HDC paintDC) {
    ensureFonts(viewer);
    RECT client{};
    GetClientRect(viewer.window, &client);
    const int32_t W = client.right - client.left, H = client.bottom - client.top;
    if (W < 1 || H < 1) return;
    static const DWORD paintingThread = GetCurrentThreadId();
    BackBuffer ownBuffer;
    BackBuffer& buffer = GetCurrentThreadId() == paintingThread ? sharedBackBuffer() : ownBuffer;
    if (!buffer.fit(paintDC, W, H)) return;
    const HDC back = buffer.dc.get();
    const Selection fontSelected(back, viewer.uiFont.get());
    const Canvas canvas = buffer.canvas(W, H);
    fillColour(canvas, {0, 0, W, H}, opaquePixel(kBackground));

    if (viewer.displayBits && viewer.displayWidth != 0 && viewer.displayHeight != 0) {
        drawPicture(viewer, canvas, W, H);
        SetBkMode(back, TRANSPARENT);
        drawSelection(viewer, buffer, back, W, H);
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
    shadeRect(buffer.canvas(W, H), {0, H - band, W, H}, 0, kStatusOpacity);
    const std::wstring status = statusTextOf(viewer);
    SetTextColor(back, kStatusText);
    RECT statusRect{10, H - band + 4, W - 10, H};
    DrawTextW(back, status.c_str(), static_cast<int>(status.size()), &statusRect,
              DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

    if (viewer.detailsShown) drawPanel(viewer, buffer, back, viewer.detailsLines, viewer.detailsScroll, PanelSide::Left, W, H, band);
    if (viewer.helpShown) drawHelpPanel(viewer, buffer, back, W, H, band);

    BitBlt(paintDC, 0, 0, W, H, back, 0, 0, SRCCOPY);
}

UINT platformDpiForWindow(HWND window) {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const DpiForWindow forWindow = [] {
        const HMODULE user = GetModuleHandleW(L"user32.dll");
        return user ? reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))
                    : nullptr;
    }();
    if (forWindow) {
        if (const UINT dpi = forWindow(window)) return dpi;
    }
    // Systems before per-monitor DPI: the screen's, which is every monitor's there.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void showMessage(ViewerWindow& viewer, const std::wstring& text) {
    viewer.message = text;
    if (viewer.window) SetTimer(viewer.window, kMessageTimer, kMessageMs, nullptr);
    invalidate(viewer);
}

}  // namespace lumora
