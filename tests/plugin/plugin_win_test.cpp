// Lumora.wlx64 end to end through its exports only, as the host uses it: a Lister-like parent
// window, ListSetDefaultParams into a private folder, ListLoadW, and the plugin window's pixels
// read back after painting.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lister_window_win.h"
#include "plugin_exports_win.h"
#include "test_support.h"

using namespace lumora::test;

namespace {

// The one place that names the library under test; the private-copy test also copies its file from
// here.
std::wstring pluginFile() { return pluginPath(); }

// The plugin's entry points from one loaded copy of the library.
struct Plugin : PluginExports {
    explicit Plugin(const std::wstring& file) : PluginExports(file) {}
    // True once the eight entry points called in these tests are resolved. It is asserted before
    // use, so a library that is absent or lacks an export fails with a message and not with a call
    // through a null pointer.
    bool complete() const { return load && loadW && close && detect && search && searchW && command && defaults; }
};

// The host's flags for fitting larger pictures, centred.
constexpr int kFitLargerCentred = lumora::kShowFitToWindow | lumora::kShowFitLargerOnly | lumora::kShowCenter;

// The library stays loaded for the whole run, as in the host.
Plugin& plugin() {
    // Loaded on the first call and shared from then on, so the library's process-wide state
    // carries over from one test to the next. SetUp therefore has to point it at a new settings
    // folder each time.
    static Plugin shared(pluginFile());
    return shared;
}

// Returns what ListLoadW returned, so null means that the load failed and the caller checks for
// it. The path is copied into a local string because the export takes a writable pointer. The wait
// comes before the return so that a capture made straight afterwards finds the picture loaded.
HWND open(Plugin& p, const Lister& lister, const std::string& path) {
    std::wstring wide = widePath(path);
    HWND w = p.loadW(lister.get(), wide.data(), kFitLargerCentred);
    lumora::waitForLoad(w);
    return w;
}

constexpr uint32_t kWhiteCell = rgb(255, 255, 255);
constexpr uint32_t kGreyCell = rgb(200, 200, 200);

// The checkerboard cell colour at window point (x, y) for a picture whose top-left is (ox, oy).
uint32_t checkerAt(int x, int y, int ox, int oy) {
    // Cells are 8 x 8 window pixels, white where column plus row is even. At (ox + 56, oy + 8) the
    // cell is 7 + 1 = 8, so white. Valid for x >= ox and y >= oy: integer division rounds towards
    // zero, so offsets -7 to 7 would all fall into cell 0.
    return (((x - ox) / 8 + (y - oy) / 8) % 2 == 0) ? kWhiteCell : kGreyCell;
}

// Counts the pixels of a rectangle that differ from the expected colour function.
template <class Expected>
int mismatches(const Shot& s, int left, int top, int right, int bottom, Expected expected) {
    // Right and bottom are exclusive, and the colour function receives window coordinates, not
    // offsets into the rectangle. A result of 0 means that the whole rectangle matches; an empty
    // rectangle gives 0 as well.
    int bad = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) bad += s.at(x, y) != expected(x, y);
    }
    return bad;
}

std::string hex(uint32_t v) {
    // The width of six is a minimum: lime prints as 00FF00, and a value with a top byte takes
    // eight digits, which still fit with the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", v);
    return text;
}

// The tests write a setting while no viewer is open, then open a new one to see its effect.
void writeIni(const std::string& folder, const wchar_t* key, const wchar_t* value) {
    WritePrivateProfileStringW(L"Viewer", key, value, widePath(folder + "/Lumora.ini").c_str());
}

int readIni(const std::string& folder, const wchar_t* key) {
    // The default of -999 stands for a missing key, which keeps "not written" apart from a stored
    // 0. The API itself returns 0 for a value that is not a number.
    return static_cast<int>(GetPrivateProfileIntW(L"Viewer", key, -999, widePath(folder + "/Lumora.ini").c_str()));
}

// Turns the wheel over the middle of the client area, so that a centred picture stays centred as
// it zooms. A delta of WHEEL_DELTA is one notch in, a negative one is a notch out.
void wheel(HWND window, int delta) {
    RECT r;
    GetClientRect(window, &r);
    POINT p{r.right / 2, r.bottom / 2};
    // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages.
    ClientToScreen(window, &p);
    // Each signed value goes through short to WORD so that its sign bits stay within its own half:
    // -120 becomes 0xFF88 in the high word. The low word of 0 says that no key or button is held.
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))),
                 MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y))));
    pump();
}

class PluginTest : public testing::Test {
protected:
    // A fatal assertion here makes the framework skip the test body, so the tests can call the
    // entry points without checking them again.
    void SetUp() override {
        ASSERT_TRUE(plugin().complete()) << "cannot load " << toNarrow(pluginFile());
        // Must come before the first open: it moves the shared library away from the folder of the
        // previous test, whose saved zoom or fit mode would otherwise decide how this test's
        // pictures open.
        plugin().useSettingsFolder(dir.path());
    }
    // Cuts each character down to one byte, so the result is faithful for ASCII text alone. That
    // is enough for menu captions and messages.
    static std::string toNarrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
    // The framework builds a new fixture object for each test, so each one starts with a folder of
    // its own and no saved settings.
    TempDir dir;
};

}  // namespace

