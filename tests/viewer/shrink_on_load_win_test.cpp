// Pictures larger than the memory budget in a real viewer window (MemoryBudgetMB=64, 8000 x 8000
// JPEG and PNG made by make-win-fixtures.sh): they open reduced, the status line says so, the
// details give their own size, the budget's high-water mark stays within it; the commands that
// need every pixel say "The picture is too large for this command" and write nothing, while the
// JPEG's lossless rotation still rewrites the file.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/area_scale.h"
#include "core/load_context.h"
#include "core/memory_budget.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "load/dispatcher.h"
#include "load/shrink_on_load.h"
#include "metadata/details.h"
#include "plugin/plugin_win.h"
#include "save/save_support_win.h"
#include "test_support.h"
#include "viewer/commands.h"
#include "viewer/dialogs_win.h"
#include "viewer/paint_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr int32_t kRotateRight = 102, kSave = 105, kSaveAs = 106, kExtractFrame = 107, kCopy = 114;
constexpr int kSide = 8000;

int g_saveDialogs = 0;
std::wstring g_chosenPath;
uint32_t g_chosenFilter = 1;

Dialogs answeringDialogs() {
    Dialogs d;
    d.messageBox = [](HWND, const std::wstring&, const std::wstring&, UINT) { return IDYES; };
    d.saveFileName = [](HWND, const std::wstring&, bool, std::wstring& chosenPath, uint32_t& chosenFilter) {
        ++g_saveDialogs;
        chosenPath = g_chosenPath;
        chosenFilter = g_chosenFilter;
        return true;
    };
    return d;
}

void noTimer(HWND, UINT) {}
void noKill(HWND) {}
int noMenu(HMENU, UINT, int, int, HWND) { return 0; }

// The largest difference of any channel between two opaque frames of one size (256 when the
// sizes differ).
int largestDifference(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

Frame frameOfPam(const std::string& path) {
    Rgba rgba;
    Frame f;
    if (!parsePam(readBytes(path), rgba) || !allocateFrame(f, rgba.width, rgba.height)) return f;
    for (size_t i = 0; i < f.pixels.size() / 4; ++i) {
        f.pixels[i * 4] = rgba.pixels[i * 4 + 2];
        f.pixels[i * 4 + 1] = rgba.pixels[i * 4 + 1];
        f.pixels[i * 4 + 2] = rgba.pixels[i * 4];
        f.pixels[i * 4 + 3] = rgba.pixels[i * 4 + 3];
    }
    return f;
}

class ReducedPictures : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        const std::wstring ini = widePath(dir.file("Lumora.ini"));
        setSettingsPath(ini);
        WritePrivateProfileStringW(L"Viewer", L"MemoryBudgetMB", L"64", ini.c_str());
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {noMenu, noTimer, noKill};
        dialogs() = answeringDialogs();
        g_saveDialogs = 0;
    }
    void TearDown() override {
        if (viewer_) listCloseWindow(viewer_);
        for (int i = 0; i < 1000 && runningDetachedJobs() > 0; ++i) Sleep(10);
        viewerPlatformCalls() = saved_;
        resetDialogs();
        setMemoryBudgetBytes(0);
    }
    ViewerWindow& open(const std::string& fixture, const std::string& name) {
        const std::string path = copyFixture(dir, fixture, name);
        resetProcessPeakCommittedBytes();
        viewer_ = listLoadW(lister.get(), widePath(path).c_str());
        EXPECT_NE(viewer_, nullptr);
        EXPECT_TRUE(waitForLoad(viewer_));
        static ViewerWindow none;
        return viewer_ ? stateOf(viewer_) : none;
    }
    void command(int32_t id) { ASSERT_TRUE(runCommandAndWait(viewer_, id)); }
    void close() {
        listCloseWindow(viewer_);
        viewer_ = nullptr;
    }

    TempDir dir;
    Lister lister{640, 400};
    HWND viewer_ = nullptr;

private:
    ViewerPlatformCalls saved_{};
};

}  // namespace

