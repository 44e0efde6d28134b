// Bringing a file into a viewer window and moving through what it holds: the settings read at
// opening, the load through the dispatcher, frames and archive pages, and animation playback.
#include "viewer/open_win.h"

#include <objbase.h>

#include "core/formats.h"
#include "core/recycled_buffer.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/archive_win.h"
#include "load/dispatcher.h"
#include "load/staged_load.h"
#include "load/wic_win.h"
#include "metadata/details.h"
#include "viewer/commands_win.h"
#include "viewer/loader_win.h"
#include "viewer/navigation.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

// CoInitializeEx calls of this thread that succeeded and are not yet balanced. Each viewer window
// holds one from its ListLoadW until its teardown, on the same thread; the last one out releases
// the thread's imaging factory before the apartment may end.
thread_local int t_comReferences = 0;

}  // namespace

bool enterCom() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;  // e.g. an MTA host
    ++t_comReferences;
    return true;
}

void leaveCom() {
    if (t_comReferences <= 0) return;
    if (--t_comReferences == 0) releaseWicFactory();
    CoUninitialize();
}

int comReferencesOfThisThread() { return t_comReferences; }

void destroyViewer(ViewerWindow* viewer) {
    if (!viewer) return;
    if (viewer->modalDepth > 0) {
        // A command still waits in a modal loop of this window: it finishes the teardown.
        viewer->destroyPending = true;
        viewer->window = nullptr;
        viewer->playing = false;
        cancelLoad(*viewer);
        return;
    }
    cancelLoad(*viewer);
    abandonSave(*viewer);  // a save finishes on its own thread, with the frames it reads
    stopBatchOnClose(*viewer);
    if (!viewer->tempFolder.empty()) removeExtractionFolder(viewer->tempFolder, viewer->tempRoot);
    const bool comInitialized = viewer->comInitialized;
    recycleBuffer(viewer->scaledPixels);  // the next window's picture is scaled into it
    delete viewer;  // strings, lists, the picture and the GDI objects
    if (comInitialized) leaveCom();
}

namespace {

int32_t frameCountOf(const ViewerWindow& viewer) { return static_cast<int32_t>(viewer.image.frames.size()); }

}  // namespace

namespace {

void readOpeningSettings(ViewerWindow& viewer, const std::wstring& path) {
    viewer.path = path;
    viewer.checkerboard = readSetting(kKeyCheckerboard, 1) != 0;
    viewer.colorManagement = readSetting(kKeyColourManagement, 1) != 0;
}

}  // namespace

bool openDocument(ViewerWindow& viewer, const std::wstring& path) {
    readOpeningSettings(viewer, path);
    if (isArchiveExtension(fileExtension(path))) return openArchive(viewer, path);
    return loadPage(viewer, 0);
}

std::wstring pageSource(const ViewerWindow& viewer, int32_t pageIndex) {
    const bool onPage = viewer.archiveMode && pageIndex >= 0 && static_cast<size_t>(pageIndex) < viewer.pages.size();
    return onPage ? viewer.pages[static_cast<size_t>(pageIndex)] : viewer.path;
}

void reloadPicture(ViewerWindow& viewer, bool keepTransform, std::function<void(ViewerWindow&, bool)> landed) {
    LoadOptions options;
    options.reload = true;
    options.keepTransform = keepTransform;
    options.landed = std::move(landed);
    startLoad(viewer, pageSource(viewer, viewer.pageIndex), viewer.pageIndex, std::move(options));
}

void openDocumentInBackground(ViewerWindow& viewer, const std::wstring& path) {
    readOpeningSettings(viewer, path);
    LoadOptions options;
    options.newDocument = true;
    startLoad(viewer, path, 0, std::move(options));
}

