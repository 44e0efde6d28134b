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

#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "save/save_support_win.h"
#include "test_support.h"
#include "viewer/dialogs_win.h"
#include "viewer/settings.h"
#include "viewer/viewer_win.h"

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
        ASSERT_TRUE(buildTransformTables());
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {fakeTrackMenu, noTimer, noKill};
        g_script = Script{};
        dialogs() = scriptedDialogs();
    }
    void TearDown() override {
        if (viewer_) listCloseWindow(viewer_);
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
    // Runs the command and waits for the reload a lossless save starts on the window's worker.
    void command(int32_t id) {
        runCommand(stateOf(viewer_), id);
        pump();
        waitForLoad(viewer_);
    }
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
    ASSERT_NE(v.savedTransform, 0u);
    EXPECT_EQ(v.viewTransform, v.savedTransform);
    EXPECT_EQ(v.displayWidth, 4);
    const std::vector<uint8_t> original = readBytes(dir.file("orient6.tif"));
    command(kSave);
    EXPECT_EQ(narrow(v.message), "Nothing to save - rotate or flip the image first");
    EXPECT_TRUE(g_script.boxes.empty());

    // Turned left once the picture shows as stored; saving writes it as stored, upright.
    sendKey(viewer_, 'L');
    ASSERT_EQ(v.viewTransform, 0u);
    EXPECT_EQ(v.displayWidth, 8);
    g_script.answers = {IDYES};
    command(kSave);
    ASSERT_EQ(g_script.boxes.size(), 1u) << narrow(g_script.boxes.back().text);
    EXPECT_NE(readBytes(dir.file("orient6.tif")), original);
    EXPECT_EQ(narrow(v.message), "Saved");
    EXPECT_EQ(v.image.orientation, 1u);
    EXPECT_EQ(v.viewTransform, 0u);
    EXPECT_EQ(v.savedTransform, 0u);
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
    const uint32_t view = v.viewTransform;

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
    ASSERT_TRUE(applyViewTransform(v.image.frames[0], static_cast<int>(v.viewTransform), turned));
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
    ASSERT_TRUE(applyViewTransform(v.image.frames[6], static_cast<int>(v.viewTransform), shown));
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
