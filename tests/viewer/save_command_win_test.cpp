// The viewer's save and extraction commands from inside a real viewer window: the dialog seam
// replaced by a script that answers each question and records its text, title, flags and owner;
// the written files read back with the loader. One test answers the platform's own MessageBoxW.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/file_replace.h"
#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "save/save_support_win.h"
#include "test_support.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/open_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr int32_t kRotateRight = 102, kFlipH = 103, kSave = 105, kSaveAs = 106, kExtractFrame = 107,
                  kExtractAll = 108;

const std::wstring kEdgePrompt16x16TopBottom =
    L"The image size is not a multiple of the JPEG block size (16 x 16 px), so a pixel-exact transform has to drop "
    L"14 px at the top/bottom edge.\n\nYes - lossless, crop the partial edge blocks\nNo - re-encode the whole image "
    L"(quality 95, NOT lossless)\nCancel - do nothing";

std::string narrow(const std::wstring& w) { return toUtf8(w); }

// What the scripted dialogs were asked, and how they answer.
struct Script {
    struct Box {
        HWND owner;
        std::wstring text, title;
        UINT flags;
    };
    struct SaveDialog {
        HWND owner;
        std::wstring initialPath;
        bool offerSameFormat;
    };
    std::vector<Box> boxes;
    std::deque<int> answers;  // one per box, in order; a box beyond them is answered IDCANCEL
    std::vector<SaveDialog> saveDialogs;
    std::function<void()> whileSaveDialogOpen;  // what happens meanwhile (timer ticks, closing)
    bool saveChosen = false;  // false: the dialog is cancelled
    std::wstring chosenPath;
    uint32_t chosenFilter = 1;
};
Script g_script;

// Whether "Save (lossless)" (105) was grayed in the last context menu.
bool g_saveGrayed = false;
int fakeTrackMenu(HMENU menu, UINT, int, int, HWND) {
    g_saveGrayed = (GetMenuState(menu, kSave, MF_BYCOMMAND) & MF_GRAYED) != 0;
    return 0;
}
int g_timerStarts = 0;
void noTimer(HWND, UINT) { ++g_timerStarts; }
void noKill(HWND) {}

Dialogs scriptedDialogs() {
    Dialogs d;
    d.messageBox = [](HWND owner, const std::wstring& text, const std::wstring& title, UINT flags) {
        g_script.boxes.push_back({owner, text, title, flags});
        if (g_script.answers.empty()) return IDCANCEL;
        const int answer = g_script.answers.front();
        g_script.answers.pop_front();
        return answer;
    };
    d.saveFileName = [](HWND owner, const std::wstring& initialPath, bool offerSameFormat, std::wstring& chosenPath,
                        uint32_t& chosenFilter) {
        g_script.saveDialogs.push_back({owner, initialPath, offerSameFormat});
        if (g_script.whileSaveDialogOpen) g_script.whileSaveDialogOpen();
        if (!g_script.saveChosen) return false;
        chosenPath = g_script.chosenPath;
        chosenFilter = g_script.chosenFilter;
        return true;
    };
    return d;
}

class SaveCommands : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {fakeTrackMenu, noTimer, noKill};
        g_script = Script{};
        dialogs() = scriptedDialogs();
    }
    void TearDown() override {
        if (viewer_) listCloseWindow(viewer_);
        saveJobGate() = nullptr;
        setFileOperations(nullptr);
        // Saves left running by a test (a closed window's) end before the next test.
        for (int i = 0; i < 1000 && runningDetachedJobs() > 0; ++i) Sleep(10);
        viewerPlatformCalls() = saved_;
        resetDialogs();
    }

    // Opens a copy of a generated fixture, named `name` in the test's folder.
    ViewerWindow& open(const std::string& fixture, const std::string& name) {
        const std::string path = copyFixture(dir, fixture, name);
        viewer_ = listLoadW(lister.get(), widePath(path).c_str());
        waitForLoad(viewer_);
        EXPECT_NE(viewer_, nullptr) << name;
        static ViewerWindow none;
        return viewer_ ? stateOf(viewer_) : none;
    }
    // Runs the command and waits for its save (on a thread of its own) and for the reload a
    // lossless save starts on the window's worker.
    void command(int32_t id) { ASSERT_TRUE(runCommandAndWait(viewer_, id)); }
    bool saveGrayed() {
        SendMessageW(viewer_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(viewer_), MAKELPARAM(0xFFFF, 0xFFFF));
        return g_saveGrayed;
    }
    std::wstring folder() const { return widePath(dir.path()); }
    // A path in the test's folder as the save dialog returns it.
    std::wstring chosen(const std::string& name) const { return widePath(dir.file(name)); }

    TempDir dir;
    Lister lister{300, 200};
    HWND viewer_ = nullptr;

private:
    ViewerPlatformCalls saved_{};
};

// The loaded frame of a file, or an empty frame when it does not load.
Frame firstFrame(const std::string& path) {
    const LoadedImage image = loadFile(path);
    return image.frames.empty() ? Frame{} : image.frames[0];
}

}  // namespace