TEST_F(PluginTest, ExportsExactlyTheListerEntryPoints) {
    // A module handle is the address at which the image is mapped, so the relative addresses in
    // its headers can be added to it directly, with no translation to file offsets.
    const auto* base = reinterpret_cast<const uint8_t*>(plugin().module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An image without exports has an address of 0 here, and the table read below would then be
    // the image's own header.
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    // The name table holds relative addresses of zero-terminated strings. The format keeps it in
    // ascending order, which is why the expected list is alphabetical and can be compared as a
    // whole: an extra, missing or renamed export fails it.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) found.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    EXPECT_EQ(found, (std::vector<std::string>{"ListCloseWindow", "ListGetDetectString", "ListGetPreviewBitmap",
                                               "ListGetPreviewBitmapW", "ListLoad", "ListLoadNext", "ListLoadNextW",
                                               "ListLoadW", "ListPrint", "ListPrintW", "ListSearchText", "ListSearchTextW",
                                               "ListSendCommand", "ListSetDefaultParams"}));
    // This counts addresses, including those exported by ordinal alone. As it equals the 14 names
    // above, there is no nameless export.
    EXPECT_EQ(exports->NumberOfFunctions, 14u);
    EXPECT_EQ(plugin().search, plugin().searchW) << "one function under both names";
}

TEST_F(PluginTest, SearchDetectCloseAndCommandsWithoutAViewer) {
    Lister lister(300, 200);
    // The answer is 1 with a real window and text and again with nulls and other flags, so it does
    // not depend on the arguments.
    EXPECT_EQ(plugin().search(lister.get(), const_cast<char*>("x"), 0), 1);
    EXPECT_EQ(plugin().searchW(nullptr, nullptr, 7), 1);
    EXPECT_EQ(plugin().command(lister.get(), 1, 0), 1) << "not a viewer window";
    EXPECT_EQ(plugin().command(nullptr, 2, 0), 1);

    struct Case {
        int buffer;
        size_t length;
    };
    // The full string has 1466 characters and fits in 2048. In 1024 and 256 bytes the result ends
    // at 1018 and 254, short of the 1023 and 255 that would fit, whereas 100 bytes are filled to
    // the last place before the terminator.
    for (const Case c : {Case{2048, 1466}, Case{1024, 1018}, Case{256, 254}, Case{100, 99}}) {
        // Sixteen guard bytes follow the size that the plugin is told. Filling everything with X
        // also means that strlen finds an end only where the plugin wrote one.
        std::vector<char> buffer(static_cast<size_t>(c.buffer) + 16, 'X');
        plugin().detect(buffer.data(), c.buffer);
        EXPECT_EQ(std::strlen(buffer.data()), c.length) << c.buffer;
        EXPECT_EQ(buffer[static_cast<size_t>(c.buffer)], 'X') << "nothing written past the buffer";
    }
    // Below the prefix plus three characters the truncating copy cuts the prefix.
    char small[100];
    plugin().detect(small, 100);
    EXPECT_STREQ(small,
                 "(EXT=\"IFF\"|EXT=\"ILBM\"|EXT=\"LBM\"|EXT=\"INFO\"|([0]=\"FORM\" & ([8]=\"ILBM\"|[8]=\"PBM \")))|"
                 "(MULTIMEDIA & ()");

    HWND viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    // With a live viewer the answer is 0, even for the unknown number 12345 below; 1 is kept for
    // windows that are not viewers.
    EXPECT_EQ(plugin().command(viewer, 2, 0), 0);
    EXPECT_EQ(plugin().command(viewer, 12345, 0), 0);
    plugin().close(viewer);
    EXPECT_FALSE(IsWindow(viewer));
    plugin().close(viewer);  // already gone: nothing happens
    // The handle of a destroyed viewer is treated like any other foreign window.
    EXPECT_EQ(plugin().command(viewer, 1, 0), 1);
}

TEST_F(PluginTest, TransparentPictureOverCheckerboardAnchoredAtThePicture) {
    // 100 x 60 in 480 x 300 at 100 %: top-left (190, 120), opaque left half, transparent right half.
    Lister lister(480, 300);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_half.png"));
    ASSERT_NE(viewer, nullptr);
    const Shot s = capture(viewer);
    // The coordinates below follow from this size: (480 - 100) / 2 = 190 and (300 - 60) / 2 = 120.
    // With another size they would all be off, hence the fatal checks.
    ASSERT_EQ(s.width, 480);
    ASSERT_EQ(s.height, 300);
    const int ox = 190, oy = 120;
    EXPECT_EQ(mismatches(s, ox, oy, ox + 50, oy + 60, [](int, int) { return rgb(40, 160, 90); }), 0);
    // The pattern starts at the picture's corner, not at the window's or at the start of the
    // transparent half. The half begins at offset 50, inside cell 6 (48 to 55), so its first cell
    // shows six columns.
    EXPECT_EQ(mismatches(s, ox + 50, oy, ox + 100, oy + 60, [&](int x, int y) { return checkerAt(x, y, ox, oy); }), 0)
        << "at " << ox + 50 << "," << oy << ": " << hex(s.at(ox + 50, oy));
    // These three points state their colours outright, so they do not depend on the formula in
    // checkerAt, which the comparison above shares with other tests.
    EXPECT_EQ(s.at(ox + 50, oy), kWhiteCell) << "cell 6 of the first row";
    EXPECT_EQ(s.at(ox + 56, oy), kGreyCell) << "cell 7 of the first row";
    EXPECT_EQ(s.at(ox + 56, oy + 8), kWhiteCell) << "cell 7 of the second row";
    // One point far from the picture and one just beyond each of its four edges, so a picture
    // drawn a pixel too large or shifted by one is caught.
    for (const POINT p : {POINT{5, 5}, POINT{ox - 1, oy}, POINT{ox + 100, oy + 59}, POINT{ox, oy - 1}, POINT{ox, oy + 60}})
        EXPECT_EQ(s.at(p.x, p.y), kBackground) << p.x << "," << p.y;
    // The status band darkens the bottom rows: black at 150 of 255 over the background.
    const uint32_t band = s.at(470, 298);
    EXPECT_NEAR(static_cast<int>(band >> 16), 13, 1);
    EXPECT_NEAR(static_cast<int>(band & 0xFF), 14, 1);
    plugin().close(viewer);

    // Checkerboard off: the transparent half shows the background.
    writeIni(dir.path(), L"Checkerboard", L"0");
    viewer = open(plugin(), lister, generatedFixture("plugin_half.png"));
    ASSERT_NE(viewer, nullptr);
    const Shot off = capture(viewer);
    EXPECT_EQ(mismatches(off, ox + 50, oy, ox + 100, oy + 60, [](int, int) { return kBackground; }), 0);
    // The opaque half must look as before: the setting affects what shows through, not the
    // picture.
    EXPECT_EQ(off.at(ox, oy), rgb(40, 160, 90));
    plugin().close(viewer);

    // A non-numeric setting reads as 0: off as well.
    writeIni(dir.path(), L"Checkerboard", L"yes");
    viewer = open(plugin(), lister, generatedFixture("plugin_half.png"));
    EXPECT_EQ(capture(viewer).at(ox + 50, oy), kBackground);
    plugin().close(viewer);
}

