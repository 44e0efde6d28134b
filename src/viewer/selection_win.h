// The pointer on the picture in a viewer window: the selection, its drags and grips, the pixel
// values under the pointer and the lossless crop.
#pragma once

#include <windows.h>

#include <string>

#include "core/image_model.h"
#include "core/view_transform.h"
#include "viewer/geometry.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

// The selection in pixels of the picture as shown, or null when there is none for the file,
// view transform and size shown now.
const PixelRect* activeSelection(const ViewerWindow& viewer);
void dropSelection(ViewerWindow& viewer);
// `frame` after view transform t, cut to the selection; false (nothing made) without a selection.
bool selectedFrame(const ViewerWindow& viewer, const Frame& frame, ViewTransform transform, Frame& out);
// The status line's pixel text while pixel values are on and the pointer is over the full
// picture; empty otherwise.
std::wstring pointerPixelText(const ViewerWindow& viewer);
void togglePixelValues(ViewerWindow& viewer);
void copyPixelColour(ViewerWindow& viewer);
void onPointerMoved(ViewerWindow& viewer, int32_t x, int32_t y);
void onPointerLeft(ViewerWindow& viewer);
// A left-button drag that makes (with Shift), moves or resizes the selection rather than panning:
// true when the selection takes it.
bool beginSelectionDrag(ViewerWindow& viewer, int32_t x, int32_t y, bool shift);
bool continueSelectionDrag(ViewerWindow& viewer, int32_t x, int32_t y);
bool endSelectionDrag(ViewerWindow& viewer);
// Sets the cursor of the selection grip under the point; false when there is none.
bool selectionCursor(const ViewerWindow& viewer, int32_t x, int32_t y);
// A selection of a JPEG file (by its content), outside archives: what "Crop losslessly" needs.
bool selectionInJpeg(const ViewerWindow& viewer);
// Command 128: the selection cut out of the JPEG file through the lossless transform, after the
// user has seen where the blocks put its edges.
void cropLosslessly(ViewerWindow& viewer);

}  // namespace lumora
