// Small per-pixel rules shared by the parts that hand pictures on.
#pragma once

#include <cstdint>

namespace lumora {

// One premultiplied colour channel over white: c + 255 - alpha, at most 255.
inline uint8_t overWhite(uint8_t premultiplied, uint8_t alpha) {
    const unsigned v = premultiplied + (255u - alpha);
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// One straight-alpha colour written as a frame pixel: blue, green, red, alpha in memory.
inline void putPixel(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = a;
}

// An opaque grey frame pixel.
inline void putGrey(uint8_t* px, uint8_t v) { putPixel(px, v, v, v, 255); }

}  // namespace lumora
