// The one seam through which the viewer asks, informs and chooses a save target: message boxes
// (MessageBoxW) and the save dialog (GetSaveFileNameW). Tests replace it to script the answers
// and to read the exact texts, titles and flags.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "save/encode_rules.h"

namespace lumora {

struct Dialogs {
    // MessageBoxW's contract: returns IDOK, IDYES, IDNO, IDCANCEL ...
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& title, UINT flags)> messageBox;
    // The save dialog: false when cancelled; otherwise the chosen path and the dialog's 1-based
    // filter index.
    std::function<bool(HWND owner, const std::wstring& initialPath, bool offerSameFormat, std::wstring& chosenPath,
                       uint32_t& chosenFilter)>
        saveFileName;
};

// The dialogs in use: the platform's own unless a test installed others.
Dialogs& dialogs();
// Puts the platform's own dialogs back.
void resetDialogs();

// The save dialog of the save commands: GetSaveFileNameW with the filter list, a 520-character
// buffer and OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_OVERWRITEPROMPT; the typed
// name and filter become a target path and an output format code.
bool showSaveDialog(HWND owner, const std::wstring& initialPath, bool offerSameFormat, SaveTarget& target);

}  // namespace lumora
