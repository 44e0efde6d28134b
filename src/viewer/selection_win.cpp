// The pointer's work on the picture in the viewer window: the pixel values under it (key X, key K
// copies the colour), the selection of a Shift + drag (moved and resized by its edges, Esc drops
// it), and "Crop losslessly", which cuts the selection out of a JPEG file through the lossless
// transform.
#include "viewer/selection_win.h"

#include <windowsx.h>

#include <cstring>

#include "core/text.h"
#include "core/view_transform.h"
#include "save/lossless_jpeg.h"
#include "save/rewrite.h"
#include "save/save_texts.h"
#include "viewer/clipboard.h"
#include "viewer/commands.h"
#include "viewer/dialogs_win.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/selection.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

// A selection drag that makes a new selection rather than moving a grip.
constexpr int32_t kMakingSelection = 100;

// Without a window the rectangle stays zeroed, so the size comes back as 0 x 0.
SIZE clientSizeOf(HWND window) {
    RECT r{};
    if (window) GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Worked out anew at each call from the window's present size and view, so pointer positions and
// grips follow a resize, zoom or pan without a stored copy to keep in step.
Placement placementOf(const ViewerWindow& viewer) {
    const SIZE s = clientSizeOf(viewer.window);
    return placePicture(viewStateOf(viewer), s.cx, s.cy, viewer.displayWidth, viewer.displayHeight);
}

bool pictureShown(const ViewerWindow& viewer) {
    return viewer.loaded && viewer.displayBits && viewer.displayWidth > 0 && viewer.displayHeight > 0;
}

// The frame on screen when it is the full picture (not a preview standing in for it).
const Frame* fullFrameShown(const ViewerWindow& viewer) {
    // shownFrameIndex gives 0 for an empty picture too, so the list has to be tested before it is
    // indexed.
    if (viewer.image.frames.empty()) return nullptr;
    const Frame& frame = viewer.image.frames[shownFrameIndex(viewer)];
    const bool turned = turnsSideways(viewer.viewTransform);
    // The display size already has the view transform applied, so the frame's sides are swapped
    // before the comparison: a 4000 x 3000 frame turned sideways must be shown as 3000 x 4000.
    const int32_t w = turned ? frame.height : frame.width, h = turned ? frame.width : frame.height;
    if (w != viewer.displayWidth || h != viewer.displayHeight) return nullptr;
    // pointerPixel indexes straight into this buffer, so it must hold exactly four bytes for each
    // pixel.
    if (frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4) return nullptr;
    return &frame;
}

// Edges within this many screen pixels of the pointer are grips.
int32_t gripReach(const ViewerWindow& viewer) { return MulDiv(4, viewer.fontDpi ? static_cast<int>(viewer.fontDpi) : 96, 96); }

// Unicode text on the clipboard; false when the clipboard would not take it.
bool placeText(ViewerWindow& viewer, const std::wstring& text) {
    // CF_UNICODETEXT is a terminated string, so the size counts one character more than the text.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // SetClipboardData wants movable global memory, hence the handle that is locked for the copy
    // and unlocked before it is handed over.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory) return false;
    void* locked = GlobalLock(memory);
    if (!locked) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(memory);
    const ViewerPlatformCalls& calls = viewerPlatformCalls();
    if (!calls.openClipboard(viewer.window)) {
        GlobalFree(memory);
        return false;
    }
    // Emptying removes the old formats and makes the window that opened the clipboard its owner,
    // which must happen before the new data is placed.
    EmptyClipboard();
    const bool placed = calls.setClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    // Once placed, the memory belongs to the system and must not be freed here; only a refused
    // block is still ours.
    if (!placed) GlobalFree(memory);
    return placed;
}

}  // namespace

// A selection is never converted when the picture changes. It carries the source, view transform
// and display size it was made for, and counts only while all of them match the window. The
// pointer returned leads into the viewer itself, so a drag or dropSelection changes what it points
// to.
const PixelRect* activeSelection(const ViewerWindow& viewer) {
    if (viewer.selection.empty() || viewer.selectionTransform != viewer.viewTransform ||
        viewer.selectionWidth != viewer.displayWidth || viewer.selectionHeight != viewer.displayHeight ||
        viewer.selectionSource != pageSource(viewer, viewer.pageIndex))
        return nullptr;
    return &viewer.selection;
}