TEST_F(SaveCommands, SaveAsksBeforeOverwritingAndReloadsTheSavedFile) {
    ViewerWindow& v = open("save_pal16.png", "pal16.png");
    ASSERT_TRUE(v.loaded);
    const std::string file = dir.file("pal16.png");
    const std::vector<uint8_t> original = readBytes(file);

    // Ctrl+S right after loading: nothing to do, no question.
    sendKey(viewer_, 'S', true);
    EXPECT_EQ(narrow(v.message), "Nothing to save - rotate or flip the image first");
    EXPECT_TRUE(g_script.boxes.empty());
    EXPECT_TRUE(saveGrayed());

    command(kRotateRight);
    ASSERT_NE(v.viewTransform, v.savedTransform);
    EXPECT_FALSE(saveGrayed());

    // No: nothing written, the view stays modified.
    g_script.answers = {IDNO};
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_EQ(g_script.boxes[0].owner, viewer_);
    EXPECT_EQ(narrow(g_script.boxes[0].text),
              "Overwrite pal16.png with the transformed image?\nJPEG files are transformed losslessly.");
    EXPECT_EQ(narrow(g_script.boxes[0].title), "Lumora");
    EXPECT_EQ(g_script.boxes[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    EXPECT_EQ(readBytes(file), original);
    EXPECT_NE(v.viewTransform, v.savedTransform);
    EXPECT_FALSE(fileExists(file + ".lm~tmp"));

    // Yes: the file is rewritten turned, and the reload shows it unmodified.
    const Frame before = firstFrame(file);
    g_script.answers = {IDYES};
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 2u) << "no edge prompt, no error box";
    EXPECT_EQ(g_script.boxes[1].text, g_script.boxes[0].text);
    EXPECT_NE(readBytes(file), original);
    const Frame after = firstFrame(file);
    EXPECT_EQ(after.width, before.height);
    EXPECT_EQ(after.height, before.width);
    Frame turned;
    ASSERT_TRUE(applyViewTransform(before, transformTables().rotateRight, turned));
    EXPECT_TRUE(after.pixels == turned.pixels);
    EXPECT_EQ(v.viewTransform, v.savedTransform);
    EXPECT_EQ(v.image.frames[0].width, before.height) << "the viewer shows the file as now stored";
    EXPECT_EQ(v.displayWidth, before.height);
    EXPECT_TRUE(saveGrayed());
    EXPECT_EQ(narrow(v.message), "Saved");
}

TEST_F(SaveCommands, OrientationShownOnLoadIsNothingToSaveAndIsResetBySaving) {
    // Stored 8 x 4 with orientation 6: shown turned right, 4 x 8, and that is the loaded state.
    ViewerWindow& v = open("orient6.tif", "orient6.tif");
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.orientation, 6u);
    ASSERT_NE(v.savedTransform, ViewTransform::Identity);
    EXPECT_EQ(v.viewTransform, v.savedTransform);
    EXPECT_EQ(v.displayWidth, 4);
    const std::vector<uint8_t> original = readBytes(dir.file("orient6.tif"));
    command(kSave);
    EXPECT_EQ(narrow(v.message), "Nothing to save - rotate or flip the image first");
    EXPECT_TRUE(g_script.boxes.empty());

    // Turned left once the picture shows as stored; saving writes it as stored, upright.
    sendKey(viewer_, 'L');
    ASSERT_EQ(v.viewTransform, ViewTransform::Identity);
    EXPECT_EQ(v.displayWidth, 8);
    g_script.answers = {IDYES};
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 1u) << narrow(g_script.boxes.back().text);
    EXPECT_NE(readBytes(dir.file("orient6.tif")), original);
    EXPECT_EQ(narrow(v.message), "Saved");
    EXPECT_EQ(v.image.orientation, 1u);
    EXPECT_EQ(v.viewTransform, ViewTransform::Identity);
    EXPECT_EQ(v.savedTransform, ViewTransform::Identity);
    EXPECT_EQ(v.displayWidth, 8) << "looks as before the save";
    EXPECT_EQ(v.displayHeight, 4);
}

