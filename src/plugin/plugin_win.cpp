#include "plugin/plugin_win.h"

#include <objbase.h>

#include <cstring>
#include <string>

#include "core/formats.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/archive_win.h"
#include "load/staged_load.h"
#include "load/thumbnail.h"
#include "load/wic_win.h"
#include "plugin/detect_string.h"
#include "viewer/boundary_win.h"
#include "viewer/commands_win.h"
#include "viewer/loader_win.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"
#include "viewer/viewer_window_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

HINSTANCE g_moduleInstance = nullptr;
bool g_classRegistered = false;
// The record handed to CreateWindowExW until the call returns; cleared by WM_NCDESTROY when a
// failed creation has already freed it.
ViewerWindow* g_creating = nullptr;

// After a message failed with an exception: a paint does not come back at once, an animation
// whose timer failed stops, and the status line says what happened.
void recoverFromMessageFailure(HWND window, UINT message, std::exception_ptr error) {
    if (message == WM_PAINT) ValidateRect(window, nullptr);
    auto* viewer = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!viewer || message == WM_NCDESTROY) return;
    if (message == WM_TIMER) {
        viewer->playing = false;
        viewerPlatformCalls().killFrameTimer(window);
    }
    if (message != WM_PAINT) showMessage(*viewer, exceptionText(error, L"This action failed"));
}

LRESULT CALLBACK viewerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* viewer = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        viewer = static_cast<ViewerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        viewer->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(viewer));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (!viewer) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY && viewer == g_creating) g_creating = nullptr;
    return guardEntry(
        L"the window procedure", LRESULT{0}, [&] { return handleViewerMessage(viewer, window, message, wParam, lParam); },
        [&](std::exception_ptr error) { recoverFromMessageFailure(window, message, error); });
}

void registerClass() {
    if (g_classRegistered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = viewerWindowProc;
    wc.hInstance = g_moduleInstance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = kViewerClassName;
    RegisterClassExW(&wc);
    g_classRegistered = true;
}

}  // namespace

void unregisterViewerClass() {
    if (!g_classRegistered) return;
    if (UnregisterClassW(kViewerClassName, g_moduleInstance)) g_classRegistered = false;
}

namespace {

// The viewer behind a window handle, only for windows of this class in this process.
ViewerWindow* viewerOf(HWND window) {
    if (!window || !IsWindow(window)) return nullptr;
    wchar_t name[64] = {};
    if (!GetClassNameW(window, name, 64) || std::wcscmp(name, kViewerClassName) != 0) return nullptr;
    if (reinterpret_cast<HINSTANCE>(GetClassLongPtrW(window, GCLP_HMODULE)) != g_moduleInstance) return nullptr;
    return reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::wstring ansiToWide(const char* text, int length) {
    if (!text) return std::wstring();
    const int count = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), count);
    return out;
}

// A thumbnail frame (opaque BGRA, rows top-down) as a bottom-up 24-bit DIB section.
HBITMAP bitmapOfThumbnail(const Frame& thumbnail) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = thumbnail.width;
    info.bmiHeader.biHeight = thumbnail.height;  // bottom-up, as every host reads it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return nullptr;
    }
    const size_t stride = (static_cast<size_t>(thumbnail.width) * 3 + 3) & ~size_t{3};
    for (int32_t y = 0; y < thumbnail.height; ++y) {
        const uint8_t* from = thumbnail.pixels.data() + static_cast<size_t>(y) * thumbnail.width * 4;
        uint8_t* to = static_cast<uint8_t*>(bits) + static_cast<size_t>(thumbnail.height - 1 - y) * stride;
        for (int32_t x = 0; x < thumbnail.width; ++x, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    GdiFlush();
    return bitmap;
}

// COM on the calling thread for one thumbnail. On a thread whose apartment the host chose
// otherwise COM is already usable; the imaging factory made meanwhile goes at the end unless a
// viewer window of this thread still uses it.
class ThumbnailCom {
public:
    ThumbnailCom() : entered_(enterCom()) {}
    ~ThumbnailCom() {
        if (entered_) leaveCom();
        else if (comReferencesOfThisThread() == 0) releaseWicFactory();
    }
    ThumbnailCom(const ThumbnailCom&) = delete;
    ThumbnailCom& operator=(const ThumbnailCom&) = delete;

private:
    bool entered_;
};

}  // namespace

HBITMAP listGetPreviewBitmapW(const wchar_t* path, int width, int height) {
    if (!path || !*path || width < 1 || height < 1) return nullptr;
    ThumbnailCom com;
    Frame thumbnail;
    if (!makeThumbnail(path, width, height, thumbnail)) return nullptr;
    return bitmapOfThumbnail(thumbnail);
}

HBITMAP listGetPreviewBitmapAnsi(const char* path, int width, int height) {
    std::wstring wide = ansiToWide(path, -1);
    if (wide.size() <= 1) return nullptr;
    wide.pop_back();  // the terminating NUL counted by the conversion
    return listGetPreviewBitmapW(wide.c_str(), width, height);
}