// Clearing the grip as well ends a drag in progress, so the next continueSelectionDrag returns
// false instead of bringing the selection back.
void dropSelection(ViewerWindow& viewer) {
    viewer.selection = PixelRect{};
    viewer.selectionGrip = 0;
    invalidate(viewer);
}

// The selection is held in pixels of the picture as shown, so the frame is turned first and
// cropped second; cropping the stored frame would cut another area. With the identity transform
// the frame is cropped directly, without a turned copy.
bool selectedFrame(const ViewerWindow& viewer, const Frame& frame, ViewTransform transform, Frame& out) {
    const PixelRect* selection = activeSelection(viewer);
    if (!selection) return false;
    Frame turned;
    if (transform != ViewTransform::Identity && !applyViewTransform(frame, transform, turned)) return false;
    return cropFrame(transform != ViewTransform::Identity ? turned : frame, *selection, out);
}

bool pointerPixel(const ViewerWindow& viewer, PixelPoint& stored, StraightColour& colour) {
    if (!pictureShown(viewer) || !viewer.pointerInside) return false;
    const Frame* frame = fullFrameShown(viewer);
    if (!frame) return false;
    PixelPoint shown;
    // The unclamped mapping is used here, unlike in the drags: a pointer beside the picture has no
    // pixel to report.
    if (!pictureAtClient(placementOf(viewer), viewer.zoom, viewer.displayWidth, viewer.displayHeight, viewer.pointerX,
                         viewer.pointerY, shown))
        return false;
    // The point is taken back through the view transform, because the frame's pixels lie in stored
    // order. The values and coordinates are therefore those of the stored picture, however it is
    // turned on screen.
    stored = storedPixelOf(viewer.viewTransform, frame->width, frame->height, shown);
    if (stored.x < 0 || stored.y < 0 || stored.x >= frame->width || stored.y >= frame->height) return false;
    // Rows follow each other without padding: in a frame 100 pixels wide, the point (3, 2) starts
    // at byte (2 * 100 + 3) * 4 = 812. The cast makes the multiplication run in size_t, not in 32
    // bits.
    colour = straightColourOf(frame->pixels.data() + (static_cast<size_t>(stored.y) * frame->width + stored.x) * 4);
    return true;
}

std::wstring pointerPixelText(const ViewerWindow& viewer) {
    if (!viewer.pixelValues) return std::wstring();
    PixelPoint stored;
    StraightColour colour;
    if (!pointerPixel(viewer, stored, colour)) return std::wstring();
    return pixelValueText(stored, colour);
}

void copyPixelColour(ViewerWindow& viewer) {
    PixelPoint stored;
    StraightColour colour;
    // With the values switched off or no pixel under the pointer, the clipboard stays as it is and
    // no message appears.
    if (!viewer.pixelValues || !pointerPixel(viewer, stored, colour)) return;
    const std::wstring text = hexColourText(colour);
    showMessage(viewer, placeText(viewer, text) ? L"Copied " + text : std::wstring(kCannotCopyText));
}

void togglePixelValues(ViewerWindow& viewer) {
    viewer.pixelValues = !viewer.pixelValues;
    invalidate(viewer);
}

void onPointerMoved(ViewerWindow& viewer, int32_t x, int32_t y) {
    // A leave request is used up once WM_MOUSELEAVE has been sent, so it is made again on the
    // first move after the pointer comes back, not on each move.
    if (!viewer.pointerInside) {
        // WM_MOUSELEAVE tells when it goes.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, viewer.window, 0};
        TrackMouseEvent(&track);
    }
    viewer.pointerInside = true;
    viewer.pointerX = x;
    viewer.pointerY = y;
    if (viewer.pixelValues) invalidate(viewer);
}

void onPointerLeft(ViewerWindow& viewer) {
    viewer.pointerInside = false;
    if (viewer.pixelValues) invalidate(viewer);
}

