#include "core/tone_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

namespace {

// The sRGB curve looked up by the top bits of the float: its exponent and the first 8 bits of its
// mantissa, 256 entries per octave from 2^-16 up to 1. Each entry holds the curve at the middle of
// its span, at most 1/512 of the value away from any value in it, which moves the curve's output
// by at most 0.22 (the curve's slope times the value peaks at 112 / 255 near 1), so a looked-up
// value is within 1 of the curve's own. Below 2^-16 the curve gives 0 (3294 * 2^-16 < 0.5).
constexpr uint32_t kFirstBits = (127u - 16u) << 23;  // 2^-16
constexpr uint32_t kOneBits = 127u << 23;            // 1
constexpr int kShift = 15;                           // keeps 8 mantissa bits
constexpr uint32_t kEntries = ((kOneBits - kFirstBits) >> kShift) + 1;

struct EncodeTable {
    uint8_t value[kEntries];
    EncodeTable() {
        for (uint32_t i = 0; i < kEntries; ++i) {
            const uint32_t middle = kFirstBits + (i << kShift) + (1u << (kShift - 1));
            value[i] = encodeSrgb(std::bit_cast<float>(middle));
        }
    }
};

// NaN and what lies at or below 2^-16 to entry 0, 1 and above (infinity too) to the last.
inline uint32_t entryOf(float v) {
    const float low = std::bit_cast<float>(kFirstBits), one = std::bit_cast<float>(kOneBits);
    const float clamped = std::min(v > low ? v : low, one);
    return (std::bit_cast<uint32_t>(clamped) - kFirstBits) >> kShift;
}

}  // namespace

bool toneMapToFrame(const float* rgba, int32_t width, int32_t height, Frame& frame) {
    if (!allocateFrame(frame, width, height)) return false;
    static const EncodeTable table;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const float k = toneMapExposure(rgba, count);
    uint8_t* out = frame.pixels.data();
    // Blocks of pixels in two loops: the arithmetic (which the compiler vectorises), then the
    // lookups and the premultiplication.
    constexpr uint64_t kBlock = 512;
    uint32_t entries[kBlock * 3];
    float coverage[kBlock];
    for (uint64_t start = 0; start < count; start += kBlock) {
        const uint64_t n = std::min(kBlock, count - start);
        for (uint64_t i = 0; i < n; ++i) {
            const float* p = rgba + (start + i) * 4;
            entries[i * 3 + 0] = entryOf(k * p[2]);
            entries[i * 3 + 1] = entryOf(k * p[1]);
            entries[i * 3 + 2] = entryOf(k * p[0]);
            // Infinite and NaN coverage is full (|NaN| <= max is false).
            const float alpha = p[3];
            coverage[i] = std::fabs(alpha) <= std::numeric_limits<float>::max() ? std::min(std::max(alpha, 0.0f), 1.0f)
                                                                                 : 1.0f;
        }
        for (uint64_t i = 0; i < n; ++i, out += 4) {
            const float a = coverage[i];
            // The premultiplication works on the encoded value, not on linear light.
            out[0] = static_cast<uint8_t>(table.value[entries[i * 3 + 0]] * a + 0.5f);
            out[1] = static_cast<uint8_t>(table.value[entries[i * 3 + 1]] * a + 0.5f);
            out[2] = static_cast<uint8_t>(table.value[entries[i * 3 + 2]] * a + 0.5f);
            out[3] = static_cast<uint8_t>(a * 255.0f + 0.5f);
        }
    }
    return true;
}

}  // namespace lumora
