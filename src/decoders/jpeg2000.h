// JPEG 2000 through openjpeg: J2K codestreams and JP2/JPX containers; grey, RGB, sYCC, e-sYCC
// and CIELab with or without alpha, any sample depth up to 16 bits rounded to 8, components of
// any sampling spread over the picture's grid.
#pragma once

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kJpeg2000FormatName[] = L"JPEG 2000";
inline constexpr wchar_t kJpeg2000CodestreamFormatName[] = L"JPEG 2000 (codestream)";

// Appends the picture to `image` and sets its format name and embedded ICC profile. The kind
// of file comes from its first bytes, not its name. False for anything openjpeg refuses, for
// a size or component count beyond the frame limits (checked on the header, before the
// library allocates the components) and for components it cannot place.
// `maxPixels` lowers the frame limit (the fuzz target keeps to small pictures).
bool decodeJpeg2000(ByteView bytes, LoadedImage& image, uint64_t maxPixels = kMaxFramePixels);
// The same at 1/2^reduce of the size in each direction, from the codestream's lower resolution
// levels (far quicker than the full picture).
bool decodeJpeg2000Reduced(ByteView bytes, LoadedImage& image, int reduce, uint64_t maxPixels = kMaxFramePixels);

// What the main header says: the picture's size and how many resolution levels the codestream
// holds (reductions 0 to resolutions - 1 can be decoded). Reads no pixel data, so the file's first
// bytes are enough.
struct Jpeg2000Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int resolutions = 1;
};
bool readJpeg2000Header(ByteView bytes, Jpeg2000Header& header);

// A sample of `bits` bits (1 to 16) to the nearest 8-bit value.
inline uint8_t scaleSampleTo8(uint32_t sample, int bits) {
    if (bits == 8) return static_cast<uint8_t>(sample > 255 ? 255 : sample);
    const uint32_t max = (uint32_t{1} << bits) - 1;
    if (sample > max) sample = max;
    return static_cast<uint8_t>((sample * 255 + max / 2) / max);
}

}  // namespace lumora