// Shift starts a new selection anywhere, with the point clamped to the picture. Without Shift the
// press is taken only when it hits a grip of the active selection; false leaves it to the caller.
// The anchor is kept in picture pixels, not in client coordinates.
bool beginSelectionDrag(ViewerWindow& viewer, int32_t x, int32_t y, bool shift) {
    if (!pictureShown(viewer)) return false;
    const Placement place = placementOf(viewer);
    const int32_t w = viewer.displayWidth, h = viewer.displayHeight;
    const PixelPoint at = clampedPictureAtClient(place, viewer.zoom, w, h, x, y);
    if (shift) {
        viewer.selection = rectBetween(at, at, w, h);
        // These four values are what activeSelection compares; a new selection without them would
        // not count as active.
        viewer.selectionSource = pageSource(viewer, viewer.pageIndex);
        viewer.selectionTransform = viewer.viewTransform;
        viewer.selectionWidth = w;
        viewer.selectionHeight = h;
        viewer.selectionGrip = kMakingSelection;
        viewer.selectionDragX = at.x;
        viewer.selectionDragY = at.y;
        invalidate(viewer);
        return true;
    }
    const PixelRect* selection = activeSelection(viewer);
    if (!selection) return false;
    const SelectionGrip grip = gripAt(clientRectOf(place, viewer.zoom, *selection), x, y, gripReach(viewer));
    if (grip == SelectionGrip::None) return false;
    viewer.selectionGrip = static_cast<int32_t>(grip);
    viewer.selectionDragX = at.x;
    viewer.selectionDragY = at.y;
    // The moves work from this copy and the whole distance since the press, so clamping at the
    // picture's border does not add up from one move to the next.
    viewer.selectionAtDrag = *selection;
    return true;
}

// A nonzero grip is the sign of a running drag. True means the move belonged to the selection,
// even when it only ended the drag.
bool continueSelectionDrag(ViewerWindow& viewer, int32_t x, int32_t y) {
    if (viewer.selectionGrip == 0) return false;
    // The anchor and the starting rectangle are in pixels of the old display size, so they mean
    // nothing once that size has changed.
    if (!pictureShown(viewer) || viewer.selectionWidth != viewer.displayWidth ||
        viewer.selectionHeight != viewer.displayHeight) {
        viewer.selectionGrip = 0;
        return true;
    }
    const int32_t w = viewer.displayWidth, h = viewer.displayHeight;
    const PixelPoint at = clampedPictureAtClient(placementOf(viewer), viewer.zoom, w, h, x, y);
    if (viewer.selectionGrip == kMakingSelection) {
        viewer.selection = rectBetween({viewer.selectionDragX, viewer.selectionDragY}, at, w, h);
    } else {
        // If the press was at picture x 100 and the pointer is now at 130, the grip moves by 30
        // from where it was at the press.
        viewer.selection = dragSelection(viewer.selectionAtDrag, static_cast<SelectionGrip>(viewer.selectionGrip),
                                         at.x - viewer.selectionDragX, at.y - viewer.selectionDragY, w, h);
    }
    invalidate(viewer);
    return true;
}

bool endSelectionDrag(ViewerWindow& viewer) {
    if (viewer.selectionGrip == 0) return false;
    viewer.selectionGrip = 0;
    return true;
}

// Uses the same grip test and reach as beginSelectionDrag, so the cursor announces what a press
// without Shift would do at this point.
bool selectionCursor(const ViewerWindow& viewer, int32_t x, int32_t y) {
    const PixelRect* selection = activeSelection(viewer);
    if (!selection || !pictureShown(viewer)) return false;
    const SelectionGrip grip = gripAt(clientRectOf(placementOf(viewer), viewer.zoom, *selection), x, y, gripReach(viewer));
    const wchar_t* cursor = nullptr;
    switch (grip) {
        case SelectionGrip::None: return false;
        case SelectionGrip::Move: cursor = IDC_SIZEALL; break;
        case SelectionGrip::Left:
        case SelectionGrip::Right: cursor = IDC_SIZEWE; break;
        case SelectionGrip::Top:
        case SelectionGrip::Bottom: cursor = IDC_SIZENS; break;
        case SelectionGrip::TopLeft:
        case SelectionGrip::BottomRight: cursor = IDC_SIZENWSE; break;
        case SelectionGrip::TopRight:
        case SelectionGrip::BottomLeft: cursor = IDC_SIZENESW; break;
    }
    SetCursor(LoadCursorW(nullptr, cursor));
    return true;
}

