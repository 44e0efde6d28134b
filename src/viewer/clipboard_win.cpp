#include "viewer/clipboard.h"
#include "viewer/viewer_win.h"

namespace lumora {

void copyToClipboard(ViewerWindow& viewer) {
    if (!viewer.displayBits || viewer.bitmapWidth != viewer.displayWidth || viewer.bitmapHeight != viewer.displayHeight)
        return;  // a preview is never copied: the command waits for the full picture
    const auto fail = [&viewer](HGLOBAL memory) {
        if (memory) GlobalFree(memory);
        showMessage(viewer, kCannotCopyText);
    };
    const size_t pixels = static_cast<size_t>(viewer.displayWidth) * static_cast<size_t>(viewer.displayHeight);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixels * 4);
    if (!memory) return fail(nullptr);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
    if (!header) return fail(memory);
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = viewer.displayWidth;
    header->biHeight = -viewer.displayHeight;  // rows top-down
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    flattenOntoWhite(static_cast<const uint8_t*>(viewer.displayBits), pixels, reinterpret_cast<uint8_t*>(header + 1));
    GlobalUnlock(memory);
    const ViewerPlatformCalls& calls = viewerPlatformCalls();
    // Another program may hold the clipboard open.
    if (!calls.openClipboard(viewer.window)) return fail(memory);
    EmptyClipboard();
    // The clipboard owns the memory only when it took it.
    const bool placed = calls.setClipboardData(CF_DIB, memory) != nullptr;
    CloseClipboard();
    if (!placed) return fail(memory);
    showMessage(viewer, L"Image copied to the clipboard");
}

}  // namespace lumora
