/*
 * Holds the rules of the commands apart from any window: plain functions that turn an id or a
 * snapshot of the viewer's state into a yes or no, menu entries or a text. The window code asks
 * the two predicates before it runs a command, while the context menu grays its items by flags of
 * its own. A command whose conditions change therefore has to be changed in both places, or the
 * menu offers what the command then refuses.
 */
#include "viewer/commands.h"

#include "viewer/clipboard.h"

#include <cmath>

#include "viewer/geometry.h"

namespace lumora {

bool tooLargeForEveryPixel(const LoadedImage& image) { return image.reducedToFit; }

namespace {

// The id comes back from the menu when the item is chosen, where 0 means that nothing was; command
// ids start at 101, so the two cannot be confused.
MenuEntry item(const wchar_t* text, Command id, bool grayed = false, bool checked = false) {
    MenuEntry e;
    e.text = text;
    e.id = commandId(id);
    e.grayed = grayed;
    e.checked = checked;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Separator;
    return e;
}

}  // namespace

// The enum has a fixed underlying type, so casting an unknown id is well defined and ends in the
// default. ToggleColorManagement is left out because it can restart a running load with the new
// setting.
bool needsFullPicture(int32_t id) {
    switch (static_cast<Command>(id)) {
        case Command::RotateLeft:
        case Command::RotateRight:
        case Command::FlipHorizontal:
        case Command::FlipVertical:
        case Command::SaveLossless:
        case Command::SaveAs:
        case Command::ExtractFrame:
        case Command::ExtractAllFrames:
        case Command::ToggleDetails:
        case Command::CopyImage:
        case Command::BatchToPng:
        case Command::BatchToJpeg:
        case Command::BatchToBmp:
        case Command::BatchToTiff:
        case Command::CropLosslessly: return true;
        default: return false;
    }
}

// Each command here is also in needsFullPicture, and runCommand tests that first, so during a load
// the user reads about the load even if a save is running too. The batch commands are absent: a
// running save does not hold them back.
bool isSaveCommand(int32_t id) {
    switch (static_cast<Command>(id)) {
        case Command::CropLosslessly:
        case Command::SaveLossless:
        case Command::SaveAs:
        case Command::ExtractFrame:
        case Command::ExtractAllFrames:
        case Command::CopyImage: return true;
        default: return false;
    }
}

std::vector<MenuEntry> contextMenuEntries(const ContextMenuState& s) {
    const bool wait = s.loading;
    const bool busy = wait || s.saving;  // the save commands wait for the running save too
    std::vector<MenuEntry> menu;
    menu.push_back(item(L"Rotate left\tL", Command::RotateLeft, wait));
    menu.push_back(item(L"Rotate right\tR", Command::RotateRight, wait));
    menu.push_back(item(L"Flip horizontally\tH", Command::FlipHorizontal, wait));
    menu.push_back(item(L"Flip vertically\tV", Command::FlipVertical, wait));
    menu.push_back(separator());
    // Also grayed while the view transform equals the saved one, as there is then no turn to
    // write. The text after the tab is only a label; the key itself is bound elsewhere.
    menu.push_back(item(L"Save (lossless)\tCtrl+S", Command::SaveLossless, busy || !s.modified));
    menu.push_back(item(L"Save as...\tCtrl+Shift+S", Command::SaveAs, busy));
    menu.push_back(item(L"Extract current frame...\tE", Command::ExtractFrame, busy));
    // With 0 or 1 frames there is no set to extract, and the item for the current frame is enough.
    menu.push_back(item(L"Extract all frames\tCtrl+E", Command::ExtractAllFrames, busy || s.frameCount < 2));
    MenuEntry batch;
    batch.kind = MenuEntry::Kind::SubMenu;
    batch.text = L"Batch convert folder";
    // These wait for the load only, not for a save. The parent entry is never grayed, so during a
    // load the sub-menu still opens and shows its four items grayed.
    batch.children = {item(L"to PNG", Command::BatchToPng, wait), item(L"to JPEG", Command::BatchToJpeg, wait),
                      item(L"to BMP", Command::BatchToBmp, wait), item(L"to TIFF", Command::BatchToTiff, wait)};
    menu.push_back(std::move(batch));
    menu.push_back(item(L"Copy image\tCtrl+C", Command::CopyImage, busy));
    // The selection cut out of the file itself, JPEG only.
    menu.push_back(item(L"Crop losslessly", Command::CropLosslessly, busy || !s.selection || !s.jpeg));
    menu.push_back(separator());
    menu.push_back(item(L"Details / Exif\tI", Command::ToggleDetails, wait, s.detailsShown));
    // The explicit false keeps the item usable during a load and makes room for the check mark,
    // which is the next argument.
    menu.push_back(item(L"Show transparency\tT", Command::ToggleCheckerboard, false, s.checkerboard));
    menu.push_back(item(L"Color management (ICC)\tC", Command::ToggleColorManagement, false, s.colorManagement));
    menu.push_back(item(L"Pixel values\tX", Command::TogglePixelValues, false, s.pixelValues));
    menu.push_back(item(L"Fit to window\tF", Command::ToggleFit));
    menu.push_back(item(L"Actual size (100%)\tA", Command::ActualSize));
    menu.push_back(item(L"Zoom 200%\t2", Command::Zoom200));
    menu.push_back(item(L"Zoom 300%\t3", Command::Zoom300));
    menu.push_back(item(L"Zoom 400%\t4", Command::Zoom400));
    // Archive pages play by themselves; only a plain animation can be started and stopped.
    if (s.frameCount > 1 && !s.archiveMode)
        menu.push_back(item(L"Play animation\tSpace", Command::TogglePlay, false, s.playing));
    menu.push_back(separator());
    menu.push_back(item(L"Help\tF1", Command::ToggleHelp));
    return menu;
}

// Nothing is grayed here, so the caller has to refuse while a load runs, as showBatchMenu does
// before it builds the menu.
std::vector<MenuEntry> batchMenuEntries() {
    return {item(L"Convert folder to PNG", Command::BatchToPng), item(L"Convert folder to JPEG", Command::BatchToJpeg),
            item(L"Convert folder to BMP", Command::BatchToBmp), item(L"Convert folder to TIFF", Command::BatchToTiff)};
}

// From kFitManual the first press gives kFitShrinkOnly and the second kFitAlways; further presses
// alternate between these two.
int32_t fitModeAfterToggle(int32_t fitMode) { return fitMode == kFitShrinkOnly ? kFitAlways : kFitShrinkOnly; }

// The tolerance absorbs rounding from repeated zoom steps: 1.0000001 still counts as 100 %,
// 1.00001 does not. A fitted view that happens to stand at 100 % gives false, because the mode is
// tested too.
bool doubleClickFits(int32_t fitMode, double zoom) { return fitMode == kFitManual && std::fabs(zoom - 1) < 0.000001; }

std::wstring commandFailureText(int32_t id) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // command without a text.
    switch (static_cast<Command>(id)) {
        case Command::SaveLossless:
        case Command::SaveAs: return L"Not enough memory to save the picture";
        case Command::ExtractFrame:
        case Command::ExtractAllFrames: return L"Not enough memory to extract the frames";
        case Command::CopyImage:
        case Command::CopyPixelColour: return kCannotCopyText;
        case Command::CropLosslessly: return L"Not enough memory to crop the picture";
        case Command::BatchToPng:
        case Command::BatchToJpeg:
        case Command::BatchToBmp:
        case Command::BatchToTiff: return L"Cannot start the batch conversion";
        case Command::ToggleColorManagement: return L"Not enough memory to open this picture";
        case Command::RotateLeft:
        case Command::RotateRight:
        case Command::FlipHorizontal:
        case Command::FlipVertical: return L"Not enough memory to turn the picture";
        case Command::ToggleDetails:
        case Command::ToggleCheckerboard:
        case Command::ToggleFit:
        case Command::ActualSize:
        case Command::ToggleHelp:
        case Command::ZoomIn:
        case Command::ZoomOut:
        case Command::TogglePlay:
        case Command::Zoom200:
        case Command::Zoom300:
        case Command::Zoom400:
        case Command::TogglePixelValues: return L"Not enough memory for this view";
    }
    // Reached by ids outside the enum; runCommand takes the empty text as the sign to fall back on
    // exceptionText.
    return std::wstring();
}

}  // namespace lumora
