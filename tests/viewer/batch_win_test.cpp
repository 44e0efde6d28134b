// Batch conversion of a folder in a real viewer window: the question through the dialog seam,
// the worker thread with its own apartment, its messages to the window, the files it writes,
// and the window's teardown during a run.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/handles_win.h"
#include "core/text.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "save/save_support_win.h"
#include "test_support.h"
#include "viewer/batch_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/settings.h"
#include "viewer/viewer_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

struct Question {
    HWND owner = nullptr;
    std::wstring text, title;
    UINT flags = 0;
};

std::string narrow(const std::wstring& w) { return toUtf8(w); }

// "p007.png" for ("p%03d.png", 7).
std::string numbered(const wchar_t* format, int n) { return toUtf8(formatWide(format, n)); }

// Plain files of one folder, in the order the file system lists them.
std::vector<std::wstring> filesIn(const std::string& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((widePath(folder) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Waits for the next message or 10 ms, handling sent messages as well.
void pumpAWhile() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    pump();
}

// The first pixel's colour of a loaded frame at (x, y) as 0xRRGGBB (opaque pictures only).
uint32_t pixelAt(const Frame& frame, int x, int y) {
    const uint8_t* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
    return rgb(p[2], p[1], p[0]);
}

bool similar(uint32_t a, uint32_t b, int tolerance = 24) {
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

class BatchConversion : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        pics = dir.file("pics");
        CreateDirectoryW(widePath(pics).c_str(), nullptr);
        dialogs().messageBox = [this](HWND owner, const std::wstring& text, const std::wstring& title, UINT flags) {
            questions.push_back({owner, text, title, flags});
            return answer;
        };
    }
    void TearDown() override {
        resetDialogs();
        setBatchWorkerOverride(0);
    }

    HWND open(const Lister& lister, const std::string& path) {
        HWND w = listLoadW(lister.get(), widePath(path).c_str());
        waitForLoad(w);
        return w;
    }
    std::string put(const std::string& fixture, const std::string& name) {
        return copyFixture(dir, fixture, "pics/" + name);
    }
    // Pumps the window's messages until the run has ended and WM_APP + 2 has joined the worker.
    bool waitForEnd(ViewerWindow& viewer, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (viewer.batchRunning.load() || viewer.batchThread.joinable()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pumpAWhile();
        }
        return true;
    }
    std::wstring folderText() const { return widePath(pics); }
    std::wstring questionFor(size_t count, const wchar_t* name) const {
        return L"Convert " + std::to_wstring(count) + L" image(s) from\n" + folderText() + L"\nto " + name +
               L" files in the folder:\n" + folderText() + L"\\converted_" + name + L"\n\nOriginals are not changed.";
    }

    TempDir dir;
    std::string pics;
    std::vector<Question> questions;
    int answer = IDOK;
};

const char* const kTen[] = {"b01.png", "b02.bmp", "b03.gif", "b04.tif", "b05.jpg",
                            "b06.qoi", "b07.pcx", "b08.ppm", "b09.sgi", "b10.ras"};

}  // namespace

