// Tone mapping a 6000 x 4000 floating-point picture, per pixel, beside a plain loop that applies
// only the sRGB curve to the same pixels: the difference is what the exposure estimate (sampling
// and selection), coverage and premultiplication cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "core/tone_map.h"

namespace {

// Two benchmarks run over one shared picture of 24 million RGBA float pixels, which is built on
// first use and then kept. Both fetch it before their timed loop, so its cost stays out of the
// figures, and both report through the same per-pixel counter. The last line names the two results
// and the ratio wanted between them.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// Linear light from 0 to about 6 with a few highlights, alpha mostly 1 with some soft edges.
const std::vector<float>& picture() {
    static const std::vector<float> rgba = [] {
        std::vector<float> out(kPixels * 4);
        uint32_t state = 12345;
        auto next = [&state] {
            // Unsigned overflow wraps by definition, so the fixed seed gives the same picture on
            // every run. The top 24 bits divided by 2^24 fit a float exactly and stay below 1.
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (size_t i = 0; i < kPixels; ++i) {
            const float base = next();
            const float gain = next() < 0.01f ? 6.0f : 1.2f;
            out[i * 4 + 0] = base * gain;
            out[i * 4 + 1] = base * gain * 0.8f;
            out[i * 4 + 2] = next() * gain * 0.5f;
            out[i * 4 + 3] = next() < 0.05f ? next() : 1.0f;
        }
        return out;
    }();
    return rgba;
}

void perPixel(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
    // The invariant rate multiplies the pixels by the iterations and divides by the time; the
    // inversion turns that into seconds per pixel.
    state.counters["time_per_pixel"] = benchmark::Counter(static_cast<double>(kPixels),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

void BM_ToneMapToFrame(benchmark::State& state) {
    const std::vector<float>& rgba = picture();
    lumora::Frame frame;
    for (auto _ : state) {
        const bool ok = lumora::toneMapToFrame(rgba.data(), kWidth, kHeight, frame);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    perPixel(state);
}
BENCHMARK(BM_ToneMapToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

inline uint8_t srgbCurve(float v) {
    // Written as a negation so that NaN gives 0 too. With values from 1 up cut off next, the cast
    // stays in range: 0.5 becomes about 0.7354, then 188.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    const float c = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

void BM_SrgbCurveOnly(benchmark::State& state) {
    const std::vector<float>& rgba = picture();
    std::vector<uint8_t> out(kPixels * 4);
    for (auto _ : state) {
        const float* in = rgba.data();
        uint8_t* o = out.data();
        for (size_t i = 0; i < kPixels; ++i, in += 4, o += 4) {
            o[0] = srgbCurve(in[2]);
            o[1] = srgbCurve(in[1]);
            o[2] = srgbCurve(in[0]);
            o[3] = 255;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perPixel(state);
}
BENCHMARK(BM_SrgbCurveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// UseRealTime adds the /real_time suffix to the reported names, so these strings must follow any
// change to the registrations.
const bool kToneMapGoal = lumora::bench::ratioGoal("tone mapping against the bare sRGB curve",
                                                   "BM_ToneMapToFrame/real_time", "BM_SrgbCurveOnly/real_time", 1.5);

}  // namespace
