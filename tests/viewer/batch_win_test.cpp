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
#include "core/module_thread_win.h"
#include "core/text.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "save/save_support_win.h"
#include "test_support.h"
#include "viewer/batch_win.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/settings.h"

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
        while (viewer.batch->running.load() || runningModuleThreads() > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pumpAWhile();
        }
        pumpAWhile();  // the run's last message, posted before its thread ended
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
    EXPECT_EQ(viewer.batch->done.load(), 3);
    EXPECT_EQ(viewer.batch->failed.load(), 1);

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
    EXPECT_FALSE(viewer.batch->running.load());
    EXPECT_EQ(runningModuleThreads(), 0);
    EXPECT_FALSE(fileExists(pics + "/converted_bmp"));

    // A second start during a run only says so.
    answer = IDOK;
    runCommand(viewer, 119);  // to TIFF
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_TRUE(viewer.batch->running.load());
    runCommand(viewer, 116);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(narrow(viewer.message), "Batch conversion is already running");
    EXPECT_EQ(viewer.batch->total.load(), 12);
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
    EXPECT_FALSE(stateOf(window).batch->running.load());
    EXPECT_FALSE(fileExists(empty + "/converted_jpg"));
}

// The converted files of a folder, without the temporary ones a worker may be writing.
std::vector<std::wstring> convertedFiles(const std::string& folder) {
    std::vector<std::wstring> files;
    for (const std::wstring& name : filesIn(folder))
        if (name.size() < 7 || name.compare(name.size() - 7, 7, L".lm~tmp") != 0) files.push_back(name);
    return files;
}

// Waits (pumping) until no thread of the run is left; false after a minute.
bool waitForRunThreads() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runningModuleThreads() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pumpAWhile();
    }
    return true;
}

// The window goes away during a run of 200 files (one worker, then four): the close returns at
// once without waiting for the files in hand, nothing more is written after it, no temporary
// file is left, the files written stay whole, and every worker ends by itself soon after.
TEST_F(BatchConversion, ClosingTheWindowReturnsAtOnceAndWritesNothingMore) {
    for (int i = 0; i < 200; ++i) put("batch_slow.png", numbered(L"p%03d.png", i));
    for (const int32_t workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const std::string out = pics + "/converted_jpg";
        for (const std::wstring& name : filesIn(out)) DeleteFileW(widePath(out + "/" + narrow(name)).c_str());
        Lister lister(200, 150);
        HWND window = open(lister, dir.file("pics/p000.png"));
        ASSERT_NE(window, nullptr);
        ViewerWindow& viewer = stateOf(window);
        setBatchWorkerOverride(workers);
        runCommand(viewer, 117);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (viewer.batch->done.load() < 3 && std::chrono::steady_clock::now() < deadline) pumpAWhile();
        EXPECT_EQ(lastBatchWorkerCount(), workers);
        const std::vector<uint32_t> threads = lastBatchWorkerThreads();
        ASSERT_GE(viewer.batch->done.load(), 3);
        ASSERT_TRUE(viewer.batch->running.load());

        const auto before = std::chrono::steady_clock::now();
        DestroyWindow(window);  // the record is gone after this
        const auto closeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(closeMs, 1000) << "the close waited for the run";
        const std::vector<std::wstring> written = convertedFiles(out);
        ASSERT_TRUE(waitForRunThreads());
        EXPECT_EQ(convertedFiles(out), written) << "a file was written after the close";
        EXPECT_EQ(filesIn(out).size(), written.size()) << "a temporary file was left";
        EXPECT_LT(written.size(), 200u);
        for (const std::wstring& name : written) {
            const DecodedFile file = decodeFile(out + "/" + narrow(name));
            ASSERT_EQ(file.frames.size(), 1u) << narrow(name);
            EXPECT_EQ(file.frames[0].width, 900u);
        }
        for (uint32_t id : threads) {
            ScopedHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
            if (thread.valid()) {
                EXPECT_EQ(WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0) << "worker " << id << " never ended";
            }
        }
    }
    setBatchWorkerOverride(0);
}
