#include "viewer/loader_win.h"

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/load_cancel.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "load/dispatcher.h"
#include "load/staged_load.h"
#include "load/wic_win.h"
#include "viewer/boundary_win.h"
#include "viewer/colour_management.h"
#include "viewer/settings.h"
#include "viewer/viewer_win.h"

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

}  // namespace

// Shared by the window and its worker; the worker only reads the request and writes stages.
struct LoadJob {
    uint32_t number = 0;
    HWND window = nullptr;
    std::wstring source;
    int32_t pageIndex = 0;
    LoadOptions options;
    bool colorManagement = true;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t fitMode = 0;  // the view the picture is expected to open with
    double zoom = 1.0;
    std::atomic<bool> cancel{false};
    std::atomic<DWORD> threadId{0};
    std::mutex mutex;
    std::vector<LoadStage> stages;  // waiting for the GUI thread
    // GUI thread only: a stage of this load is on screen.
    bool shown = false;

    void post(LoadStage&& stage) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stages.push_back(std::move(stage));
        }
        PostMessageW(window, kLoadStageMessage, number, 0);
    }
};

namespace {

DWORD g_lastLoaderThread = 0;  // GUI thread only

bool keepsPicture(const LoadOptions& options) { return options.keepPicture || options.reload; }

// The bitmaps the GUI thread would otherwise make for the stage: frame 0 upright by the
// picture's orientation and, when the expected view scales it down, the scaled picture.
void prepareStage(const LoadJob& job, LoadStage& stage) {
    if (stage.image.frames.empty()) return;
    const uint32_t transform = static_cast<uint32_t>(transformFromExif(static_cast<int32_t>(stage.image.orientation)));
    const Frame& frame = stage.image.frames.front();
    const bool preview = stage.fullWidth > 0;
    const bool turned = (transformOptions[transform & 7] & 1) != 0;
    const int32_t w = preview ? stage.fullWidth : frame.width, h = preview ? stage.fullHeight : frame.height;
    int32_t P = 0, Q = 0;
    fittedDrawSize(job.fitMode, job.zoom, job.viewWidth, job.viewHeight, turned ? h : w, turned ? w : h, P, Q);
    prepareBitmaps(frame, transform, P, Q, stage.prepared);
}

void runLoadJob(const std::shared_ptr<LoadJob>& job) {
    job->threadId.store(GetCurrentThreadId());
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    guardEntry(
        L"the picture load", 0,
        [&] {
            const LoadCancelScope cancelScope(&job->cancel);
            StagedLoadRequest request;
            request.path = job->source;
            request.colorManagement = job->colorManagement;
            request.viewWidth = job->viewWidth;
            request.viewHeight = job->viewHeight;
            request.previews = !keepsPicture(job->options);
            LoadedImage image;
            std::wstring failure;
            const bool ok = loadImageStaged(
                request,
                [&](LoadPreview&& preview) {
                    if (job->cancel.load()) return;
                    LoadStage stage;
                    stage.kind = LoadStage::Kind::Preview;
                    stage.image = std::move(preview.image);
                    stage.fullWidth = preview.fullWidth;
                    stage.fullHeight = preview.fullHeight;
                    prepareStage(*job, stage);
                    job->post(std::move(stage));
                },
                image, failure);
            if (job->cancel.load()) return 0;
            LoadStage stage;
            stage.kind = ok ? LoadStage::Kind::Loaded : LoadStage::Kind::Failed;
            stage.image = std::move(image);
            stage.failure = failure.empty() ? std::wstring(kUnsupportedImageText) : failure;
            if (ok) prepareStage(*job, stage);
            job->post(std::move(stage));
            return 0;
        },
        [&](std::exception_ptr error) {
            if (job->cancel.load()) return;
            LoadStage stage;
            stage.kind = LoadStage::Kind::Failed;
            stage.failure = exceptionText(error, kUnsupportedImageText);
            job->post(std::move(stage));
        });
    releaseWicFactory();
    if (SUCCEEDED(com)) CoUninitialize();
}

void joinWorker(ViewerWindow& viewer) {
    if (viewer.loadThread.joinable()) viewer.loadThread.join();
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

// A reload lands: the new picture with the view of the one it replaces.
void showReloaded(ViewerWindow& viewer, const LoadJob& job, LoadStage& stage) {
    const int32_t frame = viewer.frameIndex < 0 ? 0 : viewer.frameIndex;
    const uint32_t transform = viewer.viewTransform;
    showPicture(viewer, std::move(stage.image), PictureShown{job.pageIndex, false, 0, 0, &stage.prepared});
    const auto keptFrame =
        static_cast<int32_t>(frameIndexAfterReload(static_cast<size_t>(frame), viewer.image.frames.size()));
    const uint32_t keptTransform = job.options.keepTransform ? transform : viewer.viewTransform;
    if (keptFrame == viewer.frameIndex && keptTransform == viewer.viewTransform) return;
    viewer.frameIndex = keptFrame;
    viewer.viewTransform = keptTransform;
    rebuildDisplayBitmap(viewer);
    refit(viewer);
    if (viewer.playing) startFrameTimer(viewer);  // the delay of the frame now shown
    invalidate(viewer);
}

void showStage(ViewerWindow& viewer, LoadJob& job, LoadStage& stage) {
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

}  // namespace

void startLoad(ViewerWindow& viewer, const std::wstring& source, int32_t pageIndex, LoadOptions options) {
    cancelLoad(viewer);
    auto job = std::make_shared<LoadJob>();
    job->number = ++g_loadNumbers;
    job->window = viewer.window;
    job->source = source;
    job->pageIndex = pageIndex;
    job->options = std::move(options);
    job->colorManagement = viewer.colorManagement;
    const SIZE client = clientSizeOf(viewer.window);
    job->viewWidth = client.cx;
    job->viewHeight = client.cy;
    // The view the picture opens with (showPicture reads the same settings).
    const ViewState expected =
        initialView(false, readSetting(kKeyFitMode, -1), readSetting(kKeyZoomPercent, 0), viewer.zoom);
    job->fitMode = job->options.reload ? viewer.fitMode : expected.fitMode;
    job->zoom = job->options.reload ? viewer.zoom : expected.zoom;
    viewer.loadJob = job;
    viewer.loading = true;
    viewer.loadError.clear();
    viewer.loadThread = std::thread([job] { runLoadJob(job); });
    // The thread's id for the tests, as soon as the thread has said it.
    for (int i = 0; i < 1000 && job->threadId.load() == 0; ++i) std::this_thread::yield();
    g_lastLoaderThread = job->threadId.load();
    invalidate(viewer);
    if (!viewer.window) {
        joinWorker(viewer);
        onLoadStage(viewer, job->number);
    }
}

bool restartLoad(ViewerWindow& viewer) {
    const std::shared_ptr<LoadJob> job = viewer.loadJob;
    if (!job || !viewer.loading) return false;
    startLoad(viewer, job->source, job->pageIndex, job->options);
    return true;
}

int32_t loadingPage(const ViewerWindow& viewer) {
    return viewer.loadJob && viewer.loading ? viewer.loadJob->pageIndex : -1;
}

void cancelLoad(ViewerWindow& viewer) {
    if (viewer.loadJob) viewer.loadJob->cancel.store(true);
    joinWorker(viewer);
    const bool wasLoading = viewer.loading;
    viewer.loadJob.reset();
    viewer.loading = false;
    if (wasLoading) dropPreview(viewer);
}

void requestLoadCancel(ViewerWindow& viewer) {
    if (viewer.loadJob) viewer.loadJob->cancel.store(true);
}

void onLoadStage(ViewerWindow& viewer, WPARAM loadNumber) {
    const std::shared_ptr<LoadJob> job = viewer.loadJob;
    if (!job || job->number != static_cast<uint32_t>(loadNumber)) return;  // a load cancelled since
    std::vector<LoadStage> stages;
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        stages.swap(job->stages);
    }
    // The thread has said its id by the time it posts (startLoad may have stopped waiting for it).
    if (const DWORD id = job->threadId.load()) g_lastLoaderThread = id;
    for (LoadStage& stage : stages) {
        const bool final = stage.kind != LoadStage::Kind::Preview;
        if (final) joinWorker(viewer);  // its last act was posting this stage
        showStage(viewer, *job, stage);
        if (final) viewer.loadJob.reset();
        if (final && job->options.landed) job->options.landed(viewer, stage.kind == LoadStage::Kind::Loaded);
        if (LoadStageObserver& observer = loadStageObserver()) observer(viewer, stage.kind == LoadStage::Kind::Loaded);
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
    if (viewer.loadJob && viewer.loadThread.joinable()) {
        // The thread records its id as it starts; a caller right after the start waits for it.
        for (int i = 0; i < 2000 && viewer.loadJob->threadId.load() == 0; ++i) Sleep(1);
        if (const DWORD id = viewer.loadJob->threadId.load()) return id;
    }
    return g_lastLoaderThread;
}

LoadStageObserver& loadStageObserver() {
    static LoadStageObserver observer;
    return observer;
}

}  // namespace lumora