// Wine has no WebP or AVIF codec: these open through the built-in decoders alone.
TEST_F(PluginTest, WebpAndAvifShowThroughTheBuiltInDecoders) {
    Lister lister(480, 300);
    const int ox = 190, oy = 120;
    std::vector<const char*> files = {"plugin_half.webp"};
    // AVIF only when the build has libheif (scripts/setup.sh builds it for Windows).
    if (const char* avif = std::getenv("LUMORA_BUILT_IN_AVIF"); !avif || std::string(avif) != "0") {
        files.push_back("plugin_half.avif");
    }
    for (const char* file : files) {
        HWND viewer = open(plugin(), lister, generatedFixture(file));
        ASSERT_NE(viewer, nullptr) << file;
        const Shot s = capture(viewer);
        // The comparison is exact, so a decoder or colour conversion that shifts a channel by a
        // single level fails. The PNG test uses the same geometry and colours.
        EXPECT_EQ(mismatches(s, ox, oy, ox + 50, oy + 60, [](int, int) { return rgb(40, 160, 90); }), 0) << file;
        EXPECT_EQ(mismatches(s, ox + 50, oy, ox + 100, oy + 60, [&](int x, int y) { return checkerAt(x, y, ox, oy); }), 0)
            << file << " at " << ox + 50 << "," << oy << ": " << hex(s.at(ox + 50, oy));
        plugin().close(viewer);
    }
}

// Nor a JPEG XL or JPEG 2000 one.
TEST_F(PluginTest, JxlAndJpeg2000ShowThroughTheBuiltInDecoders) {
    Lister lister(480, 300);
    const int ox = 190, oy = 120;
    struct Case {
        const char* file;
        const char* builtIn;  // set to 0 by a build made before set-up finished the library
    };
    for (const Case c : {Case{"plugin_half.jxl", "LUMORA_BUILT_IN_JXL"}, Case{"plugin_half.jp2", "LUMORA_BUILT_IN_JPEG2000"}}) {
        // As with AVIF, an unset variable means that the format is tested and "0" skips it. A
        // skipped format leaves no note in the test result.
        if (const char* v = std::getenv(c.builtIn); v && std::string(v) == "0") continue;
        const char* file = c.file;
        HWND viewer = open(plugin(), lister, generatedFixture(file));
        ASSERT_NE(viewer, nullptr) << file;
        const Shot s = capture(viewer);
        EXPECT_EQ(mismatches(s, ox, oy, ox + 50, oy + 60, [](int, int) { return rgb(40, 160, 90); }), 0) << file;
        EXPECT_EQ(mismatches(s, ox + 50, oy, ox + 100, oy + 60, [&](int x, int y) { return checkerAt(x, y, ox, oy); }), 0)
            << file << " at " << ox + 50 << "," << oy << ": " << hex(s.at(ox + 50, oy));
        plugin().close(viewer);
    }
}

TEST_F(PluginTest, DownScaledFitKeepsColoursAndCheckerAnchor) {
    // 800 x 600 in 500 x 360: zoom 0.6, 480 x 360 at (10, 0), drawn from the Fant-scaled cache.
    Lister lister(500, 360);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_big.png"));
    ASSERT_NE(viewer, nullptr);
    const Shot s = capture(viewer);
    const int ox = 10, oy = 0;
    // The halves meet at 400 x 0.6 = 240. Columns 238 to 241 are left out because scaling blends
    // colours across that edge. Rows end at 300 because the status band darkens the bottom of the
    // picture, which here fills the full height.
    EXPECT_EQ(mismatches(s, ox, 0, ox + 238, 300, [](int, int) { return rgb(200, 60, 30); }), 0);
    // The cells stay 8 window pixels wide at zoom 0.6: the board is drawn at window scale and
    // merely anchored to the scaled picture.
    EXPECT_EQ(mismatches(s, ox + 242, 0, ox + 480, 300, [&](int x, int y) { return checkerAt(x, y, ox, oy); }), 0);
    EXPECT_EQ(s.at(ox - 1, 100), kBackground);
    EXPECT_EQ(s.at(ox + 480, 100), kBackground);
    // Repainting uses the cache and gives the same pixels.
    InvalidateRect(viewer, nullptr, FALSE);
    EXPECT_EQ(capture(viewer).pixels, s.pixels);
    plugin().close(viewer);
}

