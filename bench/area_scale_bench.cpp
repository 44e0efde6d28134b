// The display scaler on a 6000 x 4000 frame fitted into 1920 x 1080 (1620 x 1080) and the visible
// part at 400 %, against a plain copy of the same pixels; the libjpeg-turbo route at each DCT scale.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "core/area_scale.h"
#include "load/jpeg_turbo.h"

using namespace lumora;

namespace {

// The first call fills 6000 x 4000 x 4 = 96,000,000 bytes and later calls return the same frame.
// The benchmarks call this ahead of their timed loops, so the filling is not counted.
const Frame& bigFrame() {
    static const Frame f = [] {
        Frame frame;
        allocateFrame(frame, 6000, 4000);
        // The cast keeps the low byte: i = 20 gives 260, stored as 4. The shifted part changes
        // every 2048 bytes, which is 512 pixels.
        for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<uint8_t>((i * 13) ^ (i >> 11));
        // This runs after the pattern loop because it overwrites every fourth byte, making the
        // frame opaque.
        for (size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
        return frame;
    }();
    return f;
}

void BM_ScaleCopyReference(benchmark::State& state) {
    const Frame& f = bigFrame();
    std::vector<uint8_t> out(f.pixels.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.pixels.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ScaleAreaToFit(benchmark::State& state) {
    const Frame& f = bigFrame();
    // The height limits the fit: 1080 / 4000 = 0.27, and 6000 x 0.27 = 1620.
    std::vector<uint8_t> out(1620 * 1080 * 4);
    for (auto _ : state) {
        scaleArea(PixelsIn{f.pixels.data(), 6000, 4000, 6000 * 4}, PixelsOut{out.data(), 1620, 1080, 1620 * 4});
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ScaleAreaToFitOnThreads(benchmark::State& state) {
    const Frame& f = bigFrame();
    std::vector<uint8_t> out(1620 * 1080 * 4);
    for (auto _ : state) {
        scaleAreaOnThreads(PixelsIn{f.pixels.data(), 6000, 4000, 6000 * 4}, PixelsOut{out.data(), 1620, 1080, 1620 * 4},
                           displayScalingThreads());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ScaleAreaVisibleAt400(benchmark::State& state) {
    const Frame& f = bigFrame();
    std::vector<uint8_t> out(1920 * 1080 * 4);
    for (auto _ : state) {
        // The rectangle is 2480 - 2000 = 480 by 1770 - 1500 = 270 source pixels, and four times
        // that fills 1920 x 1080.
        scaleArea(PixelsIn{f.pixels.data(), 6000, 4000, 6000 * 4}, SourceRect{2000, 1500, 2480, 1770},
                  PixelsOut{out.data(), 1920, 1080, 1920 * 4});
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_JpegTurboDecode(benchmark::State& state) {
    const std::vector<uint8_t>& jpg =
        bench::fixture("bench-quality90.jpg", "cjpeg -quality 90 -outfile \"$OUT\" \"$SRC_PPM\"");
    JpegDecodeOptions options;
    options.scaleEighths = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new frame in each iteration keeps its allocation inside the timing.
        Frame frame;
        decodeJpeg(ByteView(jpg.data(), jpg.size()), options, frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

}  // namespace

BENCHMARK(BM_ScaleCopyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleAreaToFit)->Unit(benchmark::kMillisecond);
// Wall time is used here because CPU time would by default cover the calling thread alone.
BENCHMARK(BM_ScaleAreaToFitOnThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleAreaVisibleAt400)->Unit(benchmark::kMillisecond);
// Each argument is a scale in eighths: 1 turns the 4000 x 3000 fixture into 500 x 375, and 8 keeps
// its full size.
BENCHMARK(BM_JpegTurboDecode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
