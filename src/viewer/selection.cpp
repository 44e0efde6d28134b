/*
 * Converts between client points, pixels of the picture as shown and pixels as stored, and works
 * out the selection rectangle from them. Rectangles are half open: right and bottom lie one past
 * the last pixel, so the code adds 1 when building one from two pixels and subtracts 1 to reach
 * its last pixel. gripAt works in screen pixels on a rectangle such as clientRectOf gives, while
 * dragSelection works in picture pixels. The functions keep no state between calls; results depend
 * on the arguments alone.
 */
#include "viewer/selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace lumora {

namespace {

// Floor, not the cast's cut towards zero, keeps points just before the origin negative: client 9,
// origin 10, zoom 2 gives -0.25, so -1 and not pixel 0.
int32_t pictureCoordinate(int32_t client, int32_t origin, double zoom) {
    return static_cast<int32_t>(std::floor((client + 0.5 - origin) / zoom));
}

}  // namespace

bool pictureAtClient(const Placement& placement, double zoom, int32_t w, int32_t h, int32_t x, int32_t y,
                     PixelPoint& out) {
    // Written as !(zoom > 0) so that a NaN zoom is refused too, before it is divided by.
    if (!(zoom > 0) || w < 1 || h < 1 || !placement.rect().contains(x, y)) return false;
    const int32_t px = pictureCoordinate(x, placement.x, zoom), py = pictureCoordinate(y, placement.y, zoom);
    // Rounding can pass the last pixel even inside the rectangle: 3 pixels at zoom 0.5 on 2 screen
    // pixels give 1.5 / 0.5 = 3 for the second one.
    if (px < 0 || py < 0 || px >= w || py >= h) return false;
    out = {px, py};
    return true;
}

PixelPoint clampedPictureAtClient(const Placement& placement, double zoom, int32_t w, int32_t h, int32_t x, int32_t y) {
    if (!(zoom > 0) || w < 1 || h < 1) return {};
    return {std::clamp(pictureCoordinate(x, placement.x, zoom), 0, w - 1),
            std::clamp(pictureCoordinate(y, placement.y, zoom), 0, h - 1)};
}

// Each edge is rounded by itself, so neighbouring pixels share an edge without gaps, though widths
// vary: at zoom 1.3 the edges 0, 1, 2, 3 fall at 0, 1, 3, 4.
PixelRect clientRectOf(const Placement& placement, double zoom, const PixelRect& picture) {
    return {placement.x + roundToInt(picture.left * zoom), placement.y + roundToInt(picture.top * zoom),
            placement.x + roundToInt(picture.right * zoom), placement.y + roundToInt(picture.bottom * zoom)};
}

