/*
 * Asks for a save path through a replaceable table of functions and turns the answer into a save
 * target. The table is one static object shared by all callers, so a replacement takes effect for
 * everyone who calls through dialogs().
 */
#include "viewer/dialogs_win.h"

#include <commdlg.h>

#include <vector>

namespace lumora {

namespace {

constexpr size_t kPathBuffer = 520;

bool platformSaveFileName(HWND owner, const std::wstring& initialPath, bool offerSameFormat, std::wstring& chosenPath,
                          uint32_t& chosenFilter) {
    std::vector<wchar_t> buffer(kPathBuffer, L'\0');
    // std::wstring::copy writes no terminator; the zero fill and the unused last element supply
    // it.
    initialPath.copy(buffer.data(), kPathBuffer - 1);  // cut to fit
    // Kept in a local because ofn holds only a pointer into it during the call.
    const std::wstring filter = saveDialogFilter(offerSameFormat);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_OVERWRITEPROMPT;
    // Zero means cancelled or failed alike, and both outputs stay untouched.
    if (!GetSaveFileNameW(&ofn)) return false;
    chosenPath = buffer.data();
    chosenFilter = ofn.nFilterIndex;
    return true;
}

Dialogs platformDialogs() {
    Dialogs d;
    d.messageBox = [](HWND owner, const std::wstring& text, const std::wstring& title, UINT flags) {
        return MessageBoxW(owner, text.c_str(), title.c_str(), flags);
    };
    d.saveFileName = platformSaveFileName;
    return d;
}

}  // namespace

Dialogs& dialogs() {
    static Dialogs current = platformDialogs();
    return current;
}

void resetDialogs() { dialogs() = platformDialogs(); }

bool showSaveDialog(HWND owner, const std::wstring& initialPath, bool offerSameFormat, SaveTarget& target) {
    std::wstring chosen;
    uint32_t filter = 0;
    // On false, target keeps its earlier value.
    if (!dialogs().saveFileName(owner, initialPath, offerSameFormat, chosen, filter)) return false;
    target = resolveSaveTarget(chosen, filter, offerSameFormat);
    return true;
}

}  // namespace lumora