TEST_F(SaveCommands, JpegEdgeBlocksPromptTrimReencodeOrCancel) {
    struct Case {
        const char* name;
        int answer;
        int32_t width, height;  // after the save; 0 when nothing is written
    };
    // Turned right, the 750 rows (14 short of whole 16-pixel blocks) become the width.
    const Case cases[] = {
        {"trim", IDYES, 736, 1000},
        {"reencode", IDNO, 750, 1000},
        {"cancel", IDCANCEL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".jpg";
        ViewerWindow& v = open("save_1000x750.jpg", name);
        ASSERT_TRUE(v.loaded);
        const std::string file = dir.file(name);
        const std::vector<uint8_t> original = readBytes(file);
        g_script = Script{};
        g_script.answers = {IDYES, c.answer};
        command(kRotateRight);
        command(kSave);

        ASSERT_EQ(g_script.boxes.size(), 2u) << "the question and the edge prompt; never an error box";
        EXPECT_EQ(narrow(g_script.boxes[0].text),
                  "Overwrite " + name + " with the transformed image?\nJPEG files are transformed losslessly.");
        const Script::Box& prompt = g_script.boxes[1];
        EXPECT_EQ(prompt.owner, viewer_);
        EXPECT_EQ(narrow(prompt.title), "Lumora - lossless JPEG");
        EXPECT_EQ(prompt.flags, static_cast<UINT>(MB_ICONQUESTION | MB_YESNOCANCEL));
        EXPECT_EQ(narrow(prompt.text), narrow(kEdgePrompt16x16TopBottom));
        EXPECT_NE(prompt.text.find(L"(16 x 16 px)"), std::wstring::npos);
        EXPECT_NE(prompt.text.find(L"drop 14 px at the top/bottom edge"), std::wstring::npos);
        EXPECT_FALSE(fileExists(file + ".lm~tmp"));

        if (c.width == 0) {
            EXPECT_EQ(readBytes(file), original);
            EXPECT_NE(v.viewTransform, v.savedTransform) << "still modified";
            EXPECT_NE(narrow(v.message), "Saved");
        } else {
            EXPECT_NE(readBytes(file), original);
            const DecodedFile written = decodeFile(file);
            ASSERT_EQ(written.frames.size(), 1u);
            EXPECT_TRUE(IsEqualGUID(written.container, GUID_ContainerFormatJpeg));
            const Frame after = firstFrame(file);
            EXPECT_EQ(after.width, c.width);
            EXPECT_EQ(after.height, c.height);
            EXPECT_EQ(v.viewTransform, v.savedTransform);
            EXPECT_EQ(v.image.frames[0].width, c.width);
            EXPECT_EQ(narrow(v.message), "Saved");
        }
        listCloseWindow(viewer_);
        viewer_ = nullptr;
    }
}

TEST_F(SaveCommands, OtherEdgesNameTheirSideInThePrompt) {
    // Flipped left to right, the 1000 columns are 8 short of whole blocks.
    ViewerWindow& v = open("save_1000x750.jpg", "flip.jpg");
    ASSERT_TRUE(v.loaded);
    const std::vector<uint8_t> original = readBytes(dir.file("flip.jpg"));
    g_script.answers = {IDYES, IDCANCEL};
    command(kFlipH);
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 2u);
    EXPECT_NE(g_script.boxes[1].text.find(L"(16 x 16 px), so a pixel-exact transform has to drop 8 px at the "
                                          L"left/right edge.\n"),
              std::wstring::npos)
        << narrow(g_script.boxes[1].text);
    EXPECT_EQ(readBytes(dir.file("flip.jpg")), original);
}

TEST_F(SaveCommands, AnimationIsNotRewrittenAndSaveAsOffersNoSameFormat) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 12u);
    const std::vector<uint8_t> original = readBytes(dir.file("anim.gif"));
    command(kRotateRight);
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_EQ(g_script.boxes[0].owner, viewer_);
    EXPECT_EQ(narrow(g_script.boxes[0].title), "Lumora");
    EXPECT_EQ(g_script.boxes[0].flags, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(narrow(g_script.boxes[0].text),
              "This file cannot be rewritten in its own format (RAW preview, archive page, animation or unsupported "
              "encoder).\nUse Save As (Ctrl+Shift+S).");

    command(kSaveAs);  // cancelled
    ASSERT_EQ(g_script.saveDialogs.size(), 1u);
    EXPECT_FALSE(g_script.saveDialogs[0].offerSameFormat);
    EXPECT_EQ(g_script.saveDialogs[0].owner, viewer_);
    EXPECT_EQ(narrow(g_script.saveDialogs[0].initialPath), narrow(folder() + L"\\anim"));
    EXPECT_EQ(g_script.boxes.size(), 1u) << "a cancelled dialog says nothing";
    EXPECT_EQ(readBytes(dir.file("anim.gif")), original);
}

TEST_F(SaveCommands, SaveAsPngSourceWithPngFilterKeepsItsOwnFormat) {
    ViewerWindow& v = open("save_pal16.png", "pal16.png");
    ASSERT_TRUE(v.loaded);
    const DecodedFile source = decodeFile(dir.file("pal16.png"));
    ASSERT_EQ(source.frames.size(), 1u);
    ASSERT_EQ(source.frames[0].palette.size(), 16u);
    ASSERT_FALSE(IsEqualGUID(source.frames[0].pixelFormat, GUID_WICPixelFormat8bppIndexed))
        << "the fixture must differ from what the encoder writes";
    command(kRotateRight);
    const ViewTransform view = v.viewTransform;

    g_script.saveChosen = true;
    g_script.chosenPath = chosen("own");
    g_script.chosenFilter = 2;  // "PNG" after the same-format entry
    command(kSaveAs);
    ASSERT_EQ(g_script.saveDialogs.size(), 1u);
    EXPECT_TRUE(g_script.saveDialogs[0].offerSameFormat);
    EXPECT_EQ(narrow(g_script.saveDialogs[0].initialPath), narrow(folder() + L"\\pal16"));
    EXPECT_TRUE(g_script.boxes.empty());
    EXPECT_EQ(narrow(v.message), "Saved own.png");
    // The own-format rewrite keeps the source's pixel format and palette; the encoder would have
    // written 8-bit indices with the colours in order of appearance.
    const DecodedFile own = decodeFile(dir.file("own.png"));
    ASSERT_EQ(own.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(own.container, GUID_ContainerFormatPng));
    EXPECT_TRUE(IsEqualGUID(own.frames[0].pixelFormat, source.frames[0].pixelFormat));
    EXPECT_EQ(own.frames[0].palette, source.frames[0].palette);
    EXPECT_EQ(own.frames[0].width, source.frames[0].height);
    // Nothing reloaded: the view is still the turned one, still modified.
    EXPECT_EQ(v.viewTransform, view);
    EXPECT_NE(v.viewTransform, v.savedTransform);

    // "BMP": the frame shown, turned as shown.
    g_script.chosenPath = chosen("shown");
    g_script.chosenFilter = 4;
    command(kSaveAs);
    EXPECT_EQ(narrow(v.message), "Saved shown.bmp");
    const DecodedFile bmp = decodeFile(dir.file("shown.bmp"));
    ASSERT_EQ(bmp.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(bmp.container, GUID_ContainerFormatBmp));
    Frame turned;
    ASSERT_TRUE(applyViewTransform(v.image.frames[0], v.viewTransform, turned));
    const Frame written = firstFrame(dir.file("shown.bmp"));
    EXPECT_EQ(written.width, turned.width);
    EXPECT_EQ(written.height, turned.height);
    EXPECT_TRUE(written.pixels == turned.pixels);
    EXPECT_TRUE(g_script.boxes.empty());
}