TEST_F(PluginTest, FitModesFor100By50In400By400) {
    Lister lister(400, 400);
    // One colour for each quarter of the picture: top left, top right, bottom left, bottom right.
    // A flip, a rotation or a wrong offset therefore shows in the corner pixels.
    const uint32_t red = rgb(255, 0, 0), lime = rgb(0, 255, 0), blue = rgb(0, 0, 255), yellow = rgb(255, 255, 0);

    writeIni(dir.path(), L"FitMode", L"0");  // shrink only: 100 %, centred at (150, 175)
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    Shot s = capture(viewer);
    EXPECT_EQ(s.at(150, 175), red);
    EXPECT_EQ(s.at(249, 175), lime);
    EXPECT_EQ(s.at(150, 224), blue);
    EXPECT_EQ(s.at(249, 224), yellow);
    // The quarters meet at (150 + 50, 175 + 25) = (200, 200), so these two diagonal neighbours are
    // the last red pixel and the first yellow one.
    EXPECT_EQ(s.at(199, 199), red);
    EXPECT_EQ(s.at(200, 200), yellow);
    for (const POINT p : {POINT{149, 175}, POINT{250, 224}, POINT{150, 174}, POINT{150, 225}})
        EXPECT_EQ(s.at(p.x, p.y), kBackground) << p.x << "," << p.y;
    plugin().close(viewer);

    writeIni(dir.path(), L"FitMode", L"1");  // fit: 400 %, 400 x 200 at (0, 100)
    // The zoom is the smaller of 400 / 100 = 4 and 400 / 50 = 8. The height becomes 200, with (400
    // - 200) / 2 = 100 left above and below, and the quarters meet at (200, 200) again.
    viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    s = capture(viewer);
    EXPECT_EQ(s.at(0, 100), red);
    EXPECT_EQ(s.at(199, 199), red);
    EXPECT_EQ(s.at(200, 100), lime);
    EXPECT_EQ(s.at(399, 100), lime);
    EXPECT_EQ(s.at(0, 200), blue);
    EXPECT_EQ(s.at(0, 299), blue);
    EXPECT_EQ(s.at(399, 299), yellow);
    EXPECT_EQ(s.at(0, 99), kBackground);
    EXPECT_EQ(s.at(0, 300), kBackground);

    // The window follows its parent; a zero-height client paints nothing and survives.
    MoveWindow(viewer, 0, 0, 400, 0, TRUE);
    pump();
    // Forces out a paint that is still pending before the window grows again; otherwise the empty
    // size might pass without being painted.
    UpdateWindow(viewer);
    // Now 200 / 100 = 2 is smaller than 400 / 50 = 8, so the width decides. The fit is worked out
    // again from the new size and keeps nothing of the empty one.
    MoveWindow(viewer, 0, 0, 200, 400, TRUE);  // fit again: 200 x 100 at (0, 150)
    s = capture(viewer);
    EXPECT_EQ(s.at(0, 150), red);
    EXPECT_EQ(s.at(199, 249), yellow);
    EXPECT_EQ(s.at(0, 149), kBackground);
    plugin().close(viewer);
}

TEST_F(PluginTest, WheelZoomIsSavedAndOpensTheNextWindow) {
    Lister lister(400, 400);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(readIni(dir.path(), L"FitMode"), -999) << "nothing written by opening";
    // One notch multiplies the zoom by 1.2 and saves at once, before the window closes. FitMode
    // turns to 2, the mode in which the next window takes its zoom from ZoomPercent.
    wheel(viewer, WHEEL_DELTA);  // 100 % x 1.2 at the centre
    EXPECT_EQ(readIni(dir.path(), L"FitMode"), 2);
    EXPECT_EQ(readIni(dir.path(), L"ZoomPercent"), 120);
    plugin().close(viewer);

    // A second window opens at 120 %, centred: 120 x 60 at (140, 170).
    viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    const Shot s = capture(viewer);
    EXPECT_EQ(s.at(140, 170), rgb(255, 0, 0));
    // The last pixel of the picture: 140 + 120 - 1 = 259 and 170 + 60 - 1 = 229. The background
    // checks that follow lie one step outside.
    EXPECT_EQ(s.at(259, 229), rgb(255, 255, 0));
    EXPECT_EQ(s.at(139, 170), kBackground);
    EXPECT_EQ(s.at(260, 229), kBackground);
    EXPECT_EQ(s.at(140, 169), kBackground);
    // This window starts from the saved 120 %: the first notch out gives 100 %, the second 83.33
    // %, stored as the whole number 83.
    wheel(viewer, -WHEEL_DELTA);
    wheel(viewer, -WHEEL_DELTA);
    EXPECT_EQ(readIni(dir.path(), L"ZoomPercent"), 83);  // 1.2 / 1.2 / 1.2
    plugin().close(viewer);

    // Out-of-range saved zoom: the picture's own fit mode (shrink only: 100 %).
    writeIni(dir.path(), L"ZoomPercent", L"7000");
    viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    const Shot fit = capture(viewer);
    EXPECT_EQ(fit.at(150, 175), rgb(255, 0, 0));
    EXPECT_EQ(fit.at(149, 175), kBackground);
    plugin().close(viewer);
}

