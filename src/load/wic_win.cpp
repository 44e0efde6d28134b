/*
 * Decodes pictures through the Windows Imaging Component into premultiplied 8-bit BGRA frames.
 * decodeWithWic drives a whole file: an animated GIF goes to composeGif, other files frame by
 * frame through convertWicFrame, which chooses between tone mapping, a profile conversion and a
 * plain copy. decodeEmbeddedImage runs the same conversion on a picture in memory. Apart from tone
 * mapping and CMYK, pixels come through copyToFrame in bands, so a load can stop between them and
 * a file cut short keeps its upper rows. The factory belongs to a thread: COM must be initialised
 * there before first use, and releaseWicFactory called there before COM is closed.
 */
#include "load/wic_win.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/load_cancel.h"
#include "core/tone_map.h"
#include "load/colour_win.h"
#include "load/first_frame.h"
#include "load/platform.h"
#include "load/row_bands.h"
#include "core/memory_budget.h"
#include "metadata/metadata_win.h"

namespace lumora {

namespace {

// One reference per thread, filled by wicFactory and given back by releaseWicFactory. It is a
// plain pointer, so a thread that ends releases nothing by itself.
thread_local IWICImagingFactory* t_factory = nullptr;

// 67108864 pixels, as in a canvas of 8192 x 8192, which takes 256 MiB at four bytes a pixel.
constexpr uint64_t kMaxGifCanvasPixels = 0x4000000;
// Frames past this count are left out without an error; GIFs of more than one frame have the
// higher limit below.
constexpr UINT kMaxFrames = 500;
constexpr UINT kMaxGifFrames = 2000;

// The lengths WIC reports include the terminating NUL, so a string sized by them would carry it as
// a character of the text.
std::wstring cutAtNul(std::wstring text) {
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

// The friendly name of a WIC component (two calls: length, then text).
template <class Info>
std::wstring friendlyName(Info* info) {
    UINT length = 0;
    if (FAILED(info->GetFriendlyName(0, nullptr, &length)) || length == 0) return std::wstring();
    std::wstring name(length, L'\0');
    if (FAILED(info->GetFriendlyName(length, name.data(), &length))) return std::wstring();
    return cutAtNul(name);
}

}  // namespace

Guid toGuid(const GUID& g) {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::copy_n(g.Data4, 8, out.data4);
    return out;
}

// Made on a thread's first call. A failure is not remembered: the caller gets null and the next
// call tries again. The pointer is lent, so callers must not release it.
IWICImagingFactory* wicFactory() {
    if (!t_factory) {
        IWICImagingFactory* factory = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
            t_factory = factory;
    }
    return t_factory;
}

// The pointer is cleared before the release, so a later wicFactory on this thread makes a new
// factory instead of returning a dead one.
void releaseWicFactory() {
    if (t_factory) std::exchange(t_factory, nullptr)->Release();
}

// Formats in floats, halves, fixed point or shared exponent, whose values can lie beyond the range
// from black to white. convertWicFrame tone maps these; a format not listed takes the 8-bit
// conversion.
bool isHighDynamicRangeFormat(const GUID& f) {
    static const GUID* const formats[] = {
        &GUID_WICPixelFormat128bppRGBAFloat,      &GUID_WICPixelFormat128bppRGBFloat,
        &GUID_WICPixelFormat96bppRGBFloat,        &GUID_WICPixelFormat128bppPRGBAFloat,
        &GUID_WICPixelFormat64bppRGBAHalf,        &GUID_WICPixelFormat64bppRGBHalf,
        &GUID_WICPixelFormat48bppRGBHalf,         &GUID_WICPixelFormat32bppGrayFloat,
        &GUID_WICPixelFormat16bppGrayHalf,        &GUID_WICPixelFormat32bppRGBE,
        &GUID_WICPixelFormat64bppRGBAFixedPoint,  &GUID_WICPixelFormat64bppRGBFixedPoint,
        &GUID_WICPixelFormat48bppRGBFixedPoint,   &GUID_WICPixelFormat96bppRGBFixedPoint,
        &GUID_WICPixelFormat128bppRGBAFixedPoint, &GUID_WICPixelFormat128bppRGBFixedPoint};
    for (const GUID* g : formats) {
        if (IsEqualGUID(*g, f)) return true;
    }
    return false;
}

// The usual containers get fixed names, independent of what the installed codec calls itself. For
// others the decoder is asked; it may be null, and then, as when it has no name, the text is the
// general one.
std::wstring containerFormatName(const GUID& c, IWICBitmapDecoder* decoder) {
    if (IsEqualGUID(c, GUID_ContainerFormatBmp)) return L"BMP";
    if (IsEqualGUID(c, GUID_ContainerFormatPng)) return L"PNG";
    if (IsEqualGUID(c, GUID_ContainerFormatIco)) return L"ICO";
    if (IsEqualGUID(c, GUID_ContainerFormatJpeg)) return L"JPEG";
    if (IsEqualGUID(c, GUID_ContainerFormatTiff)) return L"TIFF";
    if (IsEqualGUID(c, GUID_ContainerFormatGif)) return L"GIF";
    if (IsEqualGUID(c, GUID_ContainerFormatWmp)) return L"JPEG XR (HDP/WDP)";
    if (IsEqualGUID(c, GUID_ContainerFormatDds)) return L"DDS";
    std::wstring name;
    ComPtr<IWICBitmapDecoderInfo> info;
    if (decoder && SUCCEEDED(decoder->GetDecoderInfo(info.put())) && info) name = friendlyName(info.get());
    return name.empty() ? L"WIC image" : name;
}

// bitsPerPixel may be null. It is set to 0 first, so a failure leaves 0, which scaledByDecoder
// takes as a reason to give up.
std::wstring pixelFormatDescription(const GUID& pixelFormat, UINT* bitsPerPixel) {
    if (bitsPerPixel) *bitsPerPixel = 0;
    IWICImagingFactory* factory = wicFactory();
    ComPtr<IWICComponentInfo> info;
    if (!factory || FAILED(factory->CreateComponentInfo(pixelFormat, info.put())) || !info) return std::wstring();
    std::wstring text = friendlyName(info.get());
    ComPtr<IWICPixelFormatInfo> formatInfo;
    UINT bits = 0;
    // The depth is an extra: if it cannot be read, the name is returned without it.
    if (SUCCEEDED(info.as(formatInfo)) && SUCCEEDED(formatInfo->GetBitsPerPixel(&bits)) && bits != 0) {
        text += L" (" + std::to_wstring(bits) + L" bpp)";
    }
    if (bitsPerPixel) *bitsPerPixel = bits;
    return text;
}

namespace {

// Gives S_OK for a whole frame, kIncompleteFrame when only the upper rows could be read, and a
// failure code otherwise. kIncompleteFrame is not caught by FAILED, so a caller that cares has to
// compare for it. The format must be one of four bytes a pixel, because the stride assumes it.
HRESULT copyToFrame(IWICBitmapSource* source, const GUID& format, Frame& out) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory) return E_FAIL;
    ComPtr<IWICFormatConverter> converter;
    HRESULT hr = factory->CreateFormatConverter(converter.put());
    if (FAILED(hr)) return hr;
    hr = converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return hr;
    UINT w = 0, h = 0;
    hr = converter->GetSize(&w, &h);
    if (FAILED(hr)) return hr;
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    // Within the frame limit, or E_OUTOFMEMORY; over the load's memory budget, std::bad_alloc.
    if (!allocateFrame(out, width, height)) return E_OUTOFMEMORY;
    // In bands of rows, so that a load asked to stop does so between two of them.
    constexpr int32_t kBandRows = 256;
    const UINT stride = static_cast<UINT>(width) * 4;
    HRESULT failure = S_OK;
    // The lambda's result says whether the band could be read; its HRESULT is kept aside, as
    // readRowsFromTop hands back only a number of rows.
    const int32_t rowsRead = readRowsFromTop(
        height, kBandRows,
        [&](int32_t top, int32_t rows) {
            const WICRect band{0, top, width, rows};
            const HRESULT result = converter->CopyPixels(&band, stride, stride * static_cast<UINT>(rows),
                                                         out.pixels.data() + static_cast<size_t>(top) * stride);
            if (FAILED(result)) failure = result;
            return SUCCEEDED(result);
        },
        throwIfLoadCancelled);
    if (rowsRead == height) return S_OK;
    // Not one row came through, so there is no partial picture to keep and the decoder's own error
    // is passed on.
    if (rowsRead == 0) return failure;
    // The data ended part of the way down (a download cut short): the rows read are kept, and the
    // rest stays transparent.
    std::fill(out.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(rowsRead) * stride), out.pixels.end(),
              uint8_t{0});
    return kIncompleteFrame;
}

