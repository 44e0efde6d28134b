// Colour management of the platform decoder's frames: the frame's embedded ICC profile (its one
// colour context, or, where the decoder reports none, the profile the file carries in its own
// bytes) names the picture's colour profile and, when the switch is on, is converted to sRGB by
// the colour engine (Little CMS) after the frame has been decoded.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "colour/colour_engine.h"
#include "core/handles_win.h"

namespace lumora {

// What the frames of one load share: the transforms built so far, and the profile read from the
// file's own bytes (a JPEG's APP2 segments) for frames that report no colour context.
struct LoadColour {
    ColourConverter converter;
    std::wstring jpegPath;  // the file to read APP2 segments from; empty: none
    // The JPEG's profile, read from jpegPath on first use (empty when there is none).
    const std::vector<uint8_t>& fileProfile();

private:
    bool fileRead_ = false;
    std::vector<uint8_t> fileProfile_;
};

// The colour step's decision for one frame. Reads the frame's one embedded ICC profile (exactly
// one colour context, of the profile type, with at least one byte), or takes the load's file
// profile when the frame reports no colour context at all; when `profileDescription` is given (first frame of
// a file only) sets it to the profile's description or "embedded ICC profile". Returns the
// profile to convert from: empty when there is none, the switch is off, the profile names itself
// sRGB or `sourceFormat` is high dynamic range.
std::vector<uint8_t> profileToConvert(IWICBitmapFrameDecode* frame, const GUID& sourceFormat, bool colorManagement,
                                      std::wstring* profileDescription, LoadColour* colour = nullptr);

// True for the CMYK pixel formats, whose frames a CMYK profile converts from their own values.
bool isCmykFormat(const GUID& format);

// The frame's CMYK values through the profile into `out` (opaque, premultiplied BGRA). False when
// the pixels cannot be read as 32bppCMYK or the profile is no CMYK profile; `out` is then
// untouched.
bool convertCmykFrame(IWICBitmapFrameDecode* frame, ByteView profile, ColourConverter& converter, Frame& out);

}  // namespace lumora