void showPicture(ViewerWindow& viewer, LoadedImage&& fresh, const PictureShown& how) {
    const bool preview = how.previewOfWidth > 0 && how.previewOfHeight > 0;
    // A picture cut short by its memory budget is noted in the diagnostic log as well.
    if (fresh.framesLimitedByMemory) logLine(L"Frames limited by memory", fresh.path + L": " + framesShownText(fresh));
    if (fresh.incomplete && !preview) logLine(L"Picture is incomplete", fresh.path);
    viewer.pageIndex = how.pageIndex;
    keepFramesForSave(viewer);  // a save still reading the old picture's frames keeps them
    viewer.image = std::move(fresh);
    viewer.loaded = true;
    viewer.loadError.clear();
    viewer.frameIndex = 0;
    viewer.playsDone = 0;
    viewer.previewOfWidth = preview ? how.previewOfWidth : 0;
    viewer.previewOfHeight = preview ? how.previewOfHeight : 0;
    viewerPlatformCalls().killFrameTimer(viewer.window);
    viewer.playing = false;
    if (how.startAfresh) {
        // Shown upright according to its metadata, and not counted as modified.
        viewer.viewTransform = viewer.savedTransform = transformFromExif(static_cast<int32_t>(viewer.image.orientation));
        viewer.detailsScroll = 0;
        applyInitialView(viewer, how.prepared);
    } else {
        // The next stage of the same picture: the view, pan and zoom stay. Nothing turns the
        // picture while it loads, so its orientation (known only at the end for some routes)
        // still decides how it stands.
        viewer.viewTransform = viewer.savedTransform = transformFromExif(static_cast<int32_t>(viewer.image.orientation));
        if (!adoptPreparedBitmap(viewer, how.prepared)) rebuildDisplayBitmap(viewer);
        refit(viewer);
        clampPan(viewer);
        adoptPreparedScaled(viewer, how.prepared);
    }
    viewer.detailsLines = buildDetailsLines(viewer.image, 0);
    if (!preview) {
        viewer.playing = viewer.image.isAnimation;
        if (viewer.playing) startFrameTimer(viewer);
    }
    invalidate(viewer);
}

bool loadPage(ViewerWindow& viewer, int32_t pageIndex) {
    // A load of this window still running in the background gives way.
    cancelLoad(viewer);
    const std::wstring source = pageSource(viewer, pageIndex);
    LoadedImage fresh;
    std::wstring failure;
    StagedLoadRequest request;
    request.path = source;
    request.colorManagement = viewer.colorManagement;
    request.previews = false;
    if (!loadImageStaged(request, nullptr, fresh, failure)) {
        // The previous picture, page, frame and view stay.
        if (viewer.loaded || viewer.archiveMode) {
            viewer.loadError = failure;
            showMessage(viewer, L"Cannot display " + fileNameOf(source) + L": " + failure);
        }
        return false;
    }
    showPicture(viewer, std::move(fresh), PictureShown{pageIndex, true});
    return true;
}

namespace {

// The picture's state starts afresh for the file the window moves on to; the window's own
// (checkerboard, details panel, colour management) stays. The previous archive's pages go with
// their folder.
void takeOverNextDocument(ViewerWindow& viewer, const std::wstring& path, int32_t showFlags) {
    if (!viewer.tempFolder.empty()) removeExtractionFolder(viewer.tempFolder, viewer.tempRoot);
    viewer.tempFolder.clear();
    viewer.tempRoot.clear();
    viewer.path = path;
    viewer.archiveMode = false;
    viewer.pages.clear();
    viewer.loadError.clear();
    viewer.message.clear();
    viewer.showFlags = showFlags;
    viewer.dragging = false;
    viewer.panX = viewer.panY = 0;
}

}  // namespace

bool openNextDocument(ViewerWindow& viewer, const std::wstring& path, int32_t showFlags) {
    // A quick look decides whether the window takes the file; a refusal leaves the window as it
    // was, so that the host can offer the file elsewhere.
    if (path.empty() || viewer.modalDepth > 0) return false;
    if (isArchiveExtension(fileExtension(path))) {
        if (lookIntoArchive(path) == ArchiveLook::NoPages) return false;
        // Unpacked on the worker; the picture shown stays until the first page arrives.
        startArchiveLoad(viewer, path, ExtractionOptions{}, showFlags);
        return true;
    }
    const ProbeResult probe = probeImage(path);
    if (probe.outcome == ProbeOutcome::Refused) return false;
    if (probe.outcome == ProbeOutcome::Background) {
        LoadOptions options;
        options.newDocument = true;
        options.showFlags = showFlags;
        startLoad(viewer, path, 0, std::move(options));
        return true;
    }
    // The quick built-in routes without a header check: loaded here, so that the host hears of a
    // file that cannot be shown. A load still running in the background gives way first.
    cancelLoad(viewer);
    LoadedImage fresh;
    std::wstring failure;
    if (!loadImage(path, viewer.colorManagement, fresh, failure)) return false;
    takeOverNextDocument(viewer, path, showFlags);
    showPicture(viewer, std::move(fresh), PictureShown{0, true});
    return true;
}

