// AVIF pictures through libheif with dav1d: the primary picture, with its rotation, mirroring
// and cropping applied, alpha, and 10- or 12-bit samples rounded to 8 bits.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

inline constexpr wchar_t kAvifFormatName[] = L"AVIF";

// Appends the picture to `image` and sets its format name and embedded ICC profile. False for
// anything the library refuses or that would pass the frame limit.
bool decodeAvif(ByteView bytes, LoadedImage& image);

// A sample of `bits` bits (9 to 16) to the nearest 8-bit value.
inline uint8_t roundSampleTo8(uint32_t sample, int bits) {
    const uint32_t max = (uint32_t{1} << bits) - 1;
    if (sample > max) sample = max;
    return static_cast<uint8_t>((sample * 255 + max / 2) / max);
}

}  // namespace lumora
