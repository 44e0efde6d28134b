// The pointer, the touch gestures and the monitor's scale in the viewer window, driven by the
// messages the system sends: pixel values under the pointer in every view transform, the
// selection of a Shift + drag copied, saved and cut out of a JPEG losslessly, pinch and pan
// through the gesture seam, sideways wheel, fonts and help columns at 96 and 192 DPI.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/view_transform.h"
#include "lister_window_win.h"
#include "load/dispatcher.h"
#include "plugin/plugin_win.h"
#include "test_support.h"
#include "viewer/commands.h"
#include "viewer/commands_win.h"
#include "viewer/dialogs_win.h"
#include "viewer/paint_text.h"
#include "viewer/save_job_win.h"
#include "viewer/selection_win.h"
#include "viewer/window_procedure_win.h"

using namespace lumora;
using namespace lumora::test;

namespace {

std::string narrow(const std::wstring& w) { return toUtf8(w); }

int g_menuChoice = 0;
int chooseFromMenu(HMENU, UINT, int, int, HWND) { return g_menuChoice; }
void noTimer(HWND, UINT) {}
void noKill(HWND) {}

UINT g_dpi = 96;
UINT fakeDpi(HWND) { return g_dpi; }

// The gestures the fake GetGestureInfo hands out, one per WM_GESTURE, and the handles closed.
std::deque<GESTUREINFO> g_gestures;
int g_gesturesClosed = 0;
BOOL fakeGestureInfo(HGESTUREINFO, GESTUREINFO* info) {
    if (g_gestures.empty()) return FALSE;
    *info = g_gestures.front();
    g_gestures.pop_front();
    return TRUE;
}
void fakeCloseGesture(HGESTUREINFO) { ++g_gesturesClosed; }

std::deque<int> g_answers;
std::vector<std::wstring> g_boxes;
std::wstring g_savePath;

LPARAM clientPoint(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

// The straight RGBA of a reference picture at (x, y).
struct Straight {
    int r, g, b, a;
};
Straight at(const Rgba& picture, int x, int y) {
    const uint8_t* p = picture.pixels.data() + (static_cast<size_t>(y) * picture.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// "x X, y Y   RGBA R, G, B, A   #RRGGBB" read back.
struct PixelText {
    int x = -1, y = -1, r = -1, g = -1, b = -1, a = -1;
    std::string hex;
};
bool parsePixelText(const std::wstring& text, PixelText& out) {
    char hex[16] = {};
    return std::sscanf(narrow(text).c_str(), "x %d, y %d   RGBA %d, %d, %d, %d   %15s", &out.x, &out.y, &out.r, &out.g,
                       &out.b, &out.a, hex) == 7 &&
           (out.hex = hex, true);
}

std::string hexOf(int r, int g, int b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

class ViewerPointer : public testing::Test {
protected:
    void SetUp() override {
        setModuleInstance(GetModuleHandleW(nullptr));
        setSettingsPath(widePath(dir.file("Lumora.ini")));
        saved_ = viewerPlatformCalls();
        viewerPlatformCalls() = {chooseFromMenu, noTimer, noKill};
        viewerPlatformCalls().dpiForWindow = fakeDpi;
        viewerPlatformCalls().gestureInfo = fakeGestureInfo;
        viewerPlatformCalls().closeGesture = fakeCloseGesture;
        g_dpi = 96;
        g_gestures.clear();
        g_gesturesClosed = 0;
        g_menuChoice = 0;
        g_answers.clear();
        g_boxes.clear();
        Dialogs d;
        d.messageBox = [](HWND, const std::wstring& text, const std::wstring&, UINT) {
            g_boxes.push_back(text);
            if (g_answers.empty()) return IDCANCEL;
            const int answer = g_answers.front();
            g_answers.pop_front();
            return answer;
        };
        d.saveFileName = [](HWND, const std::wstring&, bool, std::wstring& chosen, uint32_t& filter) {
            chosen = g_savePath;
            filter = 1;
            return true;
        };
        dialogs() = d;
    }
    void TearDown() override {
        viewerPlatformCalls() = saved_;
        resetDialogs();
    }

    HWND open(const Lister& lister, const std::string& path) {
        HWND w = listLoadW(lister.get(), widePath(path).c_str());
        waitForLoad(w);
        return w;
    }
    // The client point at the centre of picture pixel (px, py) of the picture as shown.
    POINT clientOf(HWND window, int px, int py) {
        const ViewerWindow& v = stateOf(window);
        RECT r;
        GetClientRect(window, &r);
        const double x0 = std::round((r.right - v.displayWidth * v.zoom) / 2 + v.panX);
        const double y0 = std::round((r.bottom - v.displayHeight * v.zoom) / 2 + v.panY);
        return {static_cast<LONG>(x0 + (px + 0.5) * v.zoom), static_cast<LONG>(y0 + (py + 0.5) * v.zoom)};
    }
    // The pointer moved to a client point, as the system reports it; the text the status line shows.
    std::wstring pointAt(HWND window, POINT p) {
        POINT screen = p;
        ClientToScreen(window, &screen);
        SetCursorPos(screen.x, screen.y);
        SendMessageW(window, WM_MOUSEMOVE, 0, clientPoint(p.x, p.y));
        return pointerPixelText(stateOf(window));
    }
    // A Shift + drag from picture pixel a to picture pixel b.
    void shiftDrag(HWND window, POINT a, POINT b) {
        const POINT from = clientOf(window, a.x, a.y), to = clientOf(window, b.x, b.y);
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, clientPoint(from.x, from.y));
        SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, clientPoint((from.x + to.x) / 2, (from.y + to.y) / 2));
        SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, clientPoint(to.x, to.y));
        SendMessageW(window, WM_LBUTTONUP, 0, clientPoint(to.x, to.y));
        pump();
    }

    TempDir dir;

private:
    ViewerPlatformCalls saved_{};
};

}  // namespace

// Under each of the eight view transforms at 400 %, the pointer on the four corner pixels of the
// picture reports the four corners of the file (in its own orientation), each with the file's
// colour there: opaque at the top of the alpha ramp, fully transparent at its bottom. The colour
// of an opaque corner is also the one painted under the pointer.
TEST_F(ViewerPointer, PixelValuesInTheFilesOrientationUnderEveryTransform) {
    Rgba reference;
    ASSERT_TRUE(parsePam(readBytes(generatedFixture("rgba_ref.pam")), reference));
    ASSERT_EQ(reference.width, 67);
    ASSERT_EQ(reference.height, 45);
    ASSERT_EQ(at(reference, 0, 0).a, 255);
    ASSERT_EQ(at(reference, 0, 44).a, 0);
    Lister lister(400, 400);  // the picture at 400 % clear of the status band in every turn
    std::set<ViewTransform> transforms;
    for (int flip = 0; flip < 2; ++flip) {
        for (int turns = 0; turns < 4; ++turns) {
            HWND viewer = open(lister, generatedFixture("rgba.png"));
            ASSERT_NE(viewer, nullptr);
            for (int i = 0; i < turns; ++i) sendKey(viewer, 'R');
            if (flip) sendKey(viewer, 'H');
            sendKey(viewer, '4');
            sendKey(viewer, 'X');
            ViewerWindow& v = stateOf(viewer);
            transforms.insert(v.viewTransform);
            ASSERT_TRUE(v.pixelValues);
            ASSERT_DOUBLE_EQ(v.zoom, 4.0);
            const int w = v.displayWidth, h = v.displayHeight;
            std::set<std::pair<int, int>> corners;
            for (const POINT corner : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}}) {
                const POINT p = clientOf(viewer, corner.x, corner.y);
                const std::wstring text = pointAt(viewer, p);
                const std::string label = "transform " + std::to_string(indexOf(v.viewTransform)) + " at " + narrow(text);
                PixelText seen;
                ASSERT_TRUE(parsePixelText(text, seen)) << label;
                EXPECT_TRUE((seen.x == 0 || seen.x == 66) && (seen.y == 0 || seen.y == 44)) << label;
                corners.insert({seen.x, seen.y});
                const Straight file = at(reference, seen.x, seen.y);
                EXPECT_EQ(seen.a, file.a) << label;
                if (file.a == 255) {
                    EXPECT_EQ(seen.r, file.r) << label;
                    EXPECT_EQ(seen.g, file.g) << label;
                    EXPECT_EQ(seen.b, file.b) << label;
                    EXPECT_EQ(seen.hex, hexOf(file.r, file.g, file.b)) << label;
                    const Shot shot = capture(viewer);
                    EXPECT_EQ(shot.at(p.x, p.y), rgb(file.r, file.g, file.b)) << label;
                } else {
                    EXPECT_EQ(seen.a, 0) << label;
                    EXPECT_EQ(seen.hex, "#000000") << label;
                    EXPECT_EQ(seen.r + seen.g + seen.b, 0) << label;
                }
            }
            EXPECT_EQ(corners.size(), 4u) << "transform " << v.viewTransform;
            // Off the picture, and with the mode off, there is no pixel text.
            EXPECT_TRUE(pointAt(viewer, POINT{2, 2}).empty());
            sendKey(viewer, 'X');
            EXPECT_TRUE(pointAt(viewer, clientOf(viewer, 1, 1)).empty());
            listCloseWindow(viewer);
        }
    }
    EXPECT_EQ(transforms.size(), 8u);
}

