// Timing of the plugin window under Wine, through the library's exports as the host calls them:
//   plugin_paint_win_bench [--plugin PATH] [--runs N] PICTURE.png
// 1. the WIC decode alone (decoder, converter to premultiplied BGRA, CopyPixels) and the
//    product's loadImage, in this process;
// 2. ListLoadW up to the end of the first WM_PAINT in a 1920 x 1080 Lister window;
// 3. one repaint at fit zoom (the down-scaled picture comes from the cache);
// 4. one repaint at 400 % (only the visible part is stretched).
// Each figure is the median (and minimum) of N runs, in milliseconds.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/handles_win.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "timing_win.h"

namespace {

using namespace lumora;

struct ListDefaultParams {
    int32_t size;
    uint32_t pluginInterfaceVersionLow;
    uint32_t pluginInterfaceVersionHi;
    char defaultIniName[MAX_PATH];
};
using ListLoadWFn = HWND(WINAPI*)(HWND, WCHAR*, int);
using ListCloseWindowFn = void(WINAPI*)(HWND);
using ListSetDefaultParamsFn = void(WINAPI*)(ListDefaultParams*);

using lumora::bench::nowMs;

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %9.2f ms   min %9.2f ms   (%zu runs)\n", what, ms[ms.size() / 2], ms.front(), ms.size());
    std::fflush(stdout);
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool wicDecode(const std::wstring& path, std::vector<uint8_t>& pixels) {
    IWICImagingFactory* factory = wicFactory();
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    if (!factory ||
        FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&w, &h)))
        return false;
    pixels.resize(static_cast<size_t>(w) * h * 4);
    return SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()));
}

std::wstring besideProgram(const wchar_t* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring picture, pluginPath = besideProgram(L"Lumora.wlx64");
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--plugin" && i + 1 < argc) pluginPath = argv[++i];
        else if (a == L"--runs" && i + 1 < argc) runs = std::max(1, _wtoi(argv[++i]));
        else picture = a;
    }
    if (picture.empty()) {
        std::fputs("usage: plugin_paint_win_bench [--plugin PATH] [--runs N] PICTURE.png\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    std::vector<double> times;
    std::vector<uint8_t> pixels;
    for (int r = 0; r < runs; ++r) {
        const double t0 = nowMs();
        if (!wicDecode(picture, pixels)) {
            std::fputs("WIC cannot decode the picture\n", stderr);
            return 1;
        }
        times.push_back(nowMs() - t0);
    }
    report("WIC decode to PBGRA (this process)", times);
    times.clear();
    for (int r = 0; r < runs; ++r) {
        LoadedImage image;
        std::wstring failure;
        const double t0 = nowMs();
        if (!loadImage(picture, true, image, failure)) return 1;
        times.push_back(nowMs() - t0);
    }
    report("loadImage (dispatcher, WIC path)", times);

    HMODULE module = LoadLibraryW(pluginPath.c_str());
    if (!module) {
        std::fputs("cannot load the plugin\n", stderr);
        return 2;
    }
    auto listLoadW = reinterpret_cast<ListLoadWFn>(reinterpret_cast<void*>(GetProcAddress(module, "ListLoadW")));
    auto listClose = reinterpret_cast<ListCloseWindowFn>(reinterpret_cast<void*>(GetProcAddress(module, "ListCloseWindow")));
    auto listDefaults =
        reinterpret_cast<ListSetDefaultParamsFn>(reinterpret_cast<void*>(GetProcAddress(module, "ListSetDefaultParams")));
    if (!listLoadW || !listClose || !listDefaults) return 2;

    // Settings in a private folder under the temporary folder.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"lumora-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring ini = folder + L"\\Lumora.ini";
    DeleteFileW(ini.c_str());
    ListDefaultParams params{};
    params.size = sizeof(params);
    params.pluginInterfaceVersionHi = 2;
    WideCharToMultiByte(CP_ACP, 0, (folder + L"\\wincmd.ini").c_str(), -1, params.defaultIniName, MAX_PATH, nullptr,
                        nullptr);
    listDefaults(&params);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LumoraBenchLister";
    RegisterClassExW(&wc);
    HWND lister = CreateWindowExW(0, wc.lpszClassName, L"Lister", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 1920,
                                  1080, nullptr, nullptr, wc.hInstance, nullptr);
    pump();
    RECT client;
    GetClientRect(lister, &client);
    std::printf("Lister client area %ld x %ld\n", client.right, client.bottom);

    auto firstPaint = [&](const char* what) {
        std::vector<double> load, total;
        for (int r = 0; r < runs; ++r) {
            std::wstring path = picture;
            const double t0 = nowMs();
            HWND viewer = listLoadW(lister, path.data(), 0);
            const double t1 = nowMs();
            if (!viewer) return HWND(nullptr);
            UpdateWindow(viewer);  // the first WM_PAINT, synchronously
            const double t2 = nowMs();
            load.push_back(t1 - t0);
            total.push_back(t2 - t0);
            if (r + 1 < runs) {
                listClose(viewer);
                pump();
            } else {
                report((std::string(what) + ": ListLoadW alone").c_str(), load);
                report((std::string(what) + ": ListLoadW to end of first WM_PAINT").c_str(), total);
                return viewer;
            }
        }
        return HWND(nullptr);
    };
    auto repaint = [&](HWND viewer, const char* what) {
        std::vector<double> paints;
        for (int r = 0; r < std::max(runs, 10); ++r) {
            InvalidateRect(viewer, nullptr, FALSE);
            const double t0 = nowMs();
            UpdateWindow(viewer);
            paints.push_back(nowMs() - t0);
        }
        report(what, paints);
    };

    HWND viewer = firstPaint("fit");
    if (!viewer) return 1;
    repaint(viewer, "repaint at fit zoom (cached scaled bitmap)");
    listClose(viewer);
    pump();

    WritePrivateProfileStringW(L"Viewer", L"FitMode", L"2", ini.c_str());
    WritePrivateProfileStringW(L"Viewer", L"ZoomPercent", L"400", ini.c_str());
    viewer = firstPaint("400 %");
    if (!viewer) return 1;
    repaint(viewer, "repaint at 400 % (visible part stretched)");
    listClose(viewer);
    pump();
    DeleteFileW(ini.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
