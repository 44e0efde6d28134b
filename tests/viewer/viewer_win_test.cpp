// The viewer window's input and commands from inside: windows made by the same code the plugin
// exports (linked into the test), their ViewerWindow read back, and the pop-up menus and the
// animation timer replaced by recording fakes so that the real menus can be read and the timer
// periods seen without waiting.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/clipboard.h"
#include "viewer/loader_win.h"
#include "viewer/open_win.h"
#include "viewer/save_job_win.h"
#include "viewer/settings.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// One menu item as the platform holds it.
struct MenuLine {
    std::wstring text;
    UINT id = 0;
    bool separator = false, grayed = false, checked = false;
    std::vector<MenuLine> children;
};

// Copies the menu into plain values, sub-menus by recursion, so that a test can look at it after
// the handle is gone. An item that cannot be read is skipped, which moves the later ones up by one
// index.
std::vector<MenuLine> readMenu(HMENU menu) {
    std::vector<MenuLine> lines;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info{};
        // The platform tells the structure's version by its size, so this is set before the call.
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        // One character less than the array holds: with the array zeroed first, even a cut text
        // ends in a null.
        info.cch = 255;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        MenuLine line;
        line.separator = (info.fType & MFT_SEPARATOR) != 0;
        line.text = text;
        // An item that opens a sub-menu is not a command, so its id is set to 0 whatever the
        // platform reports for it.
        line.id = info.hSubMenu ? 0 : info.wID;
        line.grayed = (info.fState & MFS_GRAYED) != 0;
        line.checked = (info.fState & MFS_CHECKED) != 0;
        if (info.hSubMenu) line.children = readMenu(info.hSubMenu);
        lines.push_back(line);
    }
    return lines;
}

// "-" for a separator, "text=id[ grayed][ checked]", a sub-menu as "text>{...}".
std::wstring describe(const std::vector<MenuLine>& lines) {
    std::wstring out;
    // A sub-menu is recognised by its children, so one without items would read as "text=0". The
    // grayed and checked states are written for plain items, not for an item that has children.
    for (const MenuLine& l : lines) {
        if (!out.empty()) out += L"|";
        if (l.separator) out += L"-";
        else if (!l.children.empty()) out += l.text + L">{" + describe(l.children) + L"}";
        else out += l.text + L"=" + std::to_wstring(l.id) + (l.grayed ? L" grayed" : L"") + (l.checked ? L" checked" : L"");
    }
    return out;
}

std::string narrow(const std::wstring& w) { return toUtf8(w); }

// What the fakes saw.
struct Recorded {
    struct Menu {
        std::vector<MenuLine> lines;
        UINT flags = 0;
        int x = 0, y = 0;
        HWND owner = nullptr;
    };
    std::vector<Menu> menus;
    int menuChoice = 0;  // id the fake menu returns
    std::vector<UINT> timerPeriods;
    int timerKills = 0;
};
// The fakes get no test object among their parameters, so they record into this global. SetUp
// replaces it with an empty one, which also sets menuChoice back to 0, a dismissed menu.
Recorded g_recorded;

// Stands in for the blocking pop-up: it copies the menu while the handle is certainly alive and
// returns at once with the id the test chose beforehand. That choice stays in force for later
// menus until the test changes it.
int fakeTrackMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
    g_recorded.menus.push_back({readMenu(menu), flags, x, y, owner});
    return g_recorded.menuChoice;
}
// No timer is started, so no tick comes from here; the tests send WM_TIMER themselves.
void fakeSetFrameTimer(HWND, UINT periodMs) { g_recorded.timerPeriods.push_back(periodMs); }
void fakeKillFrameTimer(HWND) { ++g_recorded.timerKills; }

// Reads the value back from the file itself, so a setting changed in memory but not written is
// noticed. A missing key gives an empty string, which matches none of the values expected here.
std::wstring iniText(const std::string& folder, const wchar_t* key) {
    wchar_t text[64] = {};
    GetPrivateProfileStringW(L"Viewer", key, L"", text, 64, widePath(folder + "/Lumora.ini").c_str());
    return text;
}

// Takes client coordinates and converts them, because WM_MOUSEWHEEL carries screen coordinates,
// unlike the mouse button messages. The casts through short keep the sign within 16 bits: a delta
// of -120 travels as 0xFF88 and is read back as -120.
void wheelAt(HWND window, int x, int y, int delta) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y))));
}