// K copies the #RRGGBB of the pixel under the pointer as text.
TEST_F(ViewerPointer, KeyKCopiesTheColourText) {
    Rgba reference;
    ASSERT_TRUE(parsePam(readBytes(generatedFixture("rgba_ref.pam")), reference));
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("rgba.png"));
    ASSERT_NE(viewer, nullptr);
    sendKey(viewer, '4');
    sendKey(viewer, 'X');
    pointAt(viewer, clientOf(viewer, 20, 0));  // the opaque top row of the alpha ramp
    sendKey(viewer, 'K');
    const Straight file = at(reference, 20, 0);
    ASSERT_EQ(file.a, 255);
    ASSERT_TRUE(OpenClipboard(lister.get()));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    const std::wstring copied = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(narrow(copied), hexOf(file.r, file.g, file.b));
    EXPECT_EQ(narrow(stateOf(viewer).message), "Copied " + hexOf(file.r, file.g, file.b));
    listCloseWindow(viewer);
}

// A Shift + drag selects; Ctrl+C copies just the selected pixels (flattened onto white as the
// whole picture is); the selection is moved by its inside and resized by its edges; Esc drops it
// and only then goes on to the host.
TEST_F(ViewerPointer, SelectionCopiedMovedResizedAndDropped) {
    Rgba reference;
    ASSERT_TRUE(parsePam(readBytes(generatedFixture("rgba_ref.pam")), reference));
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("rgba.png"));
    ASSERT_NE(viewer, nullptr);
    sendKey(viewer, '4');
    shiftDrag(viewer, {30, 20}, {10, 5});
    ViewerWindow& v = stateOf(viewer);
    ASSERT_NE(activeSelection(v), nullptr);
    EXPECT_EQ(*activeSelection(v), (PixelRect{10, 5, 31, 21}));

    sendKey(viewer, 'C', true);
    ASSERT_TRUE(waitForSave(viewer));  // the bitmap is built on the save's thread
    pump();
    ASSERT_TRUE(OpenClipboard(lister.get()));
    HANDLE data = GetClipboardData(CF_DIB);
    ASSERT_NE(data, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
    ASSERT_EQ(header->biWidth, 21);
    ASSERT_EQ(header->biHeight, -16);
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(header + 1);
    int mismatches = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 21; ++x) {
            const Straight s = at(reference, 10 + x, 5 + y);
            const uint8_t* p = pixels + (static_cast<size_t>(y) * 21 + x) * 4;
            // Premultiplied as decoded ((c x a + 127) / 255), then over white.
            const auto white = [&](int c) { return std::min(255, (c * s.a + 127) / 255 + 255 - s.a); };
            if (p[2] != white(s.r) || p[1] != white(s.g) || p[0] != white(s.b)) ++mismatches;
        }
    }
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(mismatches, 0);

    // Dragging the inside moves it; dragging its right edge resizes it.
    const POINT inside = clientOf(viewer, 20, 12), moved = clientOf(viewer, 25, 10);
    SendMessageW(viewer, WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(inside.x, inside.y));
    SendMessageW(viewer, WM_MOUSEMOVE, MK_LBUTTON, clientPoint(moved.x, moved.y));
    SendMessageW(viewer, WM_LBUTTONUP, 0, clientPoint(moved.x, moved.y));
    EXPECT_EQ(*activeSelection(v), (PixelRect{15, 3, 36, 19}));
    const POINT right{clientOf(viewer, 35, 10).x + 1, clientOf(viewer, 35, 10).y}, wider = clientOf(viewer, 50, 10);
    SendMessageW(viewer, WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(right.x, right.y));
    SendMessageW(viewer, WM_MOUSEMOVE, MK_LBUTTON, clientPoint(wider.x, wider.y));
    SendMessageW(viewer, WM_LBUTTONUP, 0, clientPoint(wider.x, wider.y));
    EXPECT_EQ(*activeSelection(v), (PixelRect{15, 3, 51, 19}));
    EXPECT_DOUBLE_EQ(v.panX, 0) << "the selection's drags do not pan";

    // The size is drawn beside it; Esc drops it without reaching the host, then reaches it.
    listerKeys().clear();
    sendKey(viewer, VK_ESCAPE);
    EXPECT_EQ(activeSelection(v), nullptr);
    EXPECT_TRUE(listerKeys().empty());
    sendKey(viewer, VK_ESCAPE);
    EXPECT_EQ(listerKeys().size(), 1u);

    // A turn of the view leaves no selection behind.
    shiftDrag(viewer, {1, 1}, {5, 5});
    ASSERT_NE(activeSelection(v), nullptr);
    sendKey(viewer, 'R');
    EXPECT_EQ(activeSelection(v), nullptr);
    listCloseWindow(viewer);
}

