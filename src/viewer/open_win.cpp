// Bringing a file into a viewer window and moving through what it holds: the settings read at
// opening, the load through the dispatcher, frames and archive pages, and animation playback.
#include "core/formats.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/archive_win.h"
#include "load/dispatcher.h"
#include "load/staged_load.h"
#include "metadata/details.h"
#include "viewer/loader_win.h"
#include "viewer/navigation.h"
#include "viewer/settings.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

int32_t frameCountOf(const ViewerWindow& viewer) { return static_cast<int32_t>(viewer.image.frames.size()); }

}  // namespace

namespace {

void readOpeningSettings(ViewerWindow& viewer, const std::wstring& path) {
    viewer.path = path;
    viewer.checkerboard = readSetting(kKeyCheckerboard, 1) != 0;
    viewer.colorManagement = readSetting(kKeyColorManagement, 1) != 0;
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
    startLoad(viewer, path, 0);
}

void showPicture(ViewerWindow& viewer, LoadedImage&& fresh, const PictureShown& how) {
    const bool preview = how.previewOfWidth > 0 && how.previewOfHeight > 0;
    // A picture cut short by its memory budget is noted in the diagnostic log as well.
    if (fresh.framesLimitedByMemory) logLine(L"Frames limited by memory", fresh.path + L": " + framesShownText(fresh));
    if (fresh.incomplete && !preview) logLine(L"Picture is incomplete", fresh.path);
    viewer.pageIndex = how.pageIndex;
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
        viewer.viewTransform = viewer.savedTransform =
            static_cast<uint32_t>(transformFromExif(static_cast<int32_t>(viewer.image.orientation)));
        viewer.detailsScroll = 0;
        applyInitialView(viewer, how.prepared);
    } else {
        // The next stage of the same picture: the view, pan and zoom stay. Nothing turns the
        // picture while it loads, so its orientation (known only at the end for some routes)
        // still decides how it stands.
        viewer.viewTransform = viewer.savedTransform =
            static_cast<uint32_t>(transformFromExif(static_cast<int32_t>(viewer.image.orientation)));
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

bool openNextDocument(ViewerWindow& viewer, const std::wstring& path, int32_t showFlags) {
    // Nothing of the window changes until the next file has loaded: a failure leaves the picture
    // shown as it was. A load still running in the background gives way first.
    if (path.empty() || viewer.modalDepth > 0) return false;
    cancelLoad(viewer);
    std::wstring tempRoot, tempFolder;
    std::vector<std::wstring> pages;
    std::wstring source = path;
    const auto dropNewFolder = [&] {
        if (!tempFolder.empty()) removeExtractionFolder(tempFolder, tempRoot);
    };
    std::wstring extractionFailure;
    bool extracted = true;
    if (isArchiveExtension(fileExtension(path))) {
        tempRoot = currentTemporaryFolder();
        tempFolder = makeExtractionFolder(tempRoot);
        if (tempFolder.empty()) return false;
        extracted = extractArchive(path, tempFolder, extractionFailure);
        pages = listArchivePages(tempFolder);
        if (pages.empty()) {
            dropNewFolder();
            return false;
        }
        source = pages.front();
    }
    LoadedImage fresh;
    std::wstring failure;
    bool loaded = false;
    try {
        loaded = loadImage(source, viewer.colorManagement, fresh, failure);
    } catch (...) {
        dropNewFolder();
        throw;
    }
    if (!loaded) {
        dropNewFolder();
        return false;
    }

    // The picture's state starts afresh; the window's (checkerboard, details panel, colour
    // management) stays. The previous archive's pages go with their folder.
    if (!viewer.tempFolder.empty()) removeExtractionFolder(viewer.tempFolder, viewer.tempRoot);
    viewer.path = path;
    viewer.archiveMode = !tempFolder.empty();
    viewer.pages = std::move(pages);
    viewer.tempFolder = tempFolder;
    viewer.tempRoot = tempRoot;
    viewer.loadError.clear();
    viewer.message.clear();
    viewer.showFlags = showFlags;
    viewer.dragging = false;
    viewer.panX = viewer.panY = 0;
    showPicture(viewer, std::move(fresh), PictureShown{0, true});
    if (!extracted) showMessage(viewer, extractionFailure);  // pages may be missing: say why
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
    viewer.archiveMode = true;
    // The temporary folder of this moment is the one the removal checks against later, whatever
    // the environment says by then.
    viewer.tempRoot = currentTemporaryFolder();
    viewer.tempFolder = makeExtractionFolder(viewer.tempRoot);  // from here on it goes with the window
    if (viewer.tempFolder.empty()) return false;
    std::wstring extractionFailure;
    const bool extracted = extractArchive(archivePath, viewer.tempFolder, extractionFailure, options);
    // Whatever tar.exe reported, the pages it wrote are shown.
    viewer.pages = listArchivePages(viewer.tempFolder);
    if (viewer.pages.empty()) {
        // The window goes at once; the reason stays with the record for whoever inspects it.
        viewer.loadError = extractionFailure;
        return false;
    }
    // Whether any page exists is known only once tar.exe has finished, so the extraction stays
    // here; the first page loads in the background when its route reads a sound header, and at
    // once otherwise, so that the host still hears of an archive whose first page cannot open.
    const ProbeResult probe = viewer.window ? probeImage(viewer.pages.front()) : ProbeResult{};
    if (probe.outcome == ProbeOutcome::Refused) {
        viewer.loadError = probe.failureText;
        return false;
    }
    if (probe.outcome == ProbeOutcome::Background) {
        startLoad(viewer, viewer.pages.front(), 0);
    } else if (!loadPage(viewer, 0)) {
        return false;
    }
    // Pages may be missing: say why for the status line's usual time.
    if (!extracted) showMessage(viewer, extractionFailure);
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