// In screen coordinates, the same ones in which a pop-up menu is placed.
POINT windowCentre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// GoogleTest makes a new object of this class for each test. SetUp must run before a window is
// opened, since it points the viewer at the settings file in dir and puts the recording fakes in
// place.
class ViewerInput : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        // Kept before the fakes go in. TearDown puts back the whole set, so clipboard calls that a
        // test replaces are undone too.
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {fakeTrackMenu, fakeSetFrameTimer, fakeKillFrameTimer};
        g_recorded = Recorded{};
    }
    // Runs after the test body has returned, when its local Lister is already destroyed, so the
    // fakes are still in place while that window goes away.
    void TearDown() override { viewerPlatformCalls() = saved_; }

    // Waits for the load before returning, so that the caller can read the window's state at once.
    // The result of the wait is dropped; callers check just the handle.
    HWND open(const Lister& lister, const std::string& path) {
        HWND w = listLoadW(lister.get(), widePath(path).c_str());
        waitForLoad(w);
        return w;
    }
    // A copy of a fixture in the test's folder, so the test may replace the file under the viewer.
    std::string copyOf(const std::string& fixture, const std::string& name) {
        const std::string target = dir.file(name);
        writeBytes(target, readBytes(generatedFixture(fixture)));
        return target;
    }
    // The point is in screen coordinates. The default of -1, -1 is what Windows sends when the
    // menu is asked for from the keyboard.
    void contextMenu(HWND window, int x = -1, int y = -1) {
        SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window),
                     MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y))));
        pump();
    }

    TempDir dir;

private:
    ViewerPlatformCalls saved_{};
};

}  // namespace

TEST_F(ViewerInput, ContextMenuItemsOrderAndStatesFromTheRealMenu) {
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);

    contextMenu(viewer);  // from the keyboard: the centre of the window
    ASSERT_EQ(g_recorded.menus.size(), 1u);
    // Refers into the vector of records, so it may be used only until the next menu is recorded:
    // push_back can move the elements.
    const Recorded::Menu& first = g_recorded.menus[0];
    // TPM_RETURNCMD makes the real call return the chosen id instead of sending WM_COMMAND; this
    // is why the value the fake returns acts as the user's choice.
    EXPECT_EQ(first.flags, static_cast<UINT>(TPM_RETURNCMD | TPM_RIGHTBUTTON));
    EXPECT_EQ(first.owner, viewer);
    const POINT centre = windowCentre(viewer);
    EXPECT_EQ(first.x, centre.x);
    EXPECT_EQ(first.y, centre.y);
    // The tab parts an item's label from its key. Saving is grayed because the view is still the
    // picture's own, and extracting all frames because there is just one.
    EXPECT_EQ(narrow(describe(first.lines)),
              narrow(L"Rotate left\tL=101|Rotate right\tR=102|Flip horizontally\tH=103|Flip vertically\tV=104|-|"
                     L"Save (lossless)\tCtrl+S=105 grayed|Save as...\tCtrl+Shift+S=106|"
                     L"Extract current frame...\tE=107|Extract all frames\tCtrl+E=108 grayed|"
                     L"Batch convert folder>{to PNG=116|to JPEG=117|to BMP=118|to TIFF=119}|Copy image\tCtrl+C=114|"
                     L"Crop losslessly=128 grayed|-|"
                     L"Details / Exif\tI=109|Show transparency\tT=110 checked|Color management (ICC)\tC=111 checked|"
                     L"Pixel values\tX=126|Fit to window\tF=112|Actual size (100%)\tA=113|Zoom 200%\t2=123|Zoom 300%\t3=124|"
                     L"Zoom 400%\t4=125|-|Help\tF1=115"));

    // A right click arrives at its screen point; the chosen commands run.
    g_recorded.menuChoice = 109;
    contextMenu(viewer, 37, 58);
    EXPECT_EQ(g_recorded.menus.back().x, 37);
    EXPECT_EQ(g_recorded.menus.back().y, 58);
    EXPECT_TRUE(stateOf(viewer).detailsShown);
    g_recorded.menuChoice = 110;
    contextMenu(viewer);
    EXPECT_FALSE(stateOf(viewer).checkerboard);
    // The switch is written to the settings file as soon as it is made, before the window closes.
    EXPECT_EQ(iniText(dir.path(), L"Checkerboard"), L"0");
    // Needed because the fake would otherwise return 110 again and turn the checkerboard back on.
    g_recorded.menuChoice = 0;  // dismissed
    contextMenu(viewer);
    const std::vector<MenuLine>& now = g_recorded.menus.back().lines;
    // Indexes count from 0 and include separators, and the sub-menu counts as one entry: details
    // are at 13, transparency at 14, colour management at 15. The size is asserted first so that
    // these indexes are in range.
    ASSERT_EQ(now.size(), 24u);
    EXPECT_TRUE(now[13].checked) << "details shown";
    EXPECT_FALSE(now[14].checked) << "checkerboard off";
    EXPECT_TRUE(now[15].checked);

    // An animation adds "Play animation", checked while it plays, and enables "Extract all frames".
    listCloseWindow(viewer);
    viewer = open(lister, generatedFixture("plugin_three.gif"));
    ASSERT_NE(viewer, nullptr);
    contextMenu(viewer);
    // A copy rather than a reference, since more menus are recorded further down.
    std::vector<MenuLine> anim = g_recorded.menus.back().lines;
    // One more than for a single picture: the animation item comes in at 22, after the zoom items,
    // and moves the last separator to 23 and Help to 24.
    ASSERT_EQ(anim.size(), 25u);
    EXPECT_FALSE(anim[8].grayed);
    EXPECT_EQ(narrow(anim[22].text), narrow(L"Play animation\tSpace"));
    EXPECT_EQ(anim[22].id, 122u);
    EXPECT_TRUE(anim[22].checked);
    EXPECT_TRUE(anim[23].separator);
    g_recorded.menuChoice = 122;  // pause through the menu
    contextMenu(viewer);
    EXPECT_FALSE(stateOf(viewer).playing);
    g_recorded.menuChoice = 0;
    contextMenu(viewer);
    EXPECT_FALSE(g_recorded.menus.back().lines[22].checked);
    listCloseWindow(viewer);
}

