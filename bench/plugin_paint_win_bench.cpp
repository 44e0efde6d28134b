// Timing of the plugin window under Wine, through the library's exports as the host calls them:
//   plugin_paint_win_bench [--plugin PATH] [--runs N] [--window WxH] PICTURE
// 1. the WIC decode alone (decoder, converter to premultiplied BGRA, CopyPixels into memory of
//    its own, and into a buffer kept from run to run for comparison) and the
//    product's loadImage, in this process; for a picture WIC cannot decode (HEIC, AVIF, JPEG XL
//    under Wine) loadImage is the format's full decode alone;
// 2. the background load in a 1920 x 1080 Lister window (or the --window size), its messages handled as the host's loop
//    does: ListLoadW's return, the first paint of a picture, the first paint at full quality (a
//    bitmap that covers the fitted view), the paint at full resolution, and the longest time one
//    message (or ListLoadW itself) held the GUI thread;
// 3. one repaint at fit zoom (the down-scaled picture comes from the cache);
// 4. one repaint at 400 % (only the visible part is stretched);
// 5. key C at fit zoom: the reload with the other colour-management setting on the window's
//    worker, until it has landed and been painted, and the longest time one message held the GUI
//    thread meanwhile (the key's own handling included).
// 6. "Save as" of the picture to PNG and to JPEG through the viewer's command, in a viewer window of
//    this process (the same code, linked in, so the save dialog is answered through its seam),
//    until the save has landed: the longest time one message (the command included) held the GUI
//    thread meanwhile, and the time until the save landed.
// For a JPEG, a 256 x 256 thumbnail through ListGetPreviewBitmapW as well.
// Each figure is the median (and minimum) of N runs, in milliseconds; the goal lines compare the
// medians with the WIC decode alone (JPEG goals for .jpg and .jpeg, the PNG goals otherwise);
// a picture that shows a smaller picture first (a thumbnail item, the DC pass, an interlaced
// PNG's first pass) has its first paint held to 150 ms, a JPEG XL's to 0.3 x its full decode.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/handles_win.h"
#include "load/dispatcher.h"
#include "load/picture_header.h"
#include "load/png_passes.h"
#include "load/wic_win.h"
#include "plugin/lister_api_win.h"
#include "plugin/plugin_win.h"
#include "timing_win.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/loader_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/viewer_window_win.h"

namespace {

using namespace lumora;

using lumora::bench::nowMs;

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

double report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %9.2f ms   min %9.2f ms   (%zu runs)\n", what, ms[ms.size() / 2], ms.front(), ms.size());
    std::fflush(stdout);
    return ms[ms.size() / 2];
}

void goal(const char* name, double ratio, double limit) {
    std::printf("%s: %.2f x (goal <= %.2f)\n", name, ratio, limit);
    std::fflush(stdout);
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Waits up to 50 ms for a message, then handles every message waiting as the host's loop does;
// returns the longest time one of them held the thread.
double waitAndDispatch() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    double longest = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const double start = nowMs();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        longest = std::max(longest, nowMs() - start);
    }
    return longest;
}

