// Quarter turns of a 4000 x 3000 frame against a plain copy of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/view_transform.h"

using namespace lumora;

namespace {

// The source frame is filled once per benchmark, outside the timed loop, with a byte pattern that
// repeats every 256 bytes. Each iteration then writes to a new destination, so obtaining its
// memory counts on both sides. Throughput is given in source bytes for both, which makes the
// figures directly comparable.
Frame bigFrame() {
    Frame f;
    allocateFrame(f, 4000, 3000);
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i * 13);
    return f;
}

void BM_TransformCopyReference(benchmark::State& state) {
    const Frame f = bigFrame();
    for (auto _ : state) {
        // The vector zeroes its bytes before the copy overwrites them, so the reference time
        // includes that extra pass.
        std::vector<uint8_t> out(f.pixels.size());
        std::memcpy(out.data(), f.pixels.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.pixels.size()));
}

void BM_ApplyViewTransform(benchmark::State& state) {
    const Frame f = bigFrame();
    for (auto _ : state) {
        Frame out;
        applyViewTransform(f, viewTransformAt(static_cast<uint32_t>(state.range(0))), out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.pixels.size()));
}

}  // namespace

BENCHMARK(BM_TransformCopyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyViewTransform)->DenseRange(1, 7)->Unit(benchmark::kMillisecond);
