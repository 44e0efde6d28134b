// Stepping through a folder as the file manager's quick view does, under Wine, through the
// plugin's exports as the host calls them:
//   quick_view_win_bench [--plugin PATH] [--runs N] [--memory-only] FOLDER
// FOLDER holds the walk (bench/run-quick-view-bench.sh makes it): qv.jpg first, then the files
// named in kWalk. It prints
// 1. `longest GUI hold: N ms`: a 1280 x 800 Lister window opened on qv.jpg and stepped onto each
//    file 150 ms apart (ListLoadNextW), every export call and every single message the host's
//    loop handles meanwhile timed, until the last file has loaded (goal 50 ms);
// 2. `close during load: N ms`: for each file, ListCloseWindow 30 ms into its load (worst of N
//    runs, goal 100 ms);
// 3. `memory: N MiB over budget`: with MemoryBudgetMB=1024 (a 24 MP HEIC load holds about 400 MB
//    by the budget's count, so two fit at once and the others wait), four windows loading the
//    24 MP HEIC and four threads asking for its thumbnail at once; the process's peak private
//    memory less the budget (goal 256 MiB). Wine counts no private bytes: there the bench creates
//    FOLDER\memory-phase while the phase runs, and run-quick-view-bench.sh samples the resident
//    memory of the Linux process meanwhile and prints the figure.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plugin/lister_api_win.h"
#include "timing_win.h"
#include "viewer/geometry.h"
#include "viewer/loader_win.h"

namespace {

using namespace lumora;
using lumora::bench::nowMs;

const wchar_t* const kWalk[] = {L"qv_progressive.jpg", L"qv.heic", L"qv.avif", L"qv.jxl",       L"qv.webp", L"qv.jp2",
                                L"qv.png",             L"qv.tif",  L"qv.jpg",  L"qv_anim.webp", L"qv.cbz"};

struct Plugin {
    ListLoadWFn loadW = nullptr;
    ListLoadNextWFn nextW = nullptr;
    ListCloseWindowFn close = nullptr;
    ListGetPreviewBitmapWFn previewW = nullptr;
};

LRESULT CALLBACK listerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeLister(int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = listerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LumoraBenchLister";
    RegisterClassExW(&wc);
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, WS_POPUP, FALSE, 0);
    return CreateWindowExW(0, L"LumoraBenchLister", L"Lister", WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Handles the messages that arrive within `ms`, as the host's loop does; the longest one.
double dispatchFor(double ms) {
    double longest = 0;
    const double until = nowMs() + ms;
    for (;;) {
        const double left = until - nowMs();
        if (left <= 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, 10.0)) + 1, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const double start = nowMs();
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            longest = std::max(longest, nowMs() - start);
        }
    }
    return longest;
}

bool loading(HWND window) { return IsWindow(window) && SendMessageW(window, kLoadingQueryMessage, 0, 0) != 0; }

double timedCall(const std::function<void()>& call) {
    const double start = nowMs();
    call();
    return nowMs() - start;
}