TEST_F(PluginTest, LogLinesOfSuccessfulAndFailedLoads) {
    // The log goes to the temporary folder; point it at the test's own folder.
    wchar_t savedTmp[MAX_PATH] = {};
    // A result of 0 means that the variable was not set, which the restoring step further down
    // tells apart from a saved value.
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    const std::wstring folder = widePath(dir.path());
    // Windows looks at TMP before TEMP when it is asked for the temporary folder, so changing this
    // one variable is enough.
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    const std::string log = dir.file("LumoraWLX.log");

    Lister lister(200, 200);
    const std::string good = generatedFixture("plugin_quads.png");
    const std::string bad = generatedFixture("plugin_broken.png");
    // The order of the loads from here on matters, because the whole log is compared as one text
    // at the end.
    HWND viewer = open(plugin(), lister, good);
    EXPECT_NE(viewer, nullptr);
    plugin().close(viewer);
    EXPECT_EQ(open(plugin(), lister, bad), nullptr);
    EXPECT_EQ(GetWindow(lister.get(), GW_CHILD), nullptr) << "the failed window is destroyed";
    // ListLoad takes a writable pointer, so the empty path is an array and not a literal.
    char empty[1] = {0};
    EXPECT_EQ(plugin().load(lister.get(), empty, 0), nullptr);
    const std::wstring goodWide = widePath(good);
    // Narrowing character by character gives the right ANSI path as long as the path is plain
    // ASCII.
    std::string goodAnsi(goodWide.begin(), goodWide.end());
    viewer = plugin().load(lister.get(), goodAnsi.data(), kFitLargerCentred);
    EXPECT_NE(viewer, nullptr) << "ListLoad converts its ANSI path";
    plugin().close(viewer);
    // No parent window to create the viewer in.
    std::wstring goodPath = widePath(good);
    EXPECT_EQ(plugin().loadW(nullptr, goodPath.data(), kFitLargerCentred), nullptr);

    if (hadTmp) SetEnvironmentVariableW(L"TMP", savedTmp);
    // A load that works leaves one line; a failed one adds "Open failed", or "CreateWindow failed"
    // with no path when there is no parent. The number does not tell the outcome: the first line
    // has 0 and the later ones 183, ERROR_ALREADY_EXISTS, even where the load succeeded.
    const std::wstring expected = L"ListLoad " + widePath(good) + L" (err 0)\r\n" +
                                  L"ListLoad " + widePath(bad) + L" (err 183)\r\n" +
                                  L"Open failed " + widePath(bad) + L" (err 183)\r\n" +
                                  L"ListLoad  (err 183)\r\n" +
                                  L"Open failed  (err 183)\r\n" +
                                  L"ListLoad " + widePath(good) + L" (err 183)\r\n" +
                                  L"ListLoad " + widePath(good) + L" (err 183)\r\n" +
                                  L"CreateWindow failed  (err 183)\r\n";
    const std::vector<uint8_t> bytes = readBytes(log);
    // Fatal because the copy below moves all the bytes into a string of half that many two-byte
    // units; an odd count would run one byte past it.
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());  // UTF-16 little-endian, no byte-order mark
    EXPECT_EQ(text, expected);
}

TEST_F(PluginTest, HostCopyCommandPutsTheFlattenedPictureOnTheClipboard) {
    Lister lister(300, 200);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_half.png"));
    ASSERT_NE(viewer, nullptr);
    // Command 1 starts the copy and returns before the clipboard is filled, so 0 means accepted
    // and not finished.
    EXPECT_EQ(plugin().command(viewer, 1, 0), 0);
    // Has to finish before the test opens the clipboard, since one window at a time can hold it
    // and the viewer needs it to store the bitmap.
    ASSERT_TRUE(lumora::waitForSave(viewer)) << "the bitmap is built on a thread of its own";
    pump();
    ASSERT_TRUE(OpenClipboard(lister.get()));
    HANDLE data = GetClipboardData(CF_DIB);
    ASSERT_NE(data, nullptr);
    // The clipboard keeps ownership of the handle: it is locked to be read and unlocked
    // afterwards, but not freed.
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 100);
    // A negative height means that the rows run from the top down, so px[0] is the top-left pixel
    // and px[59 * 100 + 99] the bottom-right one.
    EXPECT_EQ(header->biHeight, -60);
    EXPECT_EQ(header->biBitCount, 32);
    // A 32-bit uncompressed bitmap has no colour table, so the pixels start straight after the
    // header.
    const auto* px = reinterpret_cast<const uint32_t*>(header + 1);
    EXPECT_EQ(px[0], 0xFF28A05Au);           // (40, 160, 90), opaque
    EXPECT_EQ(px[59 * 100 + 99], 0xFFFFFFFFu);  // transparent over white
    GlobalUnlock(data);
    CloseClipboard();
    plugin().close(viewer);
}