TEST_F(BatchConversion, TenPicturesOfTenFormatsConvertAndTheRestIsLeftAlone) {
    for (const char* name : kTen) put(std::string("batch/") + name, name);
    writeText(dir.file("pics/notes.txt"), "not a picture\n");
    CreateDirectoryW(widePath(dir.file("pics/sub")).c_str(), nullptr);
    copyFixture(dir, "batch/b01.png", "pics/sub/inner.png");

    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/b05.jpg"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    runCommand(viewer, 117);  // to JPEG

    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].owner, window);
    EXPECT_EQ(narrow(questions[0].text), narrow(questionFor(10, L"jpg")));
    EXPECT_EQ(narrow(questions[0].title), "Lumora - batch conversion");
    EXPECT_EQ(questions[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_OKCANCEL));
    ASSERT_TRUE(waitForEnd(viewer));
    const std::wstring out = folderText() + L"\\converted_jpg";
    EXPECT_EQ(narrow(viewer.batchFolder), narrow(out));
    EXPECT_EQ(narrow(viewer.message), narrow(L"Converted 10 of 10 files into " + out));

    // Each source under its own stem; sizes 21 x 11 to 30 x 20 show which source each came from
    // (the animation and the two-page TIFF give their first frame).
    std::vector<std::wstring> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back(formatWide(L"b%02d.jpg", i));
    EXPECT_EQ(sorted(filesIn(pics + "/converted_jpg")), expected);
    for (int i = 1; i <= 10; ++i) {
        const std::string target = pics + "/converted_jpg/" + narrow(expected[i - 1]);
        const DecodedFile file = decodeFile(target);
        ASSERT_TRUE(file.opened) << target;
        EXPECT_EQ(file.container, GUID_ContainerFormatJpeg) << target;
        ASSERT_EQ(file.frames.size(), 1u) << target;
        EXPECT_EQ(file.frames[0].width, 20u + i) << target;
        EXPECT_EQ(file.frames[0].height, 10u + i) << target;
    }
    const LoadedImage gif = loadFile(pics + "/converted_jpg/b03.jpg");
    ASSERT_FALSE(gif.frames.empty());
    EXPECT_TRUE(similar(pixelAt(gif.frames[0], 11, 6), rgb(0, 0, 255))) << std::hex << pixelAt(gif.frames[0], 11, 6);
    // The sources are untouched; the sub-folder was not searched.
    for (const char* name : kTen)
        EXPECT_EQ(readBytes(dir.file(std::string("pics/") + name)), readBytes(generatedFixture(std::string("batch/") + name)))
            << name;
    EXPECT_TRUE(filesIn(pics + "/sub/converted_jpg").empty());
    EXPECT_FALSE(fileExists(pics + "/sub/converted_jpg"));

    // A second run over the same folder does not take the converted files in.
    runCommand(viewer, 116);  // to PNG
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(narrow(questions[1].text), narrow(questionFor(10, L"png")));
    ASSERT_TRUE(waitForEnd(viewer));
    EXPECT_EQ(narrow(viewer.message), narrow(L"Converted 10 of 10 files into " + folderText() + L"\\converted_png"));
    EXPECT_EQ(filesIn(pics + "/converted_png").size(), 10u);
}

TEST_F(BatchConversion, DamagedFileFailsAndSameStemsBothCount) {
    put("batch/b01.png", "a.png");
    put("batch/b02.bmp", "a.bmp");
    put("batch_damaged.png", "broken.png");
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/a.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    runCommand(viewer, 117);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(narrow(questions[0].text), narrow(questionFor(3, L"jpg")));
    ASSERT_TRUE(waitForEnd(viewer));
    EXPECT_EQ(narrow(viewer.message),
              narrow(L"Converted 2 of 3 files into " + folderText() + L"\\converted_jpg  (1 failed)"));
    EXPECT_EQ(viewer.batchDone.load(), 3);
    EXPECT_EQ(viewer.batchFailed.load(), 1);

    // One a.jpg, from whichever of the two the folder listed later; nothing for the damaged file
    // and no temporary file left over.
    EXPECT_EQ(filesIn(pics + "/converted_jpg"), std::vector<std::wstring>{L"a.jpg"});
    const std::vector<std::wstring> order = filesIn(pics);
    const auto png = std::find(order.begin(), order.end(), L"a.png");
    const auto bmp = std::find(order.begin(), order.end(), L"a.bmp");
    ASSERT_TRUE(png != order.end() && bmp != order.end());
    const UINT width = png > bmp ? 21 : 22;
    const DecodedFile a = decodeFile(pics + "/converted_jpg/a.jpg");
    ASSERT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(a.frames[0].width, width);
}

// Wine's JPEG decoder reports no orientation, so the turned picture is a TIFF (exiftool wrote
// its orientation 6); PNG output keeps the pixels exact.
TEST_F(BatchConversion, OrientationSixComesOutUpright) {
    const std::string source = put("batch_orient6.tif", "turned.tif");
    ASSERT_EQ(loadFile(source).orientation, 6u);
    Lister lister(200, 150);
    HWND window = open(lister, source);
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    runCommand(viewer, 116);
    ASSERT_TRUE(waitForEnd(viewer));
    EXPECT_EQ(narrow(viewer.message), narrow(L"Converted 1 of 1 files into " + folderText() + L"\\converted_png"));

    // Stored 16 x 8 with red in the top-left 8 x 4; turned a quarter clockwise the red is the
    // top-right 4 x 8 of an 8 x 16 picture.
    const LoadedImage upright = loadFile(pics + "/converted_png/turned.png");
    ASSERT_EQ(upright.frames.size(), 1u);
    const Frame& f = upright.frames[0];
    ASSERT_EQ(f.width, 8);
    ASSERT_EQ(f.height, 16);
    EXPECT_EQ(upright.orientation, 1u);
    EXPECT_EQ(pixelAt(f, 7, 0), rgb(255, 0, 0));
    EXPECT_EQ(pixelAt(f, 4, 7), rgb(255, 0, 0));
    EXPECT_EQ(pixelAt(f, 0, 0), rgb(0, 0, 255));
    EXPECT_EQ(pixelAt(f, 7, 8), rgb(0, 0, 255));
    EXPECT_EQ(pixelAt(f, 3, 15), rgb(0, 0, 255));
}

