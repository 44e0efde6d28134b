// Timing of the display scaler under Wine against WIC's Fant scaler and a plain copy, and of the
// libjpeg-turbo route against WIC's JPEG decoder:
//   area_scale_win_bench [--runs N] [PICTURE.jpg]
// A 6000 x 4000 frame is fitted into a 1920 x 1080 view (1620 x 1080). With a JPEG given, its
// decode through WIC (frame 0 to 32bppPBGRA) and through libjpeg-turbo at 1/8, 1/4, 1/2 and 1/1.
// Medians of N runs (default 5).
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/area_scale.h"
#include "core/file_io.h"
#include "load/dispatcher.h"
#include "load/jpeg_turbo.h"
#include "load/wic_win.h"
#include "timing_win.h"

namespace {

using namespace lumora;

using bench::nowMs;

// Times each step on its own and takes the middle of the sorted times. With 5 runs that is index
// 2, the third; with 4 it is also index 2, the upper of the two middle ones. The first step to
// return false ends the measurement with -1, which callers must tell apart from a time. The list
// must not be empty at the end, so runs has to be at least 1.
double median(int runs, const std::function<bool()>& step) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = nowMs();
        if (!step()) return -1;
        times.push_back(nowMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Scales through WIC into a buffer that must already hold w x h x 4 bytes. The && chain stops at
// the first failure, so no call receives an interface that an earlier one did not produce.
bool wicFant(IWICImagingFactory* factory, Frame& source, std::vector<uint8_t>& out, UINT w, UINT h) {
    IWICBitmap* bitmap = nullptr;
    IWICBitmapScaler* scaler = nullptr;
    bool ok = SUCCEEDED(factory->CreateBitmapFromMemory(
                  static_cast<UINT>(source.width), static_cast<UINT>(source.height), GUID_WICPixelFormat32bppPBGRA,
                  static_cast<UINT>(source.width) * 4, static_cast<UINT>(source.pixels.size()), source.pixels.data(),
                  &bitmap)) &&
              SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
              SUCCEEDED(scaler->Initialize(bitmap, w, h, WICBitmapInterpolationModeFant)) &&
              SUCCEEDED(scaler->CopyPixels(nullptr, w * 4, w * h * 4, out.data()));
    // The pointers start as null, so after a failure part of the way through, only what was
    // created is released.
    if (scaler) scaler->Release();
    if (bitmap) bitmap->Release();
    return ok;
}

// The file is opened again on every call, so opening it and creating the WIC objects count towards
// the measured time, as does allocating the pixels.
bool wicDecode(IWICImagingFactory* factory, const std::wstring& path) {
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    UINT w = 0, h = 0;
    bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                           WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) &&
              SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
              SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                              0, WICBitmapPaletteTypeCustom));
    // The size is known only once the chain has succeeded. WIC does its work on demand, so this
    // CopyPixels call is what pulls the pixels through the converter and makes the decoder produce
    // them.
    if (ok) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
        ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()));
    }
    if (converter) converter->Release();
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 5;
    std::wstring picture;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--runs" && i + 1 < argc) {
            // _wtoi gives 0 for text that is not a number, and the lower limit of 1 turns that
            // into a single run, so median has a time to return.
            runs = std::max(1, _wtoi(argv[++i]));
        } else {
            picture = argv[i];
        }
    }
    // COM has to be initialised on this thread before the WIC factory is asked for.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = wicFactory();
    if (!factory) {
        std::printf("no WIC factory\n");
        return 1;
    }
    Frame source;
    allocateFrame(source, 6000, 4000);
    for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<uint8_t>((i * 13) ^ (i >> 11));
    // With alpha at 255, any colour value is valid as premultiplied, which the PBGRA format given
    // to WIC requires.
    for (size_t i = 3; i < source.pixels.size(); i += 4) source.pixels[i] = 255;
    const UINT w = 1620, h = 1080;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> copy(source.pixels.size());

    // The lambda passes on the scaler's own result, so a failed scale shows as -1 instead of as a
    // very short time.
    const double area = median(runs, [&] {
        return scaleArea(PixelsIn{source.pixels.data(), 6000, 4000, 6000 * 4}, PixelsOut{out.data(), 1620, 1080, 1620 * 4});
    });
    const double areaThreads = median(runs, [&] {
        return scaleAreaOnThreads(PixelsIn{source.pixels.data(), 6000, 4000, 6000 * 4},
                                  PixelsOut{out.data(), 1620, 1080, 1620 * 4}, displayScalingThreads());
    });
    // This writes to the same buffer and at the same size as the two area scales, so the three
    // times compare like with like.
    const double fant = median(runs, [&] { return wicFant(factory, source, out, w, h); });
    const double plain = median(runs, [&] {
        std::memcpy(copy.data(), source.pixels.data(), copy.size());
        // Reading a byte back gives the step its result and makes the copied data used.
        return copy[12345] == source.pixels[12345];
    });
    // The zoomed view needs its own buffer: 1920 x 1080 x 4 = 8,294,400 bytes, against 6,998,400
    // for the fitted picture.
    std::vector<uint8_t> screen(1920 * 1080 * 4);
    const double zoomed = median(runs, [&] {
        return scaleArea(PixelsIn{source.pixels.data(), 6000, 4000, 6000 * 4}, SourceRect{2000, 1500, 2480, 1770},
                         PixelsOut{screen.data(), 1920, 1080, 1920 * 4});
    });
    std::printf("area scale 6000 x 4000 to 1620 x 1080: %.1f ms (goal <= 40 ms)\n", area);
    std::printf("the same on %u threads (the viewer's): %.1f ms (goal <= 40 ms)\n", displayScalingThreads(), areaThreads);
    std::printf("WIC Fant scale, same: %.1f ms\n", fant);
    std::printf("plain copy of the 6000 x 4000 pixels: %.1f ms\n", plain);
    // A failed reference is -1, so the test prints 0.00 in place of a negative ratio. For example,
    // 30 ms against 150 ms gives 0.20, which meets the goal.
    std::printf("area scale / WIC Fant: %.2f x (goal <= 0.22)\n", fant > 0 ? area / fant : 0.0);
    std::printf("area scale / plain copy: %.2f x\n", plain > 0 ? area / plain : 0.0);
    std::printf("visible part at 400 %% to 1920 x 1080: %.1f ms (goal <= 20 ms)\n", zoomed);

    if (!picture.empty()) {
        std::vector<uint8_t> bytes;
        // The bytes are read once, ahead of the timing, so the libjpeg-turbo figures below contain
        // no file access.
        if (!readFileForLoad(picture, bytes)) {
            std::printf("cannot read the picture\n");
            return 1;
        }
        const double wic = median(runs, [&] { return wicDecode(factory, picture); });
        std::printf("WIC decode alone: %.1f ms\n", wic);
        for (int m : {1, 2, 4, 8}) {
            JpegDecodeOptions options;
            options.scaleEighths = m;
            const double t = median(runs, [&] {
                Frame frame;
                const JpegDecodeResult r = decodeJpeg(ByteView(bytes.data(), bytes.size()), options, frame);
                // A partial decode also counts as a run, so a picture that decodes only in part
                // still gets a time.
                return r == JpegDecodeResult::Complete || r == JpegDecodeResult::Partial;
            });
            std::printf("libjpeg-turbo at %d/8: %.1f ms, %.2f x the WIC decode\n", m, t, wic > 0 ? t / wic : 0.0);
        }
    }
    // The factory is a COM object, so it is released while COM is still initialised on this
    // thread.
    releaseWicFactory();
    CoUninitialize();
    return 0;
}
