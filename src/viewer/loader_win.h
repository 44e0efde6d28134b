// Loading a picture into a viewer window on the window's own worker thread. One load runs per
// window; starting another or closing the window cancels it without waiting: the decoders stop
// between bands of rows and between frames, and a library call that cannot be interrupted
// finishes on its own thread, abandoned (it keeps the module loaded and its memory counted
// until it ends). The worker posts each stage to the window (kLoadStageMessage) and the GUI
// thread shows it: previews first, then the full picture, or the load-error text when the load
// fails. The GUI thread never waits for a worker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "viewer/viewer_window_win.h"

namespace lumora {

// Posted by the worker: wParam is the number of the load that has a stage waiting.
inline constexpr UINT kLoadStageMessage = WM_APP + 3;
// Sent to a viewer window, answers 1 while a load runs in it and 0 otherwise (tests and the
// stand-in host wait on it).
inline constexpr UINT kLoadingQueryMessage = WM_APP + 4;

// Sent to a viewer window, answers the width of the bitmap it draws the picture from (smaller
// than the picture while a preview is shown; 0 without a picture): benchmarks use it.
inline constexpr UINT kBitmapWidthQueryMessage = WM_APP + 5;

// The status-line text of a command that needs the full picture while a load runs.
inline constexpr const wchar_t* kStillLoadingText = L"Still loading";

// How a load treats the picture the window shows.
struct LoadOptions {
    // No previews: the picture shown stays until the new one has loaded, and a failure leaves it
    // on screen with "Cannot display <name>: <reason>" in the status line (another page of an
    // archive, a reload).
    bool keepPicture = false;
    // A reload of the picture shown (keeps the picture as above): the view (fit mode, zoom, pan)
    // and the frame shown (within the new frame count) stay; the view transform stays too with
    // keepTransform, and otherwise comes from the file's orientation.
    bool reload = false;
    bool keepTransform = false;
    // Run on the GUI thread once the load has ended and its picture (true) or failure (false) is
    // shown; never for a load cancelled or replaced before it ended.
    std::function<void(ViewerWindow& viewer, bool loaded)> landed;
    // The load opens a document anew (ListLoad, ListLoadNext): an archive is unpacked on the
    // worker and its first page loaded. The picture shown stays until the first stage arrives;
    // then the window takes the document over (its path, pages and their folder, the host's
    // flags when showFlags >= 0) and the picture's state starts afresh. A failure then shows its
    // text in the window in place of the picture.
    bool newDocument = false;
    bool archive = false;
    int32_t showFlags = -1;
};

// At most this many abandoned loads run at once; a further load waits on its worker (never on
// the GUI thread) until one of them has ended.
inline constexpr int kMaxAbandonedLoads = 2;

// Starts loading `source` (page `pageIndex` of an archive, 0 otherwise) on the window's worker
// after cancelling a load still running. The picture shown stays until the first stage arrives.
// A record without a window (nothing to post the stages to) waits for the worker and shows the
// stages before the call returns.
void startLoad(ViewerWindow& viewer, const std::wstring& source, int32_t pageIndex, LoadOptions options = {});
// Starts the running load again from its beginning with the same source and options, so that it
// reads the window's settings (colour management) anew; false when no load runs.
bool restartLoad(ViewerWindow& viewer);
// The page a running load brings (the file's 0 outside archives); -1 when no load runs.
int32_t loadingPage(const ViewerWindow& viewer);
// Cancels the running load, if any, without waiting for its thread; the picture shown stays (a
// preview of the cancelled load goes, unless keepPreview: a new document's load replaces it).
void cancelLoad(ViewerWindow& viewer, bool keepPreview = false);
// The archive variant of startLoad for tests that point tar.exe elsewhere.
struct ExtractionOptions;
void startArchiveLoad(ViewerWindow& viewer, const std::wstring& archivePath, const ExtractionOptions& extraction,
                      int32_t showFlags = -1);
// kLoadStageMessage arrived: shows the stages of the current load, ignores older ones.
void onLoadStage(ViewerWindow& viewer, WPARAM loadNumber);

// Test seams: pumps the calling thread's messages until the window's load has ended (true) or
// `timeoutMs` has passed (false); the thread id of the window's most recent loader thread (0
// when none ran); and an observer told about every stage the window shows (fullPicture false
// for a preview), on the GUI thread.
bool waitForLoad(HWND window, uint32_t timeoutMs = 60000);
DWORD loaderThreadId(const ViewerWindow& viewer);
using LoadStageObserver = std::function<void(const ViewerWindow& viewer, bool fullPicture)>;
LoadStageObserver& loadStageObserver();
// Load threads that have not ended, and those of them abandoned by their window (tests).
int runningLoadThreads();
int abandonedLoadThreads();

}  // namespace lumora
