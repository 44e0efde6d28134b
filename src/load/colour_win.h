// Colour management inside the frame conversion: the embedded ICC profile of a frame names the
// picture's colour profile and, when the switch is on, puts a colour transform to sRGB in front
// of the 8-bit conversion.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <functional>
#include <string>

#include "core/handles_win.h"
#include "core/image_model.h"

namespace lumora {

// The colour step for one frame. Reads the frame's one embedded ICC profile; when
// `profileDescription` is given (first frame of a file only) sets it to the profile's description
// or "embedded ICC profile". Returns the working source for the rest of the conversion: a colour
// transform from the profile to sRGB with 32bppBGRA output when the switch is on, the profile
// does not name itself sRGB and `sourceFormat` is not high dynamic range; otherwise the frame
// itself. Every failure silently leaves the frame unconverted.
ComPtr<IWICBitmapSource> colorManagedSource(IWICBitmapFrameDecode* frame, const GUID& sourceFormat,
                                            bool colorManagement, std::wstring* profileDescription);

// Converts an opaque 8-bit frame (premultiplied BGRA, alpha 255) from the colours of an RGB ICC
// profile to sRGB in place through the platform's colour transform; false, with the frame
// unchanged, when the platform cannot.
bool transformFrameToSrgb(Frame& frame, ByteView profile);

// The pieces of one built conversion, as the colour step hands them to its hook.
struct ColorTransformChain {
    IWICFormatConverter* converter;    // on the frame, to 32bppBGRA
    IWICColorContext* profileContext;  // the embedded profile
    IWICColorContext* srgbContext;     // Exif colour space 1
    IWICColorTransform* transform;     // converter, profile -> sRGB, 32bppBGRA
};

// Test seam: when set on the calling thread, called with every chain the colour step builds; a
// non-null result replaces the transform as the working source. A platform whose transform
// passes pixels through unchanged still shows that the chain was built and used.
using ColorTransformHook = std::function<ComPtr<IWICBitmapSource>(const ColorTransformChain&)>;
// Sets the calling thread's hook (an empty one removes it); returns the previous hook.
ColorTransformHook setColorTransformHook(ColorTransformHook hook);

}  // namespace lumora
