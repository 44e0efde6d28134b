// The viewer window's operations on its ViewerWindow: geometry, painting, opening and the
// message handler. All run on the host's GUI thread, except prepareBitmaps, which the window's
// worker calls on the pictures it has loaded.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/area_scale.h"
#include "core/handles_win.h"
#include "viewer/geometry.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

struct ExtractionOptions;  // load/archive_win.h

inline constexpr UINT_PTR kFrameTimer = 1;    // animation frames
inline constexpr UINT_PTR kMessageTimer = 2;  // end of the transient status-line message
inline constexpr UINT kMessageMs = 4000;

// Geometry.
ViewState viewStateOf(const ViewerWindow& viewer);
void setViewState(ViewerWindow& viewer, const ViewState& view);
void refit(ViewerWindow& viewer);
void zoomAt(ViewerWindow& viewer, double zoom, int32_t anchorX, int32_t anchorY);
void clampPan(ViewerWindow& viewer);
void saveViewSettings(const ViewerWindow& viewer);
void dropScaledCache(ViewerWindow& viewer);
void rebuildDisplayBitmap(ViewerWindow& viewer);
// The frame on screen, within the picture's frames (0 when the index is out of range).
size_t shownFrameIndex(const ViewerWindow& viewer);
// The display pixels as the scaling and composing code reads them.
PixelsIn displayPixels(const ViewerWindow& viewer);
// The file of page `pageIndex`: the unpacked page in an archive, otherwise the opened file.
std::wstring pageSource(const ViewerWindow& viewer, int32_t pageIndex);
// Fit mode from the saved settings or else the host's flags, pan 0, then rebuild and refit.
void applyInitialView(ViewerWindow& viewer);
// The host's new flags (its command 2) applied to the picture shown: the zoom they ask for (the
// saved settings are not consulted), pan 0, and kept for the pictures that follow.
void applyShowFlags(ViewerWindow& viewer, int32_t showFlags);
// The centre of the client area, halved as integers (anchor of the centred zooms).
POINT clientCentre(HWND window);

// Painting.
void paint(ViewerWindow& viewer, HDC paintDC);
// A 32-bit top-down DIB section of the size, its pixels at *bits; null (and *bits null) on failure.
HBITMAP createTopDownDib(HDC dc, int32_t width, int32_t height, void** bits);
void showMessage(ViewerWindow& viewer, const std::wstring& text);
void invalidate(const ViewerWindow& viewer);

// Opening, frames, animation and pages.
// Reads the opening settings, then loads the file (or unpacks the archive and loads its first
// page) at once; false when nothing can be shown.
bool openDocument(ViewerWindow& viewer, const std::wstring& path);
// Reads the opening settings and starts loading the file on the window's worker (loader_win.h).
void openDocumentInBackground(ViewerWindow& viewer, const std::wstring& path);
// Reloads the file or page shown on the window's worker (loader_win.h): the picture, view and frame
// stay until the new picture has loaded, and then the view and frame go on; the view transform
// too with keepTransform, and otherwise it comes from the file's orientation. On failure the
// picture stays and the status line says why. `landed` runs once the reload has ended.
void reloadPicture(ViewerWindow& viewer, bool keepTransform, std::function<void(ViewerWindow&, bool loaded)> landed);
// Loads page `pageIndex` (or the file) at once, after cancelling a load running in the
// background; on failure the picture shown stays and the status line says why.
bool loadPage(ViewerWindow& viewer, int32_t pageIndex);
// The display pixels of a picture made off the GUI thread before it is shown: frame 0 after
// `transform` (the frame's own pixels when the transform leaves them in place, `turned`
// otherwise), and those scaled down to scaledWidth x scaledHeight (none when 0).
struct PreparedBitmaps {
    bool ready = false;
    Frame turned;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t transform = 0;
    std::vector<uint8_t> scaled;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
};
// Makes them on any thread; false (nothing made) when the frame cannot be turned. Scaled pixels
// that cannot be made are left out.
bool prepareBitmaps(const Frame& frame, uint32_t transform, int32_t scaledWidth, int32_t scaledHeight,
                    PreparedBitmaps& out);
// The size the picture is drawn at when fitted (fit mode and zoom as given) into a W x H client
// area: what the paint scales a picture of w x h to; 0 x 0 when it is drawn without scaling down.
void fittedDrawSize(int32_t fitMode, double zoom, int32_t W, int32_t H, int32_t w, int32_t h, int32_t& P, int32_t& Q);
// The loader's pixels taken instead of making them here: the display pixels when their transform
// is the window's (false otherwise), and after the refit the scaled ones when they have the size
// the paint wants.
bool adoptPreparedBitmap(ViewerWindow& viewer, PreparedBitmaps* prepared);
void adoptPreparedScaled(ViewerWindow& viewer, PreparedBitmaps* prepared);
// applyInitialView with the loader's bitmaps where they fit.
void applyInitialView(ViewerWindow& viewer, PreparedBitmaps* prepared);

