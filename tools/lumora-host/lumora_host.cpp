// lumora-host: a stand-in for the file manager's Lister window. It loads Lumora.wlx64 the way the
// host does (ListSetDefaultParams, ListGetDetectString, ListLoadW with its own window as parent),
// keeps the plugin window sized to its client area, closes on Esc handed back by the plugin and
// calls ListCloseWindow on exit. Options drive it from scripts and tests:
//   lumora-host [--plugin PATH] [--ini HOSTINI] [--size WxH] [--flags N] [--next FILE2]
//               [--newparams N] [--wheel N] [--keys "R R Ctrl+S"] [--screenshot OUT.png]
//               [--exit-after MS] [--print-detect] FILE
//   lumora-host [--plugin PATH] [--ini HOSTINI] --thumbnail WxH OUT.png FILE
// --ini names the host's own settings file; the plugin keeps "Lumora.ini" beside it (default:
// lumora-host.ini beside this program). --flags gives the ShowFlags of ListLoadW and
// ListLoadNextW (default 98: fit, larger pictures only, centred). --next FILE2 moves the loaded window on to FILE2 through ListLoadNextW (closing
// and loading again when that returns 1, as the file manager does); --newparams N then sends
// command 2 with N. --wheel N turns the wheel N notches (negative: backward) over the centre of
// the window; keys follow, then the screenshot once painting has settled (or when Esc comes back
// from the plugin, just before closing). --thumbnail asks ListGetPreviewBitmapW on a worker thread,
// as the thumbnail view does, writes the bitmap as a PNG and opens no window.
// Exit status: 0; 1 when ListLoadW (or the loading after --next) returns null, or no thumbnail
// comes back; 2 on bad usage or a missing plugin; 3 when the screenshot failed.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "plugin/lister_api_win.h"
#include "viewer/loader_win.h"

namespace {

using namespace lumora;

struct Options {
    std::wstring file;
    std::wstring plugin;
    std::wstring ini;
    int width = 800, height = 600;
    int wheel = 0;
    std::wstring keys;
    std::wstring screenshot;
    int exitAfterMs = -1;
    bool printDetect = false;
    int flags = kShowFitToWindow | kShowFitLargerOnly | kShowCenter;  // fit larger pictures, centred
    std::wstring next;
    bool newParams = false;
    int newParamsValue = 0;
    int thumbnailWidth = 0, thumbnailHeight = 0;
    std::wstring thumbnail;
};

struct Host {
    HWND window = nullptr;
    HWND plugin = nullptr;
    ListCloseWindowFn close = nullptr;
    std::wstring pendingScreenshot;  // taken after the keys, or at Esc when that comes first
    bool screenshotFailed = false;
};
Host g_host;

bool writeScreenshot(const std::wstring& out);
bool writePng(uint8_t* bits, int w, int h, const std::wstring& out);

void takePendingScreenshot() {
    if (g_host.pendingScreenshot.empty()) return;
    const std::wstring out = std::exchange(g_host.pendingScreenshot, std::wstring());
    if (writeScreenshot(out)) {
        std::printf("screenshot: %ls\n", out.c_str());
    } else {
        std::fputs("no screenshot: the plugin window is gone or cannot be read\n", stderr);
        g_host.screenshotFailed = true;
    }
    std::fflush(stdout);
}

constexpr UINT_PTR kExitTimer = 1;

std::wstring besideProgram(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    const size_t sep = path.find_last_of(L"\\/");
    return (sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1)) + name;
}