// Save As and frame extraction write only the selection, as shown (here turned right).
TEST_F(ViewerPointer, SaveAsWritesTheSelection) {
    Lister lister(400, 300);
    HWND viewer = open(lister, generatedFixture("rgba.png"));
    ASSERT_NE(viewer, nullptr);
    sendKey(viewer, 'R');
    shiftDrag(viewer, {3, 4}, {20, 30});
    ViewerWindow& v = stateOf(viewer);
    ASSERT_NE(activeSelection(v), nullptr);
    Frame shown;
    ASSERT_TRUE(applyViewTransform(v.image.frames[0], v.viewTransform, shown));
    for (const int32_t id : {commandId(Command::SaveAs), commandId(Command::ExtractFrame)}) {
        g_savePath = widePath(dir.file(id == commandId(Command::SaveAs) ? "selection.png" : "frame.png"));
        runCommand(v, id);
        pump();
        ASSERT_TRUE(waitForSave(viewer));  // written on the save's thread
        pump();
        LoadedImage written;
        std::wstring failure;
        ASSERT_TRUE(loadImage(g_savePath, false, written, failure)) << narrow(failure);
        const Frame& f = written.frames[0];
        ASSERT_EQ(f.width, 18);
        ASSERT_EQ(f.height, 27);
        // Alpha exact; the colours within the rounding of the file's straight alpha.
        int mismatches = 0;
        for (int y = 0; y < 27; ++y) {
            for (int x = 0; x < 18; ++x) {
                const uint8_t* a = f.pixels.data() + (static_cast<size_t>(y) * 18 + x) * 4;
                const uint8_t* b = shown.pixels.data() + (static_cast<size_t>(y + 4) * shown.width + x + 3) * 4;
                mismatches += a[3] != b[3];
                for (int c = 0; c < 3; ++c) mismatches += std::abs(a[c] - b[c]) > 1;
            }
        }
        EXPECT_EQ(mismatches, 0) << id;
    }
    listCloseWindow(viewer);
}