bool wicDecode(const std::wstring& path, std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) {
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
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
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
    int windowWidth = 1920, windowHeight = 1080;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--plugin" && i + 1 < argc) pluginPath = argv[++i];
        else if (a == L"--runs" && i + 1 < argc) runs = std::max(1, _wtoi(argv[++i]));
        else if (a == L"--window" && i + 1 < argc && swscanf(argv[i + 1], L"%dx%d", &windowWidth, &windowHeight) == 2) ++i;
        else picture = a;
    }
    if (picture.empty()) {
        std::fputs("usage: plugin_paint_win_bench [--plugin PATH] [--runs N] [--window WxH] PICTURE\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // Each decode has memory of its own for the pixels, as a viewer opening a picture has: a
    // buffer kept from run to run would leave out the page faults of its first touch, which on
    // a loaded system cost as much as the decoding. The kept-buffer figure is printed beside it.
    std::vector<double> times, warmTimes;
    int32_t pictureWidth = 0, pictureHeight = 0;
    std::vector<uint8_t> kept;
    std::vector<uint8_t> probe;
    const bool wicReads = wicDecode(picture, probe, pictureWidth, pictureHeight);
    probe = std::vector<uint8_t>();
    for (int r = 0; wicReads && r < runs; ++r) {
        std::vector<uint8_t> pixels;
        double t0 = nowMs();
        wicDecode(picture, pixels, pictureWidth, pictureHeight);
        times.push_back(nowMs() - t0);
        t0 = nowMs();
        wicDecode(picture, kept, pictureWidth, pictureHeight);
        warmTimes.push_back(nowMs() - t0);
    }
    if (wicReads) {
        std::printf("WIC decode alone: %.0f ms\n", median(times));
        report("WIC decode to PBGRA (this process)", times);
        report("WIC decode into a buffer kept from run to run", warmTimes);
    }
    std::vector<double> loads;
    for (int r = 0; r < runs; ++r) {
        LoadedImage image;
        std::wstring failure;
        const double t0 = nowMs();
        if (!loadImage(picture, true, image, failure)) {
            std::fputs("the picture does not load\n", stderr);
            return 1;
        }
        loads.push_back(nowMs() - t0);
        pictureWidth = image.frames.at(0).width;
        pictureHeight = image.frames.at(0).height;
    }
    report(wicReads ? "loadImage (dispatcher, WIC path)" : "loadImage (dispatcher, built-in decoder)", loads);
    // What the staged load is measured against: the platform's decode when it has one.
    const double wicAlone = wicReads ? median(times) : median(loads);
    std::printf("full decode alone: %.0f ms\n", wicAlone);

    HMODULE module = LoadLibraryW(pluginPath.c_str());
    if (!module) {
        std::fputs("cannot load the plugin\n", stderr);
        return 2;
    }
    auto listLoadW = listEntry<ListLoadWFn>(module, "ListLoadW");
    auto listClose = listEntry<ListCloseWindowFn>(module, "ListCloseWindow");
    auto listDefaults =
        listEntry<ListSetDefaultParamsFn>(module, "ListSetDefaultParams");
    if (!listLoadW || !listClose || !listDefaults) return 2;

    // The thumbnail view's request for a JPEG: 256 x 256, against the WIC decode alone.
    const size_t dot = picture.find_last_of(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : picture.substr(dot + 1);
    if (_wcsicmp(extension.c_str(), L"jpg") == 0 || _wcsicmp(extension.c_str(), L"jpeg") == 0) {
        auto preview = listEntry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW");
        if (!preview) return 2;
        std::vector<double> thumb;
        for (int r = 0; r < runs; ++r) {
            std::wstring path = picture;
            const double t0 = nowMs();
            HBITMAP bitmap = preview(path.data(), 256, 256, nullptr, 0);
            thumb.push_back(nowMs() - t0);
            if (!bitmap) {
                std::fputs("no thumbnail of the JPEG\n", stderr);
                return 1;
            }
            DeleteObject(bitmap);
        }
        report("ListGetPreviewBitmapW 256 x 256", thumb);
        char name[96];
        std::snprintf(name, sizeof(name), "thumbnail 256x256 of %dx%d JPEG", pictureWidth, pictureHeight);
        goal(name, median(thumb) / wicAlone, 0.1);
    }

    // Settings in a private folder under the temporary folder.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"lumora-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring ini = folder + L"\\Lumora.ini";
    DeleteFileW(ini.c_str());
    ListDefaultParams params{};
    params.size = sizeof(params);
    params.pluginInterfaceVersionHi = kListInterfaceVersionHi;
    WideCharToMultiByte(CP_ACP, 0, (folder + L"\\wincmd.ini").c_str(), -1, params.defaultIniName, MAX_PATH, nullptr,
                        nullptr);
    listDefaults(&params);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LumoraBenchLister";
    RegisterClassExW(&wc);
    HWND lister = CreateWindowExW(0, wc.lpszClassName, L"Lister", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  windowWidth, windowHeight, nullptr, nullptr, wc.hInstance, nullptr);
    pump();
    RECT client;
    GetClientRect(lister, &client);
    std::printf("Lister client area %ld x %ld\n", client.right, client.bottom);

    // The width of a bitmap that covers the picture fitted into the client area (never enlarged).
    const double fit = std::min({1.0, static_cast<double>(client.right) / pictureWidth,
                                 static_cast<double>(client.bottom) / pictureHeight});
    const int32_t coveringWidth = static_cast<int32_t>(pictureWidth * fit + 0.5) - 1;
    struct LoadTimes {
        double listLoad = 0, firstPaint = 0, fullQuality = 0, fullResolution = 0, longestStall = 0;
    };
    // One load as the host's message loop sees it: every message handled, and each time the
    // picture changed, a paint at once.
    auto timedLoad = [&](HWND& viewer) {
        LoadTimes t;
        std::wstring path = picture;
        const double t0 = nowMs();
        viewer = listLoadW(lister, path.data(), 0);
        t.listLoad = nowMs() - t0;
        t.longestStall = t.listLoad;
        if (!viewer) return t;
        int32_t shownWidth = -1;
        for (;;) {
            const double before = nowMs();
            UpdateWindow(viewer);
            const int32_t width = static_cast<int32_t>(SendMessageW(viewer, kBitmapWidthQueryMessage, 0, 0));
            const bool loading = SendMessageW(viewer, kLoadingQueryMessage, 0, 0) != 0;
            const double after = nowMs();
            t.longestStall = std::max(t.longestStall, after - before);
            if (width != shownWidth && width > 0) {
                shownWidth = width;
                if (t.firstPaint == 0) t.firstPaint = after - t0;
                if (t.fullQuality == 0 && width >= coveringWidth) t.fullQuality = after - t0;
            }
            if (!loading) {
                t.fullResolution = after - t0;
                break;
            }
            t.longestStall = std::max(t.longestStall, waitAndDispatch());
        }
        return t;
    };
    auto firstPaint = [&](const char* what, bool goals) {
        std::vector<double> load, first, quality, full, stall;
        HWND viewer = nullptr;
        for (int r = 0; r < runs; ++r) {
            const LoadTimes t = timedLoad(viewer);
            if (!viewer) return HWND(nullptr);
            load.push_back(t.listLoad);
            first.push_back(t.firstPaint);
            quality.push_back(t.fullQuality);
            full.push_back(t.fullResolution);
            stall.push_back(t.longestStall);
            if (r + 1 < runs) {
                listClose(viewer);
                pump();
            }
        }
        std::printf("%s:\n", what);
        std::printf("ListLoadW returned: %.0f ms\n", median(load));
        std::printf("first paint: %.0f ms\n", median(first));
        std::printf("full quality: %.0f ms\n", median(quality));
        std::printf("full resolution: %.0f ms\n", median(full));
        std::printf("full picture: %.0f ms\n", median(full));
        std::printf("longest GUI stall: %.0f ms\n", median(stall));
        if (goals) {
            const std::wstring ext = picture.substr(picture.find_last_of(L'.') + 1);
            const auto is = [&ext](const wchar_t* name) { return _wcsicmp(ext.c_str(), name) == 0; };
            const bool jpeg = is(L"jpg") || is(L"jpeg");
            std::vector<uint8_t> head;
            PngLayout layout;
            const bool interlacedPng = is(L"png") && readFilePrefix(picture, kPngLayoutBytes, head) &&
                                       readPngLayout(ByteView(head), layout) && layout.interlaced;
            const bool smallerFirst = interlacedPng || is(L"heic") || is(L"heif") || is(L"avif") || is(L"jxl");
            goal("ListLoadW / 30 ms", median(load) / 30.0, 1.0);
            goal("longest GUI stall / 50 ms", median(stall) / 50.0, 1.0);
            if (smallerFirst) {
                goal("first paint / 150 ms", median(first) / 150.0, 1.0);
                if (is(L"jxl")) goal("first paint / full decode alone", median(first) / wicAlone, 0.3);
                std::printf("full picture / full decode alone: %.2f x\n", median(full) / wicAlone);
            } else {
                goal("first paint / WIC decode alone", median(first) / wicAlone, jpeg ? 0.2 : 1.1);
            }
            if (jpeg) goal("full quality / WIC decode alone", median(quality) / wicAlone, 0.5);
        }
        std::fflush(stdout);
        return viewer;
    };
    auto repaint = [&](HWND viewer, const char* what) {
        std::vector<double> paints;
        for (int r = 0; r < std::max(runs, 10); ++r) {
            InvalidateRect(viewer, nullptr, FALSE);
            const double t0 = nowMs();
            UpdateWindow(viewer);
            paints.push_back(nowMs() - t0);
        }
        return report(what, paints);
    };

    auto reload = [&](HWND viewer) {
        std::vector<double> landed, stall;
        for (int r = 0; r < runs; ++r) {
            const double t0 = nowMs();
            SendMessageW(viewer, WM_KEYDOWN, 'C', 1);
            double longest = nowMs() - t0;
            for (;;) {
                const double before = nowMs();
                UpdateWindow(viewer);
                const bool loading = SendMessageW(viewer, kLoadingQueryMessage, 0, 0) != 0;
                longest = std::max(longest, nowMs() - before);
                if (!loading) break;
                longest = std::max(longest, waitAndDispatch());
            }
            landed.push_back(nowMs() - t0);
            stall.push_back(longest);
        }
        std::printf("key C reload landed: %.0f ms\n", median(landed));
        std::printf("key C reload, longest GUI stall: %.0f ms\n", median(stall));
        goal("key C reload GUI stall / 50 ms", median(stall) / 50.0, 1.0);
        std::fflush(stdout);
    };

    HWND viewer = firstPaint("fit", true);
    if (!viewer) return 1;
    goal("repaint at fit / 5 ms", repaint(viewer, "repaint at fit zoom (cached scaled bitmap)") / 5.0, 1.0);
    reload(viewer);
    listClose(viewer);
    pump();

    WritePrivateProfileStringW(L"Viewer", L"FitMode", L"2", ini.c_str());
    WritePrivateProfileStringW(L"Viewer", L"ZoomPercent", L"400", ini.c_str());
    viewer = firstPaint("400 %", false);
    if (!viewer) return 1;
    goal("repaint at 400 % / 20 ms", repaint(viewer, "repaint at 400 % (visible part stretched)") / 20.0, 1.0);
    listClose(viewer);
    pump();

    // Save As through the viewer's command in a window of this process, the dialog answered by
    // its seam with a file in the private folder.
    lumora::setModuleInstance(GetModuleHandleW(nullptr));
    lumora::setSettingsPath(ini);
    HWND own = lumora::listLoadW(lister, picture.c_str());
    if (!own || !waitForLoad(own)) {
        std::fputs("the viewer of this process cannot open the picture\n", stderr);
        return 1;
    }
    ViewerWindow& state = *reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(own, GWLP_USERDATA));
    for (const auto& [name, extension, filter] : {std::tuple{"PNG", L".png", 1u}, std::tuple{"JPEG", L".jpg", 2u}}) {
        const std::wstring target = folder + L"\\saved" + extension;
        std::vector<double> landed, hold;
        for (int r = 0; r < runs; ++r) {
            DeleteFileW(target.c_str());
            dialogs().saveFileName = [&target, filter](HWND, const std::wstring&, bool, std::wstring& chosen,
                                                       uint32_t& chosenFilter) {
                chosen = target;
                chosenFilter = filter;
                return true;
            };
            const double t0 = nowMs();
            runCommand(state, 106);  // Save as
            double longest = nowMs() - t0;
            for (;;) {
                const double before = nowMs();
                const bool saving = SendMessageW(own, kSavingQueryMessage, 0, 0) != 0;
                longest = std::max(longest, nowMs() - before);
                if (!saving) break;
                longest = std::max(longest, waitAndDispatch());
            }
            landed.push_back(nowMs() - t0);
            hold.push_back(longest);
            if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
                std::fprintf(stderr, "Save as %s wrote nothing: %ls\n", name, state.message.c_str());
                return 1;
            }
        }
        std::printf("Save as %s of %dx%d, landed: %.0f ms\n", name, pictureWidth, pictureHeight, median(landed));
        std::printf("longest GUI hold during save: %.0f ms\n", median(hold));
        char goalName[64];
        std::snprintf(goalName, sizeof(goalName), "Save as %s longest GUI hold / 50 ms", name);
        goal(goalName, median(hold) / 50.0, 1.0);
        std::fflush(stdout);
        DeleteFileW(target.c_str());
    }
    lumora::listCloseWindow(own);
    pump();
    resetDialogs();
    DeleteFileW(ini.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
