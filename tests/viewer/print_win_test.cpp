// ListPrintW through Lumora.wlx64's export into an enhanced metafile standing in for the printer:
// the picture as the window shows it, fitted and centred within the margins, reduced to the
// device's pixels before it goes out, one page of a job named after the file; a printer that
// refuses the job gets the host's error answer and a line in the log; the print runs on a thread
// of its own while the host's call returns.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "plugin_exports_win.h"
#include "test_support.h"
#include "viewer/print_win.h"
#include "viewer/save_job_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

ListPrintWFn exportedListPrintW() {
    static PluginExports plugin;  // kept loaded for the whole run, as in the host
    return plugin.printW;
}

// What the stand-in printer saw.
struct Printed {
    std::wstring metafilePath;
    std::vector<std::wstring> jobs;
    std::wstring printerAsked;
    int pages = 0, pagesEnded = 0, docsEnded = 0, aborted = 0;
    bool refuse = false;
    HANDLE hold = nullptr;  // an event the job's start waits for, when set
    std::atomic<bool> started{false};
    HENHMETAFILE metafile = nullptr;
};
Printed g_printed;

HDC metafilePrinter(const std::wstring& printer) {
    g_printed.printerAsked = printer;
    return CreateEnhMetaFileW(nullptr, g_printed.metafilePath.c_str(), nullptr, L"Lumora test\0page\0");
}
int startDoc(HDC, const DOCINFOW* job) {
    g_printed.started = true;
    if (g_printed.hold) WaitForSingleObject(g_printed.hold, 30000);
    g_printed.jobs.push_back(job && job->lpszDocName ? job->lpszDocName : L"");
    if (g_printed.refuse) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return 1;
}
int startPage(HDC) { return ++g_printed.pages; }
int endPage(HDC) { return ++g_printed.pagesEnded; }
int endDoc(HDC) { return ++g_printed.docsEnded; }
int abortDoc(HDC) { return ++g_printed.aborted; }
void closeMetafile(HDC dc) { g_printed.metafile = CloseEnhMetaFile(dc); }

// The StretchDIBits records of a metafile.
std::vector<EMRSTRETCHDIBITS> stretchRecords(HENHMETAFILE metafile) {
    std::vector<EMRSTRETCHDIBITS> found;
    EnumEnhMetaFile(
        nullptr, metafile,
        [](HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) -> int {
            if (record->iType == EMR_STRETCHDIBITS)
                reinterpret_cast<std::vector<EMRSTRETCHDIBITS>*>(data)->push_back(
                    *reinterpret_cast<const EMRSTRETCHDIBITS*>(record));
            return 1;
        },
        &found, nullptr);
    return found;
}

class PluginPrint : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        g_printed.jobs.clear();
        g_printed.printerAsked.clear();
        g_printed.pages = g_printed.pagesEnded = g_printed.docsEnded = g_printed.aborted = 0;
        g_printed.refuse = false;
        g_printed.hold = nullptr;
        g_printed.started = false;
        g_printed.metafile = nullptr;
        // The print's own answer, however long it takes here.
        printAnswerWaitMs() = 60000;
        g_printed.metafilePath = widePath(dir.file("page.emf"));
        printCalls() = PrintCalls{metafilePrinter, startDoc, startPage, endPage, endDoc, abortDoc, closeMetafile};
    }
    void TearDown() override {
        for (int i = 0; i < 3000 && runningDetachedJobs() > 0; ++i) Sleep(10);
        if (g_printed.metafile) DeleteEnhMetaFile(g_printed.metafile);
        resetPrintCalls();
        printAnswerWaitMs() = kPrintAnswerWaitMs;
    }
    TempDir dir;
};

}  // namespace

