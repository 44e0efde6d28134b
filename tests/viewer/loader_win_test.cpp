// The background load of the plugin window under Wine: windows made by ListLoadW (linked into the
// test), the stages they show recorded through the loader's observer, the loader's own thread
// watched by its id, and pictures made by cjpeg, ImageMagick and exiftool.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "load/dispatcher.h"
#include "load/raw_preview.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/commands.h"
#include "viewer/loader_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// One stage as the window showed it.
struct Shown {
    bool full = false;
    bool loading = false;
    int32_t bitmapWidth = 0, bitmapHeight = 0;
    int32_t displayWidth = 0, displayHeight = 0;
    std::wstring source;
};

void noMenu(HWND, UINT) {}
int noTrack(HMENU, UINT, int, int, HWND) { return 0; }

// True when the thread has ended (or no longer exists).
bool threadEnded(HANDLE thread) { return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

class Loader : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {noTrack, noMenu, [](HWND) {}};
        loadStageObserver() = [this](const ViewerWindow& v, bool full) {
            shown.push_back({full, v.loading, v.bitmapWidth, v.bitmapHeight, v.displayWidth, v.displayHeight,
                             v.image.path});
            if (onStage) onStage(v, full);
        };
    }
    void TearDown() override {
        if (viewer_ && IsWindow(viewer_)) listCloseWindow(viewer_);
        loadStageObserver() = nullptr;
        viewerPlatformCalls() = saved_;
    }
    HWND open(const std::string& fixture) {
        viewer_ = listLoadW(lister.get(), widePath(generatedFixture(fixture)).c_str());
        return viewer_;
    }

    TempDir dir;
    Lister lister{960, 640};
    HWND viewer_ = nullptr;
    std::vector<Shown> shown;
    std::function<void(const ViewerWindow&, bool)> onStage;

private:
    ViewerPlatformCalls saved_{};
};

}  // namespace

TEST_F(Loader, ALargeJpegShowsAPreviewThenTheFullPictureAsWicDecodesIt) {
    // While the preview is up, a command that needs the full picture waits and says so.
    std::optional<ViewTransform> transformAfterKey;
    std::wstring messageAfterKey;
    onStage = [&](const ViewerWindow& v, bool full) {
        if (full || !messageAfterKey.empty()) return;
        sendKey(v.window, 'R');
        transformAfterKey = v.viewTransform;
        messageAfterKey = v.message;
    };
    HWND viewer = open("loader_big.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);

    ASSERT_GE(shown.size(), 2u);
    const Shown& preview = shown.front();
    EXPECT_FALSE(preview.full);
    EXPECT_TRUE(preview.loading);
    EXPECT_EQ(preview.displayWidth, 3000) << "drawn at the full picture's size";
    EXPECT_EQ(preview.displayHeight, 2000);
    EXPECT_LT(preview.bitmapWidth, 3000);
    EXPECT_LT(preview.bitmapHeight, 2000);
    EXPECT_EQ(messageAfterKey, kStillLoadingText);
    EXPECT_EQ(transformAfterKey, ViewTransform::Identity) << "not turned while loading";
    const Shown& last = shown.back();
    EXPECT_TRUE(last.full);
    EXPECT_FALSE(last.loading);
    EXPECT_EQ(last.bitmapWidth, 3000);
    EXPECT_EQ(last.bitmapHeight, 2000);
    for (size_t i = 0; i + 1 < shown.size(); ++i) EXPECT_FALSE(shown[i].full) << i;

    ASSERT_EQ(v.image.frames.size(), 1u);
    const Frame& ours = v.image.frames[0];
    ASSERT_EQ(ours.width, 3000);
    ASSERT_EQ(ours.height, 2000);
    EXPECT_EQ(v.image.formatName, L"JPEG");
    EXPECT_FALSE(v.image.hasTransparency);

    // WIC's decode of the same file (the dispatcher's route for .jpg).
    LoadedImage reference;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("loader_big.jpg")), true, reference, failure)) << toUtf8(failure);
    ASSERT_TRUE(reference.decodedByWic);
    const Frame& wic = reference.frames.at(0);
    ASSERT_EQ(wic.pixels.size(), ours.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) worst = std::max(worst, std::abs(ours.pixels[i] - wic.pixels[i]));
    EXPECT_LE(worst, 2);
}

