// The state of one viewer window, owned through the window's user-data slot from WM_NCCREATE
// to WM_NCDESTROY. Its members own every GDI object and string in it, so that they go with it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/handles_win.h"
#include "core/image_model.h"
#include "core/view_transform.h"
#include "viewer/geometry.h"

namespace lumora {

struct LoadJob;  // viewer/loader_win.cpp
struct SaveJob;  // viewer/save_job_win.h

// A batch conversion's state, shared by the window and the run's workers. Closing the window does
// not wait for the workers: they hold this record, never the window's, and stop after the file in
// hand.
struct BatchRun {
    std::atomic<HWND> window{nullptr};  // progress goes here; null once the window has closed
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> total{0};
    std::atomic<int32_t> failed{0};
    // Held while a worker puts a converted file in place, and by the window as it closes: once
    // `closed` is set nothing more is written.
    std::mutex commit;
    bool closed = false;
};

struct ViewerWindow {
    HWND window = nullptr;        // the viewer's own child window
    HWND listerWindow = nullptr;  // the host's Lister window; unused keys go there
    std::wstring path;
    std::vector<std::wstring> pages;  // unpacked archive pages in display order
    int32_t pageIndex = 0;
    bool archiveMode = false;
    std::wstring tempFolder;  // deleted with the window
    std::wstring tempRoot;    // the temporary folder tempFolder was made in
    LoadedImage image;
    bool loaded = false;
    std::wstring loadError;
    int32_t frameIndex = 0;
    uint32_t playsDone = 0;  // times the animation has reached its last frame while playing
    ViewTransform viewTransform = ViewTransform::Identity;
    ViewTransform savedTransform = ViewTransform::Identity;  // from the picture's orientation; modified while they differ
    int32_t fitMode = 0;
    double zoom = 1.0;
    double panX = 0;
    double panY = 0;
    bool centred = true;
    // The host's Lister flags (viewer/geometry.h) of the last ListLoad, ListLoadNext or command 2.
    int32_t showFlags = kDefaultShowFlags;
    bool playing = false;
    bool checkerboard = true;
    bool colorManagement = true;
    bool detailsShown = false;
    bool helpShown = false;
    int32_t detailsScroll = 0;
    std::vector<std::wstring> detailsLines;
    std::wstring message;  // transient status-line text
    // The pixels the paint draws the picture from: the current frame after viewTransform, top-down
    // PBGRA of bitmapWidth x bitmapHeight. They are the frame's own pixels when viewTransform
    // leaves them in place, and displayFrame's (the frame turned) otherwise.
    const uint8_t* displayBits = nullptr;
    Frame displayFrame;
    // The picture's size on screen at 100 % after viewTransform; the display pixels have it too,
    // except for a preview, whose pixels are fewer and are drawn enlarged to it.
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    int32_t bitmapWidth = 0;
    int32_t bitmapHeight = 0;
    // The load running on the window's worker (shared with it), and whether one runs: until it
    // has brought the full picture, the picture shown is a preview or the one shown before.
    std::shared_ptr<LoadJob> loadJob;
    bool loading = false;
    // While the picture shown is a preview: the full picture's stored size (0 otherwise).
    int32_t previewOfWidth = 0;
    int32_t previewOfHeight = 0;
    // The display pixels scaled to their on-screen size at zooms below 100 % (empty when
    // scaledWidth is 0; the buffer is kept for the next size).
    std::vector<uint8_t> scaledPixels;
    int32_t scaledWidth = 0;
    int32_t scaledHeight = 0;
    GdiObject<HFONT> uiFont;
    GdiObject<HFONT> monoFont;
    UINT fontDpi = 0;
    bool dragging = false;
    int32_t dragStartX = 0;
    int32_t dragStartY = 0;
    double dragPanX = 0;
    double dragPanY = 0;
    // The save running on a thread of its own (viewer/save_job_win.h), shared with it; null when
    // none runs. Closing the window lets it finish alone.
    std::shared_ptr<SaveJob> saveJob;
    // The batch conversion started from this window (a fresh record for each run).
    std::shared_ptr<BatchRun> batch = std::make_shared<BatchRun>();
    std::wstring batchFolder;
    // This window's CoInitializeEx succeeded on the GUI thread; teardown balances it.
    bool comInitialized = false;
    // Modal loops (dialogs, menus) running for this window, and whether the window was destroyed
    // during one: the record then outlives the window until the outermost loop has returned.
    int32_t modalDepth = 0;
    bool destroyPending = false;
    bool resumeAfterModal = false;  // the animation was playing when the first modal loop began

    // Pixel values under the pointer (key X), and where the pointer was last seen over the window.
    bool pixelValues = false;
    bool pointerInside = false;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    // The selection of a Shift + drag, in pixels of the picture as shown; it holds only for the
    // file, view transform and size it was made in (viewer/selection_win.cpp).
    PixelRect selection;
    std::wstring selectionSource;
    ViewTransform selectionTransform = ViewTransform::Identity;
    int32_t selectionWidth = 0;
    int32_t selectionHeight = 0;
    // A drag that makes (Shift), moves or resizes the selection instead of panning: the grip and
    // the picture pixel and selection where it began.
    int32_t selectionGrip = 0;  // SelectionGrip
    int32_t selectionDragX = 0;
    int32_t selectionDragY = 0;
    PixelRect selectionAtDrag;
    // A pinch or two-finger pan under way: the finger distance and point of the last message.
    double gestureDistance = 0;
    int32_t gestureX = 0;
    int32_t gestureY = 0;
};

inline constexpr const wchar_t* kViewerClassName = L"LumoraWLXWindow";

// Teardown of a window's record: stops the load and batch workers, deletes the temporary folder,
// frees the record (and with it its GDI objects) and releases COM as far as this window
// initialised it.
// While a modal loop of the window runs, the teardown waits for the end of the outermost one.
void destroyViewer(ViewerWindow* viewer);

// This thread's share of COM: enterCom initialises the apartment (false when it cannot), leaveCom
// balances one enterCom that succeeded, and the last one out releases the thread's imaging factory
// first. Each viewer window holds one from its opening until destroyViewer.
bool enterCom();
void leaveCom();
int comReferencesOfThisThread();

// Around every modal loop a command runs (message boxes, the save dialog, pop-up menus): the
// animation pauses, and the record stays valid even when the window is destroyed meanwhile.
// After each loop a command checks windowGone() and, when true, stops without touching the
// record again (the scope's end frees it).
class ModalScope {
public:
    explicit ModalScope(ViewerWindow& viewer);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
    bool windowGone() const { return viewer_.destroyPending; }

private:
    ViewerWindow& viewer_;
};

}  // namespace lumora
