// The batch workers' loop with a scripted loader and encoder, the groups of one target and the
// number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/view_transform.h"
#include "save/batch.h"

using namespace lumora;

namespace {

// Scripts a batch by file name and records what it did. The vectors and progressCalls have no
// lock, so one thread at a time may run the services, and the lambdas hold this, so the object
// must outlive them.
struct ScriptedRun {
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> failed{0};
    std::vector<std::wstring> loaded, written;
    std::vector<ViewTransform> transforms;
    int progressCalls = 0;
    BatchServices services() {
        BatchServices s;
        s.load = [this](const std::wstring& path, bool, const LoadContext&, LoadedImage& image, std::wstring&) {
            // Recorded before the failure, so loaded lists the broken files too.
            loaded.push_back(path);
            if (path.find(L"broken") != std::wstring::npos) return false;
            Frame f;
            allocateFrame(f, 2, 1);
            image.frames.push_back(std::move(f));
            // This second frame is empty, so a run that passed it on would fail the width check in
            // encode.
            image.frames.push_back(Frame());  // only the first frame is converted
            image.orientation = path.find(L"turned") != std::wstring::npos ? 6 : 1;
            return true;
        };
        s.encode = [this](const Frame& frame, ViewTransform transform, const std::wstring& target, int32_t, std::wstring&) {
            EXPECT_EQ(frame.width, 2);
            written.push_back(target);
            transforms.push_back(transform);
            // The match is on the target, so the source's stem has to survive into the output name
            // for this failure to happen. The target is already in written by then.
            return target.find(L"unwritable") == std::wstring::npos;
        };
        s.progress = [this] { ++progressCalls; };
        return s;
    }
};

}  // namespace

TEST(Batch, ConvertsEachFileUprightUnderItsOwnStem) {
    ScriptedRun run;
    BatchJob job;
    job.sources = {L"C:\\p\\photo.jpg", L"C:\\p\\scan.png", L"C:\\p\\turned.tif", L"C:\\p\\broken.png",
                   L"C:\\p\\unwritable.bmp", L"C:\\p\\a.png", L"C:\\p\\a.bmp"};
    job.outputFolder = L"C:\\p\\converted_jpg";
    job.format = 2;
    job.extension = L".jpg";
    runBatch(job, BatchCounters{run.cancel, run.done, run.failed}, run.services());
    // done counts failed files as well: all seven sources, of which broken.png fails in load and
    // unwritable.bmp in encode.
    EXPECT_EQ(run.done.load(), 7);
    EXPECT_EQ(run.failed.load(), 2);
    EXPECT_EQ(run.progressCalls, 7);
    // Six targets for seven sources, since broken.png never reaches encode. a.png and a.bmp both
    // give a.jpg, written twice in list order and not renamed.
    const std::vector<std::wstring> expected = {
        L"C:\\p\\converted_jpg\\photo.jpg", L"C:\\p\\converted_jpg\\scan.jpg", L"C:\\p\\converted_jpg\\turned.jpg",
        L"C:\\p\\converted_jpg\\unwritable.jpg", L"C:\\p\\converted_jpg\\a.jpg", L"C:\\p\\converted_jpg\\a.jpg"};
    EXPECT_EQ(run.written, expected);
    EXPECT_EQ(run.transforms[0], ViewTransform::Identity);
    // transforms grows in step with written, so index 2 is turned.tif, the one source loaded with
    // orientation 6.
    EXPECT_EQ(run.transforms[2], transformTables().rotateRight) << "orientation 6 turns right";
}

TEST(Batch, CancelStopsBeforeTheNextFile) {
    ScriptedRun run;
    BatchJob job;
    job.sources = {L"a.png", L"b.png", L"c.png"};
    job.outputFolder = L"out";
    job.extension = L".png";
    BatchServices services = run.services();
    // Replaces the counting callback. The flag is set once the first file has been handled, so
    // b.png must not even be loaded.
    services.progress = [&run] { run.cancel = true; };  // the window closes during the first file
    runBatch(job, BatchCounters{run.cancel, run.done, run.failed}, services);
    EXPECT_EQ(run.done.load(), 1);
    EXPECT_EQ(run.loaded.size(), 1u);
}