// The picture (turned right in the window, 45 x 67) is larger than the room the margins leave: it
// is reduced to exactly the pixels it covers, fitted and centred between the margins.
TEST_F(PluginPrint, PictureAsShownFittedCentredWithinTheMargins) {
    Lister lister(300, 300);
    HWND viewer = listLoadW(lister.get(), widePath(generatedFixture("rgba.png")).c_str());
    waitForLoad(viewer);
    ASSERT_NE(viewer, nullptr);
    sendKey(viewer, 'R');

    // The reference device of the metafile is the screen; margins that leave an 8 x 10 mm room.
    HDC screen = GetDC(nullptr);
    const int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    const int width = GetDeviceCaps(screen, HORZRES), height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    const int roomX = 800 * dpiX / 2540, roomY = 1000 * dpiY / 2540;  // pixels of 8 and 10 mm
    ASSERT_LT(roomX, 45);
    ASSERT_LT(roomY, 67);
    const int left = 2000, top = 1500;  // 1/100 mm
    const int right = (width * 2540 / dpiX) - left - 800, bottom = (height * 2540 / dpiY) - top - 1000;
    RECT margins{left, top, right, bottom};
    std::wstring path = widePath(generatedFixture("rgba.png"));
    std::wstring printer = L"Stand-in";
    ASSERT_EQ(listPrintW(viewer, path.c_str(), printer.c_str(), 0, &margins), kPrintOk);
    EXPECT_EQ(g_printed.printerAsked, L"Stand-in");
    ASSERT_EQ(g_printed.jobs.size(), 1u);
    EXPECT_EQ(toUtf8(g_printed.jobs[0]), "rgba.png");
    EXPECT_EQ(g_printed.pages, 1);
    EXPECT_EQ(g_printed.pagesEnded, 1);
    EXPECT_EQ(g_printed.docsEnded, 1);
    ASSERT_NE(g_printed.metafile, nullptr);

    const std::vector<EMRSTRETCHDIBITS> records = stretchRecords(g_printed.metafile);
    ASSERT_EQ(records.size(), 1u);
    const EMRSTRETCHDIBITS& r = records[0];
    const int areaLeft = left * dpiX / 2540, areaTop = top * dpiY / 2540;
    const int areaRight = width - right * dpiX / 2540, areaBottom = height - bottom * dpiY / 2540;
    // Within the room (a pixel of rounding at each margin), touching it on one axis, centred.
    EXPECT_GE(r.xDest, areaLeft - 1);
    EXPECT_GE(r.yDest, areaTop - 1);
    EXPECT_LE(r.xDest + r.cxDest, areaRight + 1);
    EXPECT_LE(r.yDest + r.cyDest, areaBottom + 1);
    EXPECT_TRUE(std::abs(r.cxDest - (areaRight - areaLeft)) <= 2 || std::abs(r.cyDest - (areaBottom - areaTop)) <= 2)
        << r.cxDest << " x " << r.cyDest;
    EXPECT_LE(std::abs((r.xDest - areaLeft) - (areaRight - r.xDest - r.cxDest)), 2);
    EXPECT_LE(std::abs((r.yDest - areaTop) - (areaBottom - r.yDest - r.cyDest)), 2);
    // The turned picture's shape, and its pixels reduced beforehand: one source pixel per device pixel.
    EXPECT_NEAR(static_cast<double>(r.cxDest) / r.cyDest, 45.0 / 67.0, 0.05);
    EXPECT_EQ(r.cxSrc, r.cxDest);
    EXPECT_EQ(r.cySrc, r.cyDest);
    listCloseWindow(viewer);
}

// Through the plugin's own export (which has its own, the platform's, printer calls and its own
// short wait for the answer): without a window of its own it loads the file, then finds no
// printer of that name; the reason goes to the log whichever answer the host got in time.
TEST_F(PluginPrint, ExportedEntryPoint) {
    ListPrintWFn print = exportedListPrintW();
    ASSERT_NE(print, nullptr);
    std::wstring path = widePath(generatedFixture("plugin_quads.png"));
    std::wstring printer = L"Lumora test printer that is not there";
    const int answer = print(nullptr, path.data(), printer.data(), 0, nullptr);
    EXPECT_TRUE(answer == kPrintOk || answer == kPrintError) << answer;
    bool logged = false;
    for (int i = 0; i < 2000 && !logged; ++i) {
        logged = readLog().find(L"plugin_quads.png: Cannot open the printer") != std::wstring::npos;
        if (!logged) Sleep(10);
    }
    EXPECT_TRUE(logged) << toUtf8(readLog());
}

