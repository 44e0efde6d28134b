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
    // Converts in bands on the threads DecodeThreads allows; throws LoadCancelled when the load
    // on this thread is cancelled meanwhile (the pixels then partly converted).
    bool convertFrame(ByteView profile, Frame& frame, bool premultiplied = true);

    // CMYK pixels (four bytes each; 0 meaning no ink, or 255 when `inverted`, as Adobe's JPEGs
    // store them) through a CMYK profile into opaque BGRA. False when the profile is no CMYK
    // profile Little CMS can open; `bgra` is then untouched. `cmyk` may be `bgra` (in place).
    // Cancelled as convertFrame is.
    bool convertCmyk(ByteView profile, const uint8_t* cmyk, size_t pixelCount, bool inverted, uint8_t* bgra);

    // CIE L*a*b* values (D50; L* 0 to 100), three doubles a pixel, into BGRA through Little CMS's
    // Lab profile (perceptual intent); the alpha bytes untouched. False when no transform can be made.
    bool convertLab(const double* lab, size_t pixelCount, uint8_t* bgra);

    // isSrgbProfile through this converter's transforms (the one it tests with is kept for the
    // conversion that follows when the answer is no).
    bool isSrgb(ByteView profile);

    // CIELab pixels (three floats each: L* 0 to 100, a*, b*; D50, as TIFF stores them) into the
    // colour bytes of BGRA pixels, their alpha bytes left as they are. False when Little CMS
    // cannot build the transform; `bgra` is then untouched.
    bool convertLab(const float* lab, size_t pixelCount, uint8_t* bgra);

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

// Whether converting from the profile to sRGB changes nothing: an RGB profile Little CMS opens
// whose conversion (as ColourConverter makes it) gives back every colour of a 9 x 9 x 9 grid
// within 1. What the profile is called does not count (an "e-sRGB" profile is no sRGB one).
bool isSrgbProfile(ByteView profile);

// An ICC profile (bytes, for ColourConverter) for the primaries and transfer of a CICP
// description. Empty when the pixels are sRGB already (BT.709 or unspecified primaries with the
// sRGB or an unspecified transfer) or a code point is one this does not know. PQ and HLG are
// tone-mapped into the profile's curve: the reference white (203 cd/m², HLG's 75 % signal) maps
// to white, brighter light rolls off softly.
std::vector<uint8_t> profileFromCicp(const Cicp& cicp);

// The luma weights of red and blue that the chromaticity-derived matrices (CICP matrix 12 and
// 13) take from the primaries and white point (H.273, equations E-22 and E-23); false for
// primaries this does not know.
bool cicpLumaWeights(uint16_t primaries, double& kr, double& kb);

// A short name of the description for the details, e.g. "BT.2020, PQ" or "Display P3, sRGB transfer".
std::wstring cicpDescription(const Cicp& cicp);

// The colour rules for one frame decoded outside the platform decoder (and used by it): when
// `description` is given it is set to the profile's description (or "embedded ICC profile"),
// whatever the switch says; with the switch on, a profile that is not sRGB (isSrgbProfile)
// converts the frame. Returns whether the frame was converted. An empty profile does nothing.
bool applyEmbeddedProfile(ByteView profile, bool colorManagement, Frame& frame, std::wstring* description,
                          ColourConverter& converter);

// The colour step of the load on this thread for decoders whose libraries hand over straight
// colours: while a scope exists, finishStraightFrame converts a frame from its profile before
// it is premultiplied, so a dark channel at a low alpha keeps its levels. Without one the frame
// is only premultiplied and the caller converts the picture afterwards.
class StraightColourScope {
public:
    explicit StraightColourScope(bool colorManagement);
    ~StraightColourScope();
    StraightColourScope(const StraightColourScope&) = delete;
    StraightColourScope& operator=(const StraightColourScope&) = delete;

    // Whether a decoder finished a frame through this scope (its colours are then final).
    bool tookFrames() const { return tookFrames_; }

private:
    friend void finishStraightFrame(ByteView profile, Frame& frame);
    StraightColourScope* outer_;
    bool colourManagement_;
    bool tookFrames_ = false;
    ColourConverter converter_;
};

// A frame of straight BGRA made premultiplied, converted from `profile` (the picture's, empty for
// none) to sRGB first when the thread's StraightColourScope has colour management on and the
// profile is not sRGB, by the rules of applyEmbeddedProfile.
void finishStraightFrame(ByteView profile, Frame& frame);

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