// What counts is the resulting view, not the number of edits: turns and flips that cancel each
// other out leave nothing to save.
TEST_F(ViewerInput, SaveLosslessIsGrayedUntilTheViewDiffersFromThePicture) {
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    // Opens the menu anew for each question, since the states are those at the moment of opening.
    // The choice is 0 throughout this test, so asking runs no command. Index 5 is the lossless
    // save.
    const auto saveGrayed = [&] {
        contextMenu(viewer);
        return g_recorded.menus.back().lines.at(5).grayed;
    };
    EXPECT_TRUE(saveGrayed()) << "right after loading";
    sendKey(viewer, 'R');
    EXPECT_FALSE(saveGrayed()) << "after one rotation";
    // A quarter turn swaps the sides of the 100 x 50 picture.
    EXPECT_EQ(stateOf(viewer).displayWidth, 50);
    EXPECT_EQ(stateOf(viewer).displayHeight, 100);
    sendKey(viewer, 'R');
    sendKey(viewer, 'R');
    EXPECT_FALSE(saveGrayed()) << "after three";
    sendKey(viewer, 'R');
    EXPECT_TRUE(saveGrayed()) << "four rotations come back to the picture's own view";
    sendKey(viewer, 'H');
    EXPECT_FALSE(saveGrayed());
    sendKey(viewer, 'H');
    EXPECT_TRUE(saveGrayed());
    sendKey(viewer, 'L');  // rotate left then right: back again
    // VK_OEM_6 is the ] key on a US keyboard; it turns right and so undoes the L before it.
    sendKey(viewer, VK_OEM_6);
    EXPECT_TRUE(saveGrayed());
    EXPECT_EQ(stateOf(viewer).displayWidth, 100);
    listCloseWindow(viewer);
}

