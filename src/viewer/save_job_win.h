// Saving off the GUI thread. The save commands ask their questions on the GUI thread (the
// dialogs are modal), then hand the encoding and writing to a job on a thread of its own, which
// posts its progress and its end back to the window (kSaveMessage). The thread holds a reference
// to the plugin's module, so the host may close the window, and even unload the plugin, while a
// save runs: the save finishes, replaces its target only when complete, and logs a failure.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/image_model.h"
#include "save/lossless_jpeg.h"
#include "viewer/viewer_window_win.h"

namespace lumora {

// ---- The reusable core: a job thread that keeps the module loaded.

// Runs `work` on a new thread (CreateThread) that holds a reference to the module this code is
// in from before the thread starts until its very end (FreeLibraryAndExitThread). `work` and
// everything it captured are destroyed before the reference goes. Nothing thrown leaves `work`:
// it is logged as "Exception in WHERE". False, with `work` neither run nor kept, when no thread
// can be made.
bool startDetachedJob(const wchar_t* where, std::function<void()> work);
// How many such threads have not ended yet (tests wait for 0).
int32_t runningDetachedJobs();

// ---- Saves of a viewer window.

// Posted by a save's thread: wParam the save's number, lParam kSaveProgress or kSaveLanded.
inline constexpr UINT kSaveMessage = WM_APP + 20;
inline constexpr LPARAM kSaveProgress = 0;
inline constexpr LPARAM kSaveLanded = 1;
// Sent to a viewer window: 1 while a save of the window runs, 0 otherwise.
inline constexpr UINT kSavingQueryMessage = WM_APP + 21;

// The status-line text of a save command given while a save runs.
inline constexpr const wchar_t* kStillSavingText = L"Still saving";

// What a save's thread reports: success, a cancel (Esc), or the failure's text; how many frames
// it wrote; and what a step left for the GUI thread to finish (the JPEG edge findings, the
// clipboard's bitmap).
struct SaveResult {
    bool ok = false;
    bool cancelled = false;
    std::wstring error;
    int32_t framesWritten = 0;
    JpegEdgeInfo edge;  // not exact: a lossless JPEG transform would drop partial edge blocks
    HGLOBAL clipboard = nullptr;  // owned until the GUI thread places it (SaveJob frees it otherwise)
};

// One save, shared by the window and the save's thread.
struct SaveJob {
    uint32_t number = 0;
    std::wstring target;  // the file or folder written, for the log
    std::wstring busyText;  // the status line while it runs when it is no save ("Printing...")
    int32_t frameCount = 1;
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> framesDone{0};
    std::atomic<bool> finished{false};  // set by the thread once `result` is final
    // Written by the thread before it posts kSaveLanded, read by the GUI thread after.
    SaveResult result;
    // GUI thread only: the window's frames once its picture has been replaced or freed while the
    // save still reads them (the frames do not move when their list does).
    std::vector<Frame> keptFrames;
    bool readsWindowFrames = false;
    // Run on the GUI thread when the save lands in a window still showing.
    std::function<void(ViewerWindow& viewer, SaveJob& job)> landed;

    SaveJob() = default;
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;
    ~SaveJob();

    // On the save's thread: tells the window (if it is still there) that a frame is written.
    void frameWritten();
    // The window this job posts to (null once it has gone).
    void setWindow(HWND window);
    // On the save's thread, at its end: posts kSaveLanded to the window; false when it has gone.
    bool postLanded();
    // The window goes: nothing more is posted. True when the landing was posted already and is
    // now lost with the window's queue, so the caller reports what the window would have.
    bool detachWindow();

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    bool landedPosted_ = false;
};

// Starts `work` for the window's save on a thread of its own (COM initialised, a memory budget
// like a load's). `readsFrames`: the work reads the window's frames by pointer, so they are kept
// for it when the picture goes (keepFramesForSave). While it runs, the status line says
// "Saving..." (savingText) and the save commands are refused. False when the thread could not
// start, or another save of the window still runs (the job's result then says why).
bool startSaveJob(ViewerWindow& viewer, std::shared_ptr<SaveJob> job, bool readsFrames,
                  std::function<void(SaveJob& job)> work);
// Whether a save of the window runs.
bool saveRunning(const ViewerWindow& viewer);
// Esc: asks the running save to stop between frames or bands; false when none runs.
bool cancelSave(ViewerWindow& viewer);
// kSaveMessage arrived.
void onSaveMessage(ViewerWindow& viewer, WPARAM number, LPARAM kind);
// Before the window's picture is replaced or freed: a running save that reads its frames takes
// them over.
void keepFramesForSave(ViewerWindow& viewer);
// The window goes: the running save goes on alone, posts nothing, and logs a failure.
void abandonSave(ViewerWindow& viewer);

// Test seam: run on each save's thread before its work (tests hold a save there); empty by default.
std::function<void()>& saveJobGate();

// Test seam: pumps the calling thread's messages until the window's save (and any save it
// started on landing) has ended (true) or `timeoutMs` has passed (false).
bool waitForSave(HWND window, uint32_t timeoutMs = 60000);

}  // namespace lumora
