/*
 * Arithmetic only, with no device calls: printArea's rectangle serves as fitCentred's area, and
 * unusable input to either gives an empty rectangle, so the caller need test only the final one.
 */
#include "viewer/print_layout.h"

#include <algorithm>

#include "viewer/paint_text.h"

namespace lumora {

PixelRect printArea(const PrinterPage& page, const PrintMargins& margins) {
    if (page.printableWidth < 1 || page.printableHeight < 1 || page.dpiX < 1 || page.dpiY < 1) return {};
    // With an unknown sheet the right margin counts from the printable edge, since offsetX cancels
    // out below.
    const int32_t paperWidth = page.paperWidth > 0 ? page.paperWidth : page.printableWidth + page.offsetX;
    const int32_t paperHeight = page.paperHeight > 0 ? page.paperHeight : page.printableHeight + page.offsetY;
    // Hundredths of a millimetre: 2540 to the inch.
    const auto across = [&](int32_t margin) { return mulDiv(std::max(0, margin), page.dpiX, 2540); };
    const auto down = [&](int32_t margin) { return mulDiv(std::max(0, margin), page.dpiY, 2540); };
    // At 600 dpi a 2540 margin is 600 pixels; with offsetX 100, left is 500. Margins inside the
    // unprintable strip clamp to the printable edge.
    PixelRect area{std::max(0, across(margins.left) - page.offsetX), std::max(0, down(margins.top) - page.offsetY),
                   std::min(page.printableWidth, paperWidth - across(margins.right) - page.offsetX),
                   std::min(page.printableHeight, paperHeight - down(margins.bottom) - page.offsetY)};
    return area.empty() ? PixelRect{} : area;
}

PixelRect fitCentred(const PixelRect& area, int32_t w, int32_t h) {
    if (area.empty() || w < 1 || h < 1) return {};
    const double scale = std::min(static_cast<double>(area.width()) / w, static_cast<double>(area.height()) / h);
    // Keeps thin pictures visible: 10000 x 1 into 100 x 100 scales to height 0.01, raised to 1.
    const int32_t pw = std::clamp(roundToInt(w * scale), 1, area.width());
    const int32_t ph = std::clamp(roundToInt(h * scale), 1, area.height());
    const int32_t x = area.left + (area.width() - pw) / 2, y = area.top + (area.height() - ph) / 2;
    return {x, y, x + pw, y + ph};
}

}  // namespace lumora
