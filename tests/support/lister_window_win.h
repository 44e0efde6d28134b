// A stand-in for the host's Lister window that records the keys handed back to it, and reading
// a window's painted pixels: shared by the Windows tests of the viewer window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/commands_win.h"
#include "viewer/loader_win.h"    // waitForLoad: viewer windows load in the background
#include "viewer/save_job_win.h"  // waitForSave: saves run on threads of their own
#include "viewer/settings.h"

namespace lumora::test {

// A key message that reached the Lister window.
struct ListerKey {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool operator==(const ListerKey&) const = default;
};

inline std::vector<ListerKey>& listerKeys() {
    static std::vector<ListerKey> keys;
    return keys;
}

inline LRESULT CALLBACK listerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) {
        listerKeys().push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

inline void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A visible top-level window standing for the host's Lister window, one for the whole run
// (destroying a top-level window costs Wine two seconds without a window manager), sized to the
// client area each test asks for. Viewer windows left behind by a test are destroyed with it.
class Lister {
public:
    Lister(int width, int height) {
        static const HWND shared = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = listerProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"LumoraTestLister";
            RegisterClassExW(&wc);
            return CreateWindowExW(0, L"LumoraTestLister", L"Lister", WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                                   100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        }();
        window_ = shared;
        RECT r{0, 0, width, height};
        AdjustWindowRectEx(&r, WS_POPUP, FALSE, 0);
        SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
    }
    ~Lister() {
        while (HWND child = GetWindow(window_, GW_CHILD)) DestroyWindow(child);
        pump();
    }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// The plugin window's client pixels as 0xRRGGBB after painting.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

inline Shot capture(HWND window) {
    pump();
    UpdateWindow(window);
    Shot shot;
    RECT r;
    GetClientRect(window, &r);
    shot.width = r.right;
    shot.height = r.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, shot.width, shot.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    shot.pixels.assign(px, px + static_cast<size_t>(shot.width) * shot.height);
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return shot;
}

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
constexpr uint32_t kBackground = rgb(32, 32, 34);

// Delivers a key to a window as the host's message loop does: the modifier states GetKeyState
// reports, then the key-down (the system key-down while Alt is held). The keyboard state is
// restored afterwards.
inline void sendKey(HWND window, UINT key, bool ctrl = false, bool shift = false, bool alt = false) {
    BYTE saved[256], state[256];
    GetKeyboardState(saved);
    for (int i = 0; i < 256; ++i) state[i] = saved[i];
    auto press = [&](int vk, bool down) { state[vk] = down ? 0x80 : 0; };
    press(VK_CONTROL, ctrl);
    press(VK_LCONTROL, ctrl);
    press(VK_SHIFT, shift);
    press(VK_LSHIFT, shift);
    press(VK_MENU, alt);
    press(VK_LMENU, alt);
    SetKeyboardState(state);
    LPARAM lParam = 1 | (static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16);
    if (alt) lParam |= 1 << 29;
    SendMessageW(window, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, lParam);
    SetKeyboardState(saved);
    pump();
}

// The record of a viewer window the tests made.
inline ViewerWindow& stateOf(HWND window) {
    return *reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Runs the viewer's command and waits for its save (on a thread of its own) and for a reload the
// save starts on the window's worker.
inline bool runCommandAndWait(HWND window, int32_t id) {
    runCommand(stateOf(window), id);
    pump();
    return waitForSave(window) && waitForLoad(window);
}

// The diagnostic log as text (it is written in UTF-16).
inline std::wstring readLog() {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    HANDLE file = CreateFileW((std::wstring(folder) + kLogFileName).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring text;
    wchar_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got / sizeof(wchar_t));
    CloseHandle(file);
    return text;
}

}  // namespace lumora::test