TEST_F(PluginTest, UnusedKeysGoBackToTheListerWindow) {
    Lister lister(300, 200);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    // The list of received keys is shared by all Lister windows, so whatever came in earlier has
    // to go before counting.
    listerKeys().clear();
    // The last parameter packs a repeat count of 1 and scan code 1, the Esc key, and must arrive
    // at the parent unaltered.
    SendMessageW(viewer, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    pump();
    ASSERT_EQ(listerKeys().size(), 1u);
    EXPECT_EQ(listerKeys()[0], (ListerKey{WM_KEYDOWN, VK_ESCAPE, 0x00010001}));
    // This answer tells dialog-style keyboard handling to leave keys such as Tab, Esc and the
    // arrows to the viewer.
    EXPECT_EQ(SendMessageW(viewer, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    plugin().close(viewer);
}

TEST_F(PluginTest, KeysTheViewerLeavesAloneReachTheListerWindowUnchanged) {
    Lister lister(300, 200);
    // A still picture and an animation, because the viewer must treat the same keys alike whether
    // or not there are frames to step through.
    for (const char* file : {"plugin_quads.png", "plugin_three.gif"}) {
        HWND viewer = open(plugin(), lister, generatedFixture(file));
        ASSERT_NE(viewer, nullptr) << file;
        // Rebuilds the parameter of a first key press: repeat count 1 in the low word, the scan
        // code from bit 16 and, for Alt, the context flag in bit 29. Ctrl has no bit here, so
        // Ctrl+Left is expected with the same value as plain Left.
        const auto lParamOf = [](UINT key, bool alt) {
            return static_cast<LPARAM>(1 | (MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16) | (alt ? 1u << 29 : 0u));
        };
        listerKeys().clear();
        sendKey(viewer, VK_ESCAPE);
        sendKey(viewer, VK_RETURN);
        sendKey(viewer, VK_UP);
        sendKey(viewer, VK_DOWN);
        sendKey(viewer, VK_LEFT, true);  // Ctrl+Left: the host's, not a step
        sendKey(viewer, VK_F1, false, false, true);  // Alt+F1 as the system delivers it
        EXPECT_EQ(listerKeys(), (std::vector<ListerKey>{{WM_KEYDOWN, VK_ESCAPE, lParamOf(VK_ESCAPE, false)},
                                                        {WM_KEYDOWN, VK_RETURN, lParamOf(VK_RETURN, false)},
                                                        {WM_KEYDOWN, VK_UP, lParamOf(VK_UP, false)},
                                                        {WM_KEYDOWN, VK_DOWN, lParamOf(VK_DOWN, false)},
                                                        {WM_KEYDOWN, VK_LEFT, lParamOf(VK_LEFT, false)},
                                                        {WM_SYSKEYDOWN, VK_F1, lParamOf(VK_F1, true)}}))
            << file;

        // Alt held on a plain key-down, and key-ups of any key, go back as they came.
        listerKeys().clear();
        // The thread's keyboard table is what GetKeyState reads. It is saved first, since the
        // change would otherwise carry over into later key presses.
        BYTE saved[256], state[256];
        GetKeyboardState(saved);
        std::memcpy(state, saved, sizeof(state));
        // The high bit marks a key as held. Both the general and the left Alt entry are set, as
        // they are when the real left key is down.
        state[VK_MENU] = state[VK_LMENU] = 0x80;
        SetKeyboardState(state);
        // Bit 29 is clear in this value, so the held Alt can be seen in the key state alone. F1
        // without Alt would stay with the viewer.
        SendMessageW(viewer, WM_KEYDOWN, VK_F1, 0x003B0001);
        // SendMessage returns after the viewer has handled the key, so the table can be put back
        // at once.
        SetKeyboardState(saved);
        // Right is a key that the viewer uses, but just its press: the release goes to the parent.
        // The top two bits mark a release, and bit 24 an extended key.
        SendMessageW(viewer, WM_KEYUP, VK_RIGHT, static_cast<LPARAM>(0xC14D0001));
        SendMessageW(viewer, WM_SYSKEYUP, VK_F1, static_cast<LPARAM>(0xE03B0001));
        pump();
        EXPECT_EQ(listerKeys(), (std::vector<ListerKey>{{WM_KEYDOWN, VK_F1, 0x003B0001},
                                                        {WM_KEYUP, VK_RIGHT, static_cast<LPARAM>(0xC14D0001)},
                                                        {WM_SYSKEYUP, VK_F1, static_cast<LPARAM>(0xE03B0001)}}))
            << file;

        // The viewer's own keys stay with it, on a single picture as on an animation.
        listerKeys().clear();
        for (UINT key : std::vector<UINT>{VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_PRIOR, VK_NEXT, VK_SPACE, VK_F1, 'T'})
            sendKey(viewer, key);
        // A second press of F1 and T must be kept as well, in the state that the first one left
        // behind.
        sendKey(viewer, VK_F1);
        sendKey(viewer, 'T');
        sendKey(viewer, VK_SPACE, true);
        EXPECT_TRUE(listerKeys().empty()) << file << ": " << listerKeys().size() << " keys, first "
                                          << (listerKeys().empty() ? 0 : listerKeys()[0].wParam);
        plugin().close(viewer);
    }
}

TEST_F(PluginTest, ThreeFrameAnimationStepsWrapsPausesAndResumes) {
    // 40 x 30 frames red, lime, blue at 100 %, centred in 200 x 150: the centre shows the frame.
    Lister lister(200, 150);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_three.gif"));
    ASSERT_NE(viewer, nullptr);
    const uint32_t red = rgb(255, 0, 0), lime = rgb(0, 255, 0), blue = rgb(0, 0, 255);
    // The frame covers x 80 to 119 and y 60 to 89, so (100, 70) lies well inside it and gives the
    // colour of the frame on show. Each call takes a new capture.
    const auto shown = [&] { return capture(viewer).at(100, 70); };
    struct Step {
        UINT key;
        uint32_t colour;
    };
    // Home stops the playback that began with the load and shows the first frame.
    const Step steps[] = {{VK_HOME, red},  {VK_RIGHT, lime}, {VK_RIGHT, blue}, {VK_RIGHT, red},
                          {VK_LEFT, blue}, {VK_LEFT, lime},  {VK_NEXT, blue},  {VK_PRIOR, lime},
                          {VK_END, blue},  {VK_END, blue},   {VK_HOME, red},   {VK_HOME, red}};
    for (const Step& step : steps) {
        sendKey(viewer, step.key);
        EXPECT_EQ(hex(shown()), hex(step.colour)) << "after key 0x" << std::hex << step.key;
    }

    // Stopped: the frame stays however long the timers would have run.
    const DWORD still = GetTickCount();
    // 400 ms is several times the 30 and 100 ms frame times named below. The unsigned difference
    // stays right even if the tick counter wraps round in between.
    while (GetTickCount() - still < 400) {
        // Timer messages arrive only when the queue is served. Without this the frame would stand
        // still even if playback were running.
        pump();
        Sleep(10);
    }
    EXPECT_EQ(hex(shown()), hex(red));

    // Space resumes from the frame shown, so lime comes next; Space again holds it.
    sendKey(viewer, VK_SPACE);
    uint32_t now = shown();
    const DWORD start = GetTickCount();
    // Ends at the first change from red, or after 3 seconds, so an animation that does not resume
    // fails the check and does not hang the run.
    while (now == red && GetTickCount() - start < 3000) {
        Sleep(10);
        now = shown();
    }
    // Lime follows 30 ms later; blue only 100 ms after that, should the polling fall behind.
    EXPECT_TRUE(now == lime || now == blue) << "the animation did not resume: " << hex(now);
    sendKey(viewer, VK_SPACE);
    // Read after the pausing key, because another frame may have come up since the last poll.
    const uint32_t held = shown();
    const DWORD pause = GetTickCount();
    while (GetTickCount() - pause < 400) {
        pump();
        Sleep(10);
    }
    EXPECT_EQ(hex(shown()), hex(held)) << "Space did not pause";
    plugin().close(viewer);
}

TEST_F(PluginTest, CtrlCCopiesAHalfTransparentPixelFlattenedOntoWhite) {
    Lister lister(200, 100);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_halfred.png"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(OpenClipboard(lister.get()));
    // Empties the clipboard first, so that a bitmap left by an earlier copy cannot pass for the
    // result of this one.
    EmptyClipboard();
    CloseClipboard();
    sendKey(viewer, 'C', true);
    ASSERT_TRUE(lumora::waitForSave(viewer)) << "the bitmap is built on a thread of its own";
    ASSERT_TRUE(OpenClipboard(lister.get()));
    HANDLE data = GetClipboardData(CF_DIB);
    ASSERT_NE(data, nullptr) << "Ctrl+C put nothing on the clipboard";
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
    ASSERT_NE(header, nullptr);
    // 40 bytes is the plain header, with no colour-space fields after the basic ones, so the
    // pixels begin at byte 40.
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 4);
    EXPECT_EQ(header->biHeight, -2) << "rows top-down";
    EXPECT_EQ(header->biPlanes, 1);
    EXPECT_EQ(header->biBitCount, 32);
    EXPECT_EQ(header->biCompression, static_cast<DWORD>(BI_RGB));
    const auto* px = reinterpret_cast<const uint8_t*>(header + 1);
    // The picture is 4 x 2, so 8 pixels, with no padding between rows at 32 bits. White adds 255 -
    // 128 = 127 to each premultiplied channel: red becomes 128 + 127 = 255, blue and green 0 + 127
    // = 127.
    for (int i = 0; i < 8; ++i) {
        // Premultiplied (0, 0, 128) at alpha 128 over white: blue, green, red = 127, 127, 255, opaque.
        EXPECT_EQ(px[i * 4 + 0], 127) << i;
        EXPECT_EQ(px[i * 4 + 1], 127) << i;
        EXPECT_EQ(px[i * 4 + 2], 255) << i;
        EXPECT_EQ(px[i * 4 + 3], 255) << i;
    }
    GlobalUnlock(data);
    CloseClipboard();
    // C without Ctrl is the colour-management switch, not a copy.
    ASSERT_TRUE(OpenClipboard(lister.get()));
    EmptyClipboard();
    CloseClipboard();
    sendKey(viewer, 'C');
    ASSERT_TRUE(OpenClipboard(lister.get()));
    // Null here means that no bitmap was put back since the clipboard was emptied.
    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
    CloseClipboard();
    // Shows that the key press did arrive and was acted on, as the empty clipboard alone would
    // also fit a key that was lost.
    EXPECT_EQ(readIni(dir.path(), L"ColorManagement"), 0);
    plugin().close(viewer);
}

TEST(PluginSettingsPath, ApplicationDataFirstThenTheHostsFolder) {
    // A private copy of the library: its process-wide state starts empty.
    TempDir dir;
    // A file under another name is loaded as a module of its own with its own globals, so the
    // folder that the fixture gave to the shared copy is unknown to it.
    const std::string copy = dir.file("LumoraCopy.wlx64");
    ASSERT_TRUE(CopyFileW(pluginFile().c_str(), widePath(copy).c_str(), FALSE));
    const std::string appData = dir.path() + "/appdata";
    const std::string host = dir.path() + "/host";
    ASSERT_TRUE(CreateDirectoryW(widePath(appData).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(widePath(host).c_str(), nullptr));
    wchar_t saved[MAX_PATH] = {};
    const DWORD had = GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH);
    // Set before the copy is loaded and before its first window opens, so it is in place whenever
    // the library looks the folder up.
    SetEnvironmentVariableW(L"APPDATA", widePath(appData).c_str());

    static Plugin fresh(widePath(copy));  // kept loaded: its window class stays registered
    ASSERT_TRUE(fresh.complete());
    Lister lister(400, 400);
    HWND viewer = open(fresh, lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    wheel(viewer, WHEEL_DELTA);
    const std::wstring appIni = widePath(appData + "/LumoraWLX.ini");
    // With no folder given by the host, the settings go to LumoraWLX.ini in the application data
    // folder, not to Lumora.ini.
    EXPECT_EQ(GetPrivateProfileIntW(L"Viewer", L"FitMode", -1, appIni.c_str()), 2u);

    fresh.defaults(nullptr);  // no change
    // All fields are zero apart from the size, so the structure is well formed but its file name
    // is empty.
    lumora::ListDefaultParams none{};
    none.size = sizeof(none);
    fresh.defaults(&none);  // empty name: no change
    wheel(viewer, WHEEL_DELTA);
    // 120 % x 1.2 = 144 %, still in the first file, which shows that neither of the two calls
    // above moved the settings.
    EXPECT_EQ(GetPrivateProfileIntW(L"Viewer", L"ZoomPercent", -1, appIni.c_str()), 144u);

    fresh.useSettingsFolder(host);  // the host's folder replaces it, even mid-view
    wheel(viewer, WHEEL_DELTA);
    // 144 % x 1.2 = 172.8 %, stored as 173. The zoom goes on from what the open viewer shows,
    // although the new folder held no settings, and the old file keeps its 144.
    EXPECT_EQ(GetPrivateProfileIntW(L"Viewer", L"ZoomPercent", -1, widePath(host + "/Lumora.ini").c_str()), 173u);
    EXPECT_EQ(GetPrivateProfileIntW(L"Viewer", L"ZoomPercent", -1, appIni.c_str()), 144u);
    fresh.close(viewer);
    if (had) SetEnvironmentVariableW(L"APPDATA", saved);
}

namespace {

// What the thread timer saw of the real pop-up menu while TrackPopupMenu ran.
struct OpenMenu {
    // Stays at -1 when the menu handle could not be read, which no real item count can equal.
    int items = -1;
    std::wstring first, last;
    // Set once by the timer callback; the tests assert it to tell a menu that opened from one that
    // did not.
    bool answered = false;
    std::vector<UINT> keys;  // typed into the menu
} g_openMenu;

// Runs from the menu's own message loop, the one place where code can act while TrackPopupMenu
// blocks the test. It returns and waits for the next tick until a visible menu exists, then reads
// the items and either closes the menu or types into it. Results go through a global because a
// timer callback receives no pointer of the caller's.
void CALLBACK answerMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    // #32768 is the system's window class for pop-up menus.
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (!popup || !IsWindowVisible(popup) || g_openMenu.answered) return;
    // For a timer without a window the system picks the identifier, so the one passed to this
    // callback has to be used to stop it.
    KillTimer(nullptr, timer);
    g_openMenu.answered = true;
    // Asks the menu window for its menu handle; the window handle itself cannot be used with the
    // item functions.
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    g_openMenu.items = menu ? GetMenuItemCount(menu) : -1;
    wchar_t text[128] = {};
    if (menu && GetMenuStringW(menu, 0, text, 128, MF_BYPOSITION)) g_openMenu.first = text;
    if (menu && GetMenuStringW(menu, static_cast<UINT>(g_openMenu.items - 1), text, 128, MF_BYPOSITION))
        g_openMenu.last = text;
    if (g_openMenu.keys.empty()) {
        // Ends the tracking, so the blocked call in the viewer returns with nothing chosen.
        EndMenu();
        return;
    }
    for (UINT key : g_openMenu.keys) {
        // Posted and not sent, so the menu's loop takes the keys in order after this callback has
        // returned. The menu is left open here, as the typed keys are expected to end it.
        PostMessageW(popup, WM_KEYDOWN, key, 0);
        PostMessageW(popup, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    }
}

}  // namespace

TEST_F(PluginTest, RealContextMenuOpensWithItsItemsAndRunsTheChoice) {
    // The platform's own menu: a thread timer reads it while it is tracked, then closes it or
    // types into it.
    Lister lister(400, 300);
    HWND viewer = open(plugin(), lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    const Shot before = capture(viewer);

    g_openMenu = OpenMenu{};
    // Has to be started before the message below, which does not return until the menu has closed.
    // The timer repeats every 50 ms until the callback stops it.
    SetTimer(nullptr, 0, 50, answerMenu);
    // A position of (-1, -1) is how Windows reports a context menu asked for from the keyboard, so
    // no mouse position is involved.
    SendMessageW(viewer, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(viewer), MAKELPARAM(0xFFFF, 0xFFFF));
    ASSERT_TRUE(g_openMenu.answered) << "no menu was tracked";
    EXPECT_EQ(g_openMenu.items, 24);  // with "Crop losslessly" and "Pixel values"
    EXPECT_EQ(toNarrow(g_openMenu.first), "Rotate left\tL");
    EXPECT_EQ(toNarrow(g_openMenu.last), "Help\tF1");
    EXPECT_EQ(capture(viewer).pixels, before.pixels) << "a dismissed menu runs nothing";

    // Up from no selection lands on the last item, Help; Enter runs it: the help panel appears.
    g_openMenu = OpenMenu{};
    g_openMenu.keys = {VK_UP, VK_RETURN};
    SetTimer(nullptr, 0, 50, answerMenu);
    SendMessageW(viewer, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(viewer), MAKELPARAM(0xFFFF, 0xFFFF));
    ASSERT_TRUE(g_openMenu.answered);
    const Shot help = capture(viewer);
    // The 100 x 50 picture ends at x = 249 when centred in 400 x 300, so (380, 20) is plain
    // background beforehand and a change there comes from the panel.
    EXPECT_EQ(before.at(380, 20), kBackground);
    EXPECT_NE(help.at(380, 20), kBackground) << "no help panel";
    plugin().close(viewer);
}