// The source as straight-alpha BGRA converted from `profile`, then premultiplied: no precision
// lost to a low alpha. `converted` says whether the colour engine took the profile.
HRESULT copyConvertedFrame(IWICBitmapSource* source, ByteView profile, ColourConverter& converter, Frame& out,
                           bool& converted) {
    // Set first, so that a copy that fails leaves it false.
    converted = false;
    const HRESULT hr = copyToFrame(source, GUID_WICPixelFormat32bppBGRA, out);
    if (FAILED(hr)) return hr;
    converted = converter.convertFrame(profile, out, false);
    // With alpha 10 a colour of 200 premultiplies to about 8; converting after this step would
    // have only some ten levels to work with. It runs even when the profile was not taken, because
    // frames leave here premultiplied either way.
    premultiplyPixels(out.pixels.data(), out.pixels.size() / 4);
    return hr;  // S_OK, or kIncompleteFrame
}

}  // namespace

// The platform's converter premultiplies in the same pass, which suits only pixels that need no
// profile afterwards.
HRESULT copyToPremultipliedFrame(IWICBitmapSource* source, Frame& out) {
    return copyToFrame(source, GUID_WICPixelFormat32bppPBGRA, out);
}

namespace {

// A source the size of a preview into premultiplied BGRA, converted from `profile` when there
// is one (straight colours first, then premultiplied, as the full decode does).
HRESULT previewToFrame(IWICBitmapSource* source, ByteView profile, Frame& out) {
    if (profile.empty()) return copyToPremultipliedFrame(source, out);
    // A converter for this one call; nothing is shared with the full decode that follows.
    ColourConverter converter;
    bool converted = false;
    return copyConvertedFrame(source, profile, converter, out, converted);
}

// The decoder's scaled decode at the size closest to width x height, kept in the pixel format it
// gives and wrapped as a bitmap; null when it offers none or only the frame's own size.
ComPtr<IWICBitmap> scaledByDecoder(IWICBitmapFrameDecode* frame, UINT fullWidth, UINT fullHeight, UINT width,
                                   UINT height) {
    ComPtr<IWICBitmapSourceTransform> transform;
    IWICImagingFactory* factory = wicFactory();
    if (!factory || FAILED(frame->QueryInterface(kWicSourceTransformId, reinterpret_cast<void**>(transform.put()))) ||
        !transform) {
        return {};
    }
    UINT w = width, h = height;
    // The wanted size goes in and the nearest one the decoder can make comes out. One that reaches
    // the full size on either side saves no work and counts as none.
    if (FAILED(transform->GetClosestSize(&w, &h)) || w == 0 || h == 0 || w >= fullWidth || h >= fullHeight) return {};
    // Goes in as the wish and comes back as the format the decoder gives, so the depth and the
    // stride have to be worked out after this call.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(transform->GetClosestPixelFormat(&format))) return {};
    UINT bits = 0;
    // Only the depth is wanted here; the text is dropped.
    pixelFormatDescription(format, &bits);
    if (bits == 0 || bits > 128) return {};
    // Rows are rounded up to four bytes: 101 pixels of 24 bits are 2424 bits, and (2424 + 31) / 32
    // * 4 makes 304 bytes for 303 of data.
    const uint64_t stride = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
    const uint64_t bytes = stride * h;
    // The calls below take 32-bit sizes, and the casts would cut a larger one short.
    if (bytes > UINT32_MAX) return {};
    std::vector<BYTE> pixels;
    allocateWorking(pixels, static_cast<size_t>(bytes));
    if (FAILED(transform->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0, static_cast<UINT>(stride),
                                     static_cast<UINT>(bytes), pixels.data()))) {
        return {};
    }
    ComPtr<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(w, h, format, static_cast<UINT>(stride), static_cast<UINT>(bytes),
                                               pixels.data(), bitmap.put()))) {
        return {};
    }
    return bitmap;  // the bitmap holds its own copy of the pixels
}

}  // namespace