TEST_F(Loader, ExifOrientationSixWrittenByExiftoolOpensUpright) {
    HWND viewer = open("loader_orient6.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(v.loaded);
    EXPECT_EQ(v.image.orientation, 6u);
    EXPECT_EQ(v.viewTransform, transformFromExif(6));
    EXPECT_EQ(v.viewTransform, v.savedTransform) << "upright is not a modification";
    // Stored 64 x 32, red left and blue right; upright 32 x 64, red above and blue below.
    ASSERT_EQ(v.displayWidth, 32);
    ASSERT_EQ(v.displayHeight, 64);
    ASSERT_NE(v.displayBits, nullptr);
    const auto* bits = static_cast<const uint8_t*>(v.displayBits);
    const auto pixel = [&](int x, int y) { return bits + (static_cast<size_t>(y) * 32 + x) * 4; };
    EXPECT_GT(pixel(16, 8)[2], 200);  // red
    EXPECT_LT(pixel(16, 8)[0], 60);
    EXPECT_GT(pixel(16, 56)[0], 200);  // blue
    EXPECT_LT(pixel(16, 56)[2], 60);
}

TEST_F(Loader, TheEmbeddedProfileIsNamedInTheDetails) {
    std::ifstream descFile(generatedFixture("loader_profile.desc"));
    std::string desc;
    std::getline(descFile, desc);
    ASSERT_FALSE(desc.empty());
    HWND viewer = open("loader_profile.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(v.loaded);
    const std::wstring expected = L"Color profile:  " + std::wstring(desc.begin(), desc.end());
    bool found = false;
    for (const std::wstring& line : v.detailsLines) found = found || line == expected;
    EXPECT_TRUE(found) << toUtf8(expected);
    // The picture itself went through the colour step without losing its colour.
    ASSERT_NE(v.displayBits, nullptr);
    const auto* bits = static_cast<const uint8_t*>(v.displayBits);
    EXPECT_GT(bits[2], bits[0]);
}

TEST_F(Loader, ClosingDuringALoadReturnsPromptlyAndEndsTheLoaderThread) {
    // A first window warms up what the process creates once (WIC, fonts), so that the handle
    // count compares like with like.
    ASSERT_NE(open("loader_big.jpg"), nullptr);
    ASSERT_TRUE(waitForLoad(viewer_));
    listCloseWindow(viewer_);
    pump();
    DWORD handlesBefore = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);

    HWND viewer = open("loader_huge.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(SendMessageW(viewer, kLoadingQueryMessage, 0, 0), 1) << "a 6000 x 4000 decode still runs";
    const DWORD id = loaderThreadId(stateOf(viewer));
    ASSERT_NE(id, 0u);
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    ASSERT_NE(thread, nullptr);
    const auto start = std::chrono::steady_clock::now();
    listCloseWindow(viewer);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 200);
    EXPECT_FALSE(IsWindow(viewer));
    // The close does not wait for it: the decode stops at its next band of rows, soon after.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the loader thread ends by itself";
    CloseHandle(thread);
    EXPECT_EQ(runningLoadThreads(), 0);
    EXPECT_EQ(abandonedLoadThreads(), 0);
    viewer_ = nullptr;
    pump();
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    EXPECT_LE(handlesAfter, handlesBefore);
    for (const Shown& s : shown) EXPECT_NE(s.displayWidth, 6000) << "nothing of the closed load was shown after it";
}

TEST_F(Loader, ASecondLoadCancelsTheFirst) {
    HWND viewer = open("loader_huge.jpg");
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(v.loading);
    HANDLE first = OpenThread(SYNCHRONIZE, FALSE, loaderThreadId(v));
    ASSERT_NE(first, nullptr);
    const size_t before = shown.size();
    const auto start = std::chrono::steady_clock::now();
    startLoad(v, widePath(generatedFixture("loader_big.jpg")), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 200);
    EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0) << "the first load's thread ends by itself";
    CloseHandle(first);
    EXPECT_TRUE(v.loading);
    ASSERT_TRUE(waitForLoad(viewer));
    ASSERT_GT(shown.size(), before);
    for (size_t i = before; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].displayWidth, 3000) << i;
        EXPECT_EQ(shown[i].source, widePath(generatedFixture("loader_big.jpg"))) << i;
    }
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000);
    EXPECT_TRUE(v.loadError.empty());
}

