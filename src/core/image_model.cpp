#include "core/image_model.h"

#include <new>

namespace lumora {

bool allocateFrame(Frame& frame, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (count > kMaxFramePixels) return false;
    try {
        frame.pixels.assign(static_cast<size_t>(count) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    frame.width = width;
    frame.height = height;
    return true;
}

void premultiplyPixels(uint8_t* pixels, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) {
        uint8_t* p = pixels + i * 4;
        const unsigned a = p[3];
        if (a == 255) continue;
        p[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        p[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        p[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
    }
}

void rgbaToPremultipliedBgra(const uint8_t* rgba, size_t pixelCount, uint8_t* bgra) {
    for (size_t i = 0; i < pixelCount; ++i) {
        bgra[i * 4 + 0] = rgba[i * 4 + 2];
        bgra[i * 4 + 1] = rgba[i * 4 + 1];
        bgra[i * 4 + 2] = rgba[i * 4 + 0];
        bgra[i * 4 + 3] = rgba[i * 4 + 3];
    }
    premultiplyPixels(bgra, pixelCount);
}

}  // namespace lumora
