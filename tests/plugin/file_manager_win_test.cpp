// The file manager's further Lister entry points through Lumora.wlx64's exports: thumbnails for
// its thumbnail view (sizes, colours, orientation, transparency, first frames, failures, several
// threads at once), the Lister flags that place the picture (ShowFlags and command 2), and the
// window moving on to the next file (ListLoadNextW).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lister_window_win.h"
#include "plugin_exports_win.h"
#include "load/archive.h"
#include "viewer/loader_win.h"
#include "test_support.h"

using namespace lumora::test;

namespace {

// The plugin's exports with the host's two ways of opening a file.
struct Exports : PluginExports {
    int loadNext(const Lister& lister, HWND viewer, const std::string& path, int flags) const {
        std::wstring wide = widePath(path);
        const int result = nextW(lister.get(), viewer, wide.data(), flags);
        // The next file loads on the window's worker, as in the host the user waits for it.
        if (result == 0) lumora::waitForLoad(viewer);
        pump();
        return result;
    }

    HWND open(const Lister& lister, const std::string& path, int flags) const {
        std::wstring wide = widePath(path);
        HWND w = loadW(lister.get(), wide.data(), flags);
        lumora::waitForLoad(w);
        pump();
        return w;
    }
};

Exports& exports() {
    static Exports shared;
    return shared;
}

// A bitmap's pixels as 0xRRGGBB, rows top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

Picture readBitmap(HBITMAP bitmap) {
    Picture picture;
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) return picture;
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    want.bmiHeader.biWidth = info.bmWidth;
    want.bmiHeader.biHeight = -info.bmHeight;
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), pixels.data(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != info.bmHeight) return picture;
    picture.width = info.bmWidth;
    picture.height = info.bmHeight;
    picture.pixels = std::move(pixels);
    return picture;
}

// The thumbnail of a file as the thumbnail view asks for it (with the file's first bytes); the
// bitmap is deleted, as the host does. Empty when the plugin returned null.
Picture thumbnail(const std::string& path, int width, int height) {
    std::wstring wide = widePath(path);
    std::vector<uint8_t> head = readBytes(path);
    head.resize(std::min<size_t>(head.size(), 8192));
    HBITMAP bitmap = exports().previewW(wide.data(), width, height, reinterpret_cast<char*>(head.data()),
                                        static_cast<int>(head.size()));
    if (!bitmap) return Picture{};
    Picture picture = readBitmap(bitmap);
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    DeleteObject(bitmap);
    return picture;
}

bool similar(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    }
    return true;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", v);
    return text;
}

constexpr uint32_t kRed = 0xFF0000, kLime = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kWhite = 0xFFFFFF;

// The host's Lister flags.
constexpr int kFit = lumora::kShowFitToWindow, kLargerOnly = lumora::kShowFitLargerOnly, kCenter = lumora::kShowCenter;

// Where the 100 x 50 quadrant picture (red, lime / blue, yellow) stands in a 400 x 400 window:
// its red top-left and yellow bottom-right corner pixels, and the background just outside.
struct QuadsAt {
    int left, top, width, height;
};

void expectQuadsAt(HWND viewer, const QuadsAt& at, const std::string& what) {
    const Shot s = capture(viewer);
    const int right = at.left + at.width - 1, bottom = at.top + at.height - 1;
    EXPECT_EQ(s.at(at.left, at.top), kRed) << what;
    EXPECT_EQ(s.at(right, bottom), kYellow) << what;
    EXPECT_EQ(s.at(right, at.top), kLime) << what;
    if (right + 1 < s.width) {
        EXPECT_EQ(s.at(right + 1, bottom), kBackground) << what;
    }
    if (bottom + 1 < s.height) {
        EXPECT_EQ(s.at(at.left, bottom + 1), kBackground) << what;
    }
    if (at.left > 0) {
        EXPECT_EQ(s.at(at.left - 1, at.top), kBackground) << what;
    }
    if (at.top > 0) {
        EXPECT_EQ(s.at(at.left, at.top - 1), kBackground) << what;
    }
}

void writeIni(const std::string& folder, const wchar_t* key, const wchar_t* value) {
    WritePrivateProfileStringW(L"Viewer", key, value, widePath(folder + "/Lumora.ini").c_str());
}

class PluginThumbnail : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(exports().previewW && exports().preview) << "no thumbnail entry points"; }
};

class PluginShowFlags : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exports().loadW && exports().command && exports().defaults);
        exports().useSettingsFolder(dir.path());
    }
    TempDir dir;
};

