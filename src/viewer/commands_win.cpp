// The command table behind keys and menus, the two pop-up menus, and the status-line messages
// of the batch worker.
#include "viewer/commands_win.h"

#include "core/view_transform.h"
#include "metadata/details.h"
#include "save/save_texts.h"
#include "viewer/boundary_win.h"
#include "viewer/colour_management.h"
#include "viewer/commands.h"
#include "viewer/loader_win.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/selection_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

HMENU buildMenu(const std::vector<MenuEntry>& entries) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
            case MenuEntry::Kind::Separator:
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                break;
            case MenuEntry::Kind::SubMenu:
                if (HMENU sub = buildMenu(e.children)) {
                    // Owned by the parent from here on: DestroyMenu takes it along.
                    AppendMenuW(menu, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), e.text.c_str());
                }
                break;
            case MenuEntry::Kind::Item:
                AppendMenuW(menu, MF_STRING | (e.grayed ? MF_GRAYED : 0u) | (e.checked ? MF_CHECKED : 0u),
                            static_cast<UINT_PTR>(e.id), e.text.c_str());
                break;
        }
    }
    return menu;
}

// Shows a menu at a screen point and returns the chosen id (0 when none).
int trackMenu(ViewerWindow& viewer, const std::vector<MenuEntry>& entries, UINT flags, int x, int y) {
    HMENU menu = buildMenu(entries);
    if (!menu) return 0;
    const int chosen = viewerPlatformCalls().trackPopupMenu(menu, flags, x, y, viewer.window);
    DestroyMenu(menu);
    return chosen;
}

void composeView(ViewerWindow& viewer, ViewTransform transform) {
    viewer.viewTransform = composeTransforms(viewer.viewTransform, transform);
    rebuildDisplayBitmap(viewer);
    refit(viewer);
    invalidate(viewer);
}

void toggleDetails(ViewerWindow& viewer) {
    viewer.detailsShown = !viewer.detailsShown;
    // Rebuilt both ways, for the frame on screen; the scroll position stays.
    viewer.detailsLines = buildDetailsLines(viewer.image, viewer.frameIndex);
    invalidate(viewer);
}

void toggleCheckerboard(ViewerWindow& viewer) {
    viewer.checkerboard = !viewer.checkerboard;
    writeSetting(kKeyCheckerboard, viewer.checkerboard ? L"1" : L"0");
    invalidate(viewer);
}

// The picture is reloaded with the new setting on the window's worker; until it has loaded the
// picture shown stays. The reload keeps the view, the frame and the view transform, and sets
// savedTransform from the file again, so a rotated view stays rotated and still counts as
// modified. A load already running starts again with the new setting.
void switchColourManagement(ViewerWindow& viewer) {
    const ColourManagementToggle toggle = toggleColourManagement(viewer.colorManagement);
    viewer.colorManagement = toggle.on;
    writeSetting(kColourManagementSetting, toggle.setting);
    showMessage(viewer, toggle.message);
    if (restartLoad(viewer)) return;
    reloadPicture(viewer, true, [](ViewerWindow& v, bool) {
        // Replaces a "Cannot display" message of a failed reload; the switch as it stands when
        // the reload ends (it may have been pressed again meanwhile).
        showMessage(v, toggleColourManagement(!v.colorManagement).message);
    });
}

void toggleFit(ViewerWindow& viewer) {
    viewer.fitMode = fitModeAfterToggle(viewer.fitMode);
    refit(viewer);
    saveViewSettings(viewer);
    invalidate(viewer);
}

void togglePlay(ViewerWindow& viewer) {
    // An archive's animated page plays from its load on and cannot be stopped.
    if (viewer.image.frames.size() < 2 || viewer.archiveMode) return;
    viewer.playing = !viewer.playing;
    if (viewer.playing) viewer.playsDone = 0;  // started again: the file's plays count afresh
    viewerPlatformCalls().killFrameTimer(viewer.window);
    if (viewer.playing) startFrameTimer(viewer);
}

ContextMenuState menuStateOf(const ViewerWindow& viewer) {
    ContextMenuState s;
    s.modified = viewer.viewTransform != viewer.savedTransform;
    s.frameCount = viewer.image.frames.size();
    s.archiveMode = viewer.archiveMode;
    s.detailsShown = viewer.detailsShown;
    s.checkerboard = viewer.checkerboard;
    s.colorManagement = viewer.colorManagement;
    s.playing = viewer.playing;
    s.loading = viewer.loading;
    s.saving = saveRunning(viewer);
    s.pixelValues = viewer.pixelValues;
    s.selection = activeSelection(viewer) != nullptr;
    s.jpeg = s.selection && selectionInJpeg(viewer);
    return s;
}

}  // namespace

namespace {

void runCommandUnguarded(ViewerWindow& viewer, int32_t id);

}  // namespace