// Tries the decoder's scaled decode first and the thumbnail stored with the frame second. out is
// written only on success; false means there is nothing worth showing. Running over the memory
// budget leaves as std::bad_alloc, which decodeWithWic catches.
bool scaledFramePreview(IWICBitmapFrameDecode* frame, bool colorManagement, int32_t viewWidth, int32_t viewHeight,
                        Frame& out) {
    UINT fullWidth = 0, fullHeight = 0;
    GUID sourceFormat{};
    if (!frame || FAILED(frame->GetSize(&fullWidth, &fullHeight)) || FAILED(frame->GetPixelFormat(&sourceFormat)) ||
        fullWidth == 0 || fullHeight == 0 || fullWidth > INT32_MAX || fullHeight > INT32_MAX) {
        return false;
    }
    int32_t coverWidth = 0, coverHeight = 0;
    sizeCoveringView(static_cast<int32_t>(fullWidth), static_cast<int32_t>(fullHeight), viewWidth, viewHeight,
                     coverWidth, coverHeight);
    if (coverWidth < 1 || coverHeight < 1) return false;
    ComPtr<IWICBitmapSource> source;
    if (ComPtr<IWICBitmap> scaled = scaledByDecoder(frame, fullWidth, fullHeight, static_cast<UINT>(coverWidth),
                                                    static_cast<UINT>(coverHeight))) {
        scaled.as(source);
    } else {
        ComPtr<IWICBitmapSource> thumbnail;
        UINT w = 0, h = 0;
        // A stored thumbnail has whatever size its writer gave it, unlike the scaled decode, which
        // was asked for by size; so it has to pass a test against the full picture.
        if (FAILED(frame->GetThumbnail(thumbnail.put())) || !thumbnail || FAILED(thumbnail->GetSize(&w, &h)) ||
            w > INT32_MAX || h > INT32_MAX ||
            !previewWorthShowing(static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(fullWidth),
                                 static_cast<int32_t>(fullHeight))) {
            return false;
        }
        source = std::move(thumbnail);
    }
    if (!source) return false;
    // Read from the frame and not from the smaller source, so that the preview goes through the
    // same profile as the full picture.
    const std::vector<uint8_t> profile = profileToConvert(frame, sourceFormat, colorManagement, nullptr, nullptr);
    Frame made;
    if (FAILED(previewToFrame(source.get(), ByteView(profile), made))) return false;
    out = std::move(made);
    return true;
}

