// Batch conversion on worker threads: the folder listing and the question on the GUI thread, then
// loading and encoding on one worker per logical processor (fewer when the memory budget says so),
// each in its own COM apartment with its own WIC factory, progress posted back to the viewer window.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_replace.h"
#include "core/handles_win.h"
#include "core/module_thread_win.h"
#include "core/text.h"
#include "load/dispatcher.h"
#include "load/wic_win.h"
#include "save/batch.h"
#include "save/encode_rules.h"
#include "save/encode_win.h"
#include "save/save_texts.h"
#include "viewer/batch_win.h"
#include "viewer/boundary_win.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/paint_win.h"

namespace lumora {

namespace {

// Pictures of one folder level in the file system's order; false when the listing cannot start.
bool listBatchSources(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW entry{};
    const ScopedFind find(folder, entry);
    if (!find.valid()) return false;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isBatchSource(entry.cFileName))
            files.push_back(folder + L"\\" + entry.cFileName);
    } while (find.next(entry));
    return true;
}

std::atomic<int32_t> g_workerOverride{0};
std::atomic<int32_t> g_lastWorkerCount{0};
std::mutex g_workerThreadsLock;
std::vector<uint32_t> g_workerThreads;

void recordWorkerThread() {
    try {
        std::lock_guard<std::mutex> hold(g_workerThreadsLock);
        g_workerThreads.push_back(GetCurrentThreadId());
    } catch (...) {
        // A test seam only: the run does not depend on it.
    }
}

uint64_t largestFileBytes(const std::vector<std::wstring>& files) {
    uint64_t largest = 0;
    for (const std::wstring& file : files) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
            largest = std::max(largest, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
    return largest;
}

// Half of the physical memory free when the run starts.
uint64_t memoryBudget() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys / 2 : kBatchMinPictureBytes;
}

// A converted file is written beside its target and put in place under the run's commit lock,
// so that nothing appears in the output folder once the window has closed.
bool encodeAndCommit(BatchRun& run, const Frame& frame, ViewTransform transform, const std::wstring& target, int32_t format,
                     std::wstring& error) {
    const std::wstring staged = temporaryPathFor(target);
    EncodeControl control;
    control.png = kFastPngOptions;
    if (!encodeFrameToFile(frame, transform, staged, format, error, control)) {
        DeleteFileW(staged.c_str());
        return false;
    }
    const std::lock_guard<std::mutex> hold(run.commit);
    if (run.closed) {
        DeleteFileW(staged.c_str());
        return false;
    }
    if (!replaceWithTemporary(staged, target, error)) {
        DeleteFileW(staged.c_str());
        return false;
    }
    return true;
}

// One worker's life: its own COM apartment and WIC factory around the loop, its loads cancelled
// with the run.
void workerLoop(const std::shared_ptr<BatchRun>& run, const BatchJob& job, BatchQueue* queue) {
    recordWorkerThread();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Nothing thrown ends the thread: the run ends with what was counted.
    guardEntry(L"the batch conversion", 0, [&] {
        BatchServices services;
        // The context the run gives (its cancel flag, the first frame only, full size only).
        services.load = [](const std::wstring& path, bool colorManagement, const LoadContext& context, LoadedImage& image,
                           std::wstring& error) { return loadImage(path, colorManagement, image, error, context); };
        BatchRun& shared = *run;
        // PNG at the batch's own level (kFastPngOptions): many files, speed first.
        services.encode = [&shared](const Frame& frame, ViewTransform transform, const std::wstring& target, int32_t format,
                                    std::wstring& error) {
            return encodeAndCommit(shared, frame, transform, target, format, error);
        };
        services.progress = [&shared] {
            if (const HWND window = shared.window.load()) PostMessageW(window, kBatchProgressMessage, 0, 0);
        };
        const BatchCounters counters{run->cancel, run->done, run->failed};
        if (queue) runBatchWorker(job, *queue, counters, services);
        else runBatch(job, counters, services);  // one worker: the files in list order
        return 0;
    });
    releaseWicFactory();
    if (SUCCEEDED(com)) CoUninitialize();
}