std::string narrow(const std::wstring& text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(codePage, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

void closePlugin() {
    if (g_host.plugin && g_host.close) g_host.close(g_host.plugin);
    g_host.plugin = nullptr;
}

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            if (g_host.plugin) MoveWindow(g_host.plugin, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (g_host.plugin) SetFocus(g_host.plugin);
            return 0;
        case WM_SYSKEYDOWN:
            // Alt combinations come back as they were sent.
            std::printf("system key handed to the host: 0x%02X\n", static_cast<unsigned>(wParam));
            std::fflush(stdout);
            return 0;
        case WM_KEYDOWN:
            // Keys the plugin does not use come back here, as to the Lister window.
            std::printf("key handed to the host: 0x%02X\n", static_cast<unsigned>(wParam));
            std::fflush(stdout);
            if (wParam == VK_ESCAPE) {
                takePendingScreenshot();
                DestroyWindow(window);
            }
            return 0;
        case WM_TIMER:
            if (wParam == kExitTimer) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            closePlugin();
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Runs every queued message, then the pending paints, until nothing is left to do. A playing
// animation whose frames take longer than their delay always has a timer message waiting, so
// each round takes at most 200 messages.
void settle() {
    for (int round = 0; round < 50; ++round) {
        MSG msg;
        bool any = false;
        for (int n = 0; n < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            any = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (g_host.plugin) UpdateWindow(g_host.plugin);
        if (!any) return;
    }
}

// The plugin loads in the background: keys and the screenshot wait (at most a minute) until its
// window says the load has ended, as a user waits for the picture.
void waitForPicture() {
    const DWORD start = GetTickCount();
    while (g_host.plugin && IsWindow(g_host.plugin) &&
           SendMessageW(g_host.plugin, lumora::kLoadingQueryMessage, 0, 0) != 0 && GetTickCount() - start < 60000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        settle();
    }
    settle();
}

struct Key {
    UINT vk = 0;
    bool ctrl = false, shift = false, alt = false;
};

bool parseKey(std::wstring token, Key& key) {
    for (;;) {
        const size_t plus = token.find(L'+');
        if (plus == std::wstring::npos || plus + 1 >= token.size()) break;
        std::wstring mod = token.substr(0, plus);
        for (auto& c : mod) c = static_cast<wchar_t>(std::towlower(c));
        if (mod == L"ctrl") key.ctrl = true;
        else if (mod == L"shift") key.shift = true;
        else if (mod == L"alt") key.alt = true;
        else return false;
        token = token.substr(plus + 1);
    }
    std::wstring name = token;
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    static const struct { const wchar_t* name; UINT vk; } named[] = {
        {L"esc", VK_ESCAPE},    {L"enter", VK_RETURN}, {L"space", VK_SPACE}, {L"tab", VK_TAB},
        {L"left", VK_LEFT},     {L"right", VK_RIGHT},  {L"up", VK_UP},       {L"down", VK_DOWN},
        {L"pgup", VK_PRIOR},    {L"pgdn", VK_NEXT},    {L"home", VK_HOME},   {L"end", VK_END},
        {L"+", VK_OEM_PLUS},    {L"-", VK_OEM_MINUS},  {L"numplus", VK_ADD}, {L"numminus", VK_SUBTRACT},
        {L"[", VK_OEM_4},       {L"]", VK_OEM_6},      {L"delete", VK_DELETE}};
    for (const auto& n : named) {
        if (name == n.name) {
            key.vk = n.vk;
            return true;
        }
    }
    if (name.size() >= 2 && name[0] == L'f') {
        const int f = _wtoi(name.c_str() + 1);
        if (f >= 1 && f <= 24) {
            key.vk = VK_F1 + static_cast<UINT>(f - 1);
            return true;
        }
    }
    if (name.size() == 1 && ((name[0] >= L'a' && name[0] <= L'z') || (name[0] >= L'0' && name[0] <= L'9'))) {
        key.vk = static_cast<UINT>(std::towupper(name[0]));
        return true;
    }
    return false;
}

// Delivers one key to the plugin window as the host's message loop would: the modifier state
// visible to GetKeyState, then the key-down, its character and the key-up.
void deliverKey(const Key& key) {
    if (!g_host.plugin) return;
    BYTE saved[256], state[256];
    GetKeyboardState(saved);
    std::memcpy(state, saved, sizeof(state));
    auto press = [&](int vk, bool down) { state[vk] = down ? 0x80 : 0; };
    press(VK_CONTROL, key.ctrl);
    press(VK_LCONTROL, key.ctrl);
    press(VK_SHIFT, key.shift);
    press(VK_LSHIFT, key.shift);
    press(VK_MENU, key.alt);
    press(VK_LMENU, key.alt);
    SetKeyboardState(state);
    const UINT scan = MapVirtualKeyW(key.vk, MAPVK_VK_TO_VSC);
    LPARAM lParam = 1 | (static_cast<LPARAM>(scan) << 16);
    if (key.alt) lParam |= 1 << 29;
    HWND target = g_host.plugin;
    SendMessageW(target, key.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key.vk, lParam);
    wchar_t ch = 0;
    if (key.vk >= 'A' && key.vk <= 'Z') ch = key.ctrl ? static_cast<wchar_t>(key.vk - 'A' + 1)
                                                       : static_cast<wchar_t>(key.shift ? key.vk : key.vk + 32);
    else if (key.vk >= '0' && key.vk <= '9') ch = static_cast<wchar_t>(key.vk);
    else if (key.vk == VK_SPACE) ch = L' ';
    else if (key.vk == VK_OEM_PLUS || key.vk == VK_ADD) ch = L'+';
    else if (key.vk == VK_OEM_MINUS || key.vk == VK_SUBTRACT) ch = L'-';
    else if (key.vk == VK_ESCAPE) ch = 27;
    else if (key.vk == VK_RETURN) ch = L'\r';
    if (ch && IsWindow(target)) SendMessageW(target, key.alt ? WM_SYSCHAR : WM_CHAR, ch, lParam);
    if (IsWindow(target))
        SendMessageW(target, key.alt ? WM_SYSKEYUP : WM_KEYUP, key.vk, lParam | (1LL << 30) | (1LL << 31));
    SetKeyboardState(saved);
}

void turnWheel(int notches) {
    if (!g_host.plugin) return;
    RECT client;
    GetClientRect(g_host.plugin, &client);
    POINT p{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
    ClientToScreen(g_host.plugin, &p);
    const int step = notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA;
    for (int i = 0; i < std::abs(notches) && g_host.plugin; ++i) {
        SendMessageW(g_host.plugin, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(step))),
                     MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y))));
        settle();
    }
}

