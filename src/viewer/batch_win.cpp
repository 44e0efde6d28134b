// Batch conversion on a worker thread of its own: the folder listing and the question on the GUI
// thread, then loading and encoding in the worker's own COM apartment with its own WIC factory,
// progress posted back to the viewer window.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <system_error>

#include "core/text.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "save/batch.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "save/save_texts.h"
#include "viewer/dialogs_win.h"
#include "viewer/viewer_win.h"

namespace lumora {

namespace {

constexpr UINT kBatchProgress = WM_APP + 1;
constexpr UINT kBatchFinished = WM_APP + 2;

// Pictures of one folder level in the file system's order; false when the listing cannot start.
bool listBatchSources(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isBatchSource(entry.cFileName))
            files.push_back(folder + L"\\" + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

void batchWorker(HWND window, ViewerWindow* viewer, BatchJob job) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    BatchServices services;
    services.load = [](const std::wstring& path, bool colorManagement, LoadedImage& image, std::wstring& error) {
        return loadImage(path, colorManagement, image, error);
    };
    services.encode = encodeFrameToFile;
    services.progress = [window] { PostMessageW(window, kBatchProgress, 0, 0); };
    runBatch(job, BatchCounters{viewer->batchCancel, viewer->batchDone, viewer->batchFailed}, services);
    viewer->batchRunning.store(false);
    PostMessageW(window, kBatchFinished, 0, 0);
    releaseWicFactory();
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void startBatchConversion(ViewerWindow& viewer, int32_t format) {
    if (viewer.batchRunning.load()) {
        showMessage(viewer, L"Batch conversion is already running");
        return;
    }
    if (viewer.batchThread.joinable()) viewer.batchThread.join();
    const std::wstring folder = folderOf(viewer.path);
    std::vector<std::wstring> files;
    if (!listBatchSources(folder, files) || files.empty()) {
        showMessage(viewer, L"No images to convert in this folder");
        return;
    }
    viewer.batchFolder = batchFolderFor(folder, format);
    if (dialogs().messageBox(viewer.window, batchQuestion(files.size(), folder, format, viewer.batchFolder), kBatchTitle,
                             MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
        return;
    SHCreateDirectoryExW(nullptr, viewer.batchFolder.c_str(), nullptr);

    BatchJob job;
    job.sources = std::move(files);
    job.outputFolder = viewer.batchFolder;
    job.format = format;
    job.extension = extensionFor(format);
    job.colorManagement = viewer.colorManagement;
    const int32_t total = static_cast<int32_t>(job.sources.size());

    viewer.batchRunning.store(true);
    viewer.batchCancel.store(false);
    viewer.batchDone.store(0);
    viewer.batchFailed.store(0);
    viewer.batchTotal.store(total);
    try {
        viewer.batchThread = std::thread(batchWorker, viewer.window, &viewer, std::move(job));
    } catch (const std::system_error&) {
        // No run began: the fields say so, and the user is told.
        viewer.batchRunning.store(false);
        viewer.batchTotal.store(0);
        showMessage(viewer, L"Cannot start the batch conversion");
    }
}

}  // namespace lumora
