// High-dynamic-range pictures to 8 bits: one global exposure from the picture's own brightness,
// then the sRGB transfer curve.
#pragma once

#include <cstdint>

#include "core/image_model.h"

namespace lumora {

// rgba holds width * height pixels of red, green, blue, alpha as 32-bit floats: linear colour,
// straight alpha, rows top to bottom. Allocates and fills the frame; false, with the frame left
// alone, when the size is beyond the frame limit.
bool toneMapToFrame(const float* rgba, int32_t width, int32_t height, Frame& frame);

// The exposure factor of the picture: 1 / the 99.5th percentile of the sampled luminance when
// that lies above 1, else 1. Sampled pixels are every S-th, S = max(1, pixels / 100000).
float toneMapExposure(const float* rgba, uint64_t pixelCount);

// One colour value after exposure through the sRGB curve to 0..255, computed (toneMapToFrame looks
// it up in a table made with this).
uint8_t encodeSrgb(float v);

}  // namespace lumora