// The routes are tried in a fixed order: high dynamic range is tone mapped, a frame without a
// profile is copied, CMYK goes through its profile straight from the inks, and the rest is
// converted as BGRA. profileDescription and colour may be null. A caller with several frames
// passes one colour for them all, so they share its converter.
HRESULT convertWicFrame(IWICBitmapFrameDecode* frame, bool colorManagement, Frame& out,
                        std::wstring* profileDescription, LoadColour* colour) {
    UINT w = 0, h = 0;
    HRESULT hr = frame->GetSize(&w, &h);
    if (FAILED(hr)) return hr;
    // Multiplied in 64 bits: in 32, a frame of 65536 x 65536 would come to 0 and pass the limit.
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > kMaxFramePixels) return E_FAIL;
    GUID sourceFormat{};
    hr = frame->GetPixelFormat(&sourceFormat);
    if (FAILED(hr)) return hr;
    // The colour step: the profile to convert from, if any (empty for high dynamic range).
    const std::vector<uint8_t> profile =
        profileToConvert(frame, sourceFormat, colorManagement, profileDescription, colour);
    IWICBitmapSource* working = frame;
    if (isHighDynamicRangeFormat(sourceFormat)) {
        IWICImagingFactory* factory = wicFactory();
        if (!factory) return E_FAIL;
        ComPtr<IWICFormatConverter> converter;
        hr = factory->CreateFormatConverter(converter.put());
        if (FAILED(hr)) return hr;
        hr = converter->Initialize(working, GUID_WICPixelFormat128bppRGBAFloat, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
        if (FAILED(hr)) return hr;
        // Four floats a pixel: the stride and the buffer size must fit the 32 bits CopyPixels
        // takes (frames of 0x10000000 pixels or more do not).
        const uint64_t stride = static_cast<uint64_t>(w) * 16;
        const uint64_t bufferBytes = stride * h;
        // At 16 bytes a pixel, 20000 x 10000 needs 3.2 billion bytes and fits in 32 bits; 20000 x
        // 14000 needs 4.48 billion and does not.
        if (stride > UINT32_MAX || bufferBytes > UINT32_MAX) return E_OUTOFMEMORY;
        std::vector<float> rgba;
        // The floats and the frame made from them exist together.
        checkAllocation(AllocationSite::WorkingBuffer, bufferBytes + static_cast<uint64_t>(w) * h * 4);
        allocateWorking(rgba, static_cast<size_t>(w) * h * 4);
        // Read in one call and not in bands, so kIncompleteFrame does not occur on this route: a
        // read that breaks off fails the frame.
        hr = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bufferBytes),
                                   reinterpret_cast<BYTE*>(rgba.data()));
        if (FAILED(hr)) return hr;
        return toneMapToFrame(rgba.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), out) ? S_OK : E_OUTOFMEMORY;
    }
    if (profile.empty()) return copyToPremultipliedFrame(working, out);

    // Holds the replacement until the function returns when the caller passed no colour; below
    // this block the pointer is not null.
    std::unique_ptr<LoadColour> own;
    if (!colour) {
        own.reset(new (std::nothrow) LoadColour);
        if (!own) return E_OUTOFMEMORY;
        colour = own.get();
    }
    const ByteView bytes(profile);
    // CMYK pixels go through a CMYK profile from their own values; otherwise (or when the profile
    // is not for CMYK) the decoder's naive conversion.
    if (isCmykFormat(sourceFormat) && convertCmykFrame(frame, bytes, colour->converter, out)) {
        reportColourConversion({bytes, out.width, out.height, true, true});
        return S_OK;
    }
    // A profile the colour engine does not take is no error: the frame is still returned, and the
    // report carries the false.
    bool converted = false;
    hr = copyConvertedFrame(working, bytes, colour->converter, out, converted);
    if (FAILED(hr)) return hr;
    reportColourConversion({bytes, out.width, out.height, false, converted});
    return hr;  // S_OK, or kIncompleteFrame
}