TEST_F(BatchConversion, AlreadyRunningNothingToConvertAndCancel) {
    for (int i = 0; i < 12; ++i) put("batch_slow.png", numbered(L"s%02d.png", i));
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/s00.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);

    // Cancel in the question: nothing is created and no run begins.
    answer = IDCANCEL;
    runCommand(viewer, 118);  // to BMP
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(narrow(questions[0].text), narrow(questionFor(12, L"bmp")));
    EXPECT_FALSE(viewer.batchRunning.load());
    EXPECT_FALSE(viewer.batchThread.joinable());
    EXPECT_FALSE(fileExists(pics + "/converted_bmp"));

    // A second start during a run only says so.
    answer = IDOK;
    runCommand(viewer, 119);  // to TIFF
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_TRUE(viewer.batchRunning.load());
    runCommand(viewer, 116);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(narrow(viewer.message), "Batch conversion is already running");
    EXPECT_EQ(viewer.batchTotal.load(), 12);
    EXPECT_EQ(narrow(viewer.batchFolder), narrow(folderText() + L"\\converted_tif"));
    ASSERT_TRUE(waitForEnd(viewer));
    EXPECT_EQ(narrow(viewer.message), narrow(L"Converted 12 of 12 files into " + folderText() + L"\\converted_tif"));
    EXPECT_FALSE(fileExists(pics + "/converted_png"));
    EXPECT_EQ(filesIn(pics + "/converted_tif").size(), 12u);
    listCloseWindow(window);

    // A folder with no pictures left in it (the one shown has gone since): nothing is asked or
    // created.
    const std::string empty = dir.file("empty");
    CreateDirectoryW(widePath(empty).c_str(), nullptr);
    CreateDirectoryW(widePath(empty + "/sub").c_str(), nullptr);
    copyFixture(dir, "batch/b01.png", "empty/shown.png");
    copyFixture(dir, "batch/b01.png", "empty/sub/inner.png");
    writeText(empty + "/notes.txt", "not a picture\n");
    window = open(lister, empty + "/shown.png");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(DeleteFileW(widePath(empty + "/shown.png").c_str()));
    runCommand(stateOf(window), 117);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(narrow(stateOf(window).message), "No images to convert in this folder");
    EXPECT_FALSE(stateOf(window).batchRunning.load());
    EXPECT_FALSE(fileExists(empty + "/converted_jpg"));
}