TEST_F(SaveCommands, SaveAsSameFormatTakesTheSourceExtensionWhenTheNameHasNone) {
    struct Case {
        const char* typed;
        uint32_t filter;
        const char* written;
    };
    const Case cases[] = {
        {"copy", 1, "copy.jpg"},      // same format, no extension: the source's, in lower case
        {"copy.dat", 1, "copy.dat"},  // same format, an extension of its own: kept, written as JPEG
        {"viajpeg", 3, "viajpeg.jpg"},  // "JPEG" for a JPEG: still the lossless route
    };
    ViewerWindow& v = open("save_48x32.jpg", "photo.JPG");
    ASSERT_TRUE(v.loaded);
    command(kRotateRight);
    const Frame source = firstFrame(dir.file("photo.JPG"));
    Frame turned;
    ASSERT_TRUE(applyViewTransform(source, transformTables().rotateRight, turned));
    g_script.saveChosen = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        g_script.chosenPath = chosen(c.typed);
        g_script.chosenFilter = c.filter;
        command(kSaveAs);
        EXPECT_TRUE(g_script.saveDialogs.back().offerSameFormat);
        EXPECT_EQ(narrow(g_script.saveDialogs.back().initialPath), narrow(folder() + L"\\photo"));
        EXPECT_TRUE(g_script.boxes.empty()) << "whole blocks: no edge prompt";
        EXPECT_EQ(narrow(v.message), std::string("Saved ") + c.written);
        const DecodedFile file = decodeFile(dir.file(c.written));
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_TRUE(IsEqualGUID(file.container, GUID_ContainerFormatJpeg));
        const Frame written = firstFrame(dir.file(c.written));
        ASSERT_EQ(written.width, 32);
        ASSERT_EQ(written.height, 48);
        // The turned blocks decode to the turned pixels up to the decoder's rounding.
        int worst = 0;
        for (size_t i = 0; i < written.pixels.size(); ++i)
            worst = std::max(worst, std::abs(written.pixels[i] - turned.pixels[i]));
        EXPECT_LE(worst, 4);
    }
    EXPECT_FALSE(fileExists(dir.file("copy")));
    EXPECT_NE(v.viewTransform, v.savedTransform);
}

TEST_F(SaveCommands, ExtractTheCurrentFrame) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 12u);
    for (int i = 0; i < 6; ++i) sendKey(viewer_, VK_RIGHT);
    ASSERT_EQ(v.frameIndex, 6);

    command(kExtractFrame);  // cancelled: nothing
    ASSERT_EQ(g_script.saveDialogs.size(), 1u);
    EXPECT_EQ(narrow(g_script.saveDialogs[0].initialPath), narrow(folder() + L"\\anim_frame007"));
    EXPECT_FALSE(g_script.saveDialogs[0].offerSameFormat);
    EXPECT_EQ(g_script.saveDialogs[0].owner, viewer_);
    EXPECT_TRUE(g_script.boxes.empty());

    // The name as proposed, with the "PNG" filter: the extension comes from the filter.
    command(kRotateRight);
    g_script.saveChosen = true;
    g_script.chosenPath = g_script.saveDialogs[0].initialPath;
    g_script.chosenFilter = 1;
    command(kExtractFrame);
    EXPECT_EQ(narrow(v.message), "Frame saved: anim_frame007.png");
    EXPECT_TRUE(g_script.boxes.empty());
    const Frame written = firstFrame(dir.file("anim_frame007.png"));
    Frame shown;
    ASSERT_TRUE(applyViewTransform(v.image.frames[6], v.viewTransform, shown));
    EXPECT_EQ(written.width, 6) << "written as shown: turned";
    EXPECT_EQ(written.height, 8);
    EXPECT_TRUE(written.pixels == shown.pixels);

    // A failing encode is an error box with the encoder's text.
    g_script.chosenPath = chosen("missing\\anim.png");
    command(kExtractFrame);
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_EQ(narrow(g_script.boxes[0].title), "Lumora");
    EXPECT_EQ(g_script.boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(narrow(g_script.boxes[0].text).rfind("Cannot create the output file (0x", 0), 0u)
        << narrow(g_script.boxes[0].text);
}

