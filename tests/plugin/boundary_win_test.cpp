// Under Wine: the exception boundary at the window procedure, the commands and the timers of a
// real viewer window, the allocation-failure seam through the platform decoder and ListLoadW, and
// the memory budget of a GIF animation in a viewer window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "load/dispatcher.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/boundary_win.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/open_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {


std::vector<uint8_t> sunRaster(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b;
    for (uint32_t v : {0x59A66A95u, width, height, 24u, 0u, 2u, 0u, 0u})
        b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    for (uint32_t i = 0; i < width * height * 3 / 256 + 1; ++i) b.insert(b.end(), {0x80, 0xFF, 0x40});
    return b;
}

int g_timerCalls = 0;
int throwingTrack(HMENU, UINT, int, int, HWND) { throw std::bad_alloc(); }
void throwingTimer(HWND, UINT) {
    ++g_timerCalls;
    throw std::bad_alloc();
}
void quietKill(HWND) {}
int noMenu(HMENU, UINT, int, int, HWND) { return 0; }
void noTimer(HWND, UINT) {}

class Boundary : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {noMenu, noTimer, quietKill};
    }
    void TearDown() override {
        if (viewer_ && IsWindow(viewer_)) listCloseWindow(viewer_);
        viewerPlatformCalls() = saved_;
        resetDialogs();
        AllocationFailureSeam::disarm();
        setMemoryBudgetBytes(0);
    }
    HWND open(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeBytes(dir.file(name), bytes);
        viewer_ = listLoadW(lister.get(), widePath(dir.file(name)).c_str());
        waitForLoad(viewer_);
        return viewer_;
    }

    TempDir dir;
    Lister lister{200, 150};
    HWND viewer_ = nullptr;

private:
    ViewerPlatformCalls saved_{};
};

}  // namespace

TEST(GuardEntry, ReturnsTheFailedValueAndLogsTheException) {
    const int result = guardEntry(L"a test entry", -7, []() -> int { throw std::bad_alloc(); });
    EXPECT_EQ(result, -7);
    const std::wstring log = readLog();
    EXPECT_NE(log.find(L"Exception in a test entry Not enough memory to open this picture"), std::wstring::npos);
    std::wstring seen;
    EXPECT_EQ(guardEntry(L"another", 0, []() -> int { throw std::runtime_error("broken"); },
                         [&](std::exception_ptr e) { seen = exceptionText(e, L"other"); }),
              0);
    EXPECT_EQ(seen, L"other");
    EXPECT_NE(readLog().find(L"Exception in another broken"), std::wstring::npos);
    EXPECT_EQ(guardEntry(L"fine", 0, [] { return 5; }), 5);
}

TEST_F(Boundary, WindowProcedureCommandsAndTimersSurviveExceptions) {
    HWND window = open("anim.gif", onePixelAnimation(40, 30, 4));
    ASSERT_NE(window, nullptr);
    ViewerWindow& v = stateOf(window);
    ASSERT_EQ(v.image.frames.size(), 4u);

    // The context menu throws inside the window procedure.
    viewerPlatformCalls().trackPopupMenu = throwingTrack;
    SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(5, 5));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(v.message, kNotEnoughMemoryText);
    viewerPlatformCalls().trackPopupMenu = noMenu;

    // A command throws: its own text.
    Dialogs throwing;
    throwing.messageBox = [](HWND, const std::wstring&, const std::wstring&, UINT) -> int { throw std::bad_alloc(); };
    throwing.saveFileName = [](HWND, const std::wstring&, bool, std::wstring&, uint32_t&) -> bool {
        throw std::bad_alloc();
    };
    dialogs() = throwing;
    runCommand(v, 106);  // save as
    EXPECT_EQ(v.message, L"Not enough memory to save the picture");
    runCommand(v, 107);  // extract the current frame
    EXPECT_EQ(v.message, L"Not enough memory to extract the frames");
    resetDialogs();

    // The animation timer throws: playback stops, the window stays.
    v.playing = true;
    viewerPlatformCalls().setFrameTimer = throwingTimer;
    g_timerCalls = 0;
    SendMessageW(window, WM_TIMER, kFrameTimer, 0);
    EXPECT_EQ(g_timerCalls, 1);
    EXPECT_FALSE(v.playing);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_NE(readLog().find(L"Exception in the window procedure"), std::wstring::npos);
}