namespace {

// Full-canvas frames from a GIF's partial updates: disposal 2 clears to transparent, 3 restores
// the canvas saved before the frame; pixels with alpha 0 never overwrite.
bool composeGif(IWICBitmapDecoder* decoder, UINT frameCount, LoadedImage& image) {
    ComPtr<IWICMetadataQueryReader> screen;
    decoder->GetMetadataQueryReader(screen.put());
    int canvasW = readMetadataInteger(screen.get(), L"/logscrdesc/Width", 0);
    int canvasH = readMetadataInteger(screen.get(), L"/logscrdesc/Height", 0);
    // Without a usable logical screen size, frame 0 sets the canvas; if that cannot be read
    // either, the zeros are refused below.
    if (canvasW == 0 || canvasH == 0) {
        ComPtr<IWICBitmapFrameDecode> first;
        UINT w = 0, h = 0;
        if (SUCCEEDED(decoder->GetFrame(0, first.put())) && SUCCEEDED(first->GetSize(&w, &h))) {
            canvasW = static_cast<int>(w);
            canvasH = static_cast<int>(h);
        }
    }
    // The signs are tested before the casts to unsigned, where a negative side would become a huge
    // one.
    if (canvasW <= 0 || canvasH <= 0 || static_cast<uint64_t>(canvasW) * static_cast<uint64_t>(canvasH) > kMaxGifCanvasPixels)
        return false;
    const size_t canvasBytes = static_cast<size_t>(canvasW) * static_cast<size_t>(canvasH) * 4;
    std::vector<uint8_t> canvas;
    allocateWorking(canvas, canvasBytes);
    // saved holds the canvas from before the latest frame with disposal 3. previous and
    // previousDisposal describe the frame drawn last, whose disposal is still to be carried out.
    std::vector<uint8_t> saved;
    RECT previous{};
    int previousDisposal = 0;

    const UINT shownFrames = std::min(frameCount, kMaxGifFrames);
    for (UINT d = 0; d < shownFrames; ++d) {
        throwIfLoadCancelled();
        // Each frame keeps a full canvas; beside the canvas, the saved canvas and the frame being
        // converted, one more must fit the budget, or the animation ends with the frames so far.
        const uint64_t working = canvasBytes * (saved.empty() ? 2 : 3);
        if (!roomForFrame(image, working, shownFrames)) break;
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(d, frame.put()))) break;
        ComPtr<IWICMetadataQueryReader> meta;
        frame->GetMetadataQueryReader(meta.put());
        const int left = readMetadataInteger(meta.get(), L"/imgdesc/Left", 0);
        const int top = readMetadataInteger(meta.get(), L"/imgdesc/Top", 0);
        const int disposal = readMetadataInteger(meta.get(), L"/grctlext/Disposal", 0);
        // GIF counts delays in hundredths of a second: the default of 10 goes into
        // animationDelayMs as 100.
        const int delay = readMetadataInteger(meta.get(), L"/grctlext/Delay", 10);
        const uint32_t delayMs = animationDelayMs(int64_t{delay} * 10);

