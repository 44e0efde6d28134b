// The viewer's numbered commands, shared by keys and menus, and the texts and menu layouts that
// go with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// The status-line text of a command that needs every pixel of a picture shown reduced to fit
// the memory limit (Save As into another format, frame extraction, copying to the clipboard,
// a lossless crop whose rectangle the reduced picture cannot place): nothing is written.
inline constexpr const wchar_t* kTooLargeForCommandText = L"The picture is too large for this command";

// True when the picture shown is reduced to fit the memory limit: the commands that need every
// pixel refuse with kTooLargeForCommandText (a lossless JPEG rotation works on the file).
bool tooLargeForEveryPixel(const LoadedImage& image);

// Command identifiers; also the menu item identifiers.
enum class Command : int32_t {
    RotateLeft = 101,
    RotateRight = 102,
    FlipHorizontal = 103,
    FlipVertical = 104,
    SaveLossless = 105,
    SaveAs = 106,
    ExtractFrame = 107,
    ExtractAllFrames = 108,
    ToggleDetails = 109,
    ToggleCheckerboard = 110,
    ToggleColorManagement = 111,
    ToggleFit = 112,
    ActualSize = 113,
    CopyImage = 114,
    ToggleHelp = 115,
    BatchToPng = 116,
    BatchToJpeg = 117,
    BatchToBmp = 118,
    BatchToTiff = 119,
    ZoomIn = 120,
    ZoomOut = 121,
    TogglePlay = 122,
    Zoom200 = 123,
    Zoom300 = 124,
    Zoom400 = 125,
    TogglePixelValues = 126,
    CopyPixelColour = 127,
    CropLosslessly = 128,
};

inline constexpr int32_t commandId(Command c) { return static_cast<int32_t>(c); }

// One entry of a pop-up menu as the platform menu is built from it.
struct MenuEntry {
    enum class Kind { Item, Separator, SubMenu };
    Kind kind = Kind::Item;
    std::wstring text;
    int32_t id = 0;  // items only
    bool grayed = false;
    bool checked = false;
    std::vector<MenuEntry> children;  // sub-menus only
};

// What the context menu depends on.
struct ContextMenuState {
    bool modified = false;  // the view transform differs from the picture's own orientation
    size_t frameCount = 0;
    bool archiveMode = false;
    bool detailsShown = false;
    bool checkerboard = true;
    bool colorManagement = true;
    bool playing = false;
    bool loading = false;  // the full picture is not there yet
    bool saving = false;   // a save of the window runs on its own thread
    bool pixelValues = false;
    bool selection = false;  // a selection is drawn
    bool jpeg = false;       // the file shown is a JPEG (its content, not its name)
};

// The commands that work on the full picture (turning, saving, extracting, copying, the
// details, batch conversion): grayed in the menus and refused by their keys while a load runs.
bool needsFullPicture(int32_t id);

// The commands that run as a save on a thread of their own (saving, extracting, copying): one at a
// time per window, so grayed in the menu and refused by their keys while one runs.
bool isSaveCommand(int32_t id);

// The right-click menu, top to bottom.
std::vector<MenuEntry> contextMenuEntries(const ContextMenuState& state);
// The menu of the B key: the four batch targets.
std::vector<MenuEntry> batchMenuEntries();

// The status-line text of a command that failed with an exception (out of memory, most often),
// one per kind of command; empty for an id that is no command.
std::wstring commandFailureText(int32_t id);


// The fit toggle: shrink-only becomes fit, everything else (fit, manual) becomes shrink-only.
int32_t fitModeAfterToggle(int32_t fitMode);
// A double click returns a manual 100 % view to fitting; any other view goes to 100 %.
bool doubleClickFits(int32_t fitMode, double zoom);

}  // namespace lumora