// The process's private bytes; 0 where the system does not count them (Wine).
uint64_t privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return counters.PrivateUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring folder, pluginPath;
    int runs = 3;
    bool memoryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--memory-only") memoryOnly = true;
        else if (a == L"--plugin" && i + 1 < argc) pluginPath = argv[++i];
        else if (a == L"--runs" && i + 1 < argc) runs = std::max(1, _wtoi(argv[++i]));
        else folder = a;
    }
    if (folder.empty() || pluginPath.empty()) {
        std::fputs("usage: quick_view_win_bench --plugin PATH [--runs N] [--memory-only] FOLDER\n", stderr);
        return 2;
    }
    // The plugin's settings in a folder of the run's: the budget of the memory figure.
    const std::wstring settings = folder + L"\\settings";
    CreateDirectoryW(settings.c_str(), nullptr);
    SetEnvironmentVariableW(L"APPDATA", settings.c_str());
    WritePrivateProfileStringW(L"Viewer", L"MemoryBudgetMB", L"1024", (settings + L"\\LumoraWLX.ini").c_str());
    constexpr double kBudgetMiB = 1024;

    HMODULE module = LoadLibraryW(pluginPath.c_str());
    if (!module) {
        std::fputs("cannot load the plugin\n", stderr);
        return 2;
    }
    Plugin plugin{listEntry<ListLoadWFn>(module, "ListLoadW"), listEntry<ListLoadNextWFn>(module, "ListLoadNextW"),
                  listEntry<ListCloseWindowFn>(module, "ListCloseWindow"),
                  listEntry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW")};
    if (!plugin.loadW || !plugin.nextW || !plugin.close || !plugin.previewW) return 2;
    HWND lister = makeLister(1280, 800);
    const auto file = [&](const wchar_t* name) { return folder + L"\\" + name; };

    // 1. The walk.
    double longestHold = 0;
    std::wstring longestWhere;
    const auto note = [&](double ms, const std::wstring& where) {
        if (ms > longestHold) {
            longestHold = ms;
            longestWhere = where;
        }
    };
    for (int r = 0; r < (memoryOnly ? 0 : runs); ++r) {
        std::wstring first = file(L"qv.jpg");
        HWND window = nullptr;
        note(timedCall([&] { window = plugin.loadW(lister, first.data(), kDefaultShowFlags); }), L"ListLoadW");
        if (!window) return 1;
        note(dispatchFor(150), L"a message");
        for (const wchar_t* name : kWalk) {
            std::wstring path = file(name);
            int result = 1;
            note(timedCall([&] { result = plugin.nextW(lister, window, path.data(), kDefaultShowFlags); }),
                 std::wstring(L"ListLoadNextW onto ") + name);
            if (result != 0) std::fprintf(stderr, "ListLoadNextW refused %ls\n", name);
            note(dispatchFor(150), std::wstring(L"a message after ") + name);
        }
        const double until = nowMs() + 120000;
        while (loading(window) && nowMs() < until) note(dispatchFor(20), L"a message at the end");
        note(timedCall([&] { plugin.close(window); }), L"ListCloseWindow");
        dispatchFor(50);
    }
    if (!memoryOnly) std::printf("longest GUI hold: %.0f ms (%ls; goal <= 50)\n", longestHold, longestWhere.c_str());
    std::fflush(stdout);

    // 2. Closing 30 ms into each load.
    double worstClose = 0;
    std::wstring worstWhere;
    for (const wchar_t* name : kWalk) {
        for (int r = 0; r < (memoryOnly ? 0 : runs); ++r) {
            std::wstring first = file(L"qv_frame_small.png"), path = file(name);
            HWND window = plugin.loadW(lister, first.data(), kDefaultShowFlags);
            if (!window) return 1;
            while (loading(window)) dispatchFor(10);
            plugin.nextW(lister, window, path.data(), kDefaultShowFlags);
            dispatchFor(30);
            const double ms = timedCall([&] { plugin.close(window); });
            if (ms > worstClose) {
                worstClose = ms;
                worstWhere = name;
            }
            dispatchFor(20);
        }
    }
    if (!memoryOnly) {
        std::printf("close during load: %.0f ms (%ls; goal <= 100)\n", worstClose, worstWhere.c_str());
        std::fflush(stdout);
        // What the abandoned loads of step 2 hold is given back first.
        for (int i = 0; i < 600; ++i) dispatchFor(100);
    }

    // 3. The process's one budget: four windows and four thumbnail threads on 24 MP HEIC at once.
    const std::wstring phase = folder + L"\\memory-phase";
    CloseHandle(CreateFileW(phase.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    dispatchFor(200);  // the sampler outside sees the phase begin
    uint64_t peak = privateBytes();
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak, privateBytes());
            Sleep(2);
        }
    });
    std::vector<HWND> windows;
    std::vector<std::thread> thumbnails;
    std::atomic<int> thumbnailsMade{0};
    std::wstring heic = file(L"qv_24mp.heic");
    for (int i = 0; i < 4; ++i) {
        thumbnails.emplace_back([&] {
            std::wstring path = heic;
            if (HBITMAP bitmap = plugin.previewW(path.data(), 256, 256, nullptr, 0)) {
                DeleteObject(bitmap);
                ++thumbnailsMade;
            }
        });
        windows.push_back(plugin.loadW(lister, heic.data(), kDefaultShowFlags));
    }
    const double until = nowMs() + 300000;
    for (;;) {
        bool any = false;
        for (HWND w : windows) any = any || loading(w);
        if (!any || nowMs() >= until) break;
        dispatchFor(20);
    }
    const double loaded = nowMs() - (until - 300000);
    for (std::thread& t : thumbnails) t.join();
    const double thumbnailsDone = nowMs() - (until - 300000);
    sampling = false;
    sampler.join();
    std::fprintf(stderr, "memory phase: the windows loaded after %.0f ms, %d of 4 thumbnails made after %.0f ms\n",
                 loaded, thumbnailsMade.load(), thumbnailsDone);
    for (HWND w : windows)
        if (w) plugin.close(w);
    DeleteFileW(phase.c_str());
    if (peak != 0) {
        const double peakMiB = static_cast<double>(peak) / (1024.0 * 1024.0);
        std::printf("memory: %.0f MiB over budget (peak private %.0f MiB, budget %.0f MiB; goal <= 256)\n",
                    std::max(0.0, peakMiB - kBudgetMiB), peakMiB, kBudgetMiB);
    } else {
        std::printf("memory-budget-mib: %.0f\n", kBudgetMiB);  // the script measures the process from outside
    }
    DestroyWindow(lister);
    FreeLibrary(module);
    return 0;
}
