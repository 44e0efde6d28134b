#include "core/tone_map.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumora {

float toneMapExposure(const float* rgba, uint64_t pixelCount) {
    const uint64_t step = std::max<uint64_t>(1, pixelCount / 100000);
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>((pixelCount + step - 1) / step));
    for (uint64_t i = 0; i < pixelCount; i += step) {
        const float* p = rgba + i * 4;
        float luminance = 0.7152f * p[1];
        luminance += 0.2126f * p[0];
        luminance += 0.0722f * p[2];
        if (std::isfinite(luminance)) samples.push_back(luminance);
    }
    if (samples.empty()) return 1.0f;
    const size_t n = samples.size();
    size_t index = static_cast<size_t>(static_cast<double>(n) * 0.995);
    if (index > n - 1) index = n - 1;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    const float percentile = samples[index];
    // Dark pictures are never brightened.
    return percentile > 1.0f ? 1.0f / percentile : 1.0f;
}

uint8_t encodeSrgb(float v) {
    if (!(v > 0.0f)) return 0;  // NaN included
    if (v >= 1.0f) return 255;
    const float curve = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return static_cast<uint8_t>(curve * 255.0f + 0.5f);
}

bool toneMapToFrame(const float* rgba, int32_t width, int32_t height, Frame& frame) {
    if (!allocateFrame(frame, width, height)) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const float k = toneMapExposure(rgba, count);
    uint8_t* out = frame.pixels.data();
    for (uint64_t i = 0; i < count; ++i, rgba += 4, out += 4) {
        const float alpha = rgba[3];
        const float a = std::isfinite(alpha) ? std::min(std::max(alpha, 0.0f), 1.0f) : 1.0f;
        // The premultiplication works on the encoded value, not on linear light.
        out[0] = static_cast<uint8_t>(encodeSrgb(k * rgba[2]) * a + 0.5f);
        out[1] = static_cast<uint8_t>(encodeSrgb(k * rgba[1]) * a + 0.5f);
        out[2] = static_cast<uint8_t>(encodeSrgb(k * rgba[0]) * a + 0.5f);
        out[3] = static_cast<uint8_t>(a * 255.0f + 0.5f);
    }
    return true;
}

}  // namespace lumora
