#include "viewer/loader_win.h"

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/module_thread_win.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/archive_win.h"
#include "load/dispatcher.h"
#include "load/staged_load.h"
#include "load/wic_win.h"
#include "viewer/boundary_win.h"
#include "viewer/colour_management.h"
#include "viewer/navigation.h"
#include "viewer/open_win.h"
#include "viewer/paint_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"
#include "viewer/window_procedure_win.h"

namespace lumora {

namespace {

struct LoadStage {
    enum class Kind { Preview, Loaded, Failed } kind = Kind::Failed;
    LoadedImage image;
    PreparedBitmaps prepared;  // made by the worker; freed with the stage when never shown
    int32_t fullWidth = 0;
    int32_t fullHeight = 0;
    std::wstring failure;
};

std::atomic<uint32_t> g_loadNumbers{0};
std::atomic<int> g_running{0};
std::atomic<int> g_abandoned{0};

}  // namespace

// Shared by the window and its worker; the worker only reads the request and writes stages.
struct LoadJob {
    uint32_t number = 0;
    std::wstring source;  // the file, or with options.archive the archive
    int32_t pageIndex = 0;
    LoadOptions options;
    ExtractionOptions extraction;
    bool colorManagement = true;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t fitMode = 0;  // the view the picture is expected to open with
    double zoom = 1.0;
    std::atomic<bool> cancel{false};
    std::atomic<DWORD> threadId{0};

    std::mutex mutex;
    HWND window = nullptr;  // cleared when the window lets the job go
    std::vector<LoadStage> stages;  // waiting for the GUI thread
    bool collectHere = false;       // a load run on the calling thread keeps its stages here
    bool decoding = false;   // the worker has begun (past the wait for abandoned loads)
    bool finished = false;   // the worker has posted its last stage
    bool abandoned = false;  // let go by its window while decoding
    // An archive's unpacked pages; the folder goes with the job unless the window takes it.
    std::wstring tempRoot;
    std::wstring tempFolder;
    std::vector<std::wstring> pages;
    std::wstring extractionFailure;
    bool folderTaken = false;

    // GUI thread only: a stage of this load is on screen; the window has taken the document.
    bool shown = false;
    bool adopted = false;

    ~LoadJob() {
        if (!folderTaken && !tempFolder.empty()) removeExtractionFolder(tempFolder, tempRoot);
    }

    void post(LoadStage&& stage) {
        HWND target = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!window && !collectHere) return;  // let go: nobody shows it
            stages.push_back(std::move(stage));
            target = window;
        }
        if (target) PostMessageW(target, kLoadStageMessage, number, 0);
    }
};