// The B key opens the conversions on their own, with the ids 116 to 119 that the context menu's
// sub-menu uses but with labels that can be understood without a parent item.
TEST_F(ViewerInput, BatchMenuAtTheWindowCentre) {
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    listerKeys().clear();
    sendKey(viewer, 'B');
    ASSERT_EQ(g_recorded.menus.size(), 1u);
    const Recorded::Menu& menu = g_recorded.menus[0];
    // Without TPM_RIGHTBUTTON, unlike the context menu.
    EXPECT_EQ(menu.flags, static_cast<UINT>(TPM_RETURNCMD));
    const POINT centre = windowCentre(viewer);
    EXPECT_EQ(menu.x, centre.x);
    EXPECT_EQ(menu.y, centre.y);
    EXPECT_EQ(narrow(describe(menu.lines)), "Convert folder to PNG=116|Convert folder to JPEG=117|"
                                            "Convert folder to BMP=118|Convert folder to TIFF=119");
    sendKey(viewer, 'B', true);  // Ctrl+B belongs to the host
    EXPECT_EQ(g_recorded.menus.size(), 1u);
    ASSERT_EQ(listerKeys().size(), 1u);
    EXPECT_EQ(listerKeys()[0].wParam, static_cast<WPARAM>('B'));
    listCloseWindow(viewer);
}