// Timer ticks that arrive while the save dialog is up neither move the animation nor change the
// frame written: it is the frame shown when the command was given. The animation goes on after.
TEST_F(SaveCommands, SaveAsAndExtractWhileAnimatingWriteTheFrameShown) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    ASSERT_EQ(v.image.frames.size(), 12u);
    for (int i = 0; i < 3; ++i) sendKey(viewer_, VK_RIGHT);
    ASSERT_EQ(v.frameIndex, 3);
    v.playing = true;  // as if Space had started it again on frame 3
    HWND window = viewer_;
    g_script.whileSaveDialogOpen = [window] {
        for (int i = 0; i < 5; ++i) SendMessageW(window, WM_TIMER, kFrameTimer, 0);
    };
    g_script.saveChosen = true;
    g_script.chosenFilter = 1;  // PNG
    struct Case {
        int32_t command;
        const char* file;
    } cases[] = {{kSaveAs, "saved_as.png"}, {kExtractFrame, "extracted.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        g_script.chosenPath = chosen(c.file);
        g_timerStarts = 0;
        command(c.command);
        EXPECT_EQ(v.frameIndex, 3) << "no tick advanced the animation during the dialog";
        EXPECT_TRUE(v.playing);
        EXPECT_EQ(g_timerStarts, 1) << "the animation resumes after the dialog";
        const Frame written = firstFrame(dir.file(c.file));
        EXPECT_TRUE(written.pixels == v.image.frames[3].pixels);
        EXPECT_FALSE(written.pixels == v.image.frames[4].pixels);
    }
    // Outside a dialog a tick still moves on.
    SendMessageW(viewer_, WM_TIMER, kFrameTimer, 0);
    EXPECT_EQ(v.frameIndex, 4);
}

// The host closing the viewer while a command's dialog is up: the command ends without touching
// the freed window's record and writes nothing.
TEST_F(SaveCommands, WindowDestroyedDuringTheSaveDialogEndsTheCommand) {
    for (int32_t id : {kSaveAs, kExtractFrame}) {
        ViewerWindow& v = open("save_anim12.gif", "anim.gif");
        ASSERT_TRUE(v.loaded);
        HWND window = viewer_;
        g_script.whileSaveDialogOpen = [window] { listCloseWindow(window); };
        g_script.saveChosen = true;
        g_script.chosenPath = chosen("after_close.png");
        runCommand(v, id);
        pump();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(fileExists(dir.file("after_close.png")));
        viewer_ = nullptr;
        g_script.whileSaveDialogOpen = nullptr;
    }
}

TEST_F(SaveCommands, ExtractAllFramesAsksThenWritesEveryFrame) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    const std::wstring outFolder = folder() + L"\\anim_frames";
    const std::string outDir = dir.file("anim_frames");
    const std::string question = narrow(L"Extract 12 frames as PNG into:\n" + outFolder);

    g_script.answers = {IDCANCEL};
    command(kExtractAll);
    ASSERT_EQ(g_script.boxes.size(), 1u);
    EXPECT_EQ(narrow(g_script.boxes[0].text), question);
    EXPECT_EQ(narrow(g_script.boxes[0].title), "Lumora");
    EXPECT_EQ(g_script.boxes[0].flags, static_cast<UINT>(MB_ICONQUESTION | MB_OKCANCEL));
    EXPECT_EQ(g_script.boxes[0].owner, viewer_);
    EXPECT_FALSE(fileExists(outDir)) << "cancelled: no folder";

    g_script.answers = {IDOK};
    command(kExtractAll);
    ASSERT_EQ(g_script.boxes.size(), 2u);
    EXPECT_EQ(narrow(g_script.boxes[1].text), question);
    EXPECT_EQ(narrow(v.message), narrow(L"Extracted 12 frames to " + outFolder));
    for (int i = 0; i < 12; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/anim_%03d.png", i + 1);
        SCOPED_TRACE(name);
        const DecodedFile file = decodeFile(outDir + name);
        ASSERT_EQ(file.frames.size(), 1u);
        EXPECT_TRUE(IsEqualGUID(file.container, GUID_ContainerFormatPng));
        EXPECT_TRUE(firstFrame(outDir + name).pixels == v.image.frames[static_cast<size_t>(i)].pixels);
    }
    EXPECT_FALSE(fileExists(outDir + "/anim_013.png"));
    EXPECT_FALSE(fileExists(outDir + "/anim_000.png"));
}

TEST_F(SaveCommands, ExtractAllOfASingleFrameWritesNothing) {
    ViewerWindow& v = open("save_pal16.png", "one.png");
    ASSERT_TRUE(v.loaded);
    command(kExtractAll);
    EXPECT_EQ(narrow(v.message), "This image has only one frame");
    EXPECT_TRUE(g_script.boxes.empty());
    EXPECT_FALSE(fileExists(dir.file("one_frames")));
}

// ---- The platform's own message box, answered by a helper thread.