// How showPicture puts a loaded picture on screen.
struct PictureShown {
    int32_t pageIndex = 0;
    // True: upright by its orientation, frame 0, the opening view. False: a further stage of the
    // picture shown, whose view, pan and zoom stay.
    bool startAfresh = true;
    // For a preview: the full picture's stored size, at which the preview is drawn.
    int32_t previewOfWidth = 0;
    int32_t previewOfHeight = 0;
    // Bitmaps made by the loader, taken when they fit the view the picture gets (may be null).
    PreparedBitmaps* prepared = nullptr;
};
// Replaces the picture shown by `fresh`: display pixels, view, details lines, and the animation
// timer (not for a preview).
void showPicture(ViewerWindow& viewer, LoadedImage&& fresh, const PictureShown& how);
// The host moves the window on to another file (its ListLoadNext): the file, or page 0 of an
// archive unpacked as when opening, is loaded first; only then does the picture's state (zoom,
// rotation, frame, archive pages and their folder, which is removed) start afresh with the
// host's flags. The window's own state (checkerboard, details panel, colour management) stays.
// False, with the window as it was, when the file cannot be shown or a modal loop of the window
// runs. The loader that runs loads on a worker takes this over with its start and cancel.
bool openNextDocument(ViewerWindow& viewer, const std::wstring& path, int32_t showFlags);
// Frames of a picture (wrapping), or pages of an archive (clamped).
void stepFrameOrPage(ViewerWindow& viewer, int32_t delta);
// Timer 1 with the shown frame's delay, while an animation of 2 or more frames plays.
void startFrameTimer(ViewerWindow& viewer);
// Timer 1 went off: the next frame, or the timer stops when nothing plays.
void onFrameTimer(ViewerWindow& viewer);

// Commands (ids of viewer/commands.h), the menus that reach them, and the clipboard copy that
// the host's copy command also uses.
void runCommand(ViewerWindow& viewer, int32_t id);
void showContextMenu(ViewerWindow& viewer, int32_t screenX, int32_t screenY);
void showBatchMenu(ViewerWindow& viewer);
void copyToClipboard(ViewerWindow& viewer);
// The status line as the window paints it now.
std::wstring statusTextOf(const ViewerWindow& viewer);

// The pointer on the picture (selection_win.cpp). The selection in pixels of the picture as shown,
// or null when there is none for the file, view transform and size shown now.
const PixelRect* activeSelection(const ViewerWindow& viewer);
void dropSelection(ViewerWindow& viewer);
// `frame` after view transform t, cut to the selection; false (nothing made) without a selection.
bool selectedFrame(const ViewerWindow& viewer, const Frame& frame, int transform, Frame& out);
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

// Messages of the batch worker: progress (WM_APP + 1) and finished (WM_APP + 2).
inline constexpr UINT kBatchProgressMessage = WM_APP + 1;
inline constexpr UINT kBatchFinishedMessage = WM_APP + 2;
void onBatchProgress(ViewerWindow& viewer);
void onBatchFinished(ViewerWindow& viewer);

// Opening archives (open_win.cpp), saving (save_command_win.cpp) and batch conversion
// (batch_win.cpp), as the viewer's commands reach them.
// The archive branch of openDocument: unpack, list the pages, load page 0.
bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath);
bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath, const ExtractionOptions& options);
// Commands 105 (lossless) and 106 (save as).
void saveCommand(ViewerWindow& viewer, bool saveAs);
// Commands 107 (current frame) and 108 (all frames).
void extractFrames(ViewerWindow& viewer, bool allFrames);
// Commands 116 to 119: output format code 1 PNG, 2 JPEG, 3 BMP, 4 TIFF.
void startBatchConversion(ViewerWindow& viewer, int32_t formatCode);
// The window closes: its batch run stops after the files in hand, without being waited for, and
// writes nothing more once this has returned.
void stopBatchOnClose(ViewerWindow& viewer);

// The DPI of the monitor a window is on: GetDpiForWindow where the system has it (looked up at
// run time, since older systems lack it), else the screen's; 96 when neither answers.
UINT platformDpiForWindow(HWND window);
// The touch gesture behind a WM_GESTURE message (GetGestureInfo) and its release.
BOOL platformGestureInfo(HGESTUREINFO gesture, GESTUREINFO* info);
void platformCloseGesture(HGESTUREINFO gesture);

// The platform calls the tests replace: tracking a pop-up menu (returns the chosen id, 0 for
// none), setting and killing the animation timer, the clipboard calls that can fail (which no
// test can make the real clipboard do), the monitor's DPI and the touch gestures (which the test
// system cannot make).
struct ViewerPlatformCalls {
    int (*trackPopupMenu)(HMENU menu, UINT flags, int x, int y, HWND owner);
    void (*setFrameTimer)(HWND window, UINT periodMs);
    void (*killFrameTimer)(HWND window);
    BOOL(WINAPI* openClipboard)(HWND owner) = OpenClipboard;
    HANDLE(WINAPI* setClipboardData)(UINT format, HANDLE data) = SetClipboardData;
    UINT (*dpiForWindow)(HWND window) = platformDpiForWindow;
    BOOL (*gestureInfo)(HGESTUREINFO gesture, GESTUREINFO* info) = platformGestureInfo;
    void (*closeGesture)(HGESTUREINFO gesture) = platformCloseGesture;
};
ViewerPlatformCalls& viewerPlatformCalls();

// The message handler behind the window procedure (which attaches the record first).
LRESULT handleViewerMessage(ViewerWindow* viewer, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace lumora
