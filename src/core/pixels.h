// Small per-pixel rules shared by the parts that hand pictures on.
#pragma once

#include <cstdint>

namespace lumora {

// One premultiplied colour channel over white: c + 255 - alpha, at most 255.
inline uint8_t overWhite(uint8_t premultiplied, uint8_t alpha) {
    const unsigned v = premultiplied + (255u - alpha);
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace lumora