namespace {

// What the helper saw of the box it answered.
struct SeenBox {
    bool found = false;
    std::wstring texts;  // the texts of its static controls, joined by "|"
    bool yes = false, no = false, ok = false, cancel = false;
};

BOOL CALLBACK collectStatic(HWND child, LPARAM param) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (lstrcmpiW(cls, L"Static") == 0) {
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        if (text[0]) {
            auto* out = reinterpret_cast<std::wstring*>(param);
            if (!out->empty()) *out += L"|";
            *out += text;
        }
    }
    return TRUE;
}

// Waits (up to ten seconds) for a dialog titled `title`, reads it and presses `button`.
std::thread answerBox(const wchar_t* title, int button, SeenBox& seen) {
    return std::thread([title, button, &seen] {
        for (int i = 0; i < 500; ++i) {
            HWND box = FindWindowW(L"#32770", title);
            if (box && IsWindowVisible(box)) {
                seen.found = true;
                EnumChildWindows(box, collectStatic, reinterpret_cast<LPARAM>(&seen.texts));
                seen.yes = GetDlgItem(box, IDYES) != nullptr;
                seen.no = GetDlgItem(box, IDNO) != nullptr;
                seen.ok = GetDlgItem(box, IDOK) != nullptr;
                seen.cancel = GetDlgItem(box, IDCANCEL) != nullptr;
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
                return;
            }
            Sleep(20);
        }
    });
}

}  // namespace

TEST_F(SaveCommands, PlatformMessageBoxShowsTheQuestionAndItsAnswerCounts) {
    resetDialogs();  // MessageBoxW itself
    ViewerWindow& v = open("save_pal16.png", "real.png");
    ASSERT_TRUE(v.loaded);
    const std::vector<uint8_t> original = readBytes(dir.file("real.png"));
    command(kRotateRight);

    SeenBox seen;
    std::thread helper = answerBox(L"Lumora", IDNO, seen);
    command(kSave);
    helper.join();
    ASSERT_TRUE(seen.found) << "no message box titled Lumora appeared";
    EXPECT_NE(seen.texts.find(L"Overwrite real.png with the transformed image?\nJPEG files are transformed losslessly."),
              std::wstring::npos)
        << narrow(seen.texts);
    EXPECT_TRUE(seen.yes);
    EXPECT_TRUE(seen.no);
    EXPECT_FALSE(seen.ok);
    EXPECT_FALSE(seen.cancel) << "MB_YESNO";
    EXPECT_EQ(readBytes(dir.file("real.png")), original) << "No writes nothing";
    EXPECT_NE(v.viewTransform, v.savedTransform);

}

TEST_F(SaveCommands, PlatformEdgePromptHasItsOwnTitleAndCancelShowsNoErrorBox) {
    resetDialogs();
    ViewerWindow& v = open("save_1000x750.jpg", "edge.jpg");
    ASSERT_TRUE(v.loaded);
    const std::vector<uint8_t> original = readBytes(dir.file("edge.jpg"));
    command(kRotateRight);

    SeenBox question, prompt, unexpected;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        answerBox(L"Lumora", IDYES, question).join();
        answerBox(L"Lumora - lossless JPEG", IDCANCEL, prompt).join();
        // An error box after the cancel would be titled "Lumora": close any until the command ends.
        while (!done) {
            HWND box = FindWindowW(L"#32770", L"Lumora");
            if (box && IsWindowVisible(box)) {
                unexpected.found = true;
                EnumChildWindows(box, collectStatic, reinterpret_cast<LPARAM>(&unexpected.texts));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(20);
        }
    });
    command(kSave);
    done = true;
    helper.join();
    ASSERT_TRUE(question.found);
    ASSERT_TRUE(prompt.found) << "no box titled \"Lumora - lossless JPEG\"";
    EXPECT_NE(prompt.texts.find(kEdgePrompt16x16TopBottom), std::wstring::npos) << narrow(prompt.texts);
    EXPECT_TRUE(prompt.yes && prompt.no && prompt.cancel) << "MB_YESNOCANCEL";
    EXPECT_FALSE(unexpected.found) << narrow(unexpected.texts);
    EXPECT_EQ(readBytes(dir.file("edge.jpg")), original);
    EXPECT_NE(v.viewTransform, v.savedTransform);
}

// ---- Saves on a thread of their own.

namespace {

// An event for holding a save's thread and letting it go.
class Gate {
public:
    Gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() {
        open();
        CloseHandle(event_);
    }
    void open() { SetEvent(event_); }
    // Waits (at most ten seconds, so a fault fails the test rather than hanging it).
    bool wait() const { return WaitForSingleObject(event_, 10000) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

// What a helper thread saw of the GUI thread while the save was held: SendMessageTimeout with
// 200 ms answered every time, and the window said a save runs.
struct GuiProbe {
    int answered = 0;
    int late = 0;
    int savingAnswers = 0;
    DWORD saveThread = 0;
};

// Holds each save's thread at its start until a helper has sent the window five messages, each
// given 200 ms to be answered, then lets it go.
void probeWhileSaveIsHeld(HWND window, GuiProbe& probe) {
    saveJobGate() = [window, &probe] {
        probe.saveThread = GetCurrentThreadId();
        for (int i = 0; i < 5; ++i) {
            DWORD_PTR result = 0;
            if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 200, &result)) ++probe.answered;
            else ++probe.late;
            DWORD_PTR saving = 0;
            if (SendMessageTimeoutW(window, kSavingQueryMessage, 0, 0, SMTO_NORMAL, 200, &saving) && saving == 1)
                ++probe.savingAnswers;
        }
    };
}

std::string frameFile(const std::string& folder, int frameNumber) {
    char name[32];
    snprintf(name, sizeof name, "/anim_%03d.png", frameNumber);
    return folder + name;
}

}  // namespace