void runCommand(ViewerWindow& viewer, int32_t id) {
    // The window survives a command that failed: its text replaces the status-line message.
    ViewerWindow* const target = &viewer;
    const HWND window = viewer.window;
    guardEntry(L"a command", 0, [&] {
        runCommandUnguarded(viewer, id);
        return 0;
    }, [&](std::exception_ptr error) {
        // A command may have ended with the window: only a window still holding this record is told.
        if (!IsWindow(window) || reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)) != target)
            return;
        std::wstring text = commandFailureText(id);
        if (text.empty()) text = exceptionText(error, L"This action failed");
        showMessage(viewer, text);
    });
}

namespace {

void runCommandUnguarded(ViewerWindow& viewer, int32_t id) {
    if (viewer.loading && needsFullPicture(id)) {
        showMessage(viewer, kStillLoadingText);
        return;
    }
    if (saveRunning(viewer) && isSaveCommand(id)) {
        showMessage(viewer, kStillSavingText);
        return;
    }
    if (!viewer.loaded && id != commandId(Command::ToggleHelp)) return;
    const POINT centre = clientCentre(viewer.window);
    const TransformTables& t = transformTables();
    switch (static_cast<Command>(id)) {
        case Command::RotateLeft: composeView(viewer, t.rotateLeft); break;
        case Command::RotateRight: composeView(viewer, t.rotateRight); break;
        case Command::FlipHorizontal: composeView(viewer, t.flipHorizontal); break;
        case Command::FlipVertical: composeView(viewer, t.flipVertical); break;
        case Command::SaveLossless: saveCommand(viewer, false); break;
        case Command::SaveAs: saveCommand(viewer, true); break;
        case Command::ExtractFrame: extractFrames(viewer, false); break;
        case Command::ExtractAllFrames: extractFrames(viewer, true); break;
        case Command::ToggleDetails: toggleDetails(viewer); break;
        case Command::ToggleCheckerboard: toggleCheckerboard(viewer); break;
        case Command::ToggleColorManagement: switchColourManagement(viewer); break;
        case Command::ToggleFit: toggleFit(viewer); break;
        case Command::ActualSize: zoomAt(viewer, 1.0, centre.x, centre.y); break;
        case Command::CopyImage: copyToClipboard(viewer); break;
        case Command::ToggleHelp:
            viewer.helpShown = !viewer.helpShown;
            invalidate(viewer);
            break;
        case Command::BatchToPng: startBatchConversion(viewer, 1); break;
        case Command::BatchToJpeg: startBatchConversion(viewer, 2); break;
        case Command::BatchToBmp: startBatchConversion(viewer, 3); break;
        case Command::BatchToTiff: startBatchConversion(viewer, 4); break;
        case Command::ZoomIn: zoomAt(viewer, viewer.zoom * kKeyZoomStep, centre.x, centre.y); break;
        case Command::ZoomOut: zoomAt(viewer, viewer.zoom / kKeyZoomStep, centre.x, centre.y); break;
        case Command::TogglePlay: togglePlay(viewer); break;
        case Command::Zoom200: zoomAt(viewer, 2.0, centre.x, centre.y); break;
        case Command::Zoom300: zoomAt(viewer, 3.0, centre.x, centre.y); break;
        case Command::Zoom400: zoomAt(viewer, 4.0, centre.x, centre.y); break;
        case Command::TogglePixelValues: togglePixelValues(viewer); break;
        case Command::CopyPixelColour: copyPixelColour(viewer); break;
        case Command::CropLosslessly: cropLosslessly(viewer); break;
        default: break;  // not a command
    }
}

}  // namespace

void showContextMenu(ViewerWindow& viewer, int32_t screenX, int32_t screenY) {
    ModalScope modal(viewer);
    const int chosen =
        trackMenu(viewer, contextMenuEntries(menuStateOf(viewer)), TPM_RETURNCMD | TPM_RIGHTBUTTON, screenX, screenY);
    if (chosen && !modal.windowGone()) runCommand(viewer, chosen);
}

void showBatchMenu(ViewerWindow& viewer) {
    if (viewer.loading) {
        showMessage(viewer, kStillLoadingText);
        return;
    }
    RECT r{};
    GetWindowRect(viewer.window, &r);
    ModalScope modal(viewer);
    const int chosen = trackMenu(viewer, batchMenuEntries(), TPM_RETURNCMD, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (chosen && !modal.windowGone()) runCommand(viewer, chosen);
}

void onBatchProgress(ViewerWindow& viewer) {
    // No message timer: the progress stays until the next text replaces it.
    viewer.message = batchProgressText(viewer.batch->done.load(), viewer.batch->total.load());
    invalidate(viewer);
}

void onBatchFinished(ViewerWindow& viewer) {
    // The finished message of an earlier run, handled only after a new run began: the new run
    // posts its own.
    if (viewer.batch->running.load()) return;
    showMessage(viewer, batchSummaryText(viewer.batch->done.load(), viewer.batch->failed.load(),
                                          viewer.batch->total.load(), viewer.batchFolder));
}

}  // namespace lumora