TEST(Batch, SourcesArePicturesAndRawFilesOnly) {
    // B.JPG shows that the case of the extension doesn't matter.
    for (const wchar_t* yes : {L"a.png", L"B.JPG", L"c.nef", L"d.ilbm", L"e.qoi", L"f.svg"})
        EXPECT_TRUE(isBatchSource(yes)) << yes;
    // Archives are refused although they can hold pictures, and so are a name without a dot and
    // one that ends in it.
    for (const wchar_t* no : {L"a.txt", L"b.zip", L"c.cbz", L"noext", L"d.", L"x.xml"})
        EXPECT_FALSE(isBatchSource(no)) << no;
}

TEST(Batch, SourcesOfOneTargetFormOneGroupInListOrder) {
    BatchJob job;
    job.sources = {L"C:\\p\\a.png", L"C:\\p\\b.png", L"C:\\p\\A.jpg", L"C:\\p\\c.png", L"C:\\p\\b.bmp", L"C:\\p\\a.tif"};
    job.outputFolder = L"C:\\p\\converted_png";
    job.extension = L".png";
    // The numbers are indexes into sources. a.png, A.jpg and a.tif (0, 2, 5) share one target
    // because case is ignored, and the groups come in the order of their first member.
    const std::vector<std::vector<size_t>> expected = {{0, 2, 5}, {1, 4}, {3}};
    EXPECT_EQ(batchGroups(job), expected);
}

TEST(Batch, WorkersShareTheGroupsAndConvertEachFileOnce) {
    BatchJob job;
    // Numbers 30 to 39 wrap round to f0.bmp to f9.bmp, so 40 sources share 30 targets and ten
    // groups hold two files.
    for (int i = 0; i < 40; ++i) job.sources.push_back(L"f" + std::to_wstring(i % 30) + (i < 30 ? L".png" : L".bmp"));
    job.outputFolder = L"out";
    job.extension = L".jpg";
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0}, failed{0};
    std::mutex mutex;
    std::vector<std::wstring> loaded;
    std::map<std::wstring, std::vector<std::wstring>> writersOf;  // target: sources in the order written
    std::set<std::thread::id> threads;
    std::map<std::thread::id, std::wstring> loadedBy;  // what each worker loaded last
    BatchServices services;
    services.load = [&](const std::wstring& path, bool, const LoadContext&, LoadedImage& image, std::wstring&) {
        // Sleeps before taking the lock, so that loads of different workers can overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(mutex);
        loaded.push_back(path);
        // encode is told the target but not the source. As one worker loads and then encodes a
        // file on the same thread, its last load names the source.
        loadedBy[std::this_thread::get_id()] = path;
        threads.insert(std::this_thread::get_id());
        Frame f;
        allocateFrame(f, 1, 1);
        image.frames.push_back(std::move(f));
        // Only f7.png fails; f7.bmp in the same group is still converted, which leaves failed at
        // 1.
        return path != L"f7.png";
    };
    services.encode = [&](const Frame&, ViewTransform, const std::wstring& target, int32_t, std::wstring&) {
        std::lock_guard<std::mutex> lock(mutex);
        writersOf[target].push_back(loadedBy[std::this_thread::get_id()]);
        return true;
    };
    BatchQueue queue;
    queue.groups = batchGroups(job);
    // Checked before a worker starts: an ASSERT that returned with threads unjoined would end the
    // process.
    ASSERT_EQ(queue.groups.size(), 30u);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] { runBatchWorker(job, queue, BatchCounters{cancel, done, failed}, services); });
    // After the joins no worker is left, so the records below are read without the mutex.
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(done.load(), 40);
    EXPECT_EQ(failed.load(), 1);
    // Which worker loads when is up to the scheduler, so both lists are sorted and compared as
    // multisets.
    std::vector<std::wstring> sortedLoaded = loaded, sortedSources = job.sources;
    std::sort(sortedLoaded.begin(), sortedLoaded.end());
    std::sort(sortedSources.begin(), sortedSources.end());
    EXPECT_EQ(sortedLoaded, sortedSources) << "every file once";
    // f0..f9 have a .bmp after their .png: the .bmp is written last, as one worker would.
    EXPECT_EQ(writersOf[L"out\\f3.jpg"], (std::vector<std::wstring>{L"f3.png", L"f3.bmp"}));
    EXPECT_EQ(writersOf[L"out\\f20.jpg"], (std::vector<std::wstring>{L"f20.png"}));
}