class PluginNext : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exports().nextW && exports().next && exports().loadW) << "no ListLoadNext entry points";
        exports().useSettingsFolder(dir.path());
    }
    TempDir dir;
};

// This process's archive extraction folders in the temporary folder.
std::vector<std::wstring> ownExtractionFolders() {
    wchar_t temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    const std::wstring folder(temp, n);
    const std::wstring pattern =
        folder + lumora::kExtractionFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"_*";
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do folders.push_back(folder + entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return folders;
}

}  // namespace

TEST_F(PluginThumbnail, SizesColoursAndOrientation) {
    struct Case {
        const char* file;
        int width, height;
        uint32_t topLeft, topRight, bottomLeft, bottomRight;
    };
    for (const Case& c : {Case{"thumb_landscape.jpg", 200, 133, kRed, kLime, kBlue, kYellow},
                          Case{"thumb_portrait.png", 133, 200, kRed, kLime, kBlue, kYellow},
                          // Stored 600 x 400 with orientation 6: upright, the stored bottom-left at the top-left.
                          Case{"thumb_rot6.jpg", 133, 200, kBlue, kRed, kYellow, kLime}}) {
        const Picture p = thumbnail(generatedFixture(c.file), 200, 200);
        ASSERT_EQ(p.width, c.width) << c.file;
        ASSERT_EQ(p.height, c.height) << c.file;
        const int x0 = p.width / 4, x1 = p.width * 3 / 4, y0 = p.height / 4, y1 = p.height * 3 / 4;
        EXPECT_TRUE(similar(p.at(x0, y0), c.topLeft, 24)) << c.file << " " << hex(p.at(x0, y0));
        EXPECT_TRUE(similar(p.at(x1, y0), c.topRight, 24)) << c.file << " " << hex(p.at(x1, y0));
        EXPECT_TRUE(similar(p.at(x0, y1), c.bottomLeft, 24)) << c.file << " " << hex(p.at(x0, y1));
        EXPECT_TRUE(similar(p.at(x1, y1), c.bottomRight, 24)) << c.file << " " << hex(p.at(x1, y1));
    }
    // A size of another shape limits the other side; the ANSI entry reads the same file.
    const Picture wide = thumbnail(generatedFixture("thumb_landscape.jpg"), 96, 32);
    EXPECT_EQ(wide.width, 48);
    EXPECT_EQ(wide.height, 32);
    const std::wstring path = widePath(generatedFixture("thumb_portrait.png"));
    std::string ansi(path.begin(), path.end());
    HBITMAP bitmap = exports().preview(ansi.data(), 120, 120, nullptr, 0);
    const Picture viaAnsi = readBitmap(bitmap);
    EXPECT_EQ(viaAnsi.width, 80);
    EXPECT_EQ(viaAnsi.height, 120);
    if (bitmap) DeleteObject(bitmap);
}

TEST_F(PluginThumbnail, TransparencyOnWhiteAndTheFirstFrameOnly) {
    const Picture alpha = thumbnail(generatedFixture("thumb_alpha.png"), 200, 200);
    ASSERT_EQ(alpha.width, 200);
    ASSERT_EQ(alpha.height, 100);
    EXPECT_EQ(alpha.at(20, 50), 0x28A05Au);
    EXPECT_EQ(alpha.at(180, 50), kWhite);
    EXPECT_EQ(alpha.at(101, 0), kWhite);

    // 30 x 20, never enlarged: the first frame's red square at the top-left, the canvas white;
    // the yellow of the last frame (bottom-left) is not there.
    const Picture anim = thumbnail(generatedFixture("anim.gif"), 200, 200);
    ASSERT_EQ(anim.width, 30);
    ASSERT_EQ(anim.height, 20);
    EXPECT_EQ(anim.at(2, 2), kRed);
    EXPECT_EQ(anim.at(2, 17), kWhite);
    EXPECT_EQ(anim.at(15, 8), kWhite) << "the second frame's lime is not there";
}

