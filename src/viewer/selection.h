// The parts of the picture the pointer works on: the pixel under a client point (in the picture
// as shown and, with the view transform undone, in the file's own orientation), its colour as
// text, and the rectangle a Shift + drag selects, with its grips, moves and its crop.
#pragma once

#include <cstdint>
#include <string>

#include "core/image_model.h"
#include "core/view_transform.h"
#include "viewer/geometry.h"

namespace lumora {

// The pixel of the w x h picture as shown whose square on screen holds client point (x, y)
// (the point's centre), for the picture placed at `placement` and drawn at `zoom`. False outside
// the picture.
bool pictureAtClient(const Placement& placement, double zoom, int32_t w, int32_t h, int32_t x, int32_t y,
                     PixelPoint& out);
// The same for a point that may lie outside: the nearest pixel of the picture.
PixelPoint clampedPictureAtClient(const Placement& placement, double zoom, int32_t w, int32_t h, int32_t x, int32_t y);
// The screen rectangle that a rectangle of picture pixels covers.
PixelRect clientRectOf(const Placement& placement, double zoom, const PixelRect& picture);

// One premultiplied blue, green, red, alpha pixel as straight red, green, blue, alpha: each colour
// round(c x 255 / alpha), at most 255; 0 where alpha is 0.
struct StraightColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const StraightColour&) const = default;
};
StraightColour straightColourOf(const uint8_t* premultipliedBgra);
// "#RRGGBB" of the colour (upper-case hexadecimal).
std::wstring hexColourText(const StraightColour& colour);
// The status line's pixel text: "x X, y Y   RGBA R, G, B, A   #RRGGBB", the position in the file's
// own orientation.
std::wstring pixelValueText(PixelPoint stored, const StraightColour& colour);

// The rectangle between two pixels (both inside it), within a w x h picture.
PixelRect rectBetween(PixelPoint a, PixelPoint b, int32_t w, int32_t h);

// What dragging at a point of a selection changes.
enum class SelectionGrip { None, Move, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
// The grip under client point (x, y) of a selection shown as `onScreen`: an edge or corner within
// `reach` pixels of it, Move inside, None elsewhere.
SelectionGrip gripAt(const PixelRect& onScreen, int32_t x, int32_t y, int32_t reach);
// The selection `start` with its grip dragged by (dx, dy) picture pixels: moved whole and kept
// inside the w x h picture, or its edges moved, never past the opposite edge (at least 1 pixel).
PixelRect dragSelection(const PixelRect& start, SelectionGrip grip, int32_t dx, int32_t dy, int32_t w, int32_t h);

// A rectangle of the picture shown through transform t, in the stored picture of storedWidth x
// storedHeight, and back.
PixelRect storedRectOf(ViewTransform transform, int32_t storedWidth, int32_t storedHeight, const PixelRect& shown);
PixelRect shownRectOf(ViewTransform transform, int32_t storedWidth, int32_t storedHeight, const PixelRect& stored);

// "W × H at X, Y".
std::wstring rectText(const PixelRect& r);

// The question before "Crop losslessly" rewrites the file: the crop as the picture is shown, and
// when the JPEG blocks (blockWidth x blockHeight as shown) moved its corner, where it now lies
// beside the selection; `turnLost` adds that a rotation not yet saved is not kept.
std::wstring cropQuestionText(const std::wstring& fileName, const PixelRect& selection, const PixelRect& aligned,
                              int32_t blockWidth, int32_t blockHeight, bool turnLost);

// The rectangle of a frame as a frame of its own (the memory checked first); false when the
// rectangle is empty or leaves the frame.
bool cropFrame(const Frame& frame, const PixelRect& r, Frame& out);

}  // namespace lumora
