// Colour conversion to sRGB through Little CMS, the one engine for every decoding route: the
// embedded ICC profiles of WIC, of a JPEG's APP2 segments, of a PNG's iCCP chunk and of the
// newer formats' libraries, colour descriptions given as CICP code points (AVIF, HEIC), and CMYK
// pictures that carry a profile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// Converts pixels from source profiles to sRGB: perceptual intent with black-point compensation,
// or relative colorimetric where the profile has no perceptual table. Builds one transform per
// distinct profile (and pixel layout) and keeps it for the converter's life, so one converter
// serves one load. Not for use by two threads at once.
class ColourConverter {
public:
    ColourConverter();
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // The frame's BGRA pixels (premultiplied, or straight when `premultiplied` is false), from an
    // RGB or grey profile to sRGB, in place (the alpha unchanged). False, with the pixels
    // untouched, when Little CMS cannot open the profile or it describes another colour space.
    // Straight pixels convert without the loss of precision that dividing by a low alpha brings.
    bool convertFrame(ByteView profile, Frame& frame, bool premultiplied = true);

    // CMYK pixels (four bytes each; 0 meaning no ink, or 255 when `inverted`, as Adobe's JPEGs
    // store them) through a CMYK profile into opaque BGRA. False when the profile is no CMYK
    // profile Little CMS can open; `bgra` is then untouched.
    bool convertCmyk(ByteView profile, const uint8_t* cmyk, size_t pixelCount, bool inverted, uint8_t* bgra);

    // CIELab pixels (three bytes each: L 0..255 for 0..100, a and b offset by 128, D50 white, as
    // Photoshop stores them) into opaque BGRA. False when the engine is not available.
    bool convertLab(const uint8_t* lab, size_t pixelCount, uint8_t* bgra);

    // How many transforms have been built so far.
    size_t transformCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// CICP code points (ITU-T H.273) of a colour description, as AVIF's and HEIC's "nclx" carry them.
struct Cicp {
    uint16_t primaries = 2;       // 1 BT.709, 9 BT.2020, 11 DCI-P3, 12 Display P3, ...; 2 unspecified
    uint16_t transfer = 2;        // 1/6/14/15 BT.709, 13 sRGB, 16 PQ, 18 HLG, 8 linear, 4/5 gamma; 2 unspecified
    uint16_t matrix = 2;          // applied by the decoder's YUV to RGB step, not by the profile
    bool fullRange = true;
};

// An ICC profile (bytes, for ColourConverter) for the primaries and transfer of a CICP
// description. Empty when the pixels are sRGB already (BT.709 or unspecified primaries with the
// sRGB or an unspecified transfer) or a code point is one this does not know. PQ and HLG are
// tone-mapped into the profile's curve: the reference white (203 cd/m², HLG's 75 % signal) maps
// to white, brighter light rolls off softly.
std::vector<uint8_t> profileFromCicp(const Cicp& cicp);

// A short name of the description for the details, e.g. "BT.2020, PQ" or "Display P3, sRGB transfer".
std::wstring cicpDescription(const Cicp& cicp);

// The colour rules for one frame decoded outside the platform decoder (and used by it): when
// `description` is given it is set to the profile's description (or "embedded ICC profile"),
// whatever the switch says; with the switch on, a profile that does not name itself sRGB
// converts the frame. Returns whether the frame was converted. An empty profile does nothing.
bool applyEmbeddedProfile(ByteView profile, bool colorManagement, Frame& frame, std::wstring* description,
                          ColourConverter& converter);

// What the colour step hands its observer for each frame it converts (or tries to convert).
struct ColourConversionEvent {
    ByteView profile;
    int32_t width = 0;
    int32_t height = 0;
    bool cmyk = false;
    bool converted = false;  // false: Little CMS could not use the profile, pixels left as decoded
};
// Test seam: called on the converting thread for every conversion the colour step attempts.
using ColourConversionHook = std::function<void(const ColourConversionEvent&)>;
// Sets the calling thread's observer (an empty one removes it); returns the previous one.
ColourConversionHook setColourConversionHook(ColourConversionHook hook);
// Reports an attempted conversion to the calling thread's observer, if any.
void reportColourConversion(const ColourConversionEvent& event);

}  // namespace lumora
