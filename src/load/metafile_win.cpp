#include "load/metafile_win.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/text.h"

namespace lumora {

namespace {

namespace gp = Gdiplus;
namespace flat = Gdiplus::DllExports;

// GDI+ is started on first use, once for the process (the GUI thread, a batch worker and the
// host's thumbnail threads may all get here), and never shut down.
bool startGdiplus() {
    static const bool started = [] {
        gp::GdiplusStartupInput input;  // version 1, no debug callback, background thread and codecs on
        input.GdiplusVersion = 1;
        input.DebugEventCallback = nullptr;
        input.SuppressBackgroundThread = FALSE;
        input.SuppressExternalCodecs = FALSE;
        ULONG_PTR token = 0;
        return gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
    }();
    return started;
}

// Truncation of one side at the scale, raised to 1.
UINT renderedSide(UINT side, double scale) {
    const double v = static_cast<double>(side) * scale;
    return v < 1.0 ? 1u : static_cast<UINT>(v);
}

}  // namespace

bool renderMetafile(const std::wstring& path, LoadedImage& image) {
    if (!startGdiplus()) return false;

    gp::GpImage* metafile = nullptr;
    if (flat::GdipLoadImageFromFile(path.c_str(), &metafile) != gp::Ok || !metafile) return false;
    UINT w = 0, h = 0;
    if (flat::GdipGetImageWidth(metafile, &w) != gp::Ok || flat::GdipGetImageHeight(metafile, &h) != gp::Ok ||
        w == 0 || h == 0) {
        flat::GdipDisposeImage(metafile);
        return false;
    }
    // The longer side becomes 1600 pixels, whether that enlarges or shrinks the picture.
    const double scale = 1600.0 / static_cast<double>(std::max(w, h));
    const UINT width = renderedSide(w, scale);
    const UINT height = renderedSide(h, scale);

    // The frame first: when it does not fit, nothing of GDI+ is left to release but the metafile.
    Frame frame;
    bool allocated = false;
    try {
        allocated = allocateFrame(frame, static_cast<int32_t>(width), static_cast<int32_t>(height));
    } catch (...) {
        flat::GdipDisposeImage(metafile);
        throw;
    }
    if (!allocated) {
        flat::GdipDisposeImage(metafile);
        return false;
    }
    gp::GpBitmap* bitmap = nullptr;
    if (flat::GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0,
                                        PixelFormat32bppPARGB, nullptr, &bitmap) != gp::Ok || !bitmap) {
        flat::GdipDisposeImage(metafile);
        return false;
    }
    gp::GpGraphics* graphics = nullptr;
    if (flat::GdipGetImageGraphicsContext(bitmap, &graphics) != gp::Ok || !graphics) {
        // Nothing could be drawn: an empty transparent frame is no rendering of the file.
        flat::GdipDisposeImage(bitmap);
        flat::GdipDisposeImage(metafile);
        return false;
    }
    flat::GdipSetSmoothingMode(graphics, gp::SmoothingModeHighQuality);
    flat::GdipSetInterpolationMode(graphics, gp::InterpolationModeHighQualityBicubic);
    flat::GdipGraphicsClear(graphics, 0);  // transparent black where the metafile paints nothing
    flat::GdipDrawImageRectI(graphics, metafile, 0, 0, static_cast<INT>(width), static_cast<INT>(height));
    flat::GdipDeleteGraphics(graphics);

    gp::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    gp::BitmapData locked;
    std::memset(&locked, 0, sizeof locked);
    if (flat::GdipBitmapLockBits(bitmap, &rect, gp::ImageLockModeRead, PixelFormat32bppPARGB, &locked) != gp::Ok) {
        flat::GdipDisposeImage(bitmap);
        flat::GdipDisposeImage(metafile);
        return false;
    }
    {
        // Premultiplied blue, green, red, alpha in memory is already the frame's layout.
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        const auto* src = static_cast<const uint8_t*>(locked.Scan0);
        for (UINT y = 0; y < height; ++y) {
            std::memcpy(frame.pixels.data() + y * rowBytes, src + static_cast<ptrdiff_t>(y) * locked.Stride, rowBytes);
        }
    }
    flat::GdipBitmapUnlockBits(bitmap, &locked);
    flat::GdipDisposeImage(bitmap);
    flat::GdipDisposeImage(metafile);
    keepFrame(image, std::move(frame));
    image.pixelFormatText = formatWide(L"metafile, rendered at %ux%u", width, height);
    return true;
}

}  // namespace lumora