// A printer that refuses the job: the host's error answer, nothing drawn, the reason in the log.
TEST_F(PluginPrint, RefusedJob) {
    Lister lister(200, 200);
    HWND viewer = listLoadW(lister.get(), widePath(generatedFixture("plugin_quads.png")).c_str());
    waitForLoad(viewer);
    ASSERT_NE(viewer, nullptr);
    g_printed.refuse = true;
    std::wstring path = widePath(generatedFixture("plugin_quads.png"));
    EXPECT_EQ(listPrintW(viewer, path.c_str(), nullptr, 0, nullptr), kPrintError);
    EXPECT_EQ(g_printed.jobs.size(), 1u);
    EXPECT_EQ(g_printed.pages, 0);
    EXPECT_EQ(g_printed.printerAsked, L"") << "the default printer";
    ASSERT_NE(g_printed.metafile, nullptr);
    EXPECT_TRUE(stretchRecords(g_printed.metafile).empty());
    const std::wstring log = readLog();
    EXPECT_NE(log.find(L"plugin_quads.png: The printer refused the job (0x80070005)"), std::wstring::npos);
    listCloseWindow(viewer);
}

// The host's call returns while the printer still holds the job's start (the print runs on a
// thread of its own); the window answers other threads meanwhile and says "Printing..."; when the
// printer then refuses, the window's status line and the log say why. A window closed during a
// print leaves the print to finish alone.
TEST_F(PluginPrint, ThePrintRunsOffTheHostsThread) {
    Lister lister(200, 200);
    HWND viewer = listLoadW(lister.get(), widePath(generatedFixture("plugin_quads.png")).c_str());
    waitForLoad(viewer);
    ASSERT_NE(viewer, nullptr);
    ViewerWindow* window = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(viewer, GWLP_USERDATA));
    ASSERT_NE(window, nullptr);
    HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_printed.hold = hold;
    g_printed.refuse = true;
    printAnswerWaitMs() = 0;
    std::wstring path = widePath(generatedFixture("plugin_quads.png"));
    EXPECT_EQ(listPrintW(viewer, path.c_str(), nullptr, 0, nullptr), kPrintOk) << "answered before the printer did";
    for (int i = 0; i < 1000 && !g_printed.started; ++i) Sleep(10);
    ASSERT_TRUE(g_printed.started.load());
    ASSERT_TRUE(saveRunning(*window));
    EXPECT_EQ(toUtf8(window->saveJob->busyText), "Printing...");
    // Another thread asks the window while the printer holds the job.
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(viewer, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
    });
    for (int i = 0; i < 500 && !answered; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    asker.join();
    EXPECT_TRUE(answered.load());
    EXPECT_TRUE(g_printed.jobs.empty()) << "the job is still held";
    // A second print while one runs is refused and logged.
    EXPECT_EQ(listPrintW(viewer, path.c_str(), nullptr, 0, nullptr), kPrintError);
    EXPECT_NE(readLog().find(L"plugin_quads.png: Still saving"), std::wstring::npos);

    SetEvent(hold);
    for (int i = 0; i < 1000 && saveRunning(*window); ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
    EXPECT_FALSE(saveRunning(*window));
    EXPECT_EQ(toUtf8(window->message), "Print failed: The printer refused the job (0x80070005)");
    EXPECT_NE(readLog().find(L"plugin_quads.png: The printer refused the job (0x80070005)"), std::wstring::npos);

    // Closed while the printer holds the job: the close returns, the print ends alone.
    ResetEvent(hold);
    if (g_printed.metafile) DeleteEnhMetaFile(g_printed.metafile);
    g_printed.metafile = nullptr;
    g_printed.started = false;
    g_printed.refuse = false;
    EXPECT_EQ(listPrintW(viewer, path.c_str(), nullptr, 0, nullptr), kPrintOk);
    for (int i = 0; i < 1000 && !g_printed.started; ++i) Sleep(10);
    ASSERT_TRUE(g_printed.started.load());
    listCloseWindow(viewer);
    EXPECT_FALSE(IsWindow(viewer));
    SetEvent(hold);
    for (int i = 0; i < 1000 && runningDetachedJobs() > 0; ++i) Sleep(10);
    EXPECT_EQ(runningDetachedJobs(), 0);
    EXPECT_EQ(g_printed.docsEnded, 1) << "printed whole after its window had gone";
    g_printed.hold = nullptr;
    CloseHandle(hold);
}