TEST_F(Loader, AJpegCutShortShowsTheRowsItHoldsAndSaysItIsIncomplete) {
    const std::wstring path = widePath(generatedFixture("loader_cut.jpg"));
    HWND viewer = open("loader_cut.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(v.loaded) << std::string(v.loadError.begin(), v.loadError.end());
    EXPECT_TRUE(v.image.incomplete);
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000);
    EXPECT_EQ(v.image.frames[0].height, 2000);
    EXPECT_NE(readLog().find(L"Picture is incomplete " + path), std::wstring::npos);
    // The top rows are the picture's: they match the whole file's decode.
    LoadedImage whole;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("loader_big.jpg")), true, whole, failure));
    ASSERT_EQ(whole.frames.size(), 1u);
    const size_t topRows = 3000u * 4u * 200u;
    int differing = 0;
    for (size_t i = 0; i < topRows; ++i) differing += std::abs(int(v.image.frames[0].pixels[i]) - int(whole.frames[0].pixels[i])) > 2;
    EXPECT_LT(differing, static_cast<int>(topRows / 100));
}

TEST_F(Loader, AJpegClaimingMorePixelsThanTheBudgetIsRefusedAtOnce) {
    // 64507 x 64507 in the frame header of a 64 x 32 file: refused from the header, before any
    // decoder is opened, and no window is made.
    EXPECT_EQ(open("loader_claims_huge.jpg"), nullptr);
    EXPECT_NE(readLog().find(L"Open failed " + widePath(generatedFixture("loader_claims_huge.jpg"))), std::wstring::npos);
    LoadedImage image;
    std::wstring failure;
    EXPECT_FALSE(loadImage(widePath(generatedFixture("loader_claims_huge.jpg")), true, image, failure));
    EXPECT_EQ(failure, kNotEnoughMemoryText);
}

TEST_F(Loader, ASoundHeaderWithDamagedDataFailsInTheWindow) {
    const std::wstring path = widePath(generatedFixture("loader_damaged.jpg"));
    HWND viewer = open("loader_damaged.jpg");
    ASSERT_NE(viewer, nullptr) << "the header is sound: the window exists";
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);
    EXPECT_FALSE(v.loaded);
    EXPECT_EQ(v.displayBits, nullptr);
    EXPECT_EQ(v.loadError, kUnsupportedImageText);
    EXPECT_NE(readLog().find(L"Open failed " + path), std::wstring::npos);
    // The text is on screen: the window's centre is no longer plain background everywhere.
    const Shot shot = capture(viewer);
    int text = 0;
    for (int y = 20; y < 60; ++y) {
        for (int x = 20; x < 400; ++x) text += shot.at(x, y) != kBackground;
    }
    EXPECT_GT(text, 50);
}

namespace {

// A key delivered straight to the window procedure, without pumping the thread's messages
// afterwards: a load it starts cannot have landed when the call returns.
void pressKey(HWND window, UINT key) { SendMessageW(window, WM_KEYDOWN, key, 1); }

// Pans the picture by dragging it with the mouse.
void drag(HWND window, int fromX, int fromY, int toX, int toY) {
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(fromX, fromY));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(toX, toY));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(toX, toY));
}

}  // namespace