namespace {

// The segments of a JPEG up to its first scan: marker and payload.
std::vector<std::pair<int, std::vector<uint8_t>>> segmentsOf(const std::vector<uint8_t>& jpeg) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
        const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
        if (length < 2 || p + 2 + length > jpeg.size()) break;
        out.push_back({jpeg[p + 1], std::vector<uint8_t>(jpeg.begin() + long(p + 4), jpeg.begin() + long(p + 2 + length))});
        p += 2 + length;
    }
    return out;
}

}  // namespace

// "Crop losslessly" from the context menu: the user is told where the 16 x 16 blocks put the
// crop, the file is replaced through its temporary file by what jpegtran -crop makes of the same
// rectangle (pixels and metadata segments), and the window shows the cropped picture.
TEST_F(ViewerPointer, CropLosslesslyIsJpegtransCrop) {
    const std::string file = dir.file("crop.jpg");
    writeBytes(file, readBytes(generatedFixture("crop_64x48.jpg")));
    Lister lister(400, 300);
    HWND viewer = open(lister, file);
    ASSERT_NE(viewer, nullptr);
    shiftDrag(viewer, {13, 9}, {40, 27});  // 28 x 19 at 13, 9, as the fixture's jpegtran crop
    ViewerWindow& v = stateOf(viewer);
    ASSERT_NE(activeSelection(v), nullptr);
    ASSERT_EQ(*activeSelection(v), (PixelRect{13, 9, 41, 28}));

    // Cancelled: the file stays.
    const std::vector<uint8_t> original = readBytes(file);
    g_menuChoice = commandId(Command::CropLosslessly);
    SendMessageW(viewer, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(viewer), MAKELPARAM(0xFFFF, 0xFFFF));
    pump();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(readBytes(file), original);

    LoadedImage reference;
    std::wstring failure;
    ASSERT_TRUE(loadImage(widePath(generatedFixture("crop_64x48_ref.jpg")), false, reference, failure));
    const Frame& ref = reference.frames[0];
    const std::string expectedRect = std::to_string(ref.width) + " \u00D7 " + std::to_string(ref.height) + " at " +
                                     std::to_string(41 - ref.width) + ", " + std::to_string(28 - ref.height);
    EXPECT_NE(narrow(g_boxes[0]).find("crop.jpg losslessly to " + expectedRect), std::string::npos) << narrow(g_boxes[0]);
    EXPECT_NE(narrow(g_boxes[0]).find("blocks of 16 \u00D7 16"), std::string::npos) << narrow(g_boxes[0]);

    g_answers.push_back(IDOK);
    SendMessageW(viewer, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(viewer), MAKELPARAM(0xFFFF, 0xFFFF));
    pump();
    waitForLoad(viewer);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_FALSE(GetFileAttributesW(widePath(file + ".lm~tmp").c_str()) != INVALID_FILE_ATTRIBUTES);
    LoadedImage cropped;
    ASSERT_TRUE(loadImage(widePath(file), false, cropped, failure));
    ASSERT_EQ(cropped.frames[0].width, ref.width);
    ASSERT_EQ(cropped.frames[0].height, ref.height);
    EXPECT_TRUE(cropped.frames[0].pixels == ref.pixels) << "the same coefficients decode to the same pixels";
    // The metadata segments (application segments and comments) are jpegtran's.
    const auto metadata = [](const std::vector<uint8_t>& jpeg) {
        auto segments = segmentsOf(jpeg);
        std::erase_if(segments, [](const auto& s) { return !((s.first >= 0xE0 && s.first <= 0xEF) || s.first == 0xFE); });
        return segments;
    };
    const auto ours = metadata(readBytes(file));
    EXPECT_EQ(ours, metadata(readBytes(generatedFixture("crop_64x48_ref.jpg"))));
    EXPECT_GE(ours.size(), 3u) << "JFIF, Exif and XMP";
    EXPECT_EQ(v.displayWidth, ref.width) << "the window shows the cropped file";
    EXPECT_EQ(activeSelection(v), nullptr);
    listCloseWindow(viewer);
}

