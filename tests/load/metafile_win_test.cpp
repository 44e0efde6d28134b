// Metafiles recorded here with GDI (EMF through CreateEnhMetaFileW, WMF through CreateMetaFileW
// behind a placeable header) and played back through GDI+.
#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "load/metafile_win.h"
#include "test_support.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Pixels are read as tightly packed rows of four bytes in the order B, G, R, A. In a 1600-wide
// frame (400, 400) starts at byte (400 * 1600 + 400) * 4 = 2561600. There is no range check, so
// callers must know the frame's size first.
uint32_t pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
}

// GDI+'s own reading of a metafile's size in pixels.
bool gdiplusSize(const std::wstring& path, UINT& width, UINT& height) {
    // Startup runs once, on the first call, and its result is remembered. GDI+ then stays up for
    // the later calls, which recordEmf makes repeatedly.
    static const bool started = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    Gdiplus::GpImage* image = nullptr;
    if (!started || Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), &image) != Gdiplus::Ok) return false;
    Gdiplus::DllExports::GdipGetImageWidth(image, &width);
    Gdiplus::DllExports::GdipGetImageHeight(image, &height);
    // Disposing the image also lets go of the file, which GDI+ keeps open while the image lives;
    // recordEmf writes to the same path again on its next attempt.
    Gdiplus::DllExports::GdipDisposeImage(image);
    return true;
}

// An EMF painted by the callback whose size, as GDI+ reads it, is width x height pixels. The
// frame (in 0.01 mm of the screen) starts from the screen's metrics and is nudged until GDI+
// agrees, since GDI+ implementations round the frame differently.
bool recordEmf(const std::wstring& path, int width, int height, const std::function<void(HDC)>& paint) {
    HDC screen = GetDC(nullptr);
    const int mmX = GetDeviceCaps(screen, HORZSIZE), mmY = GetDeviceCaps(screen, VERTSIZE);
    const int pxX = GetDeviceCaps(screen, HORZRES), pxY = GetDeviceCaps(screen, VERTRES);
    // HORZSIZE and VERTSIZE are in millimetres, so times 100 gives the frame's 0.01 mm units. On a
    // screen 500 mm and 2000 pixels wide, a width of 200 gives 200 * 50000 / 2000 = 5000, which is
    // 50 mm. MulDiv keeps the product in 64 bits and rounds.
    RECT frame = {0, 0, MulDiv(width, mmX * 100, pxX), MulDiv(height, mmY * 100, pxY)};
    bool ok = false;
    // Every attempt records the whole file anew, so the paint callback may run many times and must
    // draw the same thing each time. A break leaves ok false but still reaches ReleaseDC.
    for (int attempt = 0; attempt < 200 && !ok; ++attempt) {
        HDC dc = CreateEnhMetaFileW(screen, path.c_str(), &frame, L"Lumora test\0\0");
        if (!dc) break;
        paint(dc);
        HENHMETAFILE emf = CloseEnhMetaFile(dc);
        if (!emf) break;
        // This frees the handle; the file on disk stays and is what GDI+ measures next.
        DeleteEnhMetaFile(emf);
        UINT w = 0, h = 0;
        if (!gdiplusSize(path, w, h)) break;
        ok = static_cast<int>(w) == width && static_cast<int>(h) == height;
        // The two sides are corrected independently by 0.05 mm per attempt, and a side that
        // already agrees is left alone. If GDI+ reads 199 x 100 for a wanted 200 x 100, only the
        // right edge moves, by +5.
        frame.right += static_cast<int>(w) < width ? 5 : static_cast<int>(w) > width ? -5 : 0;
        frame.bottom += static_cast<int>(h) < height ? 5 : static_cast<int>(h) > height ? -5 : 0;
    }
    ReleaseDC(nullptr, screen);
    return ok;
}

// FillRect leaves out the right and bottom edges, so 0 to 100 paints pixels 0 to 99 and rectangles
// that share an edge do not overlap.
void fillRect(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A WMF behind the placeable header: bounding box in units of `inch` per inch.
bool recordWmf(const std::wstring& path, int16_t right, int16_t bottom, uint16_t inch,
               const std::function<void(HDC)>& paint) {
    HDC dc = CreateMetaFileW(nullptr);
    if (!dc) return false;
    // The mode has to be set before the window extent, since GDI ignores extents in the fixed
    // mapping modes. These calls become records in the metafile, and paint then draws in units
    // from 0 to right and 0 to bottom.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, right, bottom, nullptr);
    paint(dc);
    HMETAFILE wmf = CloseMetaFile(dc);
    if (!wmf) return false;
    // Called with a null buffer, GetMetaFileBitsEx returns the size needed; the second call fills
    // the vector. The bits must be copied out before the handle is deleted.
    std::vector<uint8_t> bits(GetMetaFileBitsEx(wmf, 0, nullptr));
    GetMetaFileBitsEx(wmf, static_cast<UINT>(bits.size()), bits.data());
    DeleteMetaFile(wmf);
    // Eleven words, 22 bytes: the placeable key with its low word first, a zero handle, the box as
    // left, top, right, bottom, the units per inch, two reserved words, and the checksum.
    uint16_t header[11] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(right), static_cast<uint16_t>(bottom),
                           inch, 0, 0, 0};
    uint16_t checksum = 0;
    // The checksum is the XOR of the ten words before it. For 3000 x 1500 at 1440 per inch: 0xCDD7
    // ^ 0x9AC6 = 0x5711, then ^ 0x0BB8 ^ 0x05DC ^ 0x05A0 gives 0x5CD5.
    for (int i = 0; i < 10; ++i) checksum ^= header[i];
    header[10] = checksum;
    // Binary mode matters: text mode on Windows would put a carriage return before every 0x0A byte
    // and shift the records.
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);  // little-endian words
    out.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    return static_cast<bool>(out);
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so looking up the symbol
// tells them apart.
bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