TEST_F(Loader, KeyCReloadsOnTheWorkerWhileThePictureAndItsViewStay) {
    HWND viewer = open("loader_big.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(v.colorManagement);
    sendKey(viewer, '2');  // 200 %
    drag(viewer, 500, 300, 300, 200);
    const double zoom = v.zoom, panX = v.panX, panY = v.panY;
    const int32_t fitMode = v.fitMode;
    ASSERT_EQ(zoom, 2.0);
    ASSERT_NE(panX, 0.0);
    ASSERT_NE(panY, 0.0);
    const std::vector<uint8_t> before = v.image.frames.at(0).pixels;
    const uint8_t* bitmapBefore = v.displayBits;
    DWORD stageThread = 0, loaderThread = 0;
    onStage = [&](const ViewerWindow& w, bool) {
        stageThread = GetCurrentThreadId();
        loaderThread = loaderThreadId(w);
    };
    const size_t stagesBefore = shown.size();

    pressKey(viewer, 'C');
    // The key has returned and the picture shown is still the one loaded before, in its view;
    // the reload runs on the loader's thread.
    EXPECT_TRUE(v.loading);
    EXPECT_FALSE(v.colorManagement);
    EXPECT_EQ(v.displayBits, bitmapBefore);
    EXPECT_TRUE(v.image.frames.at(0).pixels == before);
    EXPECT_EQ(v.previewOfWidth, 0) << "no preview replaces the picture";
    EXPECT_EQ(toUtf8(v.message), "Color management off");
    ASSERT_TRUE(waitForLoad(viewer));

    ASSERT_EQ(shown.size(), stagesBefore + 1) << "one stage: the reloaded picture";
    EXPECT_TRUE(shown.back().full);
    EXPECT_EQ(stageThread, GetCurrentThreadId()) << "shown on the GUI thread";
    EXPECT_NE(loaderThread, 0u);
    EXPECT_NE(loaderThread, GetCurrentThreadId()) << "decoded on another thread";
    EXPECT_TRUE(v.loaded);
    EXPECT_FALSE(v.loading);
    EXPECT_NE(v.displayBits, nullptr);
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000);
    EXPECT_EQ(v.zoom, zoom);
    EXPECT_EQ(v.fitMode, fitMode);
    EXPECT_EQ(v.panX, panX);
    EXPECT_EQ(v.panY, panY);
    EXPECT_EQ(toUtf8(v.message), "Color management off");
    EXPECT_EQ(readSetting(kKeyColourManagement, 1), 0);
}