// The run's first worker: starts the others, works beside them, joins them all, then reports the
// run finished.
void batchWorker(const std::shared_ptr<BatchRun>& run, const BatchJob& job) {
    {
        std::lock_guard<std::mutex> hold(g_workerThreadsLock);
        g_workerThreads.clear();
    }
    BatchQueue queue;
    int32_t workers = 1;
    // Nothing thrown ends the thread: without a plan the run goes on as one worker in list order.
    guardEntry(L"the batch conversion", 0, [&] {
        queue.groups = batchGroups(job);
        workers = g_workerOverride.load();
        if (workers < 1) {
            workers = batchWorkerCount(static_cast<int32_t>(std::thread::hardware_concurrency()), queue.groups.size(),
                                       memoryBudget(), largestFileBytes(job.sources));
        }
        return 0;
    });
    std::vector<std::thread> others;
    try {
        others.reserve(static_cast<size_t>(workers - 1));
        for (int32_t i = 1; i < workers; ++i) others.emplace_back(workerLoop, std::cref(run), std::cref(job), &queue);
    } catch (...) {
        // The run goes on with the workers it has.
    }
    g_lastWorkerCount.store(static_cast<int32_t>(others.size()) + 1);
    workerLoop(run, job, others.empty() ? nullptr : &queue);
    for (std::thread& t : others) t.join();
    run->running.store(false);
    if (const HWND window = run->window.load()) PostMessageW(window, kBatchFinishedMessage, 0, 0);
}

}  // namespace

void setBatchWorkerOverride(int32_t workers) { g_workerOverride.store(workers); }
int32_t lastBatchWorkerCount() { return g_lastWorkerCount.load(); }
std::vector<uint32_t> lastBatchWorkerThreads() {
    std::lock_guard<std::mutex> hold(g_workerThreadsLock);
    return g_workerThreads;
}

void startBatchConversion(ViewerWindow& viewer, int32_t format) {
    if (viewer.batch->running.load()) {
        showMessage(viewer, L"Batch conversion is already running");
        return;
    }
    const std::wstring folder = folderOf(viewer.path);
    std::vector<std::wstring> files;
    if (!listBatchSources(folder, files) || files.empty()) {
        showMessage(viewer, L"No images to convert in this folder");
        return;
    }
    viewer.batchFolder = batchFolderFor(folder, format);
    ModalScope modal(viewer);
    if (dialogs().messageBox(viewer.window, batchQuestion(files.size(), folder, format, viewer.batchFolder), kBatchTitle,
                             MB_ICONQUESTION | MB_OKCANCEL) != IDOK ||
        modal.windowGone())
        return;
    SHCreateDirectoryExW(nullptr, viewer.batchFolder.c_str(), nullptr);

    BatchJob job;
    job.sources = std::move(files);
    job.outputFolder = viewer.batchFolder;
    job.format = format;
    job.extension = extensionFor(format);
    job.colorManagement = viewer.colorManagement;
    const int32_t total = static_cast<int32_t>(job.sources.size());

    auto run = std::make_shared<BatchRun>();
    run->window.store(viewer.window);
    run->running.store(true);
    run->total.store(total);
    viewer.batch = run;
    if (!startModuleThread([run, job = std::move(job)] { batchWorker(run, job); })) {
        // No run began: the fields say so, and the user is told.
        run->running.store(false);
        run->total.store(0);
        showMessage(viewer, L"Cannot start the batch conversion");
    }
}

void stopBatchOnClose(ViewerWindow& viewer) {
    const std::shared_ptr<BatchRun> run = viewer.batch;
    run->window.store(nullptr);
    run->cancel.store(true);
    const std::lock_guard<std::mutex> hold(run->commit);  // a file being put in place finishes first
    run->closed = true;
}

}  // namespace lumora
