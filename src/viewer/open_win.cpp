// Bringing a file into a viewer window and moving through what it holds: the settings read at
// opening, the load through the dispatcher, frames and archive pages, and animation playback.
#include "image/archive_win.h"
#include "image/dispatcher.h"
#include "image/text.h"
#include "metadata/details.h"
#include "plugin/detect_string.h"
#include "plugin/settings.h"
#include "save/view_transform.h"
#include "viewer/navigation.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

int32_t frameCountOf(const ViewerWindow& viewer) { return static_cast<int32_t>(viewer.image.frames.size()); }

}  // namespace

bool openDocument(ViewerWindow& viewer, const std::wstring& path) {
    viewer.path = path;
    const std::wstring extension = fileExtension(path);
    viewer.checkerboard = readSetting(kKeyCheckerboard, 1) != 0;
    viewer.colorManagement = readSetting(kKeyColorManagement, 1) != 0;
    if (isArchiveExtension(extension)) return openArchive(viewer, path);
    return loadPage(viewer, 0);
}

bool loadPage(ViewerWindow& viewer, int32_t pageIndex) {
    const bool onPage = viewer.archiveMode && pageIndex >= 0 && static_cast<size_t>(pageIndex) < viewer.pages.size();
    const std::wstring source = onPage ? viewer.pages[static_cast<size_t>(pageIndex)] : viewer.path;
    LoadedImage fresh;
    std::wstring failure;
    if (!loadImage(source, viewer.colorManagement, fresh, failure)) {
        // The previous picture, page, frame and view stay.
        if (viewer.loaded || viewer.archiveMode) {
            viewer.loadError = failure;
            showMessage(viewer, L"Cannot display " + fileNameOf(source) + L": " + failure);
        }
        return false;
    }
    // A picture cut short by its memory budget is noted in the diagnostic log as well.
    if (fresh.framesLimitedByMemory) logLine(L"Frames limited by memory", source + L": " + framesShownText(fresh));
    viewer.pageIndex = pageIndex;
    viewer.image = std::move(fresh);
    viewer.loaded = true;
    viewer.frameIndex = 0;
    // Shown upright according to its metadata, and not counted as modified.
    viewer.viewTransform = viewer.savedTransform =
        static_cast<uint32_t>(transformFromExif(static_cast<int32_t>(viewer.image.orientation)));
    viewer.detailsLines = buildDetailsLines(viewer.image, 0);
    viewer.detailsScroll = 0;
    applyInitialView(viewer);
    viewer.playing = viewer.image.isAnimation;
    viewerPlatformCalls().killFrameTimer(viewer.window);
    if (viewer.playing) startFrameTimer(viewer);
    invalidate(viewer);
    return true;
}

void stepFrameOrPage(ViewerWindow& viewer, int32_t delta) {
    if (viewer.archiveMode) {
        // Frames of an animated page are not stepped; the page plays by itself.
        const int32_t target = pageAfterStep(viewer.pageIndex, delta, static_cast<int32_t>(viewer.pages.size()));
        if (target != viewer.pageIndex) loadPage(viewer, target);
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
    // Loops for ever; a loop count stored in the file is not used.
    viewer.frameIndex = nextAnimationFrame(viewer.frameIndex, n);
    rebuildDisplayBitmap(viewer);
    refit(viewer);
    invalidate(viewer);
    startFrameTimer(viewer);  // replaces the timer with the new frame's delay
}

}  // namespace lumora