// The plugin window's pixels as a PNG (written to a temporary file that replaces the target).
bool writeScreenshot(const std::wstring& out) {
    if (!g_host.plugin || !IsWindow(g_host.plugin)) return false;
    RECT client;
    GetClientRect(g_host.plugin, &client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (w < 1 || h < 1) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC windowDC = GetDC(g_host.plugin);
    HDC memory = CreateCompatibleDC(windowDC);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = dib && bits && memory;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, dib);
        ok = BitBlt(memory, 0, 0, w, h, windowDC, 0, 0, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, old);
    }
    ReleaseDC(g_host.plugin, windowDC);
    if (ok) {
        auto* px = static_cast<uint8_t*>(bits);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) px[i * 4 + 3] = 255;
    }
    if (ok) ok = writePng(static_cast<uint8_t*>(bits), w, h, out);
    if (dib) DeleteObject(dib);
    if (memory) DeleteDC(memory);
    return ok;
}

// Top-down opaque BGRA pixels as a PNG, through a temporary file that replaces the target.
bool writePng(uint8_t* bits, int w, int h, const std::wstring& out) {
    const std::wstring temporary = out + L".lm~tmp";
    bool ok = true;
    {
        IWICImagingFactory* factory = nullptr;
        IWICStream* stream = nullptr;
        IWICBitmapEncoder* encoder = nullptr;
        IWICBitmapFrameEncode* frame = nullptr;
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(&factory))) &&
             SUCCEEDED(factory->CreateStream(&stream)) &&
             SUCCEEDED(stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE)) &&
             SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
             SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
             SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
             SUCCEEDED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))) &&
             SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
             SUCCEEDED(frame->WritePixels(static_cast<UINT>(h), static_cast<UINT>(w) * 4,
                                          static_cast<UINT>(w) * 4 * static_cast<UINT>(h), static_cast<BYTE*>(bits))) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
        if (frame) frame->Release();
        if (encoder) encoder->Release();
        if (stream) stream->Release();
        if (factory) factory->Release();
    }
    if (ok) ok = MoveFileExW(temporary.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

int usage() {
    std::fputs("usage: lumora-host [--plugin PATH] [--ini HOSTINI] [--size WxH] [--flags N] [--next FILE2]\n"
               "                   [--newparams N] [--wheel N] [--keys \"R R Ctrl+S\"] [--screenshot OUT.png]\n"
               "                   [--exit-after MS] [--print-detect] FILE\n"
               "       lumora-host [--plugin PATH] [--ini HOSTINI] --thumbnail WxH OUT.png FILE\n",
               stderr);
    return 2;
}

bool parseOptions(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--plugin") { if (!value(o.plugin)) return false; }
        else if (a == L"--ini") { if (!value(o.ini)) return false; }
        else if (a == L"--keys") { if (!value(o.keys)) return false; }
        else if (a == L"--screenshot") { if (!value(o.screenshot)) return false; }
        else if (a == L"--size") {
            if (!value(v) || swscanf(v.c_str(), L"%dx%d", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1)
                return false;
        } else if (a == L"--wheel") {
            if (!value(v)) return false;
            o.wheel = _wtoi(v.c_str());
        } else if (a == L"--exit-after") {
            if (!value(v)) return false;
            o.exitAfterMs = _wtoi(v.c_str());
        } else if (a == L"--flags") {
            if (!value(v)) return false;
            o.flags = _wtoi(v.c_str());
        } else if (a == L"--next") {
            if (!value(o.next)) return false;
        } else if (a == L"--newparams") {
            if (!value(v)) return false;
            o.newParams = true;
            o.newParamsValue = _wtoi(v.c_str());
        } else if (a == L"--thumbnail") {
            if (!value(v) || swscanf(v.c_str(), L"%dx%d", &o.thumbnailWidth, &o.thumbnailHeight) != 2 ||
                o.thumbnailWidth < 1 || o.thumbnailHeight < 1 || !value(o.thumbnail))
                return false;
        } else if (a == L"--print-detect") {
            o.printDetect = true;
        } else if (!a.empty() && a[0] == L'-' && a.size() > 1) {
            return false;
        } else {
            o.file = a;
        }
    }
    return !o.file.empty();
}

struct ThumbnailCall {
    ListGetPreviewBitmapWFn get = nullptr;
    std::wstring file;
    int width = 0, height = 0;
    HBITMAP result = nullptr;
};

// As the thumbnail view asks: on a thread of its own, with the file's first bytes.
DWORD WINAPI thumbnailThread(void* parameter) {
    auto* call = static_cast<ThumbnailCall*>(parameter);
    char head[8192] = {};
    int length = 0;
    HANDLE file = CreateFileW(call->file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD read = 0;
        if (ReadFile(file, head, sizeof(head), &read, nullptr)) length = static_cast<int>(read);
        CloseHandle(file);
    }
    call->result = call->get(call->file.data(), call->width, call->height, head, length);
    return 0;
}

int runThumbnail(HMODULE module, const Options& options) {
    ThumbnailCall call;
    call.get = listEntry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW");
    if (!call.get) {
        std::fputs("the plugin lacks ListGetPreviewBitmapW\n", stderr);
        return 2;
    }
    call.file = options.file;
    call.width = options.thumbnailWidth;
    call.height = options.thumbnailHeight;
    HANDLE thread = CreateThread(nullptr, 0, thumbnailThread, &call, 0, nullptr);
    if (!thread) return 2;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (!call.result) {
        std::fprintf(stderr, "no thumbnail of %s\n", narrow(options.file, CP_UTF8).c_str());
        return 1;
    }
    BITMAP info{};
    GetObjectW(call.result, sizeof(info), &info);
    const int w = info.bmWidth, h = info.bmHeight;
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    want.bmiHeader.biWidth = w;
    want.bmiHeader.biHeight = -h;
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    HDC screen = GetDC(nullptr);
    const bool read = w > 0 && h > 0 && GetDIBits(screen, call.result, 0, static_cast<UINT>(h), pixels.data(), &want,
                                                  DIB_RGB_COLORS) == h;
    ReleaseDC(nullptr, screen);
    DeleteObject(call.result);  // the host owns the bitmap
    if (!read) return 3;
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    if (!writePng(pixels.data(), w, h, options.thumbnail)) return 3;
    std::printf("thumbnail: %dx%d %ls\n", w, h, options.thumbnail.c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return usage();
    if (options.plugin.empty()) options.plugin = besideProgram(L"Lumora.wlx64");
    if (options.ini.empty()) options.ini = besideProgram(L"lumora-host.ini");

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the host's own GUI thread, as a file manager has it
    HMODULE module = LoadLibraryW(options.plugin.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", narrow(options.plugin, CP_UTF8).c_str(), GetLastError());
        return 2;
    }
    auto listLoadW = listEntry<ListLoadWFn>(module, "ListLoadW");
    auto listCloseWindow =
        listEntry<ListCloseWindowFn>(module, "ListCloseWindow");
    auto listGetDetectString =
        listEntry<ListGetDetectStringFn>(module, "ListGetDetectString");
    auto listSetDefaultParams = listEntry<ListSetDefaultParamsFn>(module, "ListSetDefaultParams");
    if (!listLoadW || !listCloseWindow || !listGetDetectString || !listSetDefaultParams) {
        std::fputs("the plugin lacks a Lister entry point\n", stderr);
        return 2;
    }
    g_host.close = listCloseWindow;

    ListDefaultParams params{};
    params.size = sizeof(params);
    params.pluginInterfaceVersionLow = kListInterfaceVersionLow;
    params.pluginInterfaceVersionHi = kListInterfaceVersionHi;
    const std::string ini = narrow(options.ini, CP_ACP);
    strncpy_s(params.defaultIniName, sizeof(params.defaultIniName), ini.c_str(), _TRUNCATE);
    listSetDefaultParams(&params);

    if (!options.thumbnail.empty()) {
        const int status = runThumbnail(module, options);
        FreeLibrary(module);
        CoUninitialize();
        return status;
    }

    char detect[2048] = {};
    listGetDetectString(detect, sizeof(detect));
    if (options.printDetect) std::printf("%s\n", detect);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = hostProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"LumoraHostWindow";
    RegisterClassExW(&wc);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT frame{0, 0, options.width, options.height};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const std::wstring title = L"Lister (lumora-host) - " + options.file;
    g_host.window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), style, 0, 0, frame.right - frame.left,
                                    frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!g_host.window) {
        std::fputs("cannot create the host window\n", stderr);
        return 2;
    }
    ShowWindow(g_host.window, SW_SHOW);
    UpdateWindow(g_host.window);

    std::wstring path = options.file;
    g_host.plugin = listLoadW(g_host.window, path.data(), options.flags);
    if (!g_host.plugin) {
        std::fprintf(stderr, "ListLoadW returned null for %s\n", narrow(options.file, CP_UTF8).c_str());
        DestroyWindow(g_host.window);
        FreeLibrary(module);
        return 1;
    }
    settle();
    waitForPicture();
    if (!options.next.empty()) {
        auto listLoadNextW =
            listEntry<ListLoadNextWFn>(module, "ListLoadNextW");
        std::wstring next = options.next;
        const HWND before = g_host.plugin;
        const int result = listLoadNextW ? listLoadNextW(g_host.window, g_host.plugin, next.data(), options.flags) : 1;
        std::printf("ListLoadNextW: %d\n", result);
        if (result != 0) {
            // The file manager's fallback: a new window for the next file.
            closePlugin();
            g_host.plugin = listLoadW(g_host.window, next.data(), options.flags);
            if (!g_host.plugin) {
                std::fprintf(stderr, "ListLoadW returned null for %s\n", narrow(options.next, CP_UTF8).c_str());
                DestroyWindow(g_host.window);
                FreeLibrary(module);
                return 1;
            }
        }
        std::printf("window %s\n", g_host.plugin == before ? "kept" : "replaced");
        std::fflush(stdout);
        settle();
        waitForPicture();
    }
    if (options.newParams) {
        auto listSendCommand =
            listEntry<ListSendCommandFn>(module, "ListSendCommand");
        const int result = listSendCommand ? listSendCommand(g_host.plugin, 2, options.newParamsValue) : 1;
        std::printf("ListSendCommand 2: %d\n", result);
        std::fflush(stdout);
        settle();
    }
    g_host.pendingScreenshot = options.screenshot;
    if (options.wheel) turnWheel(options.wheel);
    if (!options.keys.empty()) {
        size_t start = 0;
        while (start < options.keys.size() && g_host.plugin) {
            size_t end = options.keys.find(L' ', start);
            if (end == std::wstring::npos) end = options.keys.size();
            const std::wstring token = options.keys.substr(start, end - start);
            start = end + 1;
            if (token.empty()) continue;
            Key key;
            if (!parseKey(token, key)) {
                std::fprintf(stderr, "unknown key %s\n", narrow(token, CP_UTF8).c_str());
                continue;
            }
            deliverKey(key);
            settle();
            // A key may start a load (a page step, key C): the next key and the screenshot wait
            // for it as they do after opening.
            waitForPicture();
        }
    }
    settle();
    if (IsWindow(g_host.window)) takePendingScreenshot();
    if (options.exitAfterMs >= 0 && IsWindow(g_host.window)) SetTimer(g_host.window, kExitTimer, static_cast<UINT>(options.exitAfterMs), nullptr);

    MSG msg;
    while (IsWindow(g_host.window) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    closePlugin();
    FreeLibrary(module);
    CoUninitialize();
    return g_host.screenshotFailed ? 3 : 0;
}