TEST_F(ViewerInput, AnimationTimerFollowsTheFrameDelaysWithA20MsFloor) {
    Lister lister(200, 150);
    HWND viewer = open(lister, generatedFixture("plugin_three.gif"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    ASSERT_EQ(v.image.frames.size(), 3u);
    EXPECT_TRUE(v.playing) << "an animation plays from its load";
    // The load itself sets the first period, from frame 0's delay. The other two frames have 100
    // and 250 ms.
    EXPECT_EQ(g_recorded.timerPeriods, (std::vector<UINT>{30}));

    // Each tick shows the next frame and sets the timer to that frame's delay; it loops.
    const auto tick = [&] { SendMessageW(viewer, WM_TIMER, kFrameTimer, 0); };
    tick();
    EXPECT_EQ(v.frameIndex, 1);
    tick();
    EXPECT_EQ(v.frameIndex, 2);
    tick();
    EXPECT_EQ(v.frameIndex, 0);
    EXPECT_EQ(g_recorded.timerPeriods, (std::vector<UINT>{30, 100, 250, 30}));

    // Space pauses: the timer is killed and a late tick changes nothing but kills it again.
    tick();
    ASSERT_EQ(v.frameIndex, 1);
    // Taken as a starting point because the load and the ticks before may have killed timers too;
    // only the difference matters below.
    const int kills = g_recorded.timerKills;
    sendKey(viewer, VK_SPACE);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(g_recorded.timerKills, kills + 1);
    tick();
    EXPECT_EQ(v.frameIndex, 1);
    EXPECT_EQ(g_recorded.timerKills, kills + 2);
    // The five are 30 from the load and 100, 250, 30, 100 from the four ticks. The late tick added
    // none.
    EXPECT_EQ(g_recorded.timerPeriods.size(), 5u) << "no timer while paused";
    // Space again resumes from the frame shown, with its delay.
    sendKey(viewer, VK_SPACE, true);  // Ctrl+Space acts as Space
    EXPECT_TRUE(v.playing);
    EXPECT_EQ(v.frameIndex, 1);
    // The sixth entry comes from resuming: frame 1 gets its full 100 ms again.
    EXPECT_EQ(g_recorded.timerPeriods, (std::vector<UINT>{30, 100, 250, 30, 100, 100}));
    tick();
    EXPECT_EQ(v.frameIndex, 2);

    // Delays of 0 and 10 ms play at 20 ms per frame; 100 ms at 100 ms.
    v.image.frames[0].delayMs = 0;
    v.image.frames[1].delayMs = 10;
    v.image.frames[2].delayMs = 100;
    g_recorded.timerPeriods.clear();
    // Frame 2 is shown at this point, so the three ticks show frames 0, 1 and 2, and the periods
    // follow in that order: 0 and 10 are raised to 20, 100 stays.
    tick();
    tick();
    tick();
    EXPECT_EQ(g_recorded.timerPeriods, (std::vector<UINT>{20, 20, 100}));

    // Stepping stops the playback.
    sendKey(viewer, VK_RIGHT);
    EXPECT_FALSE(v.playing);
    // A step from frame 2, the last one, wraps to the first.
    EXPECT_EQ(v.frameIndex, 0);
    listCloseWindow(viewer);
}

TEST_F(ViewerInput, StepsWrapKeepTheViewAndSingleFramesIgnoreThem) {
    Lister lister(200, 150);
    HWND viewer = open(lister, generatedFixture("plugin_three.gif"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    sendKey(viewer, 'R');
    const ViewTransform rotated = v.viewTransform;
    // Makes sure the rotation took effect; otherwise the later check that the view stays would
    // prove nothing.
    EXPECT_NE(rotated, v.savedTransform);
    struct Step {
        UINT key;
        int32_t frame;
    };
    // Each row starts from the frame the row before left. Left from 0 wraps to 2 and Right from 2
    // wraps to 0; Page Down (VK_NEXT) and Page Up (VK_PRIOR) step like Right and Left.
    const Step steps[] = {{VK_HOME, 0}, {VK_LEFT, 2}, {VK_RIGHT, 0}, {VK_RIGHT, 1}, {VK_END, 2},
                          {VK_NEXT, 0}, {VK_PRIOR, 2}, {VK_HOME, 0}, {VK_END, 2}, {VK_RIGHT, 0}};
    for (const Step& s : steps) {
        sendKey(viewer, s.key);
        EXPECT_EQ(v.frameIndex, s.frame) << "key 0x" << std::hex << s.key;
        EXPECT_FALSE(v.playing);
    }
    EXPECT_EQ(v.viewTransform, rotated) << "the view transform stays";
    // The 40 x 30 frames with their sides swapped by the quarter turn.
    EXPECT_EQ(v.displayWidth, 30);
    EXPECT_EQ(v.displayHeight, 40);
    listCloseWindow(viewer);

    // The animation's load has already set a timer, so the single picture is checked by the count
    // not growing rather than by its being zero.
    const size_t timers = g_recorded.timerPeriods.size();
    viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& single = stateOf(viewer);
    listerKeys().clear();
    for (UINT key : std::vector<UINT>{VK_SPACE, VK_LEFT, VK_RIGHT, VK_HOME, VK_END}) sendKey(viewer, key);
    EXPECT_EQ(single.frameIndex, 0);
    EXPECT_FALSE(single.playing);
    EXPECT_EQ(g_recorded.timerPeriods.size(), timers) << "no timer for a single picture";
    EXPECT_TRUE(listerKeys().empty()) << "not passed to the host either";
    listCloseWindow(viewer);
}

// One notch is worth three lines over the panel and a factor of 1.2 in zoom elsewhere. The panel
// takes the wheel by the pointer's position, not by the keyboard focus.
TEST_F(ViewerInput, WheelOverTheDetailsScrollsOnlyWhileThePanelIsShown) {
    Lister lister(800, 400);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    const double zoom0 = v.zoom;

    wheelAt(viewer, 100, 200, WHEEL_DELTA);  // panel hidden: zooms wherever the mouse is
    EXPECT_DOUBLE_EQ(v.zoom, zoom0 * 1.2);
    EXPECT_EQ(v.detailsScroll, 0);

    sendKey(viewer, 'I');
    ASSERT_TRUE(v.detailsShown);
    // The scroll position stops at the last line's index, so with more than 4 lines the first
    // notch can move its full 3.
    ASSERT_GT(v.detailsLines.size(), 4u);
    const double zoom1 = v.zoom;
    wheelAt(viewer, 100, 200, -WHEEL_DELTA);
    EXPECT_EQ(v.detailsScroll, 3);
    wheelAt(viewer, 639, 10, -WHEEL_DELTA);  // the last column of the 640 pixels at 96 DPI
    // Two notches ask for 3 + 3 = 6, but a panel of 5 lines would stop at 4, so the expected value
    // is limited in the same way.
    EXPECT_EQ(v.detailsScroll, static_cast<int32_t>(std::min<size_t>(6, v.detailsLines.size() - 1)));
    // Twenty notches ask for 60 lines, which is enough to reach the last line and then come back
    // to the first as long as the panel has no more than 61.
    for (int i = 0; i < 20; ++i) wheelAt(viewer, 5, 5, -WHEEL_DELTA);
    EXPECT_EQ(v.detailsScroll, static_cast<int32_t>(v.detailsLines.size()) - 1) << "at most the last line";
    for (int i = 0; i < 20; ++i) wheelAt(viewer, 5, 5, WHEEL_DELTA);
    EXPECT_EQ(v.detailsScroll, 0);
    EXPECT_DOUBLE_EQ(v.zoom, zoom1) << "no zoom over the panel";

    // The panel covers columns 0 to 639, so 640 is the first one beside it.
    wheelAt(viewer, 640, 200, -WHEEL_DELTA);  // beside the panel: zooms
    EXPECT_DOUBLE_EQ(v.zoom, zoom1 / 1.2);
    EXPECT_EQ(v.detailsScroll, 0);

    wheelAt(viewer, 100, 200, -WHEEL_DELTA);
    sendKey(viewer, 'I');  // hidden again: the scroll position stays, the wheel zooms
    EXPECT_FALSE(v.detailsShown);
    // This 3 comes from the one notch made just before hiding. The wheel below must leave it
    // alone, since it zooms now.
    EXPECT_EQ(v.detailsScroll, 3);
    const double zoom2 = v.zoom;
    wheelAt(viewer, 100, 200, WHEEL_DELTA);
    EXPECT_DOUBLE_EQ(v.zoom, zoom2 * 1.2);
    EXPECT_EQ(v.detailsScroll, 3);
    listCloseWindow(viewer);
}

// Switching colour management decodes the file again, but the view and the frame belong to the
// user and outlive that. The file is replaced twice under the open window to see what happens when
// the new content no longer fits the old state.
TEST_F(ViewerInput, ColorManagementReloadKeepsTheRotatedViewAndAFrameInRange) {
    Lister lister(300, 200);
    const std::string file = copyOf("plugin_three.gif", "switch.gif");
    HWND viewer = open(lister, file);
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    // Nothing has been written to this test's settings file yet, so this is the default. The three
    // presses of C below therefore give off, on, off.
    ASSERT_TRUE(v.colorManagement);
    sendKey(viewer, VK_END);  // frame 2, paused
    sendKey(viewer, 'R');
    const ViewTransform rotated = v.viewTransform;
    ASSERT_NE(rotated, v.savedTransform);

    sendKey(viewer, 'C');
    ASSERT_TRUE(waitForLoad(viewer));  // the reload runs on the window's worker
    EXPECT_FALSE(v.colorManagement);
    EXPECT_EQ(iniText(dir.path(), L"ColorManagement"), L"0");
    EXPECT_EQ(v.viewTransform, rotated) << "still rotated";
    // The picture counts as modified while the two transforms differ, so the saved one must not
    // take over the rotation during the reload.
    EXPECT_EQ(v.savedTransform, ViewTransform::Identity) << "and still marked modified";
    EXPECT_EQ(v.frameIndex, 2);
    EXPECT_EQ(v.displayWidth, 30);
    EXPECT_EQ(v.displayHeight, 40);
    EXPECT_EQ(narrow(v.message), "Color management off");
    ASSERT_NE(v.displayBits, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(v.displayBits)[0], 255) << "blue: the frame shown is still frame 2";

    // The file now holds a single picture: the reload shows its only frame.
    writeBytes(file, readBytes(generatedFixture("plugin_quads.png")));
    sendKey(viewer, 'C');
    ASSERT_TRUE(waitForLoad(viewer));
    EXPECT_TRUE(v.colorManagement);
    EXPECT_EQ(iniText(dir.path(), L"ColorManagement"), L"1");
    // Index 2 would lie past the end of a single frame, so it has to fall back to 0. The rotation
    // is kept and now turns the 100 x 50 picture into 50 x 100.
    ASSERT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.frameIndex, 0);
    EXPECT_EQ(v.viewTransform, rotated);
    EXPECT_EQ(v.displayWidth, 50);
    EXPECT_EQ(v.displayHeight, 100);
    EXPECT_EQ(narrow(v.message), "Color management on (ICC profiles converted to sRGB)");

    // A reload that fails keeps the picture; the switch's message replaces the failure's.
    writeBytes(file, readBytes(generatedFixture("plugin_broken.png")));
    sendKey(viewer, 'C');
    // The wait succeeds although the load fails: it tells that the load has ended, not that it
    // worked.
    ASSERT_TRUE(waitForLoad(viewer));
    // The switch itself is not taken back by the failure; just the picture stays as it was, still
    // with its one frame and its turned width of 50.
    EXPECT_FALSE(v.colorManagement);
    EXPECT_EQ(v.image.frames.size(), 1u);
    EXPECT_EQ(v.displayWidth, 50);
    EXPECT_FALSE(v.loadError.empty());
    EXPECT_EQ(narrow(v.message), "Color management off");
    listCloseWindow(viewer);
}

// Calls loadPage directly, so its result and the new state can be read without waiting. Unlike the
// reload after a colour management switch, a successful loadPage does not carry the view or the
// frame over.
TEST_F(ViewerInput, FailedLoadKeepsThePictureAndSaysWhy) {
    Lister lister(300, 200);
    const std::string file = copyOf("plugin_three.gif", "later.gif");
    HWND viewer = open(lister, file);
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    // Moves to frame 1 and, with the next key, turns the view, so that a failed load that reset
    // either one would be noticed.
    sendKey(viewer, VK_RIGHT);
    sendKey(viewer, 'L');
    const ViewTransform view = v.viewTransform;
    writeBytes(file, readBytes(generatedFixture("plugin_broken.png")));
    EXPECT_FALSE(loadPage(v, 0));
    EXPECT_EQ(v.frameIndex, 1);
    EXPECT_EQ(v.viewTransform, view);
    EXPECT_EQ(v.image.frames.size(), 3u);
    EXPECT_TRUE(v.loaded);
    ASSERT_FALSE(v.loadError.empty());
    // The message names the file without its folder. The reason is checked for being non-empty
    // first, or the comparison could pass with nothing after the colon.
    EXPECT_EQ(narrow(v.message), narrow(L"Cannot display later.gif: " + v.loadError));

    // A successful load starts afresh: upright, frame 0, details for frame 0, playing.
    writeBytes(file, readBytes(generatedFixture("plugin_three.gif")));
    // Set by hand to a value other than 0, so that the reset by the load can be seen.
    v.detailsScroll = 5;
    g_recorded.timerPeriods.clear();
    EXPECT_TRUE(loadPage(v, 0));
    EXPECT_EQ(v.frameIndex, 0);
    EXPECT_EQ(v.viewTransform, v.savedTransform);
    EXPECT_EQ(v.detailsScroll, 0);
    EXPECT_FALSE(v.detailsLines.empty());
    EXPECT_TRUE(v.playing);
    EXPECT_EQ(g_recorded.timerPeriods, (std::vector<UINT>{30}));
    listCloseWindow(viewer);
}

TEST_F(ViewerInput, ZoomKeysAndTheirCtrlRules) {
    Lister lister(400, 400);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    listerKeys().clear();
    sendKey(viewer, '2');
    EXPECT_EQ(v.zoom, 2.0);
    // The modes are 0 for shrink-only, 1 for fitting and 2 for a manual zoom. Choosing a zoom by
    // key leaves the fitting modes.
    EXPECT_EQ(v.fitMode, 2);
    sendKey(viewer, '3', true);  // Ctrl+3: the host's
    EXPECT_EQ(v.zoom, 2.0);
    sendKey(viewer, VK_OEM_PLUS, true);  // Ctrl++ zooms like +
    // One key step is a factor of 1.25, from 2.0 to 2.5 and back, not the wheel's 1.2.
    EXPECT_DOUBLE_EQ(v.zoom, 2.5);
    sendKey(viewer, VK_SUBTRACT);
    EXPECT_DOUBLE_EQ(v.zoom, 2.0);
    sendKey(viewer, '4');
    EXPECT_EQ(v.zoom, 4.0);
    sendKey(viewer, 'A');
    EXPECT_EQ(v.zoom, 1.0);
    // Stored as a whole percentage: the factor 1.0 is written as 100.
    EXPECT_EQ(iniText(dir.path(), L"ZoomPercent"), L"100");
    sendKey(viewer, 'F');  // manual goes to shrink-only
    EXPECT_EQ(v.fitMode, 0);
    sendKey(viewer, 'F');
    EXPECT_EQ(v.fitMode, 1);
    // The 100 x 50 picture in a 400 x 400 window: the width allows 4 and the height 8, and the
    // smaller one is taken so that the whole picture is visible.
    EXPECT_EQ(v.zoom, 4.0);
    EXPECT_EQ(iniText(dir.path(), L"FitMode"), L"1");
    sendKey(viewer, 'F', true);
    EXPECT_EQ(v.fitMode, 1);
    // Ctrl++ was handled by the viewer, so just Ctrl+3 and Ctrl+F are among the keys handed on, in
    // the order they were pressed.
    ASSERT_EQ(listerKeys().size(), 2u);
    EXPECT_EQ(listerKeys()[0].wParam, static_cast<WPARAM>('3'));
    EXPECT_EQ(listerKeys()[1].wParam, static_cast<WPARAM>('F'));

    // Double click: 100 % at the mouse; again at manual 100 %: back to fitting.
    SendMessageW(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(200, 200));
    EXPECT_EQ(v.fitMode, 2);
    EXPECT_EQ(v.zoom, 1.0);
    SendMessageW(viewer, WM_LBUTTONDBLCLK, 0, MAKELPARAM(200, 200));
    EXPECT_EQ(v.fitMode, 1);
    EXPECT_EQ(v.zoom, 4.0);

    sendKey(viewer, VK_F1);
    EXPECT_TRUE(v.helpShown);
    // F1 works as a switch with or without Ctrl, so this press closes the help again.
    sendKey(viewer, VK_F1, true);
    EXPECT_FALSE(v.helpShown);
    listCloseWindow(viewer);
}

// No conversion is started. The test sets the shared counters itself and sends the two messages by
// hand: WM_APP + 1 for progress and WM_APP + 2 for the end of a run.
TEST_F(ViewerInput, BatchProgressAndFinishedMessages) {
    Lister lister(300, 200);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    v.batch->total = 10;
    v.batch->done = 3;
    SendMessageW(viewer, WM_APP + 1, 0, 0);
    EXPECT_EQ(narrow(v.message), "Converting... 3/10");

    // The finished message reads the run's counters as the workers left them.
    v.batchFolder = L"C:\\pictures\\converted_png";
    v.batch->done = 10;
    v.batch->failed = 2;
    SendMessageW(viewer, WM_APP + 2, 0, 0);
    // The first number is the successes, 10 done less 2 failed. Without failures the bracket at
    // the end is left out, as the next case shows.
    EXPECT_EQ(narrow(v.message), "Converted 8 of 10 files into C:\\pictures\\converted_png  (2 failed)");
    v.batch->failed = 0;
    SendMessageW(viewer, WM_APP + 2, 0, 0);
    EXPECT_EQ(narrow(v.message), "Converted 10 of 10 files into C:\\pictures\\converted_png");
    // A finished message of an earlier run that arrives while another runs says nothing.
    v.batch->running = true;
    v.message.clear();
    SendMessageW(viewer, WM_APP + 2, 0, 0);
    EXPECT_TRUE(v.message.empty());
    // No worker exists here that would clear the flag, so the test does it before closing the
    // window.
    v.batch->running = false;
    listCloseWindow(viewer);
}

// The rows replace the platform's clipboard calls one at a time, so that a refusal to open and a
// refusal of the data are seen separately; the last row uses the real calls throughout.
TEST_F(ViewerInput, ACopyTheClipboardRefusesSaysSoAndLeavesTheClipboardAlone) {
    Lister lister(300, 200);
    HWND viewer = open(lister, generatedFixture("plugin_halfred.png"));
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    struct Case {
        const char* name;
        BOOL(WINAPI* openClipboard)(HWND);
        HANDLE(WINAPI* setClipboardData)(UINT, HANDLE);
        const wchar_t* message;
        bool placed;
    } cases[] = {
        // Another program holds the clipboard open.
        {"held open elsewhere", [](HWND) -> BOOL { return FALSE; }, SetClipboardData, kCannotCopyText, false},
        // The clipboard does not take the data (out of memory, or the format refused).
        {"data refused", OpenClipboard, [](UINT, HANDLE) -> HANDLE { return nullptr; }, kCannotCopyText, false},
        {"taken", OpenClipboard, SetClipboardData, L"Image copied to the clipboard", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each row, so that a bitmap found afterwards comes from this row's copy.
        // It must be closed again before the key is sent, or the viewer could not open it itself.
        ASSERT_TRUE(OpenClipboard(lister.get()));
        EmptyClipboard();
        CloseClipboard();
        viewerPlatformCalls().openClipboard = c.openClipboard;
        viewerPlatformCalls().setClipboardData = c.setClipboardData;
        v.message.clear();
        // With Ctrl the C key copies; without it, it would switch colour management.
        sendKey(viewer, 'C', true);
        ASSERT_TRUE(waitForSave(viewer)) << "the bitmap is built on a thread of its own";
        EXPECT_EQ(v.message, c.message);
        // This is the real call, not the replaced one. It also shows that the viewer has closed
        // the clipboard again after the data was refused, since opening fails while another window
        // holds it.
        ASSERT_TRUE(OpenClipboard(lister.get()));
        EXPECT_EQ(GetClipboardData(CF_DIB) != nullptr, c.placed);
        CloseClipboard();
    }
    listCloseWindow(viewer);
}