// The seam at the frame allocation of the platform route and at a working buffer becomes the
// load's memory text; through ListLoadW the log says why, and the window shows it when the file
// opened in the background.
TEST_F(Boundary, InjectedAllocationFailuresUnderWine) {
    writeBytes(dir.file("anim.gif"), onePixelAnimation(40, 30, 3));
    writeBytes(dir.file("plain.gif"), onePixelAnimation(40, 30, 1));
    writeBytes(dir.file("runs.ras"), sunRaster(64, 8));
    const struct {
        const char* file;
        AllocationSite site;
    } cases[] = {
        {"plain.gif", AllocationSite::Frame},        // WIC frame conversion
        {"anim.gif", AllocationSite::Frame},         // a composed frame
        {"anim.gif", AllocationSite::WorkingBuffer}, // the composition canvas
        {"runs.ras", AllocationSite::Frame},
        {"runs.ras", AllocationSite::WorkingBuffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LoadedImage image;
        std::wstring failure;
        ASSERT_TRUE(loadImage(widePath(dir.file(c.file)), false, image, failure)) << toUtf8(failure);
        AllocationFailureSeam::arm(c.site);
        EXPECT_FALSE(loadImage(widePath(dir.file(c.file)), false, image, failure));
        AllocationFailureSeam::disarm();
        EXPECT_EQ(failure, kNotEnoughMemoryText);
    }
    // A GIF's header is sound, so its window exists at once; the failure comes from the
    // background load and shows in the window.
    AllocationFailureSeam::arm(AllocationSite::Frame);
    viewer_ = listLoadW(lister.get(), widePath(dir.file("plain.gif")).c_str());
    ASSERT_NE(viewer_, nullptr);
    EXPECT_TRUE(waitForLoad(viewer_));
    AllocationFailureSeam::disarm();
    EXPECT_FALSE(stateOf(viewer_).loaded);
    EXPECT_EQ(stateOf(viewer_).loadError, kNotEnoughMemoryText);
    EXPECT_NE(readLog().find(L"Open failed " + widePath(dir.file("plain.gif"))), std::wstring::npos);
    listCloseWindow(viewer_);
    viewer_ = nullptr;
    // A built-in route whose file starts with its format's mark loads in the background too:
    // the failure shows in the window.
    AllocationFailureSeam::arm(AllocationSite::Frame);
    viewer_ = listLoadW(lister.get(), widePath(dir.file("runs.ras")).c_str());
    ASSERT_NE(viewer_, nullptr);
    ASSERT_TRUE(waitForLoad(viewer_));
    AllocationFailureSeam::disarm();
    EXPECT_FALSE(stateOf(viewer_).loaded);
    EXPECT_EQ(stateOf(viewer_).loadError, kNotEnoughMemoryText);
    listCloseWindow(viewer_);
    viewer_ = nullptr;
    EXPECT_NE(readLog().find(L"Open failed " + widePath(dir.file("runs.ras"))), std::wstring::npos);
}

// A GIF whose composed frames pass the memory budget: the window shows the frames that fit and
// the log says how many the file holds (WIC's composition itself: tests/load/wic_win_test.cpp).
TEST_F(Boundary, GifLimitedByTheBudgetSaysSoInTheLog) {
    writeBytes(dir.file("big.gif"), onePixelAnimation(1920, 1080, 600));
    setSettingsPath(widePath(dir.file("Lumora.ini")));
    WritePrivateProfileStringW(L"Viewer", L"MemoryBudgetMB", L"64", widePath(dir.file("Lumora.ini")).c_str());
    viewer_ = listLoadW(lister.get(), widePath(dir.file("big.gif")).c_str());
    ASSERT_NE(viewer_, nullptr);
    waitForLoad(viewer_);
    const ViewerWindow& v = stateOf(viewer_);
    EXPECT_TRUE(v.image.framesLimitedByMemory);
    EXPECT_EQ(memoryBudgetBytes(), 64 * kMiB);
    const std::wstring expected = std::to_wstring(v.image.frames.size()) + L" of 600 frames shown";
    EXPECT_NE(readLog().find(L"Frames limited by memory " + widePath(dir.file("big.gif")) + L": " + expected),
              std::wstring::npos);
}
