/*
 * Works out what the painter draws and where, using plain numbers and strings without a window or
 * device context. The rounding division underlies both the font heights and the panel width, so
 * these follow the DPI. A panel is laid out in two steps: its rectangle comes first, then the rows
 * that fit inside it, each carrying the index of its text. The only state kept between calls is
 * the help table.
 */
#include "viewer/paint_text.h"

#include <algorithm>
#include <cstdlib>

#include "core/text.h"

namespace lumora {

int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    // The product of two 32-bit values always fits 64 bits, so only the final quotient needs a
    // range check.
    const int64_t p = static_cast<int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const int64_t ap = std::llabs(p), ac = std::llabs(static_cast<int64_t>(c));
    // Adding half the divisor to the magnitude rounds halves away from zero once the sign returns:
    // -7 x 1 / 2 gives (7 + 1) / 2 = 4, hence -4.
    const int64_t q = (ap + ac / 2) / ac;
    const int64_t r = negative ? -q : q;
    if (r > INT32_MAX || r < INT32_MIN) return -1;
    return static_cast<int32_t>(r);
}

// At 96 DPI, 10 x 96 / 72 rounds to 13, and 13 x 14 / 10 truncates to 18, so the height is -18.
int32_t uiFontHeight(uint32_t dpi) { return -(mulDiv(10, static_cast<int32_t>(dpi), 72) * 14 / 10); }
int32_t monoFontHeight(uint32_t dpi) { return -(mulDiv(9, static_cast<int32_t>(dpi), 72) * 13 / 10); }

std::wstring buildStatusText(const StatusInputs& in) {
    std::wstring text = in.fileName;
    // Picture facts need a loaded picture; loading, saving and the message or help hint are
    // appended regardless.
    if (in.loaded) {
        text += formatWide(L"   %d \u00D7 %d", in.displayWidth, in.displayHeight);
        text += formatWide(L"   %d%%", zoomPercent(in.zoom));
        if (in.reducedToFit) text += L"   Reduced to fit the memory limit";
        if (in.archiveMode) text += formatWide(L"   page %d/%d", in.pageIndex + 1, in.pageCount);
        if (in.frameCount > 1) text += formatWide(L"   frame %d/%d", in.frameIndex + 1, in.frameCount);
        if (!in.framesShown.empty()) text += L"   (" + in.framesShown + L": memory limit)";
        if (in.incomplete) text += L"   Picture is incomplete";
        if (in.shownFromLayers) text += L"   Shown from its layers";
        if (in.modified) text += L"   [modified \u2013 Ctrl+S saves losslessly]";
        if (!in.pixel.empty()) text += L"   " + in.pixel;
    }
    if (in.loading) text += L"   Loading...";
    if (!in.saving.empty()) text += L"   " + in.saving;
    text += in.message.empty() ? std::wstring(L"   |   F1 = help") : L"   |   " + in.message;
    return text;
}

const std::vector<HelpLine>& helpLines() {
    // Built at the first paint that shows the help, then only read.
    static const std::vector<HelpLine> lines = {
        {L"Lumora - keys", L""},
        {L"", L""},
        {L"Esc", L"close Lister; drops a selection, stops a save"},
        {L"Left/Right", L"previous / next frame or archive page"},
        {L"PgUp/PgDn", L"same as Left/Right"},
        {L"Home/End", L"first / last frame or page"},
        {L"Space", L"play / pause animation"},
        {L"+ / - / wheel", L"zoom      A = 100%     F = fit     2/3/4 = 200/300/400%"},
        {L"drag", L"pan       double click = fit / 100%"},
        {L"Shift+drag", L"select; drag its edges to resize it, its inside to move it"},
        {L"L / R", L"rotate left / right"},
        {L"H / V", L"flip horizontally / vertically"},
        {L"Ctrl+S", L"save losslessly (overwrite)"},
        {L"Ctrl+Shift+S", L"save as... (PNG, JPEG, BMP, TIFF)"},
        {L"E", L"extract current frame to PNG"},
        {L"Ctrl+E", L"extract all frames to a folder"},
        {L"I", L"image details + Exif/XMP/IPTC"},
        {L"T", L"show / hide transparency checkerboard"},
        {L"C", L"color management (ICC) on / off"},
        {L"X", L"pixel values under the pointer; K copies #RRGGBB"},
        {L"B", L"batch convert all images in the folder"},
        {L"Ctrl+C", L"copy image (or the selection) to the clipboard"},
        {L"right click", L"context menu; Crop losslessly with a selection"},
        {L"F1", L"this help"},
    };
    return lines;
}

PixelRect panelRect(PanelSide side, int32_t W, int32_t H, int32_t band, uint32_t fontDpi) {
    // The width is 620 at 96 DPI, capped to leave 10 pixels on either side: at 192 DPI in a
    // 1000-pixel client area, 1240 becomes 980.
    const int32_t pw = std::min(mulDiv(620, static_cast<int32_t>(fontDpi), 96), W - 20);
    PixelRect r;
    if (side == PanelSide::Right) {
        r.left = W - pw - 10;
        r.right = W - 10;
    } else {
        r.left = 10;
        r.right = pw + 10;
    }
    r.top = 10;
    r.bottom = H - band - 10;
    return r;
}

std::vector<PanelLine> panelLines(const PixelRect& panel, size_t lineCount, int32_t first, int32_t th) {
    std::vector<PanelLine> out;
    // An empty list also ends here, since 0 is not below a count of 0.
    if (first < 0 || static_cast<size_t>(first) >= lineCount) return out;
    int32_t y = panel.top + 8;
    for (size_t i = static_cast<size_t>(first); i < lineCount; ++i) {
        const PixelRect r{panel.left + 10, y, panel.right - 8, y + th + 2};
        // A row reaching the panel's bottom edge is left out whole, so no text is cut through.
        if (r.bottom >= panel.bottom) break;
        out.push_back({i, r});
        y = r.bottom;
    }
    return out;
}

std::vector<uint32_t> checkerPattern() {
    constexpr uint32_t white = 0xFFFFFFFFu, grey = 0xFFC8C8C8u;
    std::vector<uint32_t> pixels(16 * 16);
    for (int row = 0; row < 16; ++row) {
        // Cells are white when row and column lie in the same half: (0,0) and (8,8) are white,
        // (0,8) is grey.
        for (int col = 0; col < 16; ++col) pixels[row * 16 + col] = ((row < 8) == (col < 8)) ? white : grey;
    }
    return pixels;
}

}  // namespace lumora
