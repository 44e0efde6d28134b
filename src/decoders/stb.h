// stb_image behind two small functions, so only one unit carries its implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_model.h"

namespace lumora {

// Any picture stb_image reads, as four 8-bit channels, into a premultiplied BGRA frame; its
// straight colours converted from `profile` (the file's own) by the colour step on the way
// (finishStraightFrame).
bool decodeStbGeneral(const uint8_t* data, size_t size, Frame& frame, ByteView profile = {});

// The size stb_image reads from the picture's header, without decoding its pixels.
bool readStbSize(const uint8_t* data, size_t size, int& width, int& height);

// Floating-point RGBA (Radiance through its own reader, anything else through stb_image's 8-bit to
// float conversion). Fills width, height and width * height * 4 floats.
bool decodeStbFloat(const uint8_t* data, size_t size, int& width, int& height, std::vector<float>& rgba);

}  // namespace lumora