        // The last frame's disposal waits until now, because the picture kept for that frame still
        // had to show it.
        if (previousDisposal == 2) {
            // A frame may lie partly off the canvas, so its rectangle is clipped; if nothing of it
            // is left, nothing is cleared.
            const LONG x0 = std::max<LONG>(previous.left, 0), y0 = std::max<LONG>(previous.top, 0);
            const LONG x1 = std::min<LONG>(previous.right, canvasW), y1 = std::min<LONG>(previous.bottom, canvasH);
            for (LONG y = y0; y < y1; ++y) {
                if (x1 > x0) std::fill_n(canvas.begin() + (static_cast<size_t>(y) * canvasW + x0) * 4, (x1 - x0) * 4, 0);
            }
        } else if (previousDisposal == 3 && !saved.empty()) {
            canvas = saved;
        }
        // Taken after the previous disposal and before this frame is drawn, so a run of frames
        // with disposal 3 goes back to the same canvas each time.
        if (disposal == 3) saved = canvas;

        Frame converted;
        // GIF frames are converted with colour management off. One that fails ends the animation
        // with the frames made so far; one cut short does not fail, and its missing rows, having
        // alpha 0, leave the canvas as it was.
        if (FAILED(convertWicFrame(frame.get(), false, converted, nullptr))) break;
        for (int y = 0; y < converted.height; ++y) {
            // Widened first, as a large offset plus the row could overflow an int.
            const int64_t cy = static_cast<int64_t>(top) + y;
            if (cy < 0 || cy >= canvasH) continue;
            for (int x = 0; x < converted.width; ++x) {
                const int64_t cx = static_cast<int64_t>(left) + x;
                if (cx < 0 || cx >= canvasW) continue;
                const uint8_t* src = converted.pixels.data() + (static_cast<size_t>(y) * converted.width + x) * 4;
                // A GIF pixel is either opaque or clear, so copying or skipping it is enough and
                // no blending is needed.
                if (src[3] == 0) continue;
                std::copy_n(src, 4, canvas.begin() + (static_cast<size_t>(cy) * canvasW + static_cast<size_t>(cx)) * 4);
            }
        }
        Frame out;
        out.width = canvasW;
        out.height = canvasH;
        out.delayMs = delayMs;
        // The assignment below allocates a whole canvas without going through allocateFrame, so
        // the budget is asked here.
        checkAllocation(AllocationSite::Frame, canvasBytes);
        out.pixels = canvas;
        keepFrame(image, std::move(out));
        if (d == 0) offerFirstFrame(image, shownFrames);
        // Right and bottom are exclusive: a frame at left 10 and 20 wide covers columns 10 to 29,
        // and the clearing loop stops before 30.
        previous = {left, top, left + converted.width, top + converted.height};
        previousDisposal = disposal;
    }
    // A file that announced several frames but yielded only one is not marked as an animation.
    image.isAnimation = image.frames.size() > 1;
    return !image.frames.empty();
}

}  // namespace