TEST(Batch, CancelledWorkersStopAfterTheFileInHand) {
    BatchJob job;
    for (int i = 0; i < 50; ++i) job.sources.push_back(L"f" + std::to_wstring(i) + L".png");
    job.outputFolder = L"out";
    job.extension = L".png";
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0}, failed{0};
    BatchServices services;
    services.load = [&](const std::wstring&, bool, const LoadContext&, LoadedImage& image, std::wstring&) {
        // Several loads may set the flag; that does no harm, as it only ever goes to true.
        if (done.load() >= 5) cancel = true;  // the window closes while files are in hand
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Frame f;
        allocateFrame(f, 1, 1);
        image.frames.push_back(std::move(f));
        return true;
    };
    services.encode = [](const Frame&, ViewTransform, const std::wstring&, int32_t, std::wstring&) { return true; };
    BatchQueue queue;
    queue.groups = batchGroups(job);
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] { runBatchWorker(job, queue, BatchCounters{cancel, done, failed}, services); });
    for (std::thread& t : workers) t.join();
    // The load that sets cancel saw at least five files done, and its own file is still finished,
    // which makes six.
    EXPECT_GE(done.load(), 6);
    EXPECT_LE(done.load(), 5 + 3) << "at most one more file per worker";
}

TEST(Batch, WorkerCountFollowsProcessorsGroupsAndTheMemoryBudget) {
    constexpr uint64_t MiB = 1ull << 20;
    struct Case {
        const char* what;
        int32_t processors;
        size_t groups;
        uint64_t budget, largest;
        int32_t expected;
    };
    // The smallest of three limits wins, but never less than one. In the first row 64000 MiB has
    // room for 1000 files of 64 MiB, so the 8 processors decide; in the sixth 200 / 64 gives 3.
    const Case cases[] = {
        {"one per processor", 8, 100, 64000 * MiB, 1 * MiB, 8},
        {"no processor count is one", 0, 100, 64000 * MiB, 1 * MiB, 1},
        {"no more than the groups", 8, 3, 64000 * MiB, 1 * MiB, 3},
        {"no groups still one", 8, 0, 64000 * MiB, 1 * MiB, 1},
        // 10 MiB sources may need 480 MiB each: 1000 MiB holds two.
        {"the budget holds two", 8, 100, 1000 * MiB, 10 * MiB, 2},
        {"small files count as 64 MiB", 8, 100, 200 * MiB, 1, 3},
        {"not even one fits: still one", 8, 100, 10 * MiB, 100 * MiB, 1},
        {"a size that would overflow", 8, 100, 64000 * MiB, UINT64_MAX / 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batchWorkerCount(c.processors, c.groups, c.budget, c.largest), c.expected) << c.what;
}

// The loader notes the frame limit it is given and throws for the second file. That has to count
// as one failed file and not end the run.
TEST(Batch, LoadsOnlyTheFirstFrameAndSurvivesAThrowingLoad) {
    BatchJob job;
    job.sources = {L"one.gif", L"two.gif", L"three.gif"};
    job.outputFolder = L"out";
    job.extension = L".png";
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0}, failed{0};
    std::vector<uint32_t> limits;
    BatchServices services;
    services.load = [&](const std::wstring& path, bool, const LoadContext& context, LoadedImage& image, std::wstring&) {
        limits.push_back(context.maxFrames);
        if (path == L"two.gif") throw std::bad_alloc();
        Frame f;
        allocateFrame(f, 1, 1);
        image.frames.push_back(std::move(f));
        return true;
    };
    services.encode = [](const Frame&, ViewTransform, const std::wstring&, int32_t, std::wstring&) { return true; };
    runBatch(job, BatchCounters{cancel, done, failed}, services);
    // Three entries show both that each load was limited to one frame and that three.gif was still
    // loaded after the throw.
    EXPECT_EQ(limits, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(failed.load(), 1);
    // The limit of one frame must not stay behind on the calling thread, or its later loads would
    // lose their other frames.
    EXPECT_EQ(currentLoadContext().maxFrames, UINT32_MAX);
}