// The window goes away during a run of 200 files: the teardown waits for the file under way,
// starts no other, and what was written stays.
TEST_F(BatchConversion, DestroyingTheWindowStopsAfterTheFileInProgress) {
    for (int i = 0; i < 200; ++i) put("batch_slow.png", numbered(L"p%03d.png", i));
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/p000.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    runCommand(viewer, 117);
    ASSERT_EQ(questions.size(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (viewer.batchDone.load() < 3 && std::chrono::steady_clock::now() < deadline) pumpAWhile();
    const int32_t doneBefore = viewer.batchDone.load();
    ASSERT_GE(doneBefore, 3);
    ASSERT_TRUE(viewer.batchRunning.load());

    const int32_t workers = lastBatchWorkerCount();
    ASSERT_GE(workers, 1);
    DestroyWindow(window);  // the record is gone after this
    // Each worker finishes the file in its hands and takes no other. The count above was read a
    // moment before the cancel: a worker may have finished one more file in between.
    const std::vector<std::wstring> written = filesIn(pics + "/converted_jpg");
    EXPECT_GE(static_cast<int32_t>(written.size()), doneBefore);
    EXPECT_LE(static_cast<int32_t>(written.size()), doneBefore + 2 * workers);
    for (const std::wstring& name : written) {
        EXPECT_EQ(fileExtension(name), L"jpg") << narrow(name);
        const DecodedFile file = decodeFile(pics + "/converted_jpg/" + narrow(name));
        ASSERT_EQ(file.frames.size(), 1u) << narrow(name);
        EXPECT_EQ(file.frames[0].width, 900u);
    }
    // The worker has ended: nothing more appears.
    Sleep(300);
    pump();
    EXPECT_EQ(filesIn(pics + "/converted_jpg").size(), written.size());
}

// Progress reaches the status line while the window keeps answering another thread's messages.
TEST_F(BatchConversion, ProgressShowsWhileTheWindowAnswers) {
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) put("batch_slow.png", numbered(L"q%02d.png", i));
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/q00.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);

    std::atomic<bool> stop{false};
    std::atomic<int> answeredDuringRun{0};
    runCommand(viewer, 117);
    ASSERT_TRUE(viewer.batchRunning.load());
    std::thread probe([&] {
        while (!stop.load()) {
            DWORD_PTR result = 0;
            const bool before = viewer.batchRunning.load();
            const LRESULT sent = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result);
            if (sent && before && viewer.batchRunning.load()) answeredDuringRun.fetch_add(1);
            Sleep(5);
        }
    });
    std::vector<std::wstring> progress;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((viewer.batchRunning.load() || viewer.batchThread.joinable()) && std::chrono::steady_clock::now() < deadline) {
        pumpAWhile();
        if (viewer.message.rfind(L"Converting... ", 0) == 0 && (progress.empty() || progress.back() != viewer.message))
            progress.push_back(viewer.message);
    }
    stop.store(true);
    probe.join();
    ASSERT_FALSE(viewer.batchThread.joinable());

    EXPECT_GT(answeredDuringRun.load(), 0);
    ASSERT_FALSE(progress.empty());
    int last = 0;
    for (const std::wstring& text : progress) {
        const std::wstring suffix = L"/" + std::to_wstring(kFiles);
        ASSERT_TRUE(text.size() > 14 + suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            << narrow(text);
        const int n = std::stoi(text.substr(14));
        EXPECT_GT(n, last) << narrow(text);
        EXPECT_LE(n, kFiles);
        last = n;
    }
    EXPECT_EQ(narrow(viewer.message),
              narrow(L"Converted " + std::to_wstring(kFiles) + L" of " + std::to_wstring(kFiles) + L" files into " +
                     folderText() + L"\\converted_jpg"));
}

// A run ends while the window handles no messages, and a new run starts before its finished
// message arrives: that stale message must not hold the window until the new run ends.
TEST_F(BatchConversion, FinishedMessageOfAnEarlierRunDoesNotWaitForTheNextRun) {
    put("batch/b01.png", "one.png");
    const std::string many = dir.file("many");
    CreateDirectoryW(widePath(many).c_str(), nullptr);
    for (int i = 0; i < 40; ++i) copyFixture(dir, "batch_slow.png", "many/" + numbered(L"m%02d.png", i));
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/one.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    runCommand(viewer, 117);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (viewer.batchRunning.load() && std::chrono::steady_clock::now() < deadline) Sleep(5);
    ASSERT_FALSE(viewer.batchRunning.load());

    // The next file of the folder list, then a run there; the first run's messages still wait.
    ASSERT_TRUE(openDocument(viewer, widePath(many + "/m00.png")));
    runCommand(viewer, 117);
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_TRUE(viewer.batchRunning.load());
    pump();
    EXPECT_TRUE(viewer.batchRunning.load()) << "the window waited for the whole second run";
    EXPECT_LT(viewer.batchDone.load(), 40);
    EXPECT_NE(narrow(viewer.message).rfind("Converted ", 0), 0u) << narrow(viewer.message);
    ASSERT_TRUE(waitForEnd(viewer));
    EXPECT_EQ(narrow(viewer.message),
              narrow(L"Converted 40 of 40 files into " + widePath(many) + L"\\converted_jpg"));
}

