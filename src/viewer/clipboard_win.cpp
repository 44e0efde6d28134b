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
    // The selection alone when there is one, else the whole picture as shown.
    const PixelRect whole{0, 0, viewer.displayWidth, viewer.displayHeight};
    const PixelRect* selection = activeSelection(viewer);
    const PixelRect copied = selection ? intersect(*selection, whole) : whole;
    if (copied.empty()) return;
    const size_t pixels = static_cast<size_t>(copied.width()) * static_cast<size_t>(copied.height());
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + pixels * 4);
    if (!memory) return fail(nullptr);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
    if (!header) return fail(memory);
    *header = BITMAPINFOHEADER{};
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = copied.width();
    header->biHeight = -copied.height();  // rows top-down
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    const size_t row = static_cast<size_t>(copied.width());
    for (int32_t y = copied.top; y < copied.bottom; ++y) {
        flattenOntoWhite(viewer.displayBits + (static_cast<size_t>(y) * viewer.displayWidth + copied.left) * 4, row,
                         reinterpret_cast<uint8_t*>(header + 1) + static_cast<size_t>(y - copied.top) * row * 4);
    }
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