// Formats Wine has no codec for come through the built-in decoders: 100 x 60, half opaque
// rgb(40,160,90), half transparent, into 50 x 50.
TEST_F(PluginThumbnail, BuiltInPhotoFormats) {
    struct Case {
        const char* file;
        const char* builtIn;  // set to 0 by a build made before set-up finished the library
    };
    for (const Case c : {Case{"plugin_half.webp", nullptr}, Case{"plugin_half.avif", "LUMORA_BUILT_IN_AVIF"},
                         Case{"plugin_half.jxl", "LUMORA_BUILT_IN_JXL"}}) {
        if (const char* v = c.builtIn ? std::getenv(c.builtIn) : nullptr; v && std::string(v) == "0") continue;
        const Picture p = thumbnail(generatedFixture(c.file), 50, 50);
        ASSERT_EQ(p.width, 50) << c.file;
        ASSERT_EQ(p.height, 30) << c.file;
        EXPECT_TRUE(similar(p.at(10, 15), 0x28A05A, 6)) << c.file << " " << hex(p.at(10, 15));
        EXPECT_EQ(p.at(40, 15), kWhite) << c.file;
    }
}

TEST_F(PluginThumbnail, NoPictureGivesNull) {
    EXPECT_TRUE(thumbnail(generatedFixture("plugin_broken.png"), 200, 200).pixels.empty());
    EXPECT_TRUE(thumbnail(generatedFixture("thumb_landscape.jpg"), 0, 200).pixels.empty());
    std::wstring missing = widePath(generatedFixture("no_such_file.png"));
    EXPECT_EQ(exports().previewW(missing.data(), 200, 200, nullptr, 0), nullptr);
    EXPECT_EQ(exports().previewW(nullptr, 200, 200, nullptr, 0), nullptr);
    EXPECT_EQ(exports().preview(nullptr, 200, 200, nullptr, 0), nullptr);
    // An archive is not one picture.
    std::wstring archive = widePath(generatedFixture("comic.cbz"));
    EXPECT_EQ(exports().previewW(archive.data(), 200, 200, nullptr, 0), nullptr);
}

TEST_F(PluginThumbnail, FourThreadsAtOnceAllSucceed) {
    struct Job {
        const char* file;
        int width, height;
        bool multithreadedApartment;  // the host initialised COM on that thread its own way
    };
    const Job jobs[4] = {{"thumb_landscape.jpg", 200, 133, false},
                         {"thumb_portrait.png", 133, 200, true},
                         {"thumb_rot6.jpg", 133, 200, false},
                         {"thumb_alpha.png", 200, 100, true}};
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> ready{0};
        Picture results[4];
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                const bool mta = jobs[i].multithreadedApartment;
                if (mta) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                ready.fetch_add(1);
                while (ready.load() < 4) std::this_thread::yield();
                results[i] = thumbnail(generatedFixture(jobs[i].file), 200, 200);
                if (mta) CoUninitialize();
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(results[i].width, jobs[i].width) << jobs[i].file << " round " << round;
            EXPECT_EQ(results[i].height, jobs[i].height) << jobs[i].file << " round " << round;
        }
    }
}

TEST_F(PluginShowFlags, FlagsChooseTheOpeningViewWithoutASavedFitMode) {
    Lister lister(400, 400);
    const QuadsAt actual{150, 175, 100, 50}, actualCorner{0, 0, 100, 50}, fitted{0, 100, 400, 200};
    struct Case {
        int flags;
        QuadsAt at;
        const char* what;
    };
    for (const Case& c : {Case{kFit | kLargerOnly | kCenter, actual, "fit larger only: 100 %"},
                          Case{kFit | kCenter, fitted, "fit: enlarged"}, Case{kCenter, actual, "no fit: 100 %"},
                          Case{kFit | kLargerOnly, actualCorner, "not centred: top-left"},
                          Case{0, actualCorner, "nothing: 100 % at the top-left"},
                          // 400 x 200 fills the width; not as high as the window: at the top.
                          Case{kFit, QuadsAt{0, 0, 400, 200}, "fit, not centred"}}) {
        HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), c.flags);
        ASSERT_NE(viewer, nullptr) << c.what;
        expectQuadsAt(viewer, c.at, c.what);
        exports().close(viewer);
    }

    // 800 x 600 in 400 x 400: fit larger only shrinks it (0.5, 400 x 300 at (0, 50)); without
    // fit it stands at 100 %, its middle in the window: x 200 to 599, red up to 399.
    HWND viewer = exports().open(lister, generatedFixture("plugin_big.png"), kFit | kLargerOnly | kCenter);
    Shot s = capture(viewer);
    EXPECT_EQ(s.at(0, 49), kBackground);
    EXPECT_EQ(s.at(0, 50), rgb(200, 60, 30));
    EXPECT_EQ(s.at(199, 349), rgb(200, 60, 30));
    EXPECT_EQ(s.at(0, 350), kBackground);
    exports().close(viewer);
    viewer = exports().open(lister, generatedFixture("plugin_big.png"), kCenter);
    s = capture(viewer);
    EXPECT_EQ(s.at(0, 0), rgb(200, 60, 30));
    EXPECT_EQ(s.at(199, 200), rgb(200, 60, 30));
    EXPECT_NE(s.at(200, 200), rgb(200, 60, 30)) << "the transparent right half";
    exports().close(viewer);
}