TEST(Metafile, LongerSideBecomes1600) {
    TempDir dir;
    // The cases cover enlarging (200 x 100 times 8, 50 x 25 times 32), shrinking with height as
    // the longer side (8000 / 5 = 1600), and a sliver: 1 * 1600 / 5000 = 0.32, which must be held
    // at one pixel rather than vanish.
    struct Case { int width, height, expectedWidth, expectedHeight; };
    for (const Case& c : {Case{200, 100, 1600, 800}, Case{4000, 8000, 800, 1600}, Case{1, 5000, 1, 1600},
                        Case{50, 25, 1600, 800}}) {
        const std::wstring path = fromUtf8(dir.file("m.emf"));
        ASSERT_TRUE(recordEmf(path, c.width, c.height,
                              [&](HDC dc) { fillRect(dc, 0, 0, c.width, c.height, RGB(0, 0, 255)); }));
        LoadedImage image;
        ASSERT_TRUE(renderMetafile(path, image)) << c.width << " x " << c.height;
        ASSERT_EQ(image.frames.size(), 1u);
        EXPECT_EQ(image.frames[0].width, c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ(image.frames[0].height, c.expectedHeight) << c.width << " x " << c.height;
        EXPECT_EQ(image.frames[0].delayMs, 100u);
        EXPECT_EQ(image.pixelFormatText, formatWide(L"metafile, rendered at %dx%d", c.expectedWidth, c.expectedHeight));
    }
}

TEST(Metafile, UnpaintedAreasStayTransparent) {
    TempDir dir;
    const std::wstring path = fromUtf8(dir.file("half.emf"));
    // Only the left half is painted. At 8 times the size it spans x 0 to 799, so the sample at 400
    // falls inside it and the one at 1200 (source pixel 150) outside.
    ASSERT_TRUE(recordEmf(path, 200, 100, [](HDC dc) { fillRect(dc, 0, 0, 100, 100, RGB(255, 0, 0)); }));
    LoadedImage image;
    ASSERT_TRUE(renderMetafile(path, image));
    const Frame& f = image.frames.at(0);
    // Has to hold before the samples below, because pixelAt would read wrong or out-of-range bytes
    // in a narrower frame.
    ASSERT_EQ(f.width, 1600);
    EXPECT_EQ(pixelAt(f, 400, 400), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(f, 1200, 400), 0u);
    EXPECT_EQ(image.pixelFormatText, L"metafile, rendered at 1600x800");
}

TEST(Metafile, PlaceableWmf) {
    TempDir dir;
    const std::wstring path = fromUtf8(dir.file("twips.wmf"));
    // 3000 x 1500 twips: 2 by 1 inches, the left half painted.
    ASSERT_TRUE(recordWmf(path, 3000, 1500, 1440, [](HDC dc) {
        HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        // With the null pen there is no outline and GDI draws one unit less each way, hence 1501
        // to cover the 1500-unit half.
        Rectangle(dc, 0, 0, 1501, 1501);
        // The former pen and brush are selected back first, because GDI does not delete a brush
        // that is still in use by a device context. The stock pen needs no deleting.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(brush);
    }));
    LoadedImage image;
    ASSERT_TRUE(renderMetafile(path, image));
    const Frame& f = image.frames.at(0);
    EXPECT_EQ(f.width, 1600);
    EXPECT_EQ(f.height, 800);
    EXPECT_EQ(image.pixelFormatText, L"metafile, rendered at 1600x800");
    EXPECT_EQ(pixelAt(f, 400, 400), 0xFF008000u);
    // Wine's GDI+ ignores the extents of a placeable WMF and paints the rectangle over the whole
    // bitmap; only the platform's own GDI+ shows the unpainted half.
    if (!runningUnderWine()) {
        // Column 1200 of 1600 is unit 2250 of 3000, past the painted 1500; column 400 above is
        // unit 750.
        EXPECT_EQ(pixelAt(f, 1200, 400), 0u);
    }
}

TEST(Metafile, UnreadableFilesFail) {
    TempDir dir;
    writeText(dir.file("text.emf"), "not a metafile");
    for (const std::string name : {"text.emf", "missing.emf"}) {
        LoadedImage image;
        // A marker value: after a failed render it must still be there and no frame may have been
        // added, both for a file with the wrong content and for one that cannot be opened.
        image.pixelFormatText = L"kept";
        EXPECT_FALSE(renderMetafile(fromUtf8(dir.file(name)), image)) << name;
        EXPECT_TRUE(image.frames.empty());
        EXPECT_EQ(image.pixelFormatText, L"kept");
    }
}
