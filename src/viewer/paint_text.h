// The texts and layout numbers of the viewer's paint: status line, help lines, font heights,
// panel rectangles and the checkerboard pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/geometry.h"

namespace lumora {

// a x b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the result
// does not fit 32 bits (as the platform's MulDiv).
int32_t mulDiv(int32_t a, int32_t b, int32_t c);

// Character heights (negative: pixel height of the characters) of the status-line font and of
// the panel font for a DPI.
int32_t uiFontHeight(uint32_t dpi);
int32_t monoFontHeight(uint32_t dpi);

struct StatusInputs {
    std::wstring fileName;  // of the page shown in archive mode, of the file otherwise
    bool loaded = false;
    bool loading = false;  // a load runs: the picture shown is a preview, or there is none yet
    int32_t displayWidth = 0, displayHeight = 0;
    double zoom = 1.0;
    bool archiveMode = false;
    int32_t pageIndex = 0, pageCount = 0;
    int32_t frameIndex = 0, frameCount = 0;
    bool modified = false;  // view transform differs from the picture's own orientation
    std::wstring framesShown;  // framesShownText of a picture cut short by its memory budget
    bool incomplete = false;   // the file's data ended early: the picture shows what it holds
    std::wstring saving;  // savingText while a save runs, empty otherwise
    std::wstring pixel;        // pointerPixelText while pixel values are shown
    bool shownFromLayers = false;  // the document had no flattened picture: its layers composed
    bool reducedToFit = false;     // the picture is shown reduced to fit the memory limit
    std::wstring message;
};
std::wstring buildStatusText(const StatusInputs& in);

// One line of the key help: the keys, and what they do (drawn in a column of its own, so the
// descriptions line up whatever the font); a heading has no description.
struct HelpLine {
    std::wstring keys;
    std::wstring description;
    bool operator==(const HelpLine&) const = default;
};
// The lines of the key help, built once per process.
const std::vector<HelpLine>& helpLines();

enum class PanelSide { Left, Right };
// A panel's rectangle for a client area of W by H, a status band of `band` pixels and fonts made
// for `fontDpi`.
PixelRect panelRect(PanelSide side, int32_t W, int32_t H, int32_t band, uint32_t fontDpi);
// The text rectangles of the lines that fit a panel, from line `first` on, for text height `th`.
struct PanelLine {
    size_t index = 0;
    PixelRect rect;
};
std::vector<PanelLine> panelLines(const PixelRect& panel, size_t lineCount, int32_t first, int32_t th);

// 16 by 16 BGRA pixels, rows top-down: 8-pixel cells, white at the top-left, grey 200 beside it.
std::vector<uint32_t> checkerPattern();

}  // namespace lumora