bool selectionInJpeg(const ViewerWindow& viewer) {
    // The file is looked at last, only when there is an active selection outside an archive.
    return activeSelection(viewer) && !viewer.archiveMode && startsAsJpeg(pageSource(viewer, viewer.pageIndex));
}

// Plans the cut, shows the user the edges the plan gives, and touches the file only after OK. The
// selection goes from shown to stored pixels for the plan, and the planned rectangle comes back to
// shown pixels for the question.
void cropLosslessly(ViewerWindow& viewer) {
    const PixelRect* selection = activeSelection(viewer);
    const Frame* frame = fullFrameShown(viewer);
    if (!selection || !frame || !selectionInJpeg(viewer)) return;
    if (tooLargeForEveryPixel(viewer.image)) {
        // The selection lies on the reduced picture: it cannot place the file's blocks.
        showMessage(viewer, kTooLargeForCommandText);
        return;
    }
    ModalScope modal(viewer);
    // The source, transform and frame size are copied here. After the question the selection and
    // frame pointers are no longer used.
    const std::wstring source = pageSource(viewer, viewer.pageIndex);
    const ViewTransform transform = viewer.viewTransform;
    const int32_t sw = frame->width, sh = frame->height;
    // The file is cut as stored, so its orientation tag still turns it as before.
    const PixelRect stored = storedRectOf(transform, sw, sh, *selection);
    const JpegCrop crop{static_cast<uint32_t>(stored.left), static_cast<uint32_t>(stored.top),
                        static_cast<uint32_t>(stored.width()), static_cast<uint32_t>(stored.height())};
    std::wstring error;
    JpegCropPlan plan;
    if (!planJpegCrop(source, ViewTransform::Identity, crop, plan, error)) {
        dialogs().messageBox(viewer.window, error, kAppTitle, MB_ICONERROR);
        return;
    }
    // The plan gives a corner and a size, while a PixelRect holds edges: x 16 with width 32
    // becomes left 16, right 48.
    const PixelRect alignedStored{static_cast<int32_t>(plan.aligned.x), static_cast<int32_t>(plan.aligned.y),
                                  static_cast<int32_t>(plan.aligned.x + plan.aligned.width),
                                  static_cast<int32_t>(plan.aligned.y + plan.aligned.height)};
    const PixelRect alignedShown = shownRectOf(transform, sw, sh, alignedStored);
    const bool turned = turnsSideways(transform);
    // Blocks are measured in the stored file, so their sides are swapped for a sideways view:
    // blocks 16 wide and 8 high appear 8 wide and 16 high.
    const std::wstring question =
        cropQuestionText(fileNameOf(source), *selection, alignedShown, turned ? plan.blockHeight : plan.blockWidth,
                         turned ? plan.blockWidth : plan.blockHeight, viewer.viewTransform != viewer.savedTransform);
    if (dialogs().messageBox(viewer.window, question, kAppTitle, MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return;
    // The window can go while the question is open, so this test comes before the viewer is used
    // again.
    if (modal.windowGone()) return;
    if (!cropJpegLossless(source, source, ViewTransform::Identity, false, crop, nullptr, &plan, error)) {
        dialogs().messageBox(viewer.window, error, kAppTitle, MB_ICONERROR);
        return;
    }
    // The selection was measured on the uncropped picture, so it is dropped before the reload.
    dropSelection(viewer);
    const std::wstring done = L"Cropped to " + formatWide(L"%d \u00D7 %d", alignedShown.width(), alignedShown.height());
    // The message is captured by value, so it does not depend on this function still running when
    // the callback is called.
    reloadPicture(viewer, false, [done](ViewerWindow& v, bool loaded) {
        if (loaded) showMessage(v, done);
    });
}

}  // namespace lumora