namespace {

DWORD g_lastLoaderThread = 0;  // GUI thread only

bool keepsPicture(const LoadOptions& options) { return options.keepPicture || options.reload; }

// The bitmaps the GUI thread would otherwise make for the stage: frame 0 upright by the
// picture's orientation and, when the expected view scales it down, the scaled picture.
void prepareStage(const LoadJob& job, LoadStage& stage) {
    if (stage.image.frames.empty()) return;
    const ViewTransform transform = transformFromExif(static_cast<int32_t>(stage.image.orientation));
    const Frame& frame = stage.image.frames.front();
    const bool preview = stage.fullWidth > 0;
    const bool turned = turnsSideways(transform);
    const int32_t w = preview ? stage.fullWidth : frame.width, h = preview ? stage.fullHeight : frame.height;
    int32_t P = 0, Q = 0;
    fittedDrawSize(job.fitMode, job.zoom, job.viewWidth, job.viewHeight, turned ? h : w, turned ? w : h, P, Q);
    prepareBitmaps(frame, transform, P, Q, stage.prepared);
}

LoadStage failedStage(std::wstring text) {
    LoadStage stage;
    stage.kind = LoadStage::Kind::Failed;
    stage.failure = std::move(text);
    return stage;
}

// An archive's pages, unpacked into a folder of the job's; false (with a stage posted unless
// cancelled) when there is no page to load.
bool unpackArchive(LoadJob& job, std::wstring& firstPage) {
    job.tempRoot = currentTemporaryFolder();
    job.tempFolder = makeExtractionFolder(job.tempRoot);
    if (job.tempFolder.empty()) {
        job.post(failedStage(kNoPagesText));
        return false;
    }
    ExtractionOptions extraction = job.extraction;
    extraction.cancel = &job.cancel;
    std::wstring failure;
    extractArchive(job.source, job.tempFolder, failure, extraction);
    if (job.cancel.load()) return false;
    // Whatever tar.exe reported, the pages it wrote are shown.
    job.pages = listArchivePages(job.tempFolder);
    job.extractionFailure = failure;
    if (job.pages.empty()) {
        job.post(failedStage(failure.empty() ? std::wstring(kNoPagesText) : failure));
        return false;
    }
    firstPage = job.pages.front();
    return true;
}

// Waits, on the worker, while the abandoned loads already use their share of the machine.
void waitForAbandonedLoads(const LoadJob& job) {
    while (g_abandoned.load() >= kMaxAbandonedLoads && !job.cancel.load()) Sleep(5);
}

void loadOnWorker(LoadJob& job) {
    // The window cancels the load through the job's flag.
    LoadContext context;
    context.cancel = &job.cancel;
    waitForAbandonedLoads(job);
    {
        const std::lock_guard<std::mutex> lock(job.mutex);
        if (job.cancel.load()) return;
        job.decoding = true;
    }
    std::wstring source = job.source;
    if (job.options.archive && !unpackArchive(job, source)) return;
    StagedLoadRequest request;
    request.path = source;
    request.colorManagement = job.colorManagement;
    request.viewWidth = job.viewWidth;
    request.viewHeight = job.viewHeight;
    request.previews = !keepsPicture(job.options);
    LoadedImage image;
    std::wstring failure;
    const bool ok = loadImageStaged(
        request, context,
        [&](LoadPreview&& preview) {
            if (job.cancel.load()) return;
            LoadStage stage;
            stage.kind = LoadStage::Kind::Preview;
            stage.image = std::move(preview.image);
            stage.fullWidth = preview.fullWidth;
            stage.fullHeight = preview.fullHeight;
            prepareStage(job, stage);
            job.post(std::move(stage));
        },
        image, failure);
    if (job.cancel.load()) return;
    LoadStage stage;
    stage.kind = ok ? LoadStage::Kind::Loaded : LoadStage::Kind::Failed;
    stage.image = std::move(image);
    stage.failure = failure.empty() ? std::wstring(kUnsupportedImageText) : failure;
    if (ok) prepareStage(job, stage);
    job.post(std::move(stage));
}

void runLoadJob(const std::shared_ptr<LoadJob>& job) {
    job->threadId.store(GetCurrentThreadId());
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    guardEntry(
        L"the picture load", 0,
        [&] {
            loadOnWorker(*job);
            return 0;
        },
        [&](std::exception_ptr error) {
            if (!job->cancel.load()) job->post(failedStage(exceptionText(error, kUnsupportedImageText)));
        });
    releaseWicFactory();
    if (SUCCEEDED(com)) CoUninitialize();
    const std::lock_guard<std::mutex> lock(job->mutex);
    job->finished = true;
    if (job->abandoned) g_abandoned.fetch_sub(1);
}

SIZE clientSizeOf(HWND window) {
    RECT r{};
    if (window) GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// The preview of a load that ended without its picture goes with it.
void dropPreview(ViewerWindow& viewer) {
    if (viewer.previewOfWidth == 0) return;
    viewer.previewOfWidth = viewer.previewOfHeight = 0;
    viewer.image = LoadedImage();
    viewer.loaded = false;
    viewer.detailsLines.clear();
    rebuildDisplayBitmap(viewer);
    invalidate(viewer);
}

// The window lets the job go: no further stage is posted, and a worker still running is
// counted as abandoned until it ends.
void letGo(LoadJob& job) {
    job.cancel.store(true);
    const std::lock_guard<std::mutex> lock(job.mutex);
    job.window = nullptr;
    job.stages.clear();
    if (job.decoding && !job.finished && !job.abandoned) {
        job.abandoned = true;
        g_abandoned.fetch_add(1);
    }
}

// The first stage of a new document: the window takes over the file (or the archive and its
// pages) and the host's flags; the picture's own state starts afresh.
void adoptDocument(ViewerWindow& viewer, LoadJob& job, bool failed) {
    job.adopted = true;
    if (!viewer.tempFolder.empty()) removeExtractionFolder(viewer.tempFolder, viewer.tempRoot);
    viewer.tempFolder.clear();
    viewer.tempRoot.clear();
    viewer.path = job.source;
    viewer.archiveMode = job.options.archive && !job.pages.empty();
    viewer.pages = job.pages;
    if (viewer.archiveMode) {
        viewer.tempFolder = job.tempFolder;
        viewer.tempRoot = job.tempRoot;
        job.folderTaken = true;
    }
    viewer.pageIndex = 0;
    viewer.loadError.clear();
    viewer.message.clear();
    if (job.options.showFlags >= 0) viewer.showFlags = job.options.showFlags;
    viewer.dragging = false;
    viewer.panX = viewer.panY = 0;
    if (failed) {
        // Nothing of the file before stays: the window says why the new one is not there.
        viewerPlatformCalls().killFrameTimer(viewer.window);
        viewer.playing = false;
        viewer.image = LoadedImage();
        viewer.loaded = false;
        viewer.previewOfWidth = viewer.previewOfHeight = 0;
        viewer.detailsLines.clear();
        rebuildDisplayBitmap(viewer);
    }
}

// A reload lands: the new picture with the view of the one it replaces.
void showReloaded(ViewerWindow& viewer, const LoadJob& job, LoadStage& stage) {
    const int32_t frame = viewer.frameIndex < 0 ? 0 : viewer.frameIndex;
    const ViewTransform transform = viewer.viewTransform;
    showPicture(viewer, std::move(stage.image), PictureShown{job.pageIndex, false, 0, 0, &stage.prepared});
    const auto keptFrame =
        static_cast<int32_t>(frameIndexAfterReload(static_cast<size_t>(frame), viewer.image.frames.size()));
    const ViewTransform keptTransform = job.options.keepTransform ? transform : viewer.viewTransform;
    if (keptFrame == viewer.frameIndex && keptTransform == viewer.viewTransform) return;
    viewer.frameIndex = keptFrame;
    viewer.viewTransform = keptTransform;
    rebuildDisplayBitmap(viewer);
    refit(viewer);
    if (viewer.playing) startFrameTimer(viewer);  // the delay of the frame now shown
    invalidate(viewer);
}

void showStage(ViewerWindow& viewer, LoadJob& job, LoadStage& stage) {
    const bool failed = stage.kind == LoadStage::Kind::Failed;
    if (job.options.newDocument && !job.adopted) adoptDocument(viewer, job, failed);
    switch (stage.kind) {
        case LoadStage::Kind::Preview: {
            PictureShown how{job.pageIndex, !job.shown, stage.fullWidth, stage.fullHeight, &stage.prepared};
            showPicture(viewer, std::move(stage.image), how);
            job.shown = true;
            break;
        }
        case LoadStage::Kind::Loaded:
            viewer.loading = false;
            if (job.options.reload) {
                showReloaded(viewer, job, stage);
            } else {
                showPicture(viewer, std::move(stage.image),
                            PictureShown{job.pageIndex, !job.shown, 0, 0, &stage.prepared});
            }
            job.shown = true;
            // Pages may be missing: say why for the status line's usual time.
            if (job.options.archive && !job.extractionFailure.empty()) showMessage(viewer, job.extractionFailure);
            break;
        case LoadStage::Kind::Failed:
            viewer.loading = false;
            dropPreview(viewer);
            viewer.loadError = stage.failure;
            logLine(L"Open failed", job.source);
            // A picture shown before stays (an archive's page number too); the status line says
            // why the new one is not there.
            if (viewer.loaded || viewer.archiveMode)
                showMessage(viewer, L"Cannot display " + fileNameOf(job.source) + L": " + stage.failure);
            invalidate(viewer);
            break;
    }
}

void startJob(ViewerWindow& viewer, const std::shared_ptr<LoadJob>& job) {
    viewer.loadJob = job;
    viewer.loading = true;
    viewer.loadError.clear();
    if (!viewer.window) {
        // A record without a window (tests) has nothing to post to: the load runs here and its
        // stages are shown before the call returns.
        job->collectHere = true;
        std::thread worker([job] { runLoadJob(job); });
        worker.join();
        onLoadStage(viewer, job->number);
        return;
    }
    job->window = viewer.window;
    g_running.fetch_add(1);
    DWORD id = 0;
    const bool started = startModuleThread(
        [job] {
            runLoadJob(job);
            g_running.fetch_sub(1);
        },
        &id);
    if (!started) {
        g_running.fetch_sub(1);
        // No thread: the window is not left loading.
        viewer.loadJob.reset();
        LoadStage stage = failedStage(kNotEnoughMemoryText);
        showStage(viewer, *job, stage);
        return;
    }
    job->threadId.store(id);
    g_lastLoaderThread = id;
    invalidate(viewer);
}

std::shared_ptr<LoadJob> makeJob(ViewerWindow& viewer, const std::wstring& source, int32_t pageIndex,
                                 LoadOptions options) {
    auto job = std::make_shared<LoadJob>();
    job->number = ++g_loadNumbers;
    job->source = source;
    job->pageIndex = pageIndex;
    job->options = std::move(options);
    job->colorManagement = viewer.colorManagement;
    const SIZE client = clientSizeOf(viewer.window);
    job->viewWidth = client.cx;
    job->viewHeight = client.cy;
    // The view the picture is expected to open with (showPicture reads the same settings).
    const ViewState expected =
        initialView(false, readSetting(kKeyFitMode, -1), readSetting(kKeyZoomPercent, 0), viewer.zoom);
    job->fitMode = job->options.reload ? viewer.fitMode : expected.fitMode;
    job->zoom = job->options.reload ? viewer.zoom : expected.zoom;
    return job;
}

}  // namespace

void startLoad(ViewerWindow& viewer, const std::wstring& source, int32_t pageIndex, LoadOptions options) {
    // A new document replaces what is shown when it arrives, a preview of the load it replaces too.
    cancelLoad(viewer, options.newDocument);
    startJob(viewer, makeJob(viewer, source, pageIndex, std::move(options)));
}

void startArchiveLoad(ViewerWindow& viewer, const std::wstring& archivePath, const ExtractionOptions& extraction,
                      int32_t showFlags) {
    cancelLoad(viewer, true);
    LoadOptions options;
    options.newDocument = true;
    options.archive = true;
    options.showFlags = showFlags;
    const std::shared_ptr<LoadJob> job = makeJob(viewer, archivePath, 0, std::move(options));
    job->extraction = extraction;
    startJob(viewer, job);
}

bool restartLoad(ViewerWindow& viewer) {
    const std::shared_ptr<LoadJob> job = viewer.loadJob;
    if (!job || !viewer.loading) return false;
    // An archive still unpacking starts again from the archive; a page from its file. A document
    // the window has taken already is not taken again (its path, pages and messages stay).
    LoadOptions options = job->options;
    options.newDocument = options.newDocument && !job->adopted;
    cancelLoad(viewer, true);
    const std::shared_ptr<LoadJob> again = makeJob(viewer, job->source, job->pageIndex, std::move(options));
    again->extraction = job->extraction;
    startJob(viewer, again);
    return true;
}

int32_t loadingPage(const ViewerWindow& viewer) {
    return viewer.loadJob && viewer.loading ? viewer.loadJob->pageIndex : -1;
}

void cancelLoad(ViewerWindow& viewer, bool keepPreview) {
    const std::shared_ptr<LoadJob> job = std::move(viewer.loadJob);
    if (job) letGo(*job);
    const bool wasLoading = viewer.loading;
    viewer.loading = false;
    if (wasLoading && !keepPreview) dropPreview(viewer);
}

void onLoadStage(ViewerWindow& viewer, WPARAM loadNumber) {
    const std::shared_ptr<LoadJob> job = viewer.loadJob;
    if (!job || job->number != static_cast<uint32_t>(loadNumber)) return;  // a load cancelled since
    std::vector<LoadStage> stages;
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        stages.swap(job->stages);
    }
    if (const DWORD id = job->threadId.load()) g_lastLoaderThread = id;
    for (LoadStage& stage : stages) {
        const bool final = stage.kind != LoadStage::Kind::Preview;
        if (final) {
            showStage(viewer, *job, stage);
            viewer.loadJob.reset();
            if (job->options.landed) job->options.landed(viewer, stage.kind == LoadStage::Kind::Loaded);
            if (LoadStageObserver& observer = loadStageObserver()) observer(viewer, stage.kind == LoadStage::Kind::Loaded);
        } else {
            // A preview that cannot be shown is skipped: the stages after it still come.
            guardEntry(
                L"showing a preview", 0,
                [&] {
                    showStage(viewer, *job, stage);
                    if (LoadStageObserver& observer = loadStageObserver()) observer(viewer, false);
                    return 0;
                },
                [](std::exception_ptr) {});
        }
        // A load started meanwhile (a key handled by the observer) replaced this one.
        if (final || viewer.loadJob != job) break;
    }
}

bool waitForLoad(HWND window, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!IsWindow(window) || SendMessageW(window, kLoadingQueryMessage, 0, 0) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

DWORD loaderThreadId(const ViewerWindow& viewer) {
    if (viewer.loadJob) {
        if (const DWORD id = viewer.loadJob->threadId.load()) return id;
    }
    return g_lastLoaderThread;
}

LoadStageObserver& loadStageObserver() {
    static LoadStageObserver observer;
    return observer;
}

int runningLoadThreads() { return g_running.load(); }
int abandonedLoadThreads() { return g_abandoned.load(); }

}  // namespace lumora