// Every save command runs its work on another thread: while it is held there, the GUI thread
// answers, the window says a save runs, and the files come out as the commands write them.
TEST_F(SaveCommands, EverySaveLeavesTheGuiThreadAnswering) {
    struct Case {
        const char* name;
        const char* fixture;
        const char* file;
        int32_t command;
        bool rotateFirst;
        uint32_t filter;         // for the save dialog
        const char* written;     // the file to check ("" for none)
        const char* message;     // the status line after it landed
    };
    const Case cases[] = {
        {"save as PNG", "save_anim12.gif", "anim.gif", kSaveAs, true, 1, "as.png", "Saved as.png"},
        {"save as JPEG", "save_anim12.gif", "anim.gif", kSaveAs, false, 2, "as.jpg", "Saved as.jpg"},
        {"extract frame", "save_anim12.gif", "anim.gif", kExtractFrame, true, 1, "frame.png", "Frame saved: frame.png"},
        {"extract all", "save_anim12.gif", "anim.gif", kExtractAll, false, 1, "anim_frames/anim_012.png", ""},
        {"lossless save", "save_pal16.png", "pal16.png", kSave, true, 1, "pal16.png", "Saved"},
        {"copy", "save_pal16.png", "pal16.png", 114, false, 1, "", "Image copied to the clipboard"},
    };
    const DWORD guiThread = GetCurrentThreadId();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& v = open(c.fixture, c.file);
        ASSERT_TRUE(v.loaded);
        if (c.rotateFirst) command(kRotateRight);
        const std::vector<uint8_t> before = readBytes(dir.file(c.file));
        g_script = Script{};
        // "Overwrite?" is answered Yes, "Extract all?" OK.
        g_script.answers = c.command == kExtractAll ? std::deque<int>{IDOK} : std::deque<int>{IDYES};
        g_script.saveChosen = true;
        g_script.chosenPath = chosen(c.written);
        g_script.chosenFilter = c.filter;
        GuiProbe probe;
        probeWhileSaveIsHeld(viewer_, probe);
        // What the command writes is the frame shown, in the view shown, at the command.
        Frame shown;
        ASSERT_TRUE(applyViewTransform(v.image.frames[0], v.viewTransform, shown));
        command(c.command);

        EXPECT_NE(probe.saveThread, 0u) << "no save thread ran";
        EXPECT_NE(probe.saveThread, guiThread);
        EXPECT_EQ(probe.answered, 5);
        EXPECT_EQ(probe.late, 0) << "the GUI thread did not answer within 200 ms";
        EXPECT_EQ(probe.savingAnswers, 5) << "the window did not say a save runs";
        EXPECT_FALSE(saveRunning(v));
        if (c.message[0]) {
            EXPECT_EQ(narrow(v.message), c.message);
        }
        if (c.command == kExtractAll) {
            EXPECT_EQ(narrow(v.message), narrow(L"Extracted 12 frames to " + folder() + L"\\anim_frames"));
            for (int i = 1; i <= 12; ++i)
                EXPECT_TRUE(firstFrame(frameFile(dir.file("anim_frames"), i)).pixels ==
                            v.image.frames[static_cast<size_t>(i - 1)].pixels)
                    << i;
        } else if (c.command == kSave) {
            EXPECT_NE(readBytes(dir.file(c.file)), before);
            EXPECT_TRUE(firstFrame(dir.file(c.file)).pixels == shown.pixels) << "the reload shows the turned file";
            EXPECT_EQ(v.viewTransform, v.savedTransform);
        } else if (c.filter == 2) {
            const Frame jpeg = firstFrame(dir.file(c.written));
            EXPECT_EQ(jpeg.width, shown.width);
            EXPECT_EQ(jpeg.height, shown.height);
        } else if (c.written[0]) {
            EXPECT_TRUE(firstFrame(dir.file(c.written)).pixels == shown.pixels);
        }
        if (c.written[0]) {
            EXPECT_FALSE(fileExists(dir.file(std::string(c.written) + ".lm~tmp")));
        }
        saveJobGate() = nullptr;
        listCloseWindow(viewer_);
        viewer_ = nullptr;
    }
}