namespace {

GESTUREINFO gesture(DWORD id, DWORD flags, POINT screen, ULONGLONG arguments = 0) {
    GESTUREINFO g{};
    g.cbSize = sizeof(g);
    g.dwID = id;
    g.dwFlags = flags;
    g.ptsLocation = {static_cast<SHORT>(screen.x), static_cast<SHORT>(screen.y)};
    g.ullArguments = arguments;
    return g;
}

void sendGesture(HWND window) { SendMessageW(window, WM_GESTURE, 0, 0x1234); }

}  // namespace

// A pinch zooms about the point between the fingers (the picture pixel there stays there), a
// two-finger pan moves the picture with the fingers, and the sideways wheel pans a picture wider
// than the window.
TEST_F(ViewerPointer, PinchPanAndSidewaysWheel) {
    Lister lister(120, 80);
    HWND viewer = open(lister, generatedFixture("rgb.bmp"));  // 53 x 31, opaque
    ASSERT_NE(viewer, nullptr);
    ViewerWindow& v = stateOf(viewer);
    sendKey(viewer, '2');
    ASSERT_DOUBLE_EQ(v.zoom, 2.0);
    const POINT centreClient{60, 40};
    POINT centre = centreClient;
    ClientToScreen(viewer, &centre);
    const uint32_t before = capture(viewer).at(centreClient.x, centreClient.y);

    g_gestures = {gesture(GID_ZOOM, GF_BEGIN, centre, 100), gesture(GID_ZOOM, 0, centre, 150),
                  gesture(GID_ZOOM, GF_END, centre, 200)};
    for (int i = 0; i < 3; ++i) sendGesture(viewer);
    EXPECT_NEAR(v.zoom, 4.0, 1e-9);
    EXPECT_EQ(g_gesturesClosed, 3);
    EXPECT_EQ(capture(viewer).at(centreClient.x, centreClient.y), before) << "the pixel under the pinch stays";

    const double panX = v.panX, panY = v.panY;
    POINT start{100, 80}, end{90, 85};
    ClientToScreen(viewer, &start);
    ClientToScreen(viewer, &end);
    g_gestures = {gesture(GID_PAN, GF_BEGIN, start), gesture(GID_PAN, 0, end)};
    sendGesture(viewer);
    sendGesture(viewer);
    EXPECT_DOUBLE_EQ(v.panX, panX - 10);
    EXPECT_DOUBLE_EQ(v.panY, panY + 5);

    // 212 pixels wide in a 120-pixel window: the pan reaches 46 pixels either way.
    const double limit = (53 * 4 - 120) / 2.0;
    const double x0 = v.panX;
    SendMessageW(viewer, WM_MOUSEHWHEEL, MAKEWPARAM(0, 30), 0);
    EXPECT_DOUBLE_EQ(v.panX, std::max(-limit, x0 - 16));
    SendMessageW(viewer, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120 * 4), 0);
    EXPECT_DOUBLE_EQ(v.panX, -limit);
    SendMessageW(viewer, WM_MOUSEHWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120 * 4)), 0);
    EXPECT_DOUBLE_EQ(v.panX, limit);

    // A gesture the system cannot describe goes on to the default handling.
    g_gestures.clear();
    sendGesture(viewer);
    EXPECT_DOUBLE_EQ(v.panX, limit);
    listCloseWindow(viewer);
}

