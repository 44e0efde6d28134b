// Timing of batch conversion under Wine, in this process:
//   batch_win_bench [--count N] [--reference-ms MS] PICTURE
// The picture is copied N times (default 100) into a folder under the temporary folder. For JPEG
// and for PNG output:
// 1. the sum over the files of loadImage + encodeFrameToFile on this thread, one file at a time;
// 2. a batch run in a viewer window made by listLoadW, from the start command to the handling of
//    WM_APP + 2 (the worker joined), with the question answered OK through the dialog seam.
// The difference is the worker's own cost: its thread, apartment, WIC factory, messages.
// With --reference-ms (netpbm's `pngtopam | pnmtopng` per file on the same picture, timed by
// run-batch-bench.sh natively in the same run), the PNG figures per file are printed as ratios
// to it; the goal line takes the one-thread load + encode.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/module_thread_win.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "plugin/plugin_win.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "timing_win.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/settings.h"
#include "viewer/viewer_window_win.h"

namespace {

using namespace lumora;

using lumora::bench::nowMs;

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void removeFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeFolder(folder + L"\\" + name);
            else DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring picture;
    int count = 100;
    double referenceMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--count" && i + 1 < argc) count = std::max(1, _wtoi(argv[++i]));
        else if (a == L"--reference-ms" && i + 1 < argc) referenceMs = _wtof(argv[++i]);
        else picture = a;
    }
    if (picture.empty()) {
        std::fputs("usage: batch_win_bench [--count N] PICTURE\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    setModuleInstance(GetModuleHandleW(nullptr));

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"lumora-batch-bench";
    removeFolder(root);
    CreateDirectoryW(root.c_str(), nullptr);
    setSettingsPath(root + L"\\Lumora.ini");
    const std::wstring pictures = root + L"\\pictures";
    const std::wstring single = root + L"\\single";
    CreateDirectoryW(pictures.c_str(), nullptr);
    CreateDirectoryW(single.c_str(), nullptr);
    const std::wstring ext = picture.substr(picture.find_last_of(L'.'));
    std::vector<std::wstring> files;
    for (int i = 0; i < count; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"\\f%03d", i);
        files.push_back(pictures + name + ext);
        if (!CopyFileW(picture.c_str(), files.back().c_str(), FALSE)) {
            std::fputs("cannot copy the picture\n", stderr);
            return 1;
        }
    }

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LumoraBenchLister";
    RegisterClassExW(&wc);
    HWND lister = CreateWindowExW(0, wc.lpszClassName, L"Lister", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 640,
                                  480, nullptr, nullptr, wc.hInstance, nullptr);
    pump();
    HWND window = listLoadW(lister, files.front().c_str());
    if (!window) {
        std::fputs("cannot open the picture\n", stderr);
        return 1;
    }
    pump();
    ViewerWindow& viewer = *reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    dialogs().messageBox = [](HWND, const std::wstring&, const std::wstring&, UINT) { return IDOK; };

    std::printf("%d copies of the picture\n", count);
    EncodeControl batchControl;  // PNG at the batch's own level, as its workers write it
    batchControl.png = kFastPngOptions;
    for (int32_t format : {2, 1}) {
        const char* name = format == 2 ? "JPEG" : "PNG";
        // One file at a time on this thread.
        double sum = 0;
        for (const std::wstring& source : files) {
            const double t0 = nowMs();
            LoadedImage image;
            std::wstring error;
            const std::wstring target = single + source.substr(source.find_last_of(L'\\'), 5) + extensionFor(format);
            if (!loadImage(source, viewer.colorManagement, image, error) ||
                !encodeFrameToFile(image.frames.front(), transformFromExif(static_cast<int32_t>(image.orientation)),
                                   target, format, error, batchControl)) {
                std::fprintf(stderr, "single file failed: %ls\n", error.c_str());
                return 1;
            }
            sum += nowMs() - t0;
        }
        // The batch run in the viewer window.
        const double t0 = nowMs();
        startBatchConversion(viewer, format);
        while (viewer.batch->running.load() || runningModuleThreads() > 0) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            pump();
        }
        const double batch = nowMs() - t0;
        if (viewer.batch->failed.load() != 0 || viewer.batch->done.load() != count) {
            std::fprintf(stderr, "batch run failed: %ls\n", viewer.message.c_str());
            return 1;
        }
        std::printf("to %-4s single load+encode sum %9.1f ms (%6.2f files/s)   batch run %9.1f ms (%6.2f files/s)   "
                    "worker overhead %+7.2f ms per file (%+.1f %%)\n",
                    name, sum, count * 1000.0 / sum, batch, count * 1000.0 / batch, (batch - sum) / count,
                    (batch - sum) * 100.0 / sum);
        if (format == 1 && referenceMs > 0) {
            std::printf("to PNG per file: one thread %.1f ms, batch run %.1f ms; netpbm pngtopam | pnmtopng %.1f ms\n",
                        sum / count, batch / count, referenceMs);
            std::printf("batch run to PNG per file / netpbm pngtopam | pnmtopng: %.2f x\n", batch / count / referenceMs);
            std::printf("load + PNG per file (one thread) / netpbm pngtopam | pnmtopng: %.2f x (goal <= 1.00)\n",
                        sum / count / referenceMs);
        }
        std::fflush(stdout);
    }
    listCloseWindow(window);
    pump();
    DestroyWindow(lister);
    resetDialogs();
    removeFolder(root);
    return 0;
}