TEST_F(Loader, AReloadThatFailsKeepsThePictureAndItsView) {
    const std::string file = dir.file("quads.png");
    writeBytes(file, readBytes(generatedFixture("plugin_quads.png")));
    viewer_ = listLoadW(lister.get(), widePath(file).c_str());
    ASSERT_NE(viewer_, nullptr);
    ASSERT_TRUE(waitForLoad(viewer_));
    ViewerWindow& v = stateOf(viewer_);
    sendKey(viewer_, 'R');
    sendKey(viewer_, '3');
    const ViewTransform transform = v.viewTransform;
    const double zoom = v.zoom;
    const std::vector<uint8_t> before = v.image.frames.at(0).pixels;
    const Shot shot = capture(viewer_);

    writeBytes(file, readBytes(generatedFixture("plugin_broken.png")));
    pressKey(viewer_, 'C');
    EXPECT_TRUE(v.loading);
    ASSERT_TRUE(waitForLoad(viewer_));
    EXPECT_FALSE(v.colorManagement) << "the switch is made whatever the reload does";
    EXPECT_TRUE(v.loaded);
    EXPECT_TRUE(v.image.frames.at(0).pixels == before);
    EXPECT_EQ(v.viewTransform, transform);
    EXPECT_EQ(v.zoom, zoom);
    EXPECT_FALSE(v.loadError.empty());
    EXPECT_EQ(toUtf8(v.message), "Color management off") << "the switch's message replaces the failure's";
    EXPECT_NE(readLog().find(L"Open failed " + widePath(file)), std::wstring::npos);
    // The picture on screen is the one before (the status line aside).
    const Shot after = capture(viewer_);
    ASSERT_EQ(after.pixels.size(), shot.pixels.size());
    int differing = 0;
    for (int y = 0; y < shot.height - 40; ++y) {
        for (int x = 0; x < shot.width; ++x) differing += after.at(x, y) != shot.at(x, y);
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(Loader, ArchivePagesLoadOnTheWorkerAndThePageShownStaysUntilTheNextArrives) {
    HWND viewer = open("comic.cbz");
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    EXPECT_TRUE(v.loading) << "the archive is unpacked and its first page loaded in the background";
    ASSERT_TRUE(waitForLoad(viewer));
    ASSERT_TRUE(v.archiveMode);
    ASSERT_EQ(v.pageIndex, 0);
    ASSERT_EQ(v.image.frames.at(0).width, 11);
    const DWORD guiThread = GetCurrentThreadId();

    struct Step {
        std::vector<UINT> keys;  // pressed one after the other before any load lands
        int32_t page;            // shown once the loads have ended
        int32_t width;
        const char* message;     // the start of the status-line message ("" for none)
    } steps[] = {
        {{VK_NEXT}, 1, 12, ""},
        {{VK_NEXT, VK_NEXT}, 3, 13, ""},  // the second step counts from the page on its way: 9.png is passed
        {{VK_PRIOR}, 3, 13, "Cannot display 9.png: "},  // 9.png is text: page 3 stays
        {{VK_HOME}, 0, 11, ""},
        {{VK_NEXT, VK_PRIOR}, 0, 11, ""},  // back to the page shown: the load gives way
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.page);
        v.message.clear();
        const int32_t pageBefore = v.pageIndex, widthBefore = v.image.frames.at(0).width;
        const size_t stagesBefore = shown.size();
        for (UINT key : step.keys) {
            pressKey(viewer, key);
            EXPECT_EQ(v.pageIndex, pageBefore) << "the page shown and its number stay meanwhile";
            EXPECT_EQ(v.image.frames.at(0).width, widthBefore);
        }
        const bool loads = step.page != pageBefore || std::string(step.message).size() > 0;
        EXPECT_EQ(v.loading, loads);
        if (loads) EXPECT_NE(loaderThreadId(v), guiThread);
        ASSERT_TRUE(waitForLoad(viewer));
        EXPECT_EQ(v.pageIndex, step.page);
        EXPECT_EQ(v.image.frames.at(0).width, step.width);
        EXPECT_EQ(toUtf8(v.message.substr(0, std::string(step.message).size())), step.message);
        // One stage: the page that landed, or the failure; nothing of a page passed or given up.
        ASSERT_EQ(shown.size(), stagesBefore + (loads ? 1u : 0u));
        if (loads) {
            EXPECT_EQ(shown.back().full, step.page != pageBefore);
            EXPECT_EQ(shown.back().source, v.pages[static_cast<size_t>(step.page)]);
        }
    }
}

TEST_F(Loader, ACameraRawWithASoundTiffHeaderOpensInTheBackground) {
    HWND viewer = open("loader_raw.nef");
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    EXPECT_TRUE(v.loading) << "ListLoadW returned before the preview was decoded";
    EXPECT_FALSE(v.loaded);
    const DWORD loader = loaderThreadId(v);
    EXPECT_NE(loader, 0u);
    EXPECT_NE(loader, GetCurrentThreadId());
    ASSERT_TRUE(waitForLoad(viewer));
    ASSERT_TRUE(v.loaded) << toUtf8(v.loadError);
    EXPECT_EQ(v.image.formatName, kRawPreviewFormatName);
    ASSERT_EQ(v.image.frames.size(), 1u);
    ASSERT_EQ(v.image.frames[0].width, 320);
    ASSERT_EQ(v.image.frames[0].height, 240);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().full);
    // The preview's green, as cjpeg wrote it.
    const uint8_t* px = v.image.frames[0].pixels.data() + (120u * 320u + 160u) * 4u;
    EXPECT_NEAR(px[0], 90, 4);
    EXPECT_NEAR(px[1], 160, 4);
    EXPECT_NEAR(px[2], 40, 4);

    // A file of a RAW extension without that header is loaded at once: the host hears at once
    // that it cannot be shown.
    listCloseWindow(viewer);
    viewer_ = nullptr;
    const std::string standIn = dir.file("stand_in.nef");
    writeBytes(standIn, std::vector<uint8_t>{'c', 'a', 'm', 'e', 'r', 'a', ' ', 'r', 'a', 'w', '\n'});
    EXPECT_EQ(listLoadW(lister.get(), widePath(standIn).c_str()), nullptr);
}

