#include "decoders/stb.h"

#include "decoders/stb_guard.h"

#include "colour/colour_engine.h"
#include "core/memory_budget.h"
#include "decoders/radiance.h"

#include <algorithm>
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

// The headers of the other readers on which the library's arithmetic would go undefined.
bool headersSafeForStb(ByteView bytes) {
    return bmpHeightSafeForStb(bytes) && pnmHeaderSafeForStb(bytes) && gifScreenSafeForStb(bytes);
}

// The inputs on which the library would hang, overflow or allocate without bound are refused first.
bool safeForStb(ByteView bytes) {
    return radianceSafeForStb(bytes) && jpegSafeForStb(bytes) && pngSafeForStb(bytes) && tgaSafeForStb(bytes) &&
           headersSafeForStb(bytes);
}

// True when the library will read the bytes as a TGA whose image descriptor puts the origin on the
// right (bit 4). Its TGA reader honours the top/bottom bit but not this one, so the picture comes
// out mirrored left to right. The library takes TGA only after every other reader's test has
// failed, in this order.
bool stbReadsRightOriginTga(const uint8_t* data, size_t size) {
    if (size < 18 || (data[17] & 0x10) == 0) return false;
    stbi__context s;
    auto passes = [&](int (*test)(stbi__context*)) {
        stbi__start_mem(&s, data, static_cast<int>(size));
        return test(&s) != 0;
    };
    for (auto* test : {stbi__png_test, stbi__bmp_test, stbi__gif_test, stbi__psd_test, stbi__pic_test,
                       stbi__jpeg_test, stbi__pnm_test, stbi__hdr_test}) {
        if (passes(test)) return false;
    }
    return passes(stbi__tga_test);
}

// Reverses every row of a picture of four values per pixel.
template <typename T>
void mirrorRows(T* pixels, int width, int height) {
    const size_t rowValues = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        T* row = pixels + static_cast<size_t>(y) * rowValues;
        for (size_t l = 0, r = rowValues - 4; l < r; l += 4, r -= 4) std::swap_ranges(row + l, row + l + 4, row + r);
    }
}

// The bytes the library is given: a Radiance picture without its first line gets one, in a copy
// held by `storage`. False when the copy cannot be made.
bool withRadianceFirstLine(const uint8_t*& data, size_t& size, std::vector<uint8_t>& storage) {
    if (!radianceWithoutFirstLine(ByteView(data, size))) return true;
    const size_t lineLength = sizeof kRadianceFirstLine - 1;
    if (size > INT_MAX - lineLength) return false;
    try {
        storage.reserve(lineLength + size);
        storage.assign(kRadianceFirstLine, kRadianceFirstLine + lineLength);
        storage.insert(storage.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    data = storage.data();
    size = storage.size();
    return true;
}

}  // namespace

bool decodeStbGeneral(const uint8_t* data, size_t size, Frame& frame, ByteView profile) {
    if (size == 0 || size > INT_MAX) return false;
    std::vector<uint8_t> storage;
    if (!withRadianceFirstLine(data, size, storage)) return false;
    if (!safeForStb(ByteView(data, size))) return false;
    int width = 0, height = 0, channels = 0;
    // The library's own picture and the frame exist together.
    if (stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) && width > 0 && height > 0)
        checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 8);
    stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (!rgba) return false;
    if (stbReadsRightOriginTga(data, size)) mirrorRows(rgba, width, height);
    bool ok = false;
    try {
        ok = allocateFrame(frame, width, height);
    } catch (...) {
        stbi_image_free(rgba);
        throw;
    }
    if (ok) {
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        uint8_t* bgra = frame.pixels.data();
        for (size_t i = 0; i < count; ++i) {
            bgra[i * 4 + 0] = rgba[i * 4 + 2];
            bgra[i * 4 + 1] = rgba[i * 4 + 1];
            bgra[i * 4 + 2] = rgba[i * 4 + 0];
            bgra[i * 4 + 3] = rgba[i * 4 + 3];
        }
    }
    stbi_image_free(rgba);
    if (ok) finishStraightFrame(profile, frame);
    return ok;
}

bool readStbSize(const uint8_t* data, size_t size, int& width, int& height) {
    if (size == 0 || size > INT_MAX) return false;
    std::vector<uint8_t> storage;
    if (!withRadianceFirstLine(data, size, storage)) return false;
    if (!safeForStb(ByteView(data, size))) return false;  // reading a JPEG's size reads its tables
    int channels = 0;
    return stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) != 0;
}

bool decodeStbFloat(const uint8_t* data, size_t size, int& width, int& height, std::vector<float>& rgba) {
    if (size == 0 || size > INT_MAX) return false;
    std::vector<uint8_t> storage;
    if (!withRadianceFirstLine(data, size, storage)) return false;
    if (!safeForStb(ByteView(data, size))) return false;
    // Radiance files ("#?RADIANCE\n", "#?RGBE\n", or given the first line above) go through the
    // library's own reader; anything
    // else is decoded to 8 bits and converted with the library's conversion (its defaults: gamma 2.2, scale 1).
    int channels = 0;
    // The library's floats, their copy and the tone-mapped frame exist together.
    if (stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) && width > 0 && height > 0)
        checkAllocation(AllocationSite::WorkingBuffer, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 36);
    float* pixels = stbi_loadf_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (!pixels) return false;
    if (stbReadsRightOriginTga(data, size)) mirrorRows(pixels, width, height);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    try {
        allocateWorking(rgba, count);
        std::copy(pixels, pixels + count, rgba.begin());
    } catch (...) {
        stbi_image_free(pixels);
        throw;
    }
    stbi_image_free(pixels);
    return true;
}

}  // namespace lumora
