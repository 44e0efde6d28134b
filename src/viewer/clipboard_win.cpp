// Ctrl+C: the picture as shown (or the selection of it), flattened onto white, built as a DIB by a
// save job (its own thread); the clipboard calls are made on the GUI thread when the job lands.
#include <memory>

#include "core/memory_budget.h"
#include "core/view_transform.h"
#include "save/save_texts.h"
#include "viewer/clipboard.h"
#include "viewer/commands.h"
#include "viewer/commands_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/selection_win.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

// On the job's thread: the frame in the view's transform, the rectangle `copied` of it, as a
// packed CF_DIB in movable memory.
void buildClipboardBitmap(SaveJob& job, const Frame* frame, ViewTransform transform, PixelRect copied) {
    if (job.cancel.load()) {
        job.result.cancelled = true;
        return;
    }
    Frame turned;
    const Frame* shown = frame;
    if (transform != ViewTransform::Identity) {
        if (!applyViewTransform(*frame, transform, turned)) return;
        shown = &turned;
    }
    const size_t all = static_cast<size_t>(shown->width) * static_cast<size_t>(shown->height);
    if (all == 0 || shown->pixels.size() != all * 4) return;
    copied = intersect(copied, PixelRect{0, 0, shown->width, shown->height});
    if (copied.empty()) return;
    const size_t pixels = static_cast<size_t>(copied.width()) * static_cast<size_t>(copied.height());
    checkAllocation(AllocationSite::WorkingBuffer, sizeof(BITMAPINFOHEADER) + pixels * 4);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixels * 4);
    if (!memory) return;
    job.result.clipboard = memory;  // the job frees it unless the clipboard takes it
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
    if (!header) return;
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = copied.width();
    header->biHeight = -copied.height();  // rows top-down
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    const size_t row = static_cast<size_t>(copied.width());
    for (int32_t y = copied.top; y < copied.bottom; ++y) {
        flattenOntoWhite(shown->pixels.data() + (static_cast<size_t>(y) * shown->width + copied.left) * 4, row,
                         reinterpret_cast<uint8_t*>(header + 1) + static_cast<size_t>(y - copied.top) * row * 4);
    }
    GlobalUnlock(memory);
    job.result.cancelled = job.cancel.load();
    job.result.ok = !job.result.cancelled;
}

// On the GUI thread: the bitmap onto the clipboard.
void placeOnClipboard(ViewerWindow& viewer, SaveJob& job) {
    if (!job.result.ok) {
        showMessage(viewer, job.result.cancelled ? kCopyCancelledText : kCannotCopyText);
        return;
    }
    const ViewerPlatformCalls& calls = viewerPlatformCalls();
    // Another program may hold the clipboard open.
    if (!calls.openClipboard(viewer.window)) {
        showMessage(viewer, kCannotCopyText);
        return;
    }
    EmptyClipboard();
    // The clipboard owns the memory only when it took it.
    const bool placed = calls.setClipboardData(CF_DIB, job.result.clipboard) != nullptr;
    CloseClipboard();
    if (!placed) {
        showMessage(viewer, kCannotCopyText);
        return;
    }
    job.result.clipboard = nullptr;
    showMessage(viewer, L"Image copied to the clipboard");
}

}  // namespace

void copyToClipboard(ViewerWindow& viewer) {
    if (!viewer.displayBits || viewer.bitmapWidth != viewer.displayWidth || viewer.bitmapHeight != viewer.displayHeight)
        return;  // a preview is never copied: the command waits for the full picture
    if (saveRunning(viewer)) {  // the host's copy command comes past the key table's check
        showMessage(viewer, kStillSavingText);
        return;
    }
    if (tooLargeForEveryPixel(viewer.image)) {
        showMessage(viewer, kTooLargeForCommandText);
        return;
    }
    const size_t frameShown = shownFrameIndex(viewer);
    if (frameShown >= viewer.image.frames.size()) return;
    const Frame* frame = &viewer.image.frames[frameShown];
    const ViewTransform transform = viewer.viewTransform;
    // The selection alone when there is one, else the whole picture as shown.
    const PixelRect whole{0, 0, viewer.displayWidth, viewer.displayHeight};
    const PixelRect* selection = activeSelection(viewer);
    const PixelRect copied = selection ? intersect(*selection, whole) : whole;
    if (copied.empty()) return;
    auto job = std::make_shared<SaveJob>();
    job->target = L"the clipboard";
    job->landed = placeOnClipboard;
    if (!startSaveJob(viewer, job, true,
                      [frame, transform, copied](SaveJob& j) { buildClipboardBitmap(j, frame, transform, copied); }))
        showMessage(viewer, kCannotCopyText);
}

}  // namespace lumora