TEST_F(Loader, KeyCWhileAPreviewIsShownStartsTheLoadAgainWithTheNewSetting) {
    // C pressed while the first preview is up: the load runs again from its start, reads the new
    // setting, and brings the picture with the opening view.
    bool pressed = false;
    DWORD firstLoader = 0;
    onStage = [&](const ViewerWindow& w, bool full) {
        if (full || pressed) return;
        pressed = true;
        firstLoader = loaderThreadId(w);
        pressKey(w.window, 'C');
    };
    HWND viewer = open("loader_big.jpg");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(waitForLoad(viewer));
    const ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(pressed) << "a preview came first";
    EXPECT_FALSE(v.colorManagement);
    EXPECT_EQ(toUtf8(v.message), "Color management off");
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000);
    EXPECT_EQ(v.previewOfWidth, 0);
    EXPECT_NE(loaderThreadId(v), GetCurrentThreadId());
    EXPECT_NE(firstLoader, 0u);
    // The stages after the key: the new load's previews (a reload would have none), then its
    // picture, once.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_FALSE(shown[1].full) << "the load started again with its previews";
    size_t full = 0;
    for (const Shown& s : shown) full += s.full;
    EXPECT_EQ(full, 1u);
    EXPECT_TRUE(shown.back().full);
}

// A preview whose showing fails (here its observer throws) is skipped: the full picture that came
// with it in the same batch of stages still lands, and the window does not stay loading.
TEST_F(Loader, AFailingPreviewDoesNotDropTheStagesAfterIt) {
    HWND viewer = open("loader_big.jpg");
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    ASSERT_TRUE(waitForLoad(viewer));
    // The stages of the next load wait, unhandled, until the worker has ended.
    onStage = [](const ViewerWindow&, bool full) {
        if (!full) throw std::runtime_error("a preview that cannot be shown");
    };
    shown.clear();
    startLoad(v, widePath(generatedFixture("loader_big.jpg")), 0);
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (runningLoadThreads() > 0 && GetTickCount64() < deadline) Sleep(10);
    ASSERT_EQ(runningLoadThreads(), 0);
    pump();
    ASSERT_GE(shown.size(), 2u) << "a preview and the picture";
    EXPECT_FALSE(shown.front().full);
    EXPECT_TRUE(shown.back().full);
    EXPECT_FALSE(v.loading);
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000);
    onStage = nullptr;
}

// Loads let go while they still run are abandoned, not waited for; at most two of them run at
// once, and a further load waits on its own worker until one has ended.
TEST_F(Loader, AbandonedLoadsAreLimitedAndTheGuiThreadNeverWaits) {
    HWND viewer = open("loader_huge.jpg");
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    int maxAbandoned = 0;
    for (int i = 0; i < 6; ++i) {
        const auto start = std::chrono::steady_clock::now();
        startLoad(v, widePath(generatedFixture(i % 2 ? "loader_big.jpg" : "loader_huge.jpg")), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 200) << i;
        maxAbandoned = std::max(maxAbandoned, abandonedLoadThreads());
        Sleep(20);
    }
    EXPECT_LE(maxAbandoned, kMaxAbandonedLoads);
    ASSERT_TRUE(waitForLoad(viewer, 120000));
    EXPECT_TRUE(v.loadError.empty());
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.image.frames[0].width, 3000) << "the last load is the one shown";
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while ((runningLoadThreads() > 0 || abandonedLoadThreads() > 0) && GetTickCount64() < deadline) Sleep(10);
    EXPECT_EQ(runningLoadThreads(), 0);
    EXPECT_EQ(abandonedLoadThreads(), 0);
}