namespace {

// The rows of the status band at the bottom of a screenshot: darker than the background there.
int statusBandHeight(const Shot& shot) {
    int rows = 0;
    for (int y = shot.height - 1; y >= 0; --y) {
        const uint32_t c = shot.at(shot.width - 3, y);
        if ((c & 0xFF) >= (kBackground & 0xFF)) break;
        ++rows;
    }
    return rows;
}

// The runs of text pixels (brighter than the panel) along a row band of a screenshot, from x0 on.
std::vector<std::pair<int, int>> inkRuns(const Shot& shot, int x0, int x1, int top, int bottom) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = x0; x < x1; ++x) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; ++y) ink = ((shot.at(x, y) >> 8) & 0xFF) > 120;
        if (ink && start < 0) start = x;
        if (!ink && start >= 0) {
            runs.push_back({start, x});
            start = -1;
        }
    }
    if (start >= 0) runs.push_back({start, x1});
    return runs;
}

}  // namespace

// The fonts and the status band follow the monitor's DPI when the host's window moves to a
// monitor of another scale; 100 % stays one picture pixel per screen pixel.
TEST_F(ViewerPointer, FontsFollowTheMonitorsDpi) {
    Lister lister(500, 400);
    HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
    ASSERT_NE(viewer, nullptr);
    sendKey(viewer, 'A');
    const auto fontHeight = [&](HFONT font) {
        LOGFONTW lf{};
        GetObjectW(font, sizeof lf, &lf);
        return lf.lfHeight;
    };
    const int band96 = statusBandHeight(capture(viewer));
    EXPECT_EQ(fontHeight(stateOf(viewer).uiFont.get()), uiFontHeight(96));
    EXPECT_EQ(fontHeight(stateOf(viewer).monoFont.get()), monoFontHeight(96));

    g_dpi = 192;
    SendMessageW(viewer, WM_DPICHANGED_AFTERPARENT, 0, 0);
    const Shot at192 = capture(viewer);
    const int band192 = statusBandHeight(at192);
    EXPECT_EQ(fontHeight(stateOf(viewer).uiFont.get()), uiFontHeight(192));
    EXPECT_EQ(fontHeight(stateOf(viewer).monoFont.get()), monoFontHeight(192));
    EXPECT_EQ(stateOf(viewer).fontDpi, 192u);
    // The band is the font's line height and 8 pixels: about twice as tall, less the 8.
    EXPECT_NEAR(band192 - 8, 2 * (band96 - 8), 4) << band96 << " " << band192;
    // 100 %: the 100 x 50 picture is still 100 pixels wide on screen.
    const int y = at192.height / 2 - 12;  // the top half: red, then lime
    int red = 0;
    for (int x = 0; x < at192.width; ++x) red += at192.at(x, y) == rgb(255, 0, 0);
    EXPECT_EQ(red, 50);
    listCloseWindow(viewer);
}

