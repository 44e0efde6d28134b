// Bringing a file into a viewer window: the settings read at opening, the load through the
// dispatcher, and the picture state set up for display.
#include "image/archive_win.h"
#include "image/dispatcher.h"
#include "image/text.h"
#include "plugin/settings.h"
#include "save/view_transform.h"
#include "viewer/viewer_win.h"

namespace lumora {

bool openDocument(ViewerWindow& viewer, const std::wstring& path) {
    viewer.path = path;
    viewer.checkerboard = readSetting(kKeyCheckerboard, 1) != 0;
    viewer.colorManagement = readSetting(kKeyColorManagement, 1) != 0;
    if (isArchivePath(path)) return openArchive(viewer, path);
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
    viewer.pageIndex = pageIndex;
    viewer.image = std::move(fresh);
    viewer.loaded = true;
    viewer.frameIndex = 0;
    // Shown upright according to its metadata, and not counted as modified.
    viewer.viewTransform = viewer.savedTransform =
        static_cast<uint32_t>(transformFromExif(static_cast<int32_t>(viewer.image.orientation)));
    // The details text of the new picture is built by the details subsystem; none of the old
    // picture's lines may stay.
    viewer.detailsLines.clear();
    viewer.detailsScroll = 0;
    applyInitialView(viewer);
    invalidate(viewer);
    return true;
}

}  // namespace lumora