TEST_F(PluginShowFlags, ASavedFitModeWins) {
    Lister lister(400, 400);
    writeIni(dir.path(), L"FitMode", L"1");  // fit: enlarged, whatever the flags say
    HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), kCenter);
    expectQuadsAt(viewer, QuadsAt{0, 100, 400, 200}, "saved fit over no-fit flags");
    exports().close(viewer);
    writeIni(dir.path(), L"FitMode", L"0");  // shrink only
    viewer = exports().open(lister, generatedFixture("plugin_quads.png"), kFit | kCenter);
    expectQuadsAt(viewer, QuadsAt{150, 175, 100, 50}, "saved shrink-only over fit flags");
    exports().close(viewer);
    writeIni(dir.path(), L"FitMode", L"2");
    writeIni(dir.path(), L"ZoomPercent", L"200");
    viewer = exports().open(lister, generatedFixture("plugin_quads.png"), kFit | kCenter);
    expectQuadsAt(viewer, QuadsAt{100, 150, 200, 100}, "saved 200 % over fit flags");
    exports().close(viewer);
}

TEST_F(PluginShowFlags, CommandTwoReappliesTheNewFlagsToTheOpenPicture) {
    Lister lister(400, 400);
    writeIni(dir.path(), L"FitMode", L"0");  // the new flags act even over a saved fit mode
    HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), kFit | kLargerOnly | kCenter);
    ASSERT_NE(viewer, nullptr);
    expectQuadsAt(viewer, QuadsAt{150, 175, 100, 50}, "opened at 100 %");
    EXPECT_EQ(exports().command(viewer, lumora::kListCommandNewParams, kFit | kCenter), 0);
    expectQuadsAt(viewer, QuadsAt{0, 100, 400, 200}, "command 2: fit");
    EXPECT_EQ(exports().command(viewer, lumora::kListCommandNewParams, kCenter), 0);
    expectQuadsAt(viewer, QuadsAt{150, 175, 100, 50}, "command 2: 100 %");
    EXPECT_EQ(exports().command(viewer, lumora::kListCommandNewParams, kFit | kLargerOnly), 0);
    expectQuadsAt(viewer, QuadsAt{0, 0, 100, 50}, "command 2: not centred");
    // The window keeps following its size with the new flags.
    EXPECT_EQ(exports().command(viewer, lumora::kListCommandNewParams, kFit | kCenter), 0);
    MoveWindow(viewer, 0, 0, 200, 400, TRUE);
    expectQuadsAt(viewer, QuadsAt{0, 150, 200, 100}, "fit after resizing");
    exports().close(viewer);
}

TEST_F(PluginNext, SameWindowNextPictureWindowStateKeptPictureStateReset) {
    Lister lister(400, 400);
    constexpr int flags = kFit | kCenter;
    // 100 x 50 quadrants fitted: 400 x 200 at (0, 100).
    HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), flags);
    ASSERT_NE(viewer, nullptr);
    expectQuadsAt(viewer, QuadsAt{0, 100, 400, 200}, "first picture");
    sendKey(viewer, 'R');  // turned: 200 x 400 standing upright in the window
    sendKey(viewer, 'T');  // checkerboard off (and written to the settings)...
    writeIni(dir.path(), L"Checkerboard", L"1");  // ...which another window turns on again

    // 60 x 40, blue left half, transparent right half: fitted 400 x 267 at (0, 67), the window's
    // checkerboard still off, upright again.
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("next_half.png"), flags), 0);
    EXPECT_TRUE(IsWindow(viewer));
    EXPECT_EQ(GetWindow(lister.get(), GW_CHILD), viewer) << "the same window, the only one";
    EXPECT_EQ(GetWindow(viewer, GW_HWNDNEXT), nullptr);
    Shot s = capture(viewer);
    EXPECT_EQ(s.at(0, 66), kBackground);
    EXPECT_EQ(s.at(0, 67), kBlue);
    EXPECT_EQ(s.at(199, 300), kBlue);
    EXPECT_EQ(s.at(399, 67), kBackground) << "no checkerboard: the window's setting stays";
    EXPECT_EQ(s.at(250, 200), kBackground);

    // The next flags apply: 100 % for a 300 x 200 lime picture, centred at (50, 100).
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("next_lime.png"), kCenter), 0);
    s = capture(viewer);
    EXPECT_EQ(s.at(50, 100), kLime);
    EXPECT_EQ(s.at(349, 299), kLime);
    EXPECT_EQ(s.at(49, 100), kBackground);
    EXPECT_EQ(s.at(350, 299), kBackground);

    // The ANSI entry moves on as well.
    const std::wstring wide = widePath(generatedFixture("plugin_quads.png"));
    std::string ansi(wide.begin(), wide.end());
    EXPECT_EQ(exports().next(lister.get(), viewer, ansi.data(), flags), 0);
    lumora::waitForLoad(viewer);
    pump();
    expectQuadsAt(viewer, QuadsAt{0, 100, 400, 200}, "via ListLoadNext");
    exports().close(viewer);
}