// The descriptive fields are filled in before pixels are decoded, so they may be set even when the
// result is false. A failure in frame 0 fails the load; a later frame that fails only ends the
// list.
bool decodeWithWic(IWICBitmapDecoder* decoder, bool colorManagement, LoadedImage& image) {
    UINT count = 0;
    if (FAILED(decoder->GetFrameCount(&count)) || count == 0) return false;
    GUID container{};
    decoder->GetContainerFormat(&container);
    image.containerFormat = toGuid(container);
    image.decodedByWic = true;
    image.formatName = containerFormatName(container, decoder);

    ComPtr<IWICBitmapFrameDecode> first;
    if (FAILED(decoder->GetFrame(0, first.put()))) return false;
    GUID pixelFormat{};
    if (SUCCEEDED(first->GetPixelFormat(&pixelFormat))) image.pixelFormatText = pixelFormatDescription(pixelFormat);

    // A GIF with a single frame has nothing to compose and takes the loop below like a still
    // picture.
    if (IsEqualGUID(container, GUID_ContainerFormatGif) && count > 1) {
        if (!composeGif(decoder, count, image)) return false;
        readImageMetadata(first.get(), image);  // an animation's metadata is frame 0's
        return true;
    }
    if (const StandInRequest* standIn = standInRequest()) {
        // A smaller picture the decoder makes without decoding frame 0 in full, shown first.
        UINT w = 0, h = 0;
        Frame smaller;
        try {
            if (SUCCEEDED(first->GetSize(&w, &h)) && w <= INT32_MAX && h <= INT32_MAX &&
                scaledFramePreview(first.get(), colorManagement, standIn->viewWidth, standIn->viewHeight, smaller)) {
                standIn->sink(std::move(smaller), static_cast<int32_t>(w), static_cast<int32_t>(h));
            }
        } catch (const std::bad_alloc&) {
            // No room for the stand-in: the full decode decides.
        }
    }
    // One object for the whole loop, so that its converter carries over from page to page.
    std::unique_ptr<LoadColour> colour(new (std::nothrow) LoadColour);
    if (!colour) return false;
    // Not every platform decoder reports a JPEG's profile; its APP2 segments are read when needed.
    if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) colour->jpegPath = image.path;
    const UINT shownFrames = std::min(count, kMaxFrames);
    for (UINT i = 0; i < shownFrames; ++i) {
        throwIfLoadCancelled();
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(i, frame.put()))) break;
        if (i > 0) {
            // Pages and icon sizes stop before the first that would take the picture past its
            // memory budget.
            UINT w = 0, h = 0;
            if (FAILED(frame->GetSize(&w, &h))) break;
            if (!roomForFrame(image, static_cast<uint64_t>(w) * h * 4, shownFrames)) break;
        }
        Frame converted;
        const HRESULT hr = convertWicFrame(frame.get(), colorManagement, converted,
                                           i == 0 ? &image.colorProfileText : nullptr, colour.get());
        if (FAILED(hr)) {
            // Stored outside the function, since its bool result cannot carry the code.
            lastWicConversionError = static_cast<int32_t>(hr);
            if (i == 0) return false;
            break;
        }
        keepFrame(image, std::move(converted));
        if (hr == kIncompleteFrame) {
            // The data ends inside this frame: nothing after it can be read.
            image.incomplete = true;
            break;
        }
        // Not reached when frame 0 is incomplete; the loop has then ended, and the load finishes
        // with that frame.
        if (i == 0) offerFirstFrame(image, shownFrames);
    }
    if (image.frames.empty()) return false;
    if (IsEqualGUID(container, GUID_ContainerFormatIco)) {
        // Largest area first, so that frame 0 is the biggest icon: 256 x 256 (65536) goes before
        // 48 x 48 (2304). The sort is stable, so icons of equal size keep the order of the file.
        std::stable_sort(image.frames.begin(), image.frames.end(), [](const Frame& a, const Frame& b) {
            return static_cast<int32_t>(static_cast<uint32_t>(a.width) * static_cast<uint32_t>(a.height)) >
                   static_cast<int32_t>(static_cast<uint32_t>(b.width) * static_cast<uint32_t>(b.height));
        });
    }
    // Still the file's own frame 0, whichever icon the sort has put in front.
    readImageMetadata(first.get(), image);
    return true;
}

