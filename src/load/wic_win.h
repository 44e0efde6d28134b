// The platform decoder: WIC decoders turned into premultiplied BGRA frames, GIF animations
// composited into full frames, icons ordered by size, and pictures embedded in other files.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>

#include "core/handles_win.h"
#include "core/image_model.h"

namespace lumora {

Guid toGuid(const GUID& guid);

// The calling thread's imaging factory, created on first use (COM must be initialised on the
// thread). Null when it cannot be created.
IWICImagingFactory* wicFactory();
// Releases the calling thread's factory; threads that end call it before CoUninitialize.
void releaseWicFactory();

struct LoadColour;

// A success code of the frame conversions: the rows from some point down could not be read (the
// file's data ends there); those read are kept and the rest is transparent.
inline constexpr HRESULT kIncompleteFrame = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x0201);

// Decodes every frame (a GIF's composed onto its canvas). A JPEG's profile is also read from the
// file at image.path, for decoders that report no colour context for it.
bool decodeWithWic(IWICBitmapDecoder* decoder, bool colorManagement, LoadedImage& image);
// One frame into premultiplied BGRA, with the colour step (colour_win.h): `colour` carries the
// load's transforms and file profile (null: a fresh converter and no file profile).
HRESULT convertWicFrame(IWICBitmapFrameDecode* frame, bool colorManagement, Frame& out,
                        std::wstring* profileDescription, LoadColour* colour = nullptr);
bool decodeEmbeddedImage(const uint8_t* data, size_t size, Frame& frame);

std::wstring containerFormatName(const GUID& container, IWICBitmapDecoder* decoder);
std::wstring pixelFormatDescription(const GUID& pixelFormat, UINT* bitsPerPixel = nullptr);
bool isHighDynamicRangeFormat(const GUID& pixelFormat);

// Converts a frame-sized source (frame, transform, converter) to premultiplied BGRA in place
// of `out`; checks the frame limit.
HRESULT copyToPremultipliedFrame(IWICBitmapSource* source, Frame& out);

// A decoder's scaled decode of a frame. mingw-w64's wincodec.h does not declare it; the layout
// and the identifier are the platform's.
inline constexpr IID kWicSourceTransformId = {0x3B16811B, 0x6A43, 0x4ec9, {0xB7, 0x13, 0x3D, 0x5A, 0x0C, 0x13, 0xB9, 0x40}};
struct IWICBitmapSourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                                 UINT stride, UINT bufferSize, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};

// The first paint of a picture the platform decodes: frame 0 made smaller without decoding it in
// full. The decoder's own scaled decode (IWICBitmapSourceTransform) at the size closest to the
// frame fitted into viewWidth x viewHeight, when that is smaller than the frame; otherwise the
// thumbnail stored with the frame, when previewWorthShowing (first_frame.h) says it is. Colour-converted by the
// frame's profile as the full decode is. False when the frame offers neither.
bool scaledFramePreview(IWICBitmapFrameDecode* frame, bool colorManagement, int32_t viewWidth, int32_t viewHeight,
                        Frame& out);

}  // namespace lumora