TEST_F(PluginNext, FailureLeavesTheWindowUsable) {
    Lister lister(400, 400);
    constexpr int flags = kFit | kLargerOnly | kCenter;
    HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), flags);
    ASSERT_NE(viewer, nullptr);
    const Shot before = capture(viewer);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("plugin_broken.png"), flags), 1);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("no_such_file.png"), flags), 1);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("shadows.zip"), flags), 1) << "no pages";
    ASSERT_TRUE(IsWindow(viewer));
    EXPECT_EQ(capture(viewer).pixels, before.pixels) << "the picture shown stays";
    // Still working: keys act on it and the next file shows.
    sendKey(viewer, 'R');  // turned: 50 x 100 at (175, 150), the blue quadrant at its top-left
    const Shot turned = capture(viewer);
    EXPECT_EQ(turned.at(175, 150), kBlue);
    EXPECT_EQ(turned.at(174, 150), kBackground);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("next_lime.png"), flags), 0);
    EXPECT_EQ(capture(viewer).at(200, 200), kLime);
    // Not a viewer window, or no file: 1 and nothing happens.
    std::wstring lime = widePath(generatedFixture("next_lime.png"));
    EXPECT_EQ(exports().nextW(lister.get(), lister.get(), lime.data(), flags), 1);
    EXPECT_EQ(exports().nextW(lister.get(), nullptr, lime.data(), flags), 1);
    EXPECT_EQ(exports().nextW(lister.get(), viewer, nullptr, flags), 1);
    EXPECT_TRUE(IsWindow(viewer));
    exports().close(viewer);
    EXPECT_EQ(exports().nextW(lister.get(), viewer, lime.data(), flags), 1) << "a closed window";
}

TEST_F(PluginNext, ArchivesUnpackAndThePreviousFolderGoes) {
    Lister lister(300, 200);
    constexpr int flags = kFit | kLargerOnly | kCenter;
    const std::vector<std::wstring> before = ownExtractionFolders();
    HWND viewer = exports().open(lister, generatedFixture("plugin_quads.png"), flags);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("comic.cbz"), flags), 0);
    const std::vector<std::wstring> first = ownExtractionFolders();
    ASSERT_EQ(first.size(), before.size() + 1);
    // Page 1: 11 x 7 red, centred at (144, 96).
    EXPECT_EQ(capture(viewer).at(145, 97), kRed);
    sendKey(viewer, VK_NEXT);  // page 2: lime, loaded on the window's worker
    lumora::waitForLoad(viewer);
    EXPECT_EQ(capture(viewer).at(145, 97), kLime);

    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("comic.cb7"), flags), 0);
    const std::vector<std::wstring> second = ownExtractionFolders();
    ASSERT_EQ(second.size(), before.size() + 1) << "the first archive's folder is gone";
    EXPECT_NE(second, first);
    EXPECT_EQ(capture(viewer).at(145, 97), kRed) << "page 1 again";

    // A failed move keeps the archive and its folder; a picture removes it.
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("shadows.zip"), flags), 1);
    EXPECT_EQ(ownExtractionFolders(), second);
    EXPECT_EQ(exports().loadNext(lister, viewer, generatedFixture("next_lime.png"), flags), 0);
    EXPECT_EQ(ownExtractionFolders(), before);
    sendKey(viewer, VK_NEXT);  // no pages any more: nothing to step through
    EXPECT_EQ(capture(viewer).at(150, 100), kLime);
    exports().close(viewer);
    EXPECT_EQ(ownExtractionFolders(), before);
}
