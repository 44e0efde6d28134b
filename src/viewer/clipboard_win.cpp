#include "viewer/clipboard.h"
#include "viewer/viewer_win.h"

namespace lumora {

void copyToClipboard(ViewerWindow& viewer) {
    if (!viewer.displayBitmap || !viewer.displayBits) return;
    const size_t pixels = static_cast<size_t>(viewer.displayWidth) * static_cast<size_t>(viewer.displayHeight);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixels * 4);
    if (!memory) return;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
    if (!header) {
        GlobalFree(memory);
        return;
    }
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = viewer.displayWidth;
    header->biHeight = -viewer.displayHeight;  // rows top-down
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    flattenOntoWhite(static_cast<const uint8_t*>(viewer.displayBits), pixels, reinterpret_cast<uint8_t*>(header + 1));
    GlobalUnlock(memory);
    if (!OpenClipboard(viewer.window)) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // The clipboard owns the memory only when it took it.
    const bool placed = SetClipboardData(CF_DIB, memory) != nullptr;
    if (!placed) GlobalFree(memory);
    CloseClipboard();
    showMessage(viewer, placed ? L"Image copied to the clipboard" : kCannotCopyText);
}

}  // namespace lumora
