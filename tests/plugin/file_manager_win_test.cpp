// The file manager's further Lister entry points through Lumora.wlx64's exports: thumbnails for
// its thumbnail view (sizes, colours, orientation, transparency, first frames, failures, several
// threads at once).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace lumora::test;

namespace {

using ListGetPreviewBitmapWFn = HBITMAP(WINAPI*)(WCHAR*, int, int, char*, int);
using ListGetPreviewBitmapFn = HBITMAP(WINAPI*)(char*, int, int, char*, int);

template <class Fn>
Fn entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Exports {
    HMODULE module = nullptr;
    ListGetPreviewBitmapWFn previewW = nullptr;
    ListGetPreviewBitmapFn preview = nullptr;

    Exports() {
        const char* bin = std::getenv("LUMORA_BIN");
        module = LoadLibraryW(widePath(std::string(bin ? bin : LUMORA_BINARY_DIR "/bin") + "/Lumora.wlx64").c_str());
        if (!module) return;
        previewW = entry<ListGetPreviewBitmapWFn>(module, "ListGetPreviewBitmapW");
        preview = entry<ListGetPreviewBitmapFn>(module, "ListGetPreviewBitmap");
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

class PluginThumbnail : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(exports().previewW && exports().preview) << "no thumbnail entry points"; }
};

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
