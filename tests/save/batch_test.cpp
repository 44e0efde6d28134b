// The batch worker's loop with a scripted loader and encoder.
#include <gtest/gtest.h>

#include "core/view_transform.h"
#include "save/batch.h"

using namespace lumora;

namespace {

struct ScriptedRun {
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> failed{0};
    std::vector<std::wstring> loaded, written;
    std::vector<int> transforms;
    int progressCalls = 0;
    BatchServices services() {
        BatchServices s;
        s.load = [this](const std::wstring& path, bool, LoadedImage& image, std::wstring&) {
            loaded.push_back(path);
            if (path.find(L"broken") != std::wstring::npos) return false;
            Frame f;
            allocateFrame(f, 2, 1);
            image.frames.push_back(std::move(f));
            image.frames.push_back(Frame());  // only the first frame is converted
            image.orientation = path.find(L"turned") != std::wstring::npos ? 6 : 1;
            return true;
        };
        s.encode = [this](const Frame& frame, int transform, const std::wstring& target, int32_t, std::wstring&) {
            EXPECT_EQ(frame.width, 2);
            written.push_back(target);
            transforms.push_back(transform);
            return target.find(L"unwritable") == std::wstring::npos;
        };
        s.progress = [this] { ++progressCalls; };
        return s;
    }
};

}  // namespace

TEST(Batch, ConvertsEachFileUprightUnderItsOwnStem) {
    ASSERT_TRUE(buildTransformTables());
    ScriptedRun run;
    BatchJob job;
    job.sources = {L"C:\\p\\photo.jpg", L"C:\\p\\scan.png", L"C:\\p\\turned.tif", L"C:\\p\\broken.png",
                   L"C:\\p\\unwritable.bmp", L"C:\\p\\a.png", L"C:\\p\\a.bmp"};
    job.outputFolder = L"C:\\p\\converted_jpg";
    job.format = 2;
    job.extension = L".jpg";
    runBatch(job, BatchCounters{run.cancel, run.done, run.failed}, run.services());
    EXPECT_EQ(run.done.load(), 7);
    EXPECT_EQ(run.failed.load(), 2);
    EXPECT_EQ(run.progressCalls, 7);
    const std::vector<std::wstring> expected = {
        L"C:\\p\\converted_jpg\\photo.jpg", L"C:\\p\\converted_jpg\\scan.jpg", L"C:\\p\\converted_jpg\\turned.jpg",
        L"C:\\p\\converted_jpg\\unwritable.jpg", L"C:\\p\\converted_jpg\\a.jpg", L"C:\\p\\converted_jpg\\a.jpg"};
    EXPECT_EQ(run.written, expected);
    EXPECT_EQ(run.transforms[0], 0);
    EXPECT_EQ(run.transforms[2], transformTables().rotateRight) << "orientation 6 turns right";
}

TEST(Batch, CancelStopsBeforeTheNextFile) {
    ScriptedRun run;
    BatchJob job;
    job.sources = {L"a.png", L"b.png", L"c.png"};
    job.outputFolder = L"out";
    job.extension = L".png";
    BatchServices services = run.services();
    services.progress = [&run] { run.cancel = true; };  // the window closes during the first file
    runBatch(job, BatchCounters{run.cancel, run.done, run.failed}, services);
    EXPECT_EQ(run.done.load(), 1);
    EXPECT_EQ(run.loaded.size(), 1u);
}

TEST(Batch, SourcesArePicturesAndRawFilesOnly) {
    for (const wchar_t* yes : {L"a.png", L"B.JPG", L"c.nef", L"d.ilbm", L"e.qoi", L"f.svg"})
        EXPECT_TRUE(isBatchSource(yes)) << yes;
    for (const wchar_t* no : {L"a.txt", L"b.zip", L"c.cbz", L"noext", L"d.", L"x.xml"})
        EXPECT_FALSE(isBatchSource(no)) << no;
}