// The same folder converted by one worker and by four: the same files byte for byte (two sources
// of one stem included: the one listed later wins either way), the same counts and the same
// closing text; progress only ever counts up.
TEST_F(BatchConversion, SeveralWorkersWriteWhatOneWorkerWrites) {
    for (const char* name : kTen) put(std::string("batch/") + name, name);
    put("batch/b01.png", "b05.png");  // the same stem as b05.jpg
    put("batch_damaged.png", "broken.png");
    for (int i = 0; i < 6; ++i) put("batch_slow.png", numbered(L"s%d.png", i));
    const int32_t total = 10 + 1 + 1 + 6;
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/b01.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);

    struct Outcome {
        std::vector<std::wstring> names;
        std::vector<std::vector<uint8_t>> bytes;
        int32_t done = 0, failed = 0;
        std::string message;
        std::vector<int> progress;
    };
    auto convert = [&](int32_t workers, const std::string& keepAs) {
        Outcome o;
        setBatchWorkerOverride(workers);
        runCommand(viewer, 117);  // to JPEG
        while (viewer.batchRunning.load() || viewer.batchThread.joinable()) {
            pumpAWhile();
            const std::wstring& text = viewer.message;
            if (text.rfind(L"Converting... ", 0) == 0) {
                const int n = std::stoi(text.substr(14));
                if (o.progress.empty() || o.progress.back() != n) o.progress.push_back(n);
            }
        }
        EXPECT_EQ(lastBatchWorkerCount(), workers);  // stored by the run's first worker
        o.done = viewer.batchDone.load();
        o.failed = viewer.batchFailed.load();
        o.message = narrow(viewer.message);
        o.names = sorted(filesIn(pics + "/converted_jpg"));
        for (const std::wstring& name : o.names) o.bytes.push_back(readBytes(pics + "/converted_jpg/" + narrow(name)));
        EXPECT_TRUE(MoveFileW(widePath(pics + "/converted_jpg").c_str(), widePath(dir.file(keepAs)).c_str()));
        return o;
    };
    const Outcome one = convert(1, "one");
    const Outcome four = convert(4, "four");
    EXPECT_EQ(one.done, total);
    EXPECT_EQ(one.failed, 1);
    EXPECT_EQ(one.message, narrow(L"Converted 17 of 18 files into " + folderText() + L"\\converted_jpg  (1 failed)"));
    EXPECT_EQ(one.names.size(), static_cast<size_t>(total - 2));
    EXPECT_EQ(four.done, one.done);
    EXPECT_EQ(four.failed, one.failed);
    EXPECT_EQ(four.message, one.message);
    ASSERT_EQ(four.names, one.names);
    for (size_t i = 0; i < one.names.size(); ++i) EXPECT_TRUE(four.bytes[i] == one.bytes[i]) << narrow(one.names[i]);
    for (const Outcome* o : {&one, &four}) {
        EXPECT_TRUE(std::is_sorted(o->progress.begin(), o->progress.end()));
        if (!o->progress.empty()) {
            EXPECT_LE(o->progress.back(), total);
        }
    }
}

// Four workers over 200 slow files: destroying the window mid-run stops each of them after the
// file in its hands and joins them all; no thread of the run is left.
TEST_F(BatchConversion, DestroyingTheWindowJoinsEveryWorker) {
    for (int i = 0; i < 200; ++i) put("batch_slow.png", numbered(L"p%03d.png", i));
    Lister lister(200, 150);
    HWND window = open(lister, dir.file("pics/p000.png"));
    ASSERT_NE(window, nullptr);
    ViewerWindow& viewer = stateOf(window);
    setBatchWorkerOverride(4);
    runCommand(viewer, 117);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (viewer.batchDone.load() < 6 && std::chrono::steady_clock::now() < deadline) pumpAWhile();
    EXPECT_EQ(lastBatchWorkerCount(), 4);
    const std::vector<uint32_t> workers = lastBatchWorkerThreads();
    ASSERT_EQ(workers.size(), 4u);
    const int32_t doneBefore = viewer.batchDone.load();
    ASSERT_GE(doneBefore, 6);
    ASSERT_TRUE(viewer.batchRunning.load());

    DestroyWindow(window);
    const size_t written = filesIn(pics + "/converted_jpg").size();
    EXPECT_GE(static_cast<int32_t>(written), doneBefore);
    // Each worker finishes the file in its hands; one that was preempted between the count above
    // and the cancel may have finished one more.
    EXPECT_LE(static_cast<int32_t>(written), doneBefore + 2 * 4);
    EXPECT_LT(written, 200u);
    for (uint32_t id : workers) {
        // The runtime's own threads (the COM and thread-pool helpers) may outlive the run; the
        // workers may not. A thread id that no longer opens has ended too.
        ScopedHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
        if (thread.valid()) {
            EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0) << "worker " << id << " outlived the window";
        }
    }
    Sleep(300);
    pump();
    EXPECT_EQ(filesIn(pics + "/converted_jpg").size(), written);
}
