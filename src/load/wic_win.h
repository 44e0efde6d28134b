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

}  // namespace lumora