// While a save runs, the save commands wait (grayed, refused with a message); Esc stops "Extract
// all frames" between frames: the frames written stay, the one in hand and the rest are not
// written, no temporary file is left, and the status line says so. Esc does not reach Lister.
TEST_F(SaveCommands, EscDuringExtractAllKeepsTheFramesWrittenAndSaysSo) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    const std::string outDir = dir.file("anim_frames");
    // The third frame's file is held as it is moved into place until Esc has been pressed.
    static Gate thirdWritten, escPressed;
    static std::atomic<int> moves{0};
    moves = 0;
    static FileOperations ops;
    ops = platformFileOperations();
    ops.moveReplacing = [](const std::wstring& from, const std::wstring& to, uint32_t& error) {
        const bool moved = platformFileOperations().moveReplacing(from, to, error);
        if (++moves == 3) {
            thirdWritten.open();
            escPressed.wait();
        }
        return moved;
    };
    setFileOperations(&ops);
    g_script.answers = {IDOK};
    runCommand(v, kExtractAll);
    // The GUI thread runs on while the save works: it pumps until the third frame is written.
    ASSERT_TRUE(thirdWritten.wait());
    pump();
    EXPECT_TRUE(saveRunning(v));
    EXPECT_EQ(narrow(v.message), "") << "no result yet";
    runCommand(v, kExtractFrame);  // refused while the save runs
    pump();
    EXPECT_TRUE(g_script.saveDialogs.empty());
    EXPECT_EQ(narrow(v.message), "Still saving");
    EXPECT_TRUE(saveGrayed());
    listerKeys().clear();
    sendKey(viewer_, VK_ESCAPE);
    escPressed.open();
    ASSERT_TRUE(waitForSave(viewer_));
    setFileOperations(nullptr);

    for (const ListerKey& key : listerKeys()) EXPECT_NE(key.wParam, static_cast<WPARAM>(VK_ESCAPE)) << "Esc went to Lister";
    EXPECT_EQ(narrow(v.message), narrow(L"Extraction cancelled: 3 of 12 frames written to " + folder() + L"\\anim_frames"));
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fileExists(frameFile(outDir, i)), i <= 3);
        EXPECT_FALSE(fileExists(frameFile(outDir, i) + ".lm~tmp"));
    }
    EXPECT_TRUE(firstFrame(frameFile(outDir, 3)).pixels == v.image.frames[2].pixels);
    // Without a save running, Esc goes to Lister again.
    listerKeys().clear();
    sendKey(viewer_, VK_ESCAPE);
    ASSERT_FALSE(listerKeys().empty());
    EXPECT_EQ(listerKeys()[0].wParam, static_cast<WPARAM>(VK_ESCAPE));
}

// The host closes the window while "Save as" is writing: the close does not wait for it, the old
// target stays until the new one is complete, and then the new one is there, whole, with no
// temporary file; a save that fails after its window has gone is logged.
TEST_F(SaveCommands, ClosingDuringSaveAsLeavesACompleteTargetAndNoTemporaryFile) {
    ViewerWindow& v = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(v.loaded);
    for (int i = 0; i < 4; ++i) sendKey(viewer_, VK_RIGHT);
    command(kRotateRight);
    Frame shown;
    ASSERT_TRUE(applyViewTransform(v.image.frames[4], v.viewTransform, shown));
    const std::string target = dir.file("closing.png");
    writeText(target, "the old picture");
    static Gate held;
    saveJobGate() = [] { held.wait(); };
    g_script.saveChosen = true;
    g_script.chosenPath = chosen("closing.png");
    g_script.chosenFilter = 1;
    runCommand(v, kSaveAs);
    pump();
    ASSERT_TRUE(saveRunning(v));
    const int running = runningDetachedJobs();
    EXPECT_GE(running, 1);

    HWND window = viewer_;
    listCloseWindow(window);  // returns while the save is still held
    viewer_ = nullptr;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(runningDetachedJobs(), running) << "the save goes on without its window";
    const std::vector<uint8_t> old = readBytes(target);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the old picture") << "the old target until the new one is whole";

    held.open();
    for (int i = 0; i < 1000 && runningDetachedJobs() > 0; ++i) Sleep(10);
    ASSERT_EQ(runningDetachedJobs(), 0);
    EXPECT_TRUE(firstFrame(target).pixels == shown.pixels) << "the frame shown at the command, written whole";
    EXPECT_FALSE(fileExists(target + ".lm~tmp"));

    // A save that fails with nobody to tell: its failure goes to the log in the temporary folder.
    wchar_t savedTmp[MAX_PATH] = {};
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", folder().c_str());
    ViewerWindow& again = open("save_anim12.gif", "anim.gif");
    ASSERT_TRUE(again.loaded);
    saveJobGate() = [] { held.wait(); };  // the gate is open by now: nothing waits
    g_script.chosenPath = chosen("missing\\nowhere.png");
    runCommand(again, kSaveAs);
    listCloseWindow(viewer_);
    viewer_ = nullptr;
    for (int i = 0; i < 1000 && runningDetachedJobs() > 0; ++i) Sleep(10);
    if (hadTmp) SetEnvironmentVariableW(L"TMP", savedTmp);
    const std::vector<uint8_t> log = readBytes(dir.file("LumoraWLX.log"));
    const std::wstring text(reinterpret_cast<const wchar_t*>(log.data()), log.size() / sizeof(wchar_t));
    EXPECT_NE(text.find(L"Save failed " + chosen("missing\\nowhere.png") + L": Cannot create the output file (0x8007"),
              std::wstring::npos)
        << narrow(text);
}
