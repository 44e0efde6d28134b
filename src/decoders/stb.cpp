#include "decoders/stb.h"

#include "decoders/stb_guard.h"

#include "decoders/radiance.h"

#include <climits>
#include <new>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lumora {

namespace {

// The inputs on which the library would hang, overflow or allocate without bound are refused first.
bool safeForStb(ByteView bytes) {
    return radianceSafeForStb(bytes) && jpegSafeForStb(bytes) && pngSafeForStb(bytes);
}

}  // namespace

bool decodeStbGeneral(const uint8_t* data, size_t size, Frame& frame) {
    if (size == 0 || size > INT_MAX) return false;
    if (!safeForStb(ByteView(data, size))) return false;
    int width = 0, height = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (!rgba) return false;
    const bool ok = allocateFrame(frame, width, height);
    if (ok) {
        rgbaToPremultipliedBgra(rgba, static_cast<size_t>(width) * static_cast<size_t>(height), frame.pixels.data());
    }
    stbi_image_free(rgba);
    return ok;
}

bool readStbSize(const uint8_t* data, size_t size, int& width, int& height) {
    if (size == 0 || size > INT_MAX) return false;
    if (!safeForStb(ByteView(data, size))) return false;  // reading a JPEG's size reads its tables
    int channels = 0;
    return stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) != 0;
}

bool decodeStbFloat(const uint8_t* data, size_t size, int& width, int& height, std::vector<float>& rgba) {
    if (size == 0 || size > INT_MAX) return false;
    if (!safeForStb(ByteView(data, size))) return false;
    // Radiance files ("#?RADIANCE\n", "#?RGBE\n") go through the library's own reader; anything
    // else is decoded to 8 bits and converted with the library's conversion (its defaults: gamma 2.2, scale 1).
    int channels = 0;
    float* pixels = stbi_loadf_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (!pixels) return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    try {
        rgba.assign(pixels, pixels + count);
    } catch (const std::bad_alloc&) {
        stbi_image_free(pixels);
        return false;
    }
    stbi_image_free(pixels);
    return true;
}

}  // namespace lumora
