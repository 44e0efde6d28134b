// Opening in a viewer window: documents, archives and their pages, reloads, showing a loaded
// picture, and stepping and playing frames.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "viewer/view_win.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

struct ExtractionOptions;  // load/archive_win.h

inline constexpr UINT_PTR kFrameTimer = 1;  // animation frames

// The file of page `pageIndex`: the unpacked page in an archive, otherwise the opened file.
std::wstring pageSource(const ViewerWindow& viewer, int32_t pageIndex);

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

// The archive branch of openDocument: unpack, list the pages, load page 0.
bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath);
bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath, const ExtractionOptions& options);

}  // namespace lumora