StraightColour straightColourOf(const uint8_t* p) {
    const unsigned a = p[3];
    if (a == 0) return {};
    // Adding a / 2 rounds to nearest: c 64 with a 128 gives 16384 / 128 = 128. The cap matters
    // when a colour exceeds its alpha, which would otherwise wrap in the byte.
    const auto straight = [a](unsigned c) { return static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
    return {straight(p[2]), straight(p[1]), straight(p[0]), static_cast<uint8_t>(a)};
}

std::wstring hexColourText(const StraightColour& c) { return formatWide(L"#%02X%02X%02X", c.r, c.g, c.b); }

std::wstring pixelValueText(PixelPoint stored, const StraightColour& c) {
    return formatWide(L"x %d, y %d   RGBA %u, %u, %u, %u   ", stored.x, stored.y, c.r, c.g, c.b, c.a) + hexColourText(c);
}

PixelRect rectBetween(PixelPoint a, PixelPoint b, int32_t w, int32_t h) {
    const int32_t left = std::clamp(std::min(a.x, b.x), 0, std::max(0, w - 1));
    const int32_t top = std::clamp(std::min(a.y, b.y), 0, std::max(0, h - 1));
    // Pixels (5, 2) and (3, 2) give columns 3 to 6 and rows 2 to 3. The lower bound left + 1 keeps
    // at least one column, and max(1, w) keeps the clamp's bounds in order even for w = 0.
    const int32_t right = std::clamp(std::max(a.x, b.x) + 1, left + 1, std::max(1, w));
    const int32_t bottom = std::clamp(std::max(a.y, b.y) + 1, top + 1, std::max(1, h));
    return {left, top, right, bottom};
}

SelectionGrip gripAt(const PixelRect& r, int32_t x, int32_t y, int32_t reach) {
    if (r.empty()) return SelectionGrip::None;
    // The edge tests below look at one axis each, so without this a point far above the selection
    // but level with its left edge would count as Left.
    if (x < r.left - reach || x >= r.right + reach || y < r.top - reach || y >= r.bottom + reach) return SelectionGrip::None;
    const bool left = std::abs(x - r.left) <= reach, right = std::abs(x - (r.right - 1)) <= reach;
    const bool top = std::abs(y - r.top) <= reach, bottom = std::abs(y - (r.bottom - 1)) <= reach;
    // A selection too small on screen to tell its edges apart is moved rather than resized.
    if (r.width() <= 2 * reach + 2 && r.height() <= 2 * reach + 2 && r.contains(x, y)) return SelectionGrip::Move;
    // Corners go before edges, since a corner point passes both edge tests. Where a narrow
    // selection has both sides within reach, left wins over right and top over bottom.
    if (top && left) return SelectionGrip::TopLeft;
    if (top && right) return SelectionGrip::TopRight;
    if (bottom && left) return SelectionGrip::BottomLeft;
    if (bottom && right) return SelectionGrip::BottomRight;
    if (left) return SelectionGrip::Left;
    if (right) return SelectionGrip::Right;
    if (top) return SelectionGrip::Top;
    if (bottom) return SelectionGrip::Bottom;
    return r.contains(x, y) ? SelectionGrip::Move : SelectionGrip::None;
}

PixelRect dragSelection(const PixelRect& s, SelectionGrip grip, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    PixelRect r = s;
    if (grip == SelectionGrip::Move) {
        // The shift is limited, not the edges, so the size stays: columns 2 to 5 of 10 dragged by
        // 8 move by 5, to 7 to 10. The selection must already lie inside the picture, or the
        // bounds cross.
        const int32_t mx = std::clamp(dx, -s.left, w - s.right), my = std::clamp(dy, -s.top, h - s.bottom);
        return {s.left + mx, s.top + my, s.right + mx, s.bottom + my};
    }
    const bool left = grip == SelectionGrip::Left || grip == SelectionGrip::TopLeft || grip == SelectionGrip::BottomLeft;
    const bool right = grip == SelectionGrip::Right || grip == SelectionGrip::TopRight || grip == SelectionGrip::BottomRight;
    const bool top = grip == SelectionGrip::Top || grip == SelectionGrip::TopLeft || grip == SelectionGrip::TopRight;
    const bool bottom = grip == SelectionGrip::Bottom || grip == SelectionGrip::BottomLeft || grip == SelectionGrip::BottomRight;
    // The opposite edge stays put and limits this one: columns 2 to 5 with the left edge dragged
    // by 9 become 4 to 5.
    if (left) r.left = std::clamp(s.left + dx, 0, s.right - 1);
    if (right) r.right = std::clamp(s.right + dx, s.left + 1, w);
    if (top) r.top = std::clamp(s.top + dy, 0, s.bottom - 1);
    if (bottom) r.bottom = std::clamp(s.bottom + dy, s.top + 1, h);
    return r;
}

// Maps the first and last pixel inside, then sorts them, as a turn or flip can swap the corners.
// Mirrored across 10 columns, shown 2 to 5 has end pixels 2 and 4, which become 7 and 5, giving 5
// to 8.
PixelRect storedRectOf(ViewTransform t, int32_t sw, int32_t sh, const PixelRect& shown) {
    if (shown.empty()) return {};
    const PixelPoint a = storedPixelOf(t, sw, sh, {shown.left, shown.top});
    const PixelPoint b = storedPixelOf(t, sw, sh, {shown.right - 1, shown.bottom - 1});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

// The inverse of storedRectOf; sw and sh are still the stored size, not the size as shown.
PixelRect shownRectOf(ViewTransform t, int32_t sw, int32_t sh, const PixelRect& stored) {
    if (stored.empty()) return {};
    const PixelPoint a = shownPixelOf(t, sw, sh, {stored.left, stored.top});
    const PixelPoint b = shownPixelOf(t, sw, sh, {stored.right - 1, stored.bottom - 1});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
}

std::wstring rectText(const PixelRect& r) {
    return formatWide(L"%d \u00D7 %d at %d, %d", r.width(), r.height(), r.left, r.top);
}

std::wstring cropQuestionText(const std::wstring& fileName, const PixelRect& selection, const PixelRect& aligned,
                              int32_t blockWidth, int32_t blockHeight, bool turnLost) {
    std::wstring text = L"Crop " + fileName + L" losslessly to " + rectText(aligned) + L" and overwrite it?";
    if (!(aligned == selection)) {
        text += formatWide(L"\n\nA JPEG is cut at whole blocks of %d \u00D7 %d pixels: the crop widens "
                           L"to the block edges, so the selection ",
                           blockWidth, blockHeight) +
                rectText(selection) + L" becomes " + rectText(aligned) + L".";
    }
    if (turnLost) text += L"\n\nThe rotation shown is not saved with the crop: the file keeps its own orientation.";
    return text;
}

bool cropFrame(const Frame& frame, const PixelRect& r, Frame& out) {
    // The buffer must match the frame's size exactly, because the copy below trusts width for its
    // row offsets. Widening before multiplying avoids 32-bit overflow.
    if (r.empty() || r.left < 0 || r.top < 0 || r.right > frame.width || r.bottom > frame.height ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4)
        return false;
    // Built apart and moved at the end, so out is untouched on failure and may even be the source
    // frame.
    Frame cropped;
    cropped.delayMs = frame.delayMs;
    if (!allocateFrame(cropped, r.width(), r.height())) return false;
    const size_t row = static_cast<size_t>(r.width()) * 4;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // In a frame 10 wide, row 3 from column 2 starts at byte (3 * 10 + 2) * 4 = 128.
        std::memcpy(cropped.pixels.data() + static_cast<size_t>(y - r.top) * row,
                    frame.pixels.data() + (static_cast<size_t>(y) * frame.width + r.left) * 4, row);
    }
    out = std::move(cropped);
    return true;
}

}  // namespace lumora