// The help's descriptions start at one x on every line, whatever the width of the keys' text, at
// 100 % and 150 % scale.
TEST_F(ViewerPointer, HelpColumnsLineUp) {
    for (const UINT dpi : {96u, 144u}) {
        g_dpi = dpi;
        Lister lister(1200, 950);
        HWND viewer = open(lister, generatedFixture("plugin_quads.png"));
        ASSERT_NE(viewer, nullptr);
        sendKey(viewer, VK_F1);
        const Shot shot = capture(viewer);
        const ViewerWindow& v = stateOf(viewer);
        TEXTMETRICW tm{};
        HDC dc = GetDC(viewer);
        HGDIOBJ old = SelectObject(dc, v.monoFont.get());
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(viewer, dc);
        const int band = statusBandHeight(shot);
        const PixelRect panel = panelRect(PanelSide::Right, shot.width, shot.height, band, dpi);
        const std::vector<PanelLine> lines = panelLines(panel, helpLines().size(), 0, tm.tmHeight);
        ASSERT_GE(lines.size(), 20u) << dpi;
        // A gap wider than two spaces separates the keys from the description.
        const int gap = 2 * tm.tmAveCharWidth - 2;
        std::vector<int> starts;
        for (const PanelLine& line : lines) {
            if (helpLines()[line.index].description.empty()) continue;
            const auto runs = inkRuns(shot, line.rect.left, line.rect.right, line.rect.top, line.rect.bottom);
            int start = -1;
            for (size_t i = 1; i < runs.size() && start < 0; ++i) {
                if (runs[i].first - runs[i - 1].second >= gap) start = runs[i].first;
            }
            ASSERT_GE(start, 0) << narrow(helpLines()[line.index].keys);
            starts.push_back(start);
        }
        const auto [lo, hi] = std::minmax_element(starts.begin(), starts.end());
        EXPECT_LE(*hi - *lo, static_cast<int>(dpi / 48)) << "descriptions start between " << *lo << " and " << *hi << " at " << dpi;
        listCloseWindow(viewer);
    }
}