// Picks the frame with the largest area from a picture in memory and converts it with colour
// management off. The size limit is there because the stream call below takes 32 bits.
bool decodeEmbeddedImage(const uint8_t* data, size_t size, Frame& out) {
    IWICImagingFactory* factory = wicFactory();
    if (!factory || !data || size > 0xFFFFFFFFu) return false;
    ComPtr<IWICBitmapDecoder> decoder;
    {
        // The stream makes its own copy of the bytes, so data need not outlive the call. The block
        // drops this reference early; the decoder keeps its own for reading frames later.
        ComPtr<IStream> stream(SHCreateMemStream(data, static_cast<UINT>(size)));
        if (!stream) return false;
        if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                    decoder.put())))
            return false;
    }
    UINT count = 0;
    if (FAILED(decoder->GetFrameCount(&count)) || count == 0) return false;
    UINT best = 0;
    uint32_t bestArea = 0;
    bool found = false;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        UINT w = 0, h = 0;
        // A frame that cannot be opened or measured is passed over and does not end the search.
        if (FAILED(decoder->GetFrame(i, frame.put())) || FAILED(frame->GetSize(&w, &h))) continue;
        const uint32_t area = w * h;
        // found lets the first measurable frame in whatever its area. Of two 32 x 32 icons, the
        // second is taken.
        if (!found || area >= bestArea) {  // the later of equal areas wins
            best = i;
            bestArea = area;
            found = true;
        }
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    // If no frame could be measured, best is still 0 and frame 0 gets its last try here.
    if (FAILED(decoder->GetFrame(best, frame.put()))) return false;
    // SUCCEEDED holds for kIncompleteFrame too, so a picture cut short is returned with the rows
    // it has.
    return SUCCEEDED(convertWicFrame(frame.get(), false, out, nullptr));
}

}  // namespace lumora