void stepFrameOrPage(ViewerWindow& viewer, int32_t delta) {
    if (viewer.archiveMode) {
        // Frames of an animated page are not stepped; the page plays by itself. The page shown
        // stays until the next one has loaded on the worker; a step taken meanwhile counts from
        // the page on its way.
        const int32_t pending = loadingPage(viewer);
        const int32_t from = pending >= 0 ? pending : viewer.pageIndex;
        const int32_t target = pageAfterStep(from, delta, static_cast<int32_t>(viewer.pages.size()));
        if (target == from) return;
        if (target == viewer.pageIndex && viewer.loaded) {
            cancelLoad(viewer);  // back to the page on screen
            invalidate(viewer);
            return;
        }
        LoadOptions options;
        options.keepPicture = true;
        startLoad(viewer, viewer.pages[static_cast<size_t>(target)], target, std::move(options));
        return;
    }
    const int32_t n = frameCountOf(viewer);
    if (n < 2) return;
    viewer.playing = false;
    viewerPlatformCalls().killFrameTimer(viewer.window);
    viewer.frameIndex = frameAfterStep(viewer.frameIndex, delta, n);
    rebuildDisplayBitmap(viewer);  // the view transform stays
    refit(viewer);
    invalidate(viewer);
}

void startFrameTimer(ViewerWindow& viewer) {
    const int32_t n = frameCountOf(viewer);
    if (!viewer.playing || n < 2 || !viewer.window) return;
    const int32_t index = viewer.frameIndex >= 0 && viewer.frameIndex < n ? viewer.frameIndex : 0;
    viewerPlatformCalls().setFrameTimer(viewer.window,
                                        frameTimerPeriod(viewer.image.frames[static_cast<size_t>(index)].delayMs));
}

void onFrameTimer(ViewerWindow& viewer) {
    // A tick already queued when a modal loop began: the animation waits for the loop's end.
    if (viewer.modalDepth > 0) {
        viewerPlatformCalls().killFrameTimer(viewer.window);
        return;
    }
    const int32_t n = frameCountOf(viewer);
    if (!viewer.playing || n < 2) {
        viewerPlatformCalls().killFrameTimer(viewer.window);
        return;
    }
    // An animation whose file asks for a number of plays stops on its last frame after them.
    if (animationPlayedOut(viewer.frameIndex, n, viewer.image.loopCount, viewer.playsDone)) {
        viewer.playing = false;
        viewerPlatformCalls().killFrameTimer(viewer.window);
        return;
    }
    viewer.frameIndex = nextAnimationFrame(viewer.frameIndex, n);
    rebuildDisplayBitmap(viewer);
    refit(viewer);
    invalidate(viewer);
    startFrameTimer(viewer);  // replaces the timer with the new frame's delay
}

bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath) {
    return openArchive(viewer, archivePath, ExtractionOptions{});
}

bool openArchive(ViewerWindow& viewer, const std::wstring& archivePath, const ExtractionOptions& options) {
    // Only a look into the archive's own directory here; tar.exe runs on the worker, and an
    // archive found to hold no pictures after all says so in the window.
    if (lookIntoArchive(archivePath) == ArchiveLook::NoPages) {
        viewer.loadError = kNoPagesText;
        return false;
    }
    startArchiveLoad(viewer, archivePath, options);
    return true;
}

ModalScope::ModalScope(ViewerWindow& viewer) : viewer_(viewer) {
    if (viewer_.modalDepth++ == 0) {
        viewer_.resumeAfterModal = viewer_.playing;
        if (viewer_.playing && viewer_.window) viewerPlatformCalls().killFrameTimer(viewer_.window);
    }
}

ModalScope::~ModalScope() {
    if (--viewer_.modalDepth > 0) return;
    if (viewer_.destroyPending) {
        viewer_.destroyPending = false;
        destroyViewer(&viewer_);
        return;
    }
    if (viewer_.resumeAfterModal && viewer_.playing) startFrameTimer(viewer_);
    viewer_.resumeAfterModal = false;
}

}  // namespace lumora