// The JPEG through libjpeg-turbo at the largest DCT scale whose frame fits (4/8: 64 MB; 5/8 would
// take 100 MB), equal to djpeg's; the PNG through libpng into an area average, equal to the
// platform's own full decode (with room for it) reduced by the area scaler.
TEST_F(ReducedPictures, JpegAndPngOpenReducedAndSayItWithTheirOwnSizeInTheDetails) {
    const struct {
        const char* fixture;
        const char* name;
    } cases[] = {{"shrink_8000.jpg", "huge.jpg"}, {"shrink_8000.png", "huge.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& v = open(c.fixture, c.name);
        ASSERT_TRUE(v.loaded) << toUtf8(v.loadError);
        EXPECT_EQ(memoryBudgetBytes(), 64 * kMiB);
        ASSERT_TRUE(v.image.reducedToFit);
        const Frame& shown = v.image.frames.at(0);
        EXPECT_LT(shown.width, kSide);
        EXPECT_LE(processPeakCommittedBytes(), 64 * kMiB);
        EXPECT_GE(processPeakCommittedBytes(), uint64_t(shown.width) * shown.height * 4);

        const std::wstring status = statusTextOf(v);
        EXPECT_NE(status.find(L"%   Reduced to fit the memory limit"), std::wstring::npos) << toUtf8(status);
        const std::vector<std::wstring> details = buildDetailsLines(v.image, 0);
        EXPECT_NE(std::find(details.begin(), details.end(), L"Dimensions:  8000 x 8000 px"), details.end());

        Frame reference;
        if (std::string(c.name) == "huge.jpg") {
            reference = frameOfPam(generatedFixture("shrink_8000_jpeg_half.pam"));
        } else {
            // The platform's decode at full size, with a budget that holds it.
            setMemoryBudgetBytes(1024 * kMiB);
            LoadContext fullSizeOnly;
            fullSizeOnly.fullSizeOnly = true;
            LoadedImage full;
            std::wstring failure;
            ASSERT_TRUE(loadImage(widePath(dir.file(c.name)), false, full, failure, fullSizeOnly)) << toUtf8(failure);
            ASSERT_TRUE(full.decodedByWic);
            ASSERT_TRUE(allocateFrame(reference, shown.width, shown.height));
            const Frame& f = full.frames.at(0);
            ASSERT_TRUE(scaleArea(PixelsIn{f.pixels.data(), f.width, f.height, size_t(f.width) * 4},
                                  PixelsOut{reference.pixels.data(), reference.width, reference.height,
                                            size_t(reference.width) * 4}));
            setMemoryBudgetFromSetting(64);
        }
        EXPECT_LE(largestDifference(shown, reference), 1);
        close();
    }
}

// Save As, frame extraction and copying need every pixel: each says so and writes nothing (the
// clipboard keeps what it held). The JPEG's lossless rotation works on the file and the picture
// reloads reduced.
TEST_F(ReducedPictures, CommandsNeedingEveryPixelSayTheTextAndWriteNothing) {
    ViewerWindow& v = open("shrink_8000.png", "huge.png");
    ASSERT_TRUE(v.loaded) << toUtf8(v.loadError);
    ASSERT_TRUE(v.image.reducedToFit);
    // Something on the clipboard that a copy would replace.
    ASSERT_TRUE(OpenClipboard(viewer_));
    EmptyClipboard();
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 8);
    std::memcpy(GlobalLock(text), L"old", 8);
    GlobalUnlock(text);
    SetClipboardData(CF_UNICODETEXT, text);
    CloseClipboard();

    const struct {
        const char* name;
        int32_t command;
        uint32_t filter;
        const char* target;
    } cases[] = {{"save as PNG", kSaveAs, 1, "out.png"},
                 {"save as JPEG", kSaveAs, 2, "out.jpg"},
                 {"extract frame", kExtractFrame, 1, "frame.png"},
                 {"copy", kCopy, 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.message.clear();
        g_chosenPath = widePath(dir.file(c.target));
        g_chosenFilter = c.filter;
        command(c.command);
        EXPECT_EQ(v.message, kTooLargeForCommandText);
        if (c.target[0]) EXPECT_FALSE(fileExists(dir.file(c.target)));
    }
    EXPECT_EQ(g_saveDialogs, 0) << "refused before asking where to write";
    ASSERT_TRUE(OpenClipboard(viewer_));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    CloseClipboard();
    close();

    // The JPEG: Save As another format is refused after the dialog; the lossless rewrite works.
    ViewerWindow& j = open("shrink_8000.jpg", "huge.jpg");
    ASSERT_TRUE(j.image.reducedToFit);
    g_chosenPath = widePath(dir.file("jpeg_as.png"));
    g_chosenFilter = 1;
    command(kSaveAs);
    EXPECT_EQ(j.message, kTooLargeForCommandText);
    EXPECT_FALSE(fileExists(dir.file("jpeg_as.png")));
    const std::vector<uint8_t> before = readBytes(dir.file("huge.jpg"));
    command(kRotateRight);
    command(kSave);
    ViewerWindow& after = stateOf(viewer_);
    EXPECT_NE(readBytes(dir.file("huge.jpg")), before) << "the lossless rotation rewrote the file";
    EXPECT_TRUE(after.image.reducedToFit);
    EXPECT_EQ(after.viewTransform, after.savedTransform);
}
