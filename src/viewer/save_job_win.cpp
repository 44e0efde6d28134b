#include "viewer/save_job_win.h"

#include <objbase.h>

#include <chrono>
#include <new>

#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/module_thread_win.h"
#include "load/wic_win.h"
#include "save/save_texts.h"
#include "viewer/boundary_win.h"
#include "viewer/settings.h"
#include "viewer/view_win.h"

namespace lumora {

namespace {

std::atomic<int32_t> g_runningJobs{0};
std::atomic<uint32_t> g_saveNumbers{0};

}  // namespace

bool startDetachedJob(const wchar_t* where, std::function<void()> work) {
    g_runningJobs.fetch_add(1);
    const bool started = startModuleThread([where, work = std::move(work)] {
        guardEntry(where, 0, [&] {
            work();
            return 0;
        });
        g_runningJobs.fetch_sub(1);
    });
    if (!started) g_runningJobs.fetch_sub(1);
    return started;
}

int32_t runningDetachedJobs() { return g_runningJobs.load(); }

SaveJob::~SaveJob() {
    if (result.clipboard) GlobalFree(result.clipboard);
}

void SaveJob::frameWritten() {
    framesDone.fetch_add(1);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (window_) PostMessageW(window_, kSaveMessage, number, kSaveProgress);
}

void SaveJob::setWindow(HWND window) {
    const std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
}

bool SaveJob::postLanded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    landedPosted_ = window_ && PostMessageW(window_, kSaveMessage, number, kSaveLanded) != 0;
    return landedPosted_;
}

bool SaveJob::detachWindow() {
    const std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    return landedPosted_;
}

namespace {

// Nobody sees the result of a save whose window has gone: a failure goes to the log.
void logUnseenFailure(const SaveJob& job) {
    if (!job.result.ok && !job.result.cancelled) logLine(L"Save failed", job.target + L": " + job.result.error);
}

// The save's thread: COM for the platform's encoders, a memory budget for its buffers, the work,
// then the landing message, or the log line when the window has gone.
void runSaveJob(const std::shared_ptr<SaveJob>& job, const std::function<void(SaveJob&)>& work) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    guardEntry(
        L"a save", 0,
        [&] {
            if (const std::function<void()>& gate = saveJobGate()) gate();
            // The save's own context (nothing cancels it; the process's budget) and the
            // accounting of its buffers.
            const LoadContext context;
            const LoadContextInUse inUse(context);
            const LoadBudget budget;
            work(*job);
            return 0;
        },
        [&](std::exception_ptr error) {
            job->result.ok = false;
            job->result.error = exceptionText(error, L"Saving failed");
        });
    releaseWicFactory();
    if (SUCCEEDED(com)) CoUninitialize();
    // The window gone, nobody sees the result: a failure goes to the log, the clipboard's
    // bitmap is freed with the job.
    job->finished.store(true, std::memory_order_release);
    if (!job->postLanded()) logUnseenFailure(*job);
}

}  // namespace

bool startSaveJob(ViewerWindow& viewer, std::shared_ptr<SaveJob> job, bool readsFrames,
                  std::function<void(SaveJob& job)> work) {
    if (viewer.saveJob) {  // one save per window at a time
        job->result.error = kStillSavingText;
        return false;
    }
    job->number = ++g_saveNumbers;
    job->readsWindowFrames = readsFrames;
    job->setWindow(viewer.window);
    viewer.saveJob = job;
    const bool started =
        startDetachedJob(L"a save", [job, work = std::move(work)]() mutable { runSaveJob(job, work); });
    if (!started) {
        viewer.saveJob.reset();
        job->result.error = L"Cannot start saving";
        return false;
    }
    invalidate(viewer);
    return true;
}

bool saveRunning(const ViewerWindow& viewer) { return viewer.saveJob != nullptr; }

bool cancelSave(ViewerWindow& viewer) {
    if (!viewer.saveJob) return false;
    viewer.saveJob->cancel.store(true);
    return true;
}

void onSaveMessage(ViewerWindow& viewer, WPARAM number, LPARAM kind) {
    const std::shared_ptr<SaveJob> job = viewer.saveJob;
    if (!job || job->number != static_cast<uint32_t>(number)) return;  // an abandoned save's late message
    if (kind != kSaveLanded || !job->finished.load(std::memory_order_acquire)) {
        invalidate(viewer);  // the frame count on the status line
        return;
    }
    viewer.saveJob.reset();
    invalidate(viewer);
    if (job->landed) job->landed(viewer, *job);
}

void keepFramesForSave(ViewerWindow& viewer) {
    SaveJob* job = viewer.saveJob.get();
    if (!job || !job->readsWindowFrames) return;
    // The list's buffer moves to the job whole: the frames the thread reads stay where they are.
    job->keptFrames = std::move(viewer.image.frames);
    viewer.image.frames.clear();
    job->readsWindowFrames = false;
}

void abandonSave(ViewerWindow& viewer) {
    if (!viewer.saveJob) return;
    keepFramesForSave(viewer);
    // A landing posted but not yet handled dies with the window's queue: report it here, once
    // (the thread reports only what it could not post).
    if (viewer.saveJob->detachWindow()) logUnseenFailure(*viewer.saveJob);
    viewer.saveJob.reset();
}

std::function<void()>& saveJobGate() {
    static std::function<void()> gate;
    return gate;
}

bool waitForSave(HWND window, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!IsWindow(window) || SendMessageW(window, kSavingQueryMessage, 0, 0) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace lumora