void setModuleInstance(HINSTANCE instance) { g_moduleInstance = instance; }

HWND listLoadW(HWND parent, const wchar_t* pathText, int showFlags) {
    const std::wstring path = pathText ? pathText : L"";
    logLine(L"ListLoad", path);
    const bool comInitialized = enterCom();
    if (!wicFactory()) {
        logLine(L"WIC/xform init failed", L"");
        if (comInitialized) leaveCom();
        return nullptr;
    }
    if (settingsPath().empty()) {
        wchar_t folder[MAX_PATH] = {};
        const DWORD n = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            setSettingsPath(std::wstring(folder) + L"\\LumoraWLX.ini");
        } else {
            // No application-data folder: the temporary folder is always writable.
            const DWORD t = GetTempPathW(MAX_PATH, folder);
            setSettingsPath((t > 0 && t < MAX_PATH ? std::wstring(folder) : std::wstring()) + L"LumoraWLX.ini");
        }
    }
    registerClass();
    setMemoryBudgetFromSetting(readSetting(kKeyMemoryBudget, 0));

    // The quick look at the file that decides whether it can open in the background.
    ProbeResult probe;
    if (!isArchiveExtension(fileExtension(path))) {
        probe = guardEntry(L"ListLoadW", ProbeResult{}, [&] { return probeImage(path); });
        if (probe.outcome == ProbeOutcome::Refused) {
            logLine(L"Open failed", path);
            if (comInitialized) leaveCom();
            return nullptr;
        }
    }

    auto* viewer = new ViewerWindow;
    viewer->listerWindow = parent;
    viewer->comInitialized = comInitialized;
    viewer->showFlags = showFlags;
    RECT client{};
    GetClientRect(parent, &client);
    g_creating = viewer;
    HWND window = CreateWindowExW(0, kViewerClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                  0, 0, client.right - client.left, client.bottom - client.top, parent, nullptr,
                                  g_moduleInstance, viewer);
    if (!window) {
        logLine(L"CreateWindow failed", L"");
        if (g_creating) destroyViewer(viewer);  // not yet freed by WM_NCDESTROY
        g_creating = nullptr;
        return nullptr;
    }
    g_creating = nullptr;
    // A file whose route read a sound header opens in the background: the window goes back to
    // the host at once. Anything else is loaded now, so that the host hears about a file the
    // plugin cannot open.
    const bool opened = guardEntry(L"ListLoadW", false, [&] {
        if (probe.outcome != ProbeOutcome::Background) return openDocument(*viewer, path);
        openDocumentInBackground(*viewer, path);
        return true;
    });
    if (opened) {
        SetFocus(window);
        return window;
    }
    logLine(L"Open failed", path);
    DestroyWindow(window);  // frees the record
    return nullptr;
}

HWND listLoadAnsi(HWND parent, const char* path, int showFlags) {
    std::wstring wide = ansiToWide(path, -1);
    if (wide.size() <= 1) wide.clear();
    else wide.pop_back();  // the terminating NUL counted by the conversion
    return listLoadW(parent, wide.c_str(), showFlags);
}

int listLoadNextW(HWND parent, HWND window, const wchar_t* pathText, int showFlags) {
    ViewerWindow* viewer = viewerOf(window);
    const std::wstring path = pathText ? pathText : L"";
    logLine(L"ListLoadNext", path);
    if (!viewer || path.empty() || viewer->destroyPending) return 1;
    if (parent) viewer->listerWindow = parent;
    setMemoryBudgetFromSetting(readSetting(kKeyMemoryBudget, 0));
    if (!openNextDocument(*viewer, path, showFlags)) {
        logLine(L"Next failed", path);
        return 1;
    }
    return 0;
}

int listLoadNextAnsi(HWND parent, HWND window, const char* path, int showFlags) {
    std::wstring wide = ansiToWide(path, -1);
    if (wide.size() <= 1) return 1;
    wide.pop_back();  // the terminating NUL counted by the conversion
    return listLoadNextW(parent, window, wide.c_str(), showFlags);
}

void listCloseWindow(HWND window) {
    if (IsWindow(window)) DestroyWindow(window);
}

void listGetDetectString(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const std::string expression = buildDetectString(size);
    strncpy_s(buffer, static_cast<size_t>(size), expression.c_str(), _TRUNCATE);
}

int listSendCommand(HWND window, int command, int parameter) {
    ViewerWindow* viewer = viewerOf(window);
    if (!viewer) return 1;
    if (command == 1 && viewer->loaded && !viewer->loading) copyToClipboard(*viewer);  // the host's copy command
    if (command == 2) applyShowFlags(*viewer, parameter);          // the host's new parameters
    return 0;
}

void listSetDefaultParams(const ListDefaultParams* params) {
    if (!params || params->defaultIniName[0] == '\0') return;
    const int length = static_cast<int>(strnlen(params->defaultIniName, MAX_PATH));
    setSettingsPath(settingsPathBesideHostFile(ansiToWide(params->defaultIniName, length)));
}

}  // namespace lumora
